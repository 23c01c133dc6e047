/*
 * Opens a text file in a code editor inside a dialog. The last suffix of the file name chooses a
 * grammar, and the grammar chooses a QScintilla lexer. Every lexer is coloured from one palette by
 * reading the descriptions of its styles. TermEditor loads the file as UTF-8 and saves it through
 * QSaveFile. Its close button and plain Escape in the text go to requestClose, which asks before
 * unsaved changes are dropped. So do a click outside the panel or Escape on the hosting dialog,
 * seen through the event filter that openTermEditor installs.
 */
#include "TermEditor.h"

#include "common/BlurPanel.h"
#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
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

// How long the notice shown after a successful save stays up, in milliseconds.
constexpr int kSavedNoticeMs = 800;
constexpr qreal kFontPoints = 12; // 16 px at 96 dpi

// The editor's colours: the light palette in the light theme; in the dark theme the theme's
// page and text colours with syntax colours bright enough to read on them.
struct Palette {
    QColor text;
    QColor paper;
    QColor comment;
    QColor keyword;
    QColor name; // names, sections, deletions
    QColor literal;
    QColor string; // strings, additions
    QColor builtIn;
    QColor attribute; // attributes, variables, types, numbers
    QColor symbol;    // symbols, bullets, links
    QColor margin;
    QColor marginText;
    QColor caretLine;
    QColor selection;
};

const Palette &editorPalette() {
    // The colours are positional, in the order of Palette's fields: text, paper, comment, keyword,
    // name, literal, string, builtIn, attribute, symbol, margin, marginText, caretLine, selection.
    static const Palette light{QColor(0x38, 0x3A, 0x42), QColor(0xFA, 0xFA, 0xFA),
                               QColor(0xA0, 0xA1, 0xA7), QColor(0xA6, 0x26, 0xA4),
                               QColor(0xE4, 0x56, 0x49), QColor(0x01, 0x84, 0xBB),
                               QColor(0x50, 0xA1, 0x4F), QColor(0xC1, 0x84, 0x01),
                               QColor(0x98, 0x68, 0x01), QColor(0x40, 0x78, 0xF2),
                               QColor(0xF0, 0xF0, 0xF1), QColor(0x9D, 0x9D, 0x9F),
                               QColor(0xEC, 0xEC, 0xEE), QColor(0xE5, 0xE5, 0xE6)};
    // Built once from Theme::darkTheme. The margin, caret line and selection colours are the page
    // colour passed through adjustColorBrightness with 1.4, 1.6 and 2.6.
    static const Palette dark = [] {
        const Theme theme = Theme::darkTheme();
        return Palette{theme.text,
                       theme.background,
                       QColor(0x8B, 0x92, 0x9E),
                       QColor(0xC6, 0x78, 0xDD),
                       QColor(0xE0, 0x6C, 0x75),
                       QColor(0x56, 0xB6, 0xC2),
                       QColor(0x98, 0xC3, 0x79),
                       QColor(0xE5, 0xC0, 0x7B),
                       QColor(0xD1, 0x9A, 0x66),
                       QColor(0x61, 0xAF, 0xEF),
                       adjustColorBrightness(theme.background, 1.4),
                       theme.hint(),
                       adjustColorBrightness(theme.background, 1.6),
                       adjustColorBrightness(theme.background, 2.6)};
    }();
    // Both palettes are built only once; the theme's dark flag, read at each call, picks which one
    // is returned.
    return Theme::current().dark ? dark : light;
}

// Grammars that QScintilla has no lexer for are coloured by the C++ lexer with their own
// keywords (Dart, Go, Swift).
class CFamilyLexer : public QsciLexerCPP {
public:
    // Keeps all of QsciLexerCPP's styles and swaps only the language name and the primary keyword
    // list.
    CFamilyLexer(QString language, QByteArray keywords, QObject *parent)
        : QsciLexerCPP(parent)
        , m_language(std::move(language))
        , m_keywords(std::move(keywords)) {}
    // Returns a pointer into a member so it stays valid after the call, which a temporary from
    // toUtf8() would not.
    const char *language() const override { return m_languageUtf8.constData(); }
    // Only keyword set 1 is replaced; every other set comes from the C++ lexer unchanged.
    const char *keywords(int set) const override {
        return set == 1 ? m_keywords.constData() : QsciLexerCPP::keywords(set);
    }

private:
    QString m_language;
    QByteArray m_keywords;
    // This is declared after m_language so its initializer reads the name already moved in;
    // reordering the fields would convert the name before it is set.
    QByteArray m_languageUtf8 = m_language.toUtf8();
};

// Keys are suffixes with their dot, matched case-sensitively. "x.json" finds "JSON", while
// "x.JSON" misses and falls back in grammarForFileName.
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

// italic is set only for comment-like styles; see lookFor.
struct StyleLook {
    QColor color;
    bool italic = false;
};

// The palette's colour for a lexer style, read from the style's description ("Comment",
// "Double-quoted string", "Keyword", "Number", "Operator", ...), so that every lexer gets the
// same look without a table per lexer.
StyleLook lookFor(const QString &description) {
    // The tests run top to bottom and the first hit wins, so their order settles overlaps. A
    // description with both "keyword" and "string" is coloured as a string, "Class name" takes the
    // name colour before the later "class" test, and "Regular expression" is a literal.
    const QString d = description.toLower();
    auto has = [&](const char *word) { return d.contains(QLatin1String(word)); };
    if (has("comment") || has("block quote") || has("pod"))
        return {editorPalette().comment, true};
    if (has("error") || has("deleted") || has("removed") || has("bad"))
        return {editorPalette().name};
    if (has("inserted") || has("added"))
        return {editorPalette().string};
    if (has("regular expression") || has("regex") || has("escape") || has("literal") ||
        has("constant") || has("uuid") || has("iri") || has("symbol"))
        return {editorPalette().literal};
    if (has("string") || has("character") || has("here document") || has("backtick") ||
        has("quoted") || has("code") || has("cdata") || has("heredoc"))
        return {editorPalette().string};
    if (has("number"))
        return {editorPalette().attribute};
    if (has("keyword") || has("reserved") || has("directive") || has("at-rule") || has("important"))
        return {editorPalette().keyword};
    if (has("preprocessor") || has("pre-processor") || has("built-in") || has("builtin") ||
        has("function") || has("pragma") || has("decorator") || has("pseudo") || has("instance") ||
        has("global"))
        return {editorPalette().builtIn};
    if (has("tag") || has("section") || has("header") || has("heading") || has("entity") ||
        has("label") || has("target") || has("class name") || has("id selector") || has("module"))
        return {editorPalette().name};
    if (has("attribute") || has("variable") || has("parameter") || has("scalar") || has("array") ||
        has("hash") || has("class") || has("type") || has("property") || has("key") ||
        has("assignment") || has("value"))
        return {editorPalette().attribute};
    if (has("operator") || has("list") || has("bullet") || has("link") || has("url") ||
        has("punctuation") || has("brace") || has("rule") || has("prechar"))
        return {editorPalette().symbol};
    // No word matched, so the style gets the plain text colour.
    return {editorPalette().text};
}

// The shared font and paper are set for all styles (style -1) first. Then the colour and italic
// are overridden for each described style, so style numbers without a description keep the
// defaults.
void applyPalette(QsciLexer *lexer) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(kFontPoints);
    lexer->setDefaultFont(font);
    const Palette &colours = editorPalette();
    lexer->setDefaultColor(colours.text);
    lexer->setDefaultPaper(colours.paper);
    lexer->setFont(font, -1);
    lexer->setPaper(colours.paper, -1);
    // STYLE_MAX is inclusive, so every possible style number is checked.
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
    // Only the last path component counts, so a dot in a directory name is ignored, and the last
    // dot picks the suffix: "a.tar.json" gives ".json". No dot, or an unknown suffix such as
    // ".bashrc" or ".txt", gives "JSON".
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        if (auto it = extensionTable().constFind(name.mid(dot)); it != extensionTable().constEnd())
            return *it;
    return QStringLiteral("JSON");
}

QsciLexer *TermEditor::lexerForGrammar(const QString &g, QObject *parent) {
    // Each branch makes a lexer owned by parent. Any grammar not listed gets the JSON lexer, the
    // same fallback as in grammarForFileName.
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
    // Every lexer, whichever branch made it, gets the palette before it is returned.
    applyPalette(lexer);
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
    auto *bar = new QHBoxLayout;
    bar->setSpacing(8);
    m_title = new QLabel(path, this);
    m_title->setObjectName(QStringLiteral("termEditorTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    // A long path gives way to the buttons instead of widening the dialog.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_title, 1);
    auto *saveButton = new QPushButton(QStringLiteral("保存"), this);
    saveButton->setObjectName(QStringLiteral("termEditorSave"));
    saveButton->setProperty("primary", true);
    saveButton->setCursor(Qt::PointingHandCursor);
    saveButton->setToolTip(QStringLiteral("保存 (Ctrl+S)"));
    bar->addWidget(saveButton);
    auto *closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setObjectName(QStringLiteral("termEditorClose"));
    closeButton->setProperty("flat", true);
    closeButton->setCursor(Qt::PointingHandCursor);
    closeButton->setToolTip(QStringLiteral("关闭 (Esc)"));
    bar->addWidget(closeButton);
    layout->addLayout(bar);
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    // Closing goes through requestClose, so unsaved changes are asked about first.
    connect(closeButton, &QPushButton::clicked, this, &TermEditor::requestClose);

    m_editor = new QsciScintilla(this);
    m_editor->setObjectName(QStringLiteral("termEditorText"));
    m_editor->setUtf8(true);
    // The lexer is parented to the text widget and is deleted with it.
    m_editor->setLexer(lexerForGrammar(m_grammar, m_editor));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(kFontPoints);
    // The widget font is set as well, for text that the lexer does not style.
    m_editor->setFont(font);
    m_editor->setMarginType(0, QsciScintilla::NumberMargin);
    m_editor->setMarginLineNumbers(0, true);
    m_editor->setMarginsFont(font);
    // Margin 0 shows line numbers and is as wide as the text "0000" in the margin font.
    m_editor->setMarginWidth(0, QStringLiteral("0000"));
    const Palette &colours = editorPalette();
    m_editor->setMarginsBackgroundColor(colours.margin);
    m_editor->setMarginsForegroundColor(colours.marginText);
    // The fold markers go in margin 2.
    m_editor->setFolding(QsciScintilla::BoxedTreeFoldStyle, 2);
    m_editor->setFoldMarginColors(colours.margin, colours.margin);
    // The caret takes the palette's symbol colour in the dark theme and a fixed colour in the
    // light one.
    m_editor->setCaretForegroundColor(Theme::current().dark ? colours.symbol
                                                            : QColor(0x52, 0x6F, 0xFF));
    m_editor->setCaretLineVisible(true);
    m_editor->setCaretLineBackgroundColor(colours.caretLine);
    m_editor->setSelectionBackgroundColor(colours.selection);
    m_editor->setBraceMatching(QsciScintilla::SloppyBraceMatch);
    m_editor->setTabWidth(4);
    m_editor->setAutoIndent(true);
    m_editor->setFrameShape(QFrame::NoFrame);
    // The horizontal scroll bar follows the longest line instead of a fixed width.
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTH, 1);
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTHTRACKING, 1);
    layout->addWidget(m_editor, 1);

    QFile file(path);
    // A missing or unreadable file opens as an empty document with no message; saving then creates
    // or replaces the file.
    if (file.exists() && file.open(QIODevice::ReadOnly))
        m_editor->setText(QString::fromUtf8(file.readAll()));
    // The loaded text is the baseline, so isModified stays false until the user edits.
    m_editor->setModified(false);
    // Scintilla keeps Escape for itself; here it closes the editor.
    m_editor->installEventFilter(this);

    // The platform's Save sequence works while the focus is anywhere inside this widget, the text
    // area included.
    auto *saveShortcut = new QShortcut(QKeySequence::Save, this);
    saveShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveShortcut, &QShortcut::activated, this, [this] { save(); });
}

bool TermEditor::save() {
    // Written beside the file and swapped in when complete: a failed save (full disk, no right
    // to write) leaves the old content whole instead of a truncated file.
    QSaveFile file(m_path);
    // If the file cannot be opened for writing, nothing on disk changes and the notice shows why.
    if (!file.open(QIODevice::WriteOnly)) {
        showBottomNotice(QStringLiteral("修改失败"), file.errorString());
        return false;
    }
    const QByteArray bytes = m_editor->text().toUtf8();
    // A short write and a failed commit both count as failure. The error text is read before
    // cancelWriting abandons the write.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        showBottomNotice(QStringLiteral("修改失败"), error);
        return false;
    }
    // The saved content becomes the new baseline, so closing right after a save asks nothing.
    m_editor->setModified(false);
    showBottomNotice(QStringLiteral("提示"), QStringLiteral("内容已保存"), kSavedNoticeMs);
    return true;
}

bool TermEditor::isModified() const { return m_editor->isModified(); }

void TermEditor::requestClose() {
    // With nothing to lose, the editor closes at once.
    if (!isModified()) {
        Q_EMIT closeRequested();
        return;
    }
    // Save and close, close without saving, or stay: a failed save keeps the editor open.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("unsavedEditQuestion"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(heading(QStringLiteral("关闭编辑器"), content));
    QLabel *body = plainLabel(QStringLiteral("内容尚未保存，关闭后修改将丢失。"), content);
    body->setWordWrap(true);
    layout->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), content);
    cancel->setObjectName(QStringLiteral("取消"));
    cancel->setProperty("flat", true);
    auto *drop = new QPushButton(QStringLiteral("不保存并关闭"), content);
    drop->setObjectName(drop->text());
    drop->setProperty("flat", true);
    drop->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;}").arg(Theme::current().error.name()));
    auto *keep = new QPushButton(QStringLiteral("保存并关闭"), content);
    keep->setObjectName(keep->text());
    buttons->addWidget(cancel);
    buttons->addWidget(drop);
    buttons->addWidget(keep);
    layout->addLayout(buttons);
    // When no dialog can be shown, nothing happens and the editor stays open.
    NewDialog *dialog = showNewDialog(content, 420, this);
    if (!dialog)
        return;
    // The focus starts on the save-and-close button.
    keep->setFocus();
    // The question can outlive the editor, so each handler checks the guarded pointer before
    // touching it.
    QPointer<TermEditor> self(this);
    // Cancel closes only the question; the editor stays as it is.
    connect(cancel, &QPushButton::clicked, dialog, &NewDialog::close);
    connect(drop, &QPushButton::clicked, dialog, [dialog, self] {
        dialog->close();
        if (self)
            Q_EMIT self->closeRequested();
    });
    connect(keep, &QPushButton::clicked, dialog, [dialog, self] {
        // The question is closed first. closeRequested is emitted only when the save succeeds;
        // otherwise the editor stays open under save()'s failure notice.
        dialog->close();
        if (self && self->save())
            Q_EMIT self->closeRequested();
    });
}

bool TermEditor::eventFilter(QObject *watched, QEvent *event) {
    // The hosting dialog's events are caught only while there are unsaved changes; an unmodified
    // editor lets the dialog handle clicks and Escape itself.
    if (auto *dialog = qobject_cast<NewDialog *>(watched); dialog && isModified()) {
        // A press whose position lies outside the dialog panel's geometry counts as a click
        // outside.
        const bool outside =
            event->type() == QEvent::MouseButtonPress &&
            !dialog->panel()->geometry().contains(
                static_cast<QMouseEvent *>(event)->position().toPoint());
        const bool escape = event->type() == QEvent::KeyPress &&
                            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
        if (outside || escape) {
            requestClose();
            // The event is consumed, so the dialog does not close itself and drop the changes.
            return true;
        }
    }
    // Plain Escape in the text area asks to close; Escape with any modifier still reaches
    // Scintilla.
    if (watched == m_editor && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        requestClose();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

NewDialog *openTermEditor(const QString &path, QWidget *anchor) {
    // The anchor's top-level window is used, or the active window when there is no anchor; with
    // neither, nothing opens.
    QWidget *window = anchor ? anchor->window() : QApplication::activeWindow();
    if (!window)
        return nullptr;
    auto *editor = new TermEditor(path);
    // The minimum height is 80 % of the window height less 80, never below 200: a 900 px window
    // gives 640, and a 300 px one gives 200.
    editor->setMinimumHeight(std::max(200, int(window->height() * 0.8) - 80));
    // The dialog is 80 % of the window width, for example 960 for a 1200 px window.
    NewDialog *dialog = showNewDialog(editor, int(window->width() * 0.8), window);
    if (!dialog)
        return nullptr;
    // A click beside the editor or Escape would close the dialog and drop unsaved changes: the
    // editor sees them first.
    dialog->installEventFilter(editor);
    // closeRequested, whether from requestClose directly or from the question's buttons, closes
    // the dialog.
    QObject::connect(editor, &TermEditor::closeRequested, dialog, &NewDialog::close);
    // The keyboard focus goes into the text at once, so typing can start without a click.
    editor->editor()->setFocus();
    return dialog;
}

} // namespace vantle
