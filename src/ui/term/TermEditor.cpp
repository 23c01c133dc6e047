#include "TermEditor.h"

#include "common/NewDialog.h"
#include "util/Notifier.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QLabel>
#include <QSaveFile>
#include <QShortcut>
#include <QVBoxLayout>
#include <Qsci/qscilexerbash.h>
#include <Qsci/qscilexercpp.h>
#include <Qsci/qscilexercss.h>
#include <Qsci/qscilexerhtml.h>
#include <Qsci/qscilexerjava.h>
#include <Qsci/qscilexerjavascript.h>
#include <Qsci/qscilexerjson.h>
#include <Qsci/qscilexerlua.h>
#include <Qsci/qscilexermakefile.h>
#include <Qsci/qscilexermarkdown.h>
#include <Qsci/qscilexerproperties.h>
#include <Qsci/qscilexerpython.h>
#include <Qsci/qscilexerruby.h>
#include <Qsci/qscilexersql.h>
#include <Qsci/qscilexerxml.h>
#include <Qsci/qscilexeryaml.h>
#include <Qsci/qsciscintilla.h>

namespace vantle {

namespace {

constexpr int kSavedNoticeMs = 800;
constexpr qreal kFontPoints = 12; // 16 px at 96 dpi

// The light palette.
namespace Palette {
const QColor text(0x38, 0x3A, 0x42);
const QColor paper(0xFA, 0xFA, 0xFA);
const QColor comment(0xA0, 0xA1, 0xA7);
const QColor keyword(0xA6, 0x26, 0xA4);
const QColor name(0xE4, 0x56, 0x49); // names, sections, deletions
const QColor literal(0x01, 0x84, 0xBB);
const QColor string(0x50, 0xA1, 0x4F); // strings, additions
const QColor builtIn(0xC1, 0x84, 0x01);
const QColor attribute(0x98, 0x68, 0x01); // attributes, variables, types, numbers
const QColor symbol(0x40, 0x78, 0xF2);    // symbols, bullets, links
} // namespace Palette

// Grammars that QScintilla has no lexer for are coloured by the C++ lexer with their own
// keywords (Dart, Go, Swift).
class CFamilyLexer : public QsciLexerCPP {
public:
    CFamilyLexer(QString language, QByteArray keywords, QObject *parent)
        : QsciLexerCPP(parent)
        , m_language(std::move(language))
        , m_keywords(std::move(keywords)) {}
    const char *language() const override { return m_languageUtf8.constData(); }
    const char *keywords(int set) const override {
        return set == 1 ? m_keywords.constData() : QsciLexerCPP::keywords(set);
    }

private:
    QString m_language;
    QByteArray m_keywords;
    QByteArray m_languageUtf8 = m_language.toUtf8();
};

const QHash<QString, QString> &extensionTable() {
    static const QHash<QString, QString> table{
        {".dart", "Dart"},
        {".json", "JSON"},
        {".yaml", "YAML"},
        {".js", "JavaScript"},
        {".ts", "JavaScript"},
        {".html", "HAML"},
        {".haml", "HAML"},
        {".xml", "XML"},
        {".css", "CSS"},
        {".scss", "SCSS"},
        {".php", "PHP"},
        {".python", "Python"},
        {".ruby", "Ruby"},
        {".go", "Go"},
        {".java", "Java"},
        {".cpp", "C++"},
        {".c", "C"},
        {".bash", "Bash"},
        {".sh", "Bash"},
        {".lua", "Lua"},
        {".swift", "Swift"},
        {".makefile", "Makefile"},
        {".md", "Markdown"},
        {".pgsql", "PostgreSQL"},
        {".nginx", "Nginx"},
        {".dns", "DNS zone file"},
        {".django", "Django template"},
        {".sass", "SAS"},
    };
    return table;
}

struct StyleLook {
    QColor color;
    bool italic = false;
};

// The palette's colour for a lexer style, read from the style's description ("Comment",
// "Double-quoted string", "Keyword", "Number", "Operator", ...), so that every lexer gets the
// same look without a table per lexer.
StyleLook lookFor(const QString &description) {
    const QString d = description.toLower();
    auto has = [&](const char *word) { return d.contains(QLatin1String(word)); };
    if (has("comment") || has("block quote") || has("pod"))
        return {Palette::comment, true};
    if (has("error") || has("deleted") || has("removed") || has("bad"))
        return {Palette::name};
    if (has("inserted") || has("added"))
        return {Palette::string};
    if (has("regular expression") || has("regex") || has("escape") || has("literal") ||
        has("constant") || has("uuid") || has("iri") || has("symbol"))
        return {Palette::literal};
    if (has("string") || has("character") || has("here document") || has("backtick") ||
        has("quoted") || has("code") || has("cdata") || has("heredoc"))
        return {Palette::string};
    if (has("number"))
        return {Palette::attribute};
    if (has("keyword") || has("reserved") || has("directive") || has("at-rule") || has("important"))
        return {Palette::keyword};
    if (has("preprocessor") || has("pre-processor") || has("built-in") || has("builtin") ||
        has("function") || has("pragma") || has("decorator") || has("pseudo") || has("instance") ||
        has("global"))
        return {Palette::builtIn};
    if (has("tag") || has("section") || has("header") || has("heading") || has("entity") ||
        has("label") || has("target") || has("class name") || has("id selector") || has("module"))
        return {Palette::name};
    if (has("attribute") || has("variable") || has("parameter") || has("scalar") || has("array") ||
        has("hash") || has("class") || has("type") || has("property") || has("key") ||
        has("assignment") || has("value"))
        return {Palette::attribute};
    if (has("operator") || has("list") || has("bullet") || has("link") || has("url") ||
        has("punctuation") || has("brace") || has("rule") || has("prechar"))
        return {Palette::symbol};
    return {Palette::text};
}

void applyLightPalette(QsciLexer *lexer) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(kFontPoints);
    lexer->setDefaultFont(font);
    lexer->setDefaultColor(Palette::text);
    lexer->setDefaultPaper(Palette::paper);
    lexer->setFont(font, -1);
    lexer->setPaper(Palette::paper, -1);
    for (int style = 0; style <= QsciScintillaBase::STYLE_MAX; ++style) {
        const QString description = lexer->description(style);
        if (description.isEmpty())
            continue;
        const StyleLook look = lookFor(description);
        QFont styleFont = font;
        styleFont.setItalic(look.italic);
        lexer->setColor(look.color, style);
        lexer->setFont(styleFont, style);
    }
}

} // namespace

QString TermEditor::grammarForFileName(const QString &fileName) {
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        if (auto it = extensionTable().constFind(name.mid(dot)); it != extensionTable().constEnd())
            return *it;
    return QStringLiteral("JSON");
}

QsciLexer *TermEditor::lexerForGrammar(const QString &g, QObject *parent) {
    QsciLexer *lexer = nullptr;
    if (g == QLatin1String("Dart")) {
        lexer = new CFamilyLexer(
            g,
            "abstract as assert async await break case catch class const continue covariant "
            "default deferred do dynamic else enum export extends extension external factory "
            "false final finally for get hide if implements import in interface is late library "
            "mixin new null on operator part required rethrow return sealed set show static super "
            "switch sync this throw true try typedef var void when while with yield",
            parent);
    } else if (g == QLatin1String("Go")) {
        lexer = new CFamilyLexer(
            g,
            "break case chan const continue default defer else fallthrough for func go goto if "
            "import interface map package range return select struct switch type var nil true "
            "false iota",
            parent);
    } else if (g == QLatin1String("Swift")) {
        lexer = new CFamilyLexer(
            g,
            "associatedtype class deinit enum extension fileprivate func import init inout "
            "internal let open operator private protocol public rethrows static struct subscript "
            "typealias var break case continue default defer do else fallthrough for guard if in "
            "repeat return switch where while as catch false is nil self Self super throw throws "
            "true try async await actor some any",
            parent);
    } else if (g == QLatin1String("C++") || g == QLatin1String("C")) {
        lexer = new QsciLexerCPP(parent);
    } else if (g == QLatin1String("YAML")) {
        lexer = new QsciLexerYAML(parent);
    } else if (g == QLatin1String("JavaScript")) {
        lexer = new QsciLexerJavaScript(parent);
    } else if (g == QLatin1String("HAML") || g == QLatin1String("PHP")) {
        lexer = new QsciLexerHTML(parent);
    } else if (g == QLatin1String("Django template")) {
        auto *html = new QsciLexerHTML(parent);
        html->setDjangoTemplates(true);
        lexer = html;
    } else if (g == QLatin1String("XML")) {
        lexer = new QsciLexerXML(parent);
    } else if (g == QLatin1String("CSS")) {
        lexer = new QsciLexerCSS(parent);
    } else if (g == QLatin1String("SCSS")) {
        auto *css = new QsciLexerCSS(parent);
        css->setSCSSLanguage(true);
        lexer = css;
    } else if (g == QLatin1String("Python")) {
        lexer = new QsciLexerPython(parent);
    } else if (g == QLatin1String("Ruby")) {
        lexer = new QsciLexerRuby(parent);
    } else if (g == QLatin1String("Java")) {
        lexer = new QsciLexerJava(parent);
    } else if (g == QLatin1String("Bash") || g == QLatin1String("Nginx")) {
        // Nginx configuration: hash comments, quoted strings and $variables, as in shell.
        lexer = new QsciLexerBash(parent);
    } else if (g == QLatin1String("Lua")) {
        lexer = new QsciLexerLua(parent);
    } else if (g == QLatin1String("Makefile")) {
        lexer = new QsciLexerMakefile(parent);
    } else if (g == QLatin1String("Markdown")) {
        lexer = new QsciLexerMarkdown(parent);
    } else if (g == QLatin1String("PostgreSQL") || g == QLatin1String("SAS")) {
        // SAS programs are statements ending in ";" with /* */ comments, closest to SQL.
        lexer = new QsciLexerSQL(parent);
    } else if (g == QLatin1String("DNS zone file")) {
        // Records of names and values with ";" comments, as in a properties file.
        lexer = new QsciLexerProperties(parent);
    } else {
        lexer = new QsciLexerJSON(parent);
    }
    applyLightPalette(lexer);
    return lexer;
}

TermEditor::TermEditor(const QString &path, QWidget *parent)
    : QWidget(parent)
    , m_path(path)
    , m_grammar(grammarForFileName(path)) {
    setObjectName(QStringLiteral("termEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_title = new QLabel(path, this);
    m_title->setObjectName(QStringLiteral("termEditorTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    layout->addWidget(m_title);

    m_editor = new QsciScintilla(this);
    m_editor->setObjectName(QStringLiteral("termEditorText"));
    m_editor->setUtf8(true);
    m_editor->setLexer(lexerForGrammar(m_grammar, m_editor));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(kFontPoints);
    m_editor->setFont(font);
    m_editor->setMarginType(0, QsciScintilla::NumberMargin);
    m_editor->setMarginLineNumbers(0, true);
    m_editor->setMarginsFont(font);
    m_editor->setMarginWidth(0, QStringLiteral("0000"));
    m_editor->setMarginsBackgroundColor(QColor(0xF0, 0xF0, 0xF1));
    m_editor->setMarginsForegroundColor(QColor(0x9D, 0x9D, 0x9F));
    m_editor->setFolding(QsciScintilla::BoxedTreeFoldStyle, 2);
    m_editor->setFoldMarginColors(QColor(0xF0, 0xF0, 0xF1), QColor(0xF0, 0xF0, 0xF1));
    m_editor->setCaretForegroundColor(QColor(0x52, 0x6F, 0xFF));
    m_editor->setCaretLineVisible(true);
    m_editor->setCaretLineBackgroundColor(QColor(0xEC, 0xEC, 0xEE));
    m_editor->setSelectionBackgroundColor(QColor(0xE5, 0xE5, 0xE6));
    m_editor->setBraceMatching(QsciScintilla::SloppyBraceMatch);
    m_editor->setTabWidth(4);
    m_editor->setAutoIndent(true);
    m_editor->setFrameShape(QFrame::NoFrame);
    // The horizontal scroll bar follows the longest line instead of a fixed width.
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTH, 1);
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTHTRACKING, 1);
    layout->addWidget(m_editor, 1);

    QFile file(path);
    if (file.exists() && file.open(QIODevice::ReadOnly))
        m_editor->setText(QString::fromUtf8(file.readAll()));

    auto *saveShortcut = new QShortcut(QKeySequence::Save, this);
    saveShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveShortcut, &QShortcut::activated, this, [this] { save(); });
}

bool TermEditor::save() {
    // Written beside the file and swapped in when complete: a failed save (full disk, no right
    // to write) leaves the old content whole instead of a truncated file.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        showBottomNotice(QStringLiteral("修改失败"), file.errorString());
        return false;
    }
    const QByteArray bytes = m_editor->text().toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        showBottomNotice(QStringLiteral("修改失败"), error);
        return false;
    }
    showBottomNotice(QStringLiteral("提示"), QStringLiteral("内容已保存"), kSavedNoticeMs);
    return true;
}

NewDialog *openTermEditor(const QString &path, QWidget *anchor) {
    QWidget *window = anchor ? anchor->window() : QApplication::activeWindow();
    if (!window)
        return nullptr;
    auto *editor = new TermEditor(path);
    editor->setMinimumHeight(std::max(200, int(window->height() * 0.8) - 80));
    NewDialog *dialog = showNewDialog(editor, int(window->width() * 0.8), window);
    if (dialog)
        editor->editor()->setFocus();
    return dialog;
}

} // namespace vantle
