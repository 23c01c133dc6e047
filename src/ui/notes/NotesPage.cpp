#include "NotesPage.h"

#include "DeltaDocument.h"
#include "ai/MarkdownView.h"
#include "NotesLogic.h"
#include "common/BottomSheet.h"
#include "common/Desktop.h"
#include "common/Icons.h"
#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "term/TermEditor.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTextList>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

namespace vantle {

namespace {

constexpr int kCardGap = 8;
constexpr int kColumns = 4;
const QString kNewCardId = QStringLiteral("add");
const QString kAllGroups = QStringLiteral("all");

NotesLogic &logic() { return Registry::instance().putNew<NotesLogic>(); }

QToolButton *iconButton(IconName icon, const QString &name, const QString &tip, QWidget *parent,
                        int size = 20) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setIcon(themedIcon(icon, Theme::current().text, size));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString fieldStyle(bool outlined) {
    const Theme &theme = Theme::current();
    return outlined ? QStringLiteral("QLineEdit{background:transparent;border:1px solid %1;"
                                     "border-radius:8px;padding:6px 10px;color:%2;}"
                                     "QLineEdit:focus{border-color:%3;}")
                          .arg(theme.hint().name(), theme.text.name(), theme.primary.name())
                    : QStringLiteral("QLineEdit{background:%1;border:none;border-radius:8px;"
                                     "padding:8px 10px;color:%2;}")
                          .arg(theme.withAlpha(theme.text, 0.08).name(QColor::HexArgb),
                               theme.text.name());
}

// A card stands out from the page: a little darker in the light theme, and in the dark theme
// the page lit by the theme's text colour, strongly enough to tell the cards apart from it.
QString cardStyle(const QString &objectName, bool hovered) {
    const Theme &theme = Theme::current();
    QColor fill = adjustColorBrightness(theme.background, hovered ? 0.9 : 0.97);
    if (theme.dark) {
        const double share = hovered ? 0.16 : 0.10;
        fill = QColor::fromRgbF(
            float(theme.background.redF() * (1 - share) + theme.text.redF() * share),
            float(theme.background.greenF() * (1 - share) + theme.text.greenF() * share),
            float(theme.background.blueF() * (1 - share) + theme.text.blueF() * share));
    }
    return QStringLiteral("#%1{background:%2;border-radius:10px;}").arg(objectName, fill.name());
}

// Behind fenced and inline code in the Markdown preview.
QColor codeFill() {
    const Theme &theme = Theme::current();
    return theme.dark ? adjustColorBrightness(theme.background, 2.2) : QColor(0xF0, 0xF1, 0xF3);
}

QLabel *sizedLabel(const QString &text, int pixels, QWidget *parent) {
    QLabel *label = plainLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    return label;
}

// A label that shows one line and elides what does not fit.
class OneLineLabel : public QLabel {
public:
    OneLineLabel(const QString &text, int pixels, QWidget *parent)
        : QLabel(parent), m_full(text) {
        setTextFormat(Qt::PlainText);
        QFont f = font();
        f.setPixelSize(pixels);
        setFont(f);
        setMinimumWidth(10);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setToolTip(QString());
    }
    const QString &fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        QString line = m_full;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        setText(fontMetrics().elidedText(line, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

// The Markdown preview shows pictures from ordinary local files of a sensible size, read here;
// nothing else is fetched. Anything it refuses draws as an empty picture, which keeps the text
// document from opening the named path itself (a device or a pipe would hang the window).
class NotePreview : public QTextBrowser {
public:
    static constexpr qint64 kMaxPictureBytes = 16 * 1024 * 1024;
    using QTextBrowser::QTextBrowser;

    QVariant loadResource(int type, const QUrl &name) override {
        if (type != QTextDocument::ImageResource)
            return {};
        const QString path = name.isLocalFile() ? name.toLocalFile()
                                                : (name.scheme().isEmpty() ? name.path() : QString());
        const QFileInfo file(path);
        if (!path.isEmpty() && file.isFile() && file.size() <= kMaxPictureBytes) {
            QImageReader reader(path);
            const QSize size = reader.size();
            if (size.isValid() && qint64(size.width()) * size.height() <= 64LL * 1024 * 1024) {
                const QImage picture = reader.read();
                if (!picture.isNull())
                    return picture;
            }
        }
        QImage empty(1, 1, QImage::Format_ARGB32);
        empty.fill(Qt::transparent);
        return empty;
    }
};

} // namespace

// --- title bar and editors --------------------------------------------------------------------

NoteTitleBar::NoteTitleBar(const QString &title, QWidget *parent)
    : QWidget(parent) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 12, 6);
    QToolButton *back = iconButton(IconName::ArrowBack, QStringLiteral("noteBack"),
                                   QStringLiteral("返回"), this, 22);
    connect(back, &QToolButton::clicked, this, &NoteTitleBar::backRequested);
    layout->addWidget(back);
    m_title = new QLineEdit(title, this);
    m_title->setObjectName(QStringLiteral("noteTitle"));
    m_title->setPlaceholderText(QStringLiteral("输入标题"));
    m_title->setFrame(false);
    m_title->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;color:%1;}")
                               .arg(Theme::current().text.name()));
    QFont font = m_title->font();
    font.setPixelSize(18);
    font.setBold(true);
    m_title->setFont(font);
    layout->addWidget(m_title, 1);
}

NoteEditorBase::NoteEditorBase(const NoteModelPtr &note, QWidget *parent)
    : QWidget(parent), m_note(note) {
    m_stored = logic().storedNote(note->id) != nullptr;
    m_titleBar = new NoteTitleBar(note->title, this);
    connect(m_titleBar, &NoteTitleBar::backRequested, this, [this] {
        // The editor goes away with the grid's return: after this click.
        QTimer::singleShot(0, this, [this] { leave(); });
    });
    // Quitting keeps what was typed, and the backup made before the end holds it.
    connect(&Notifier::instance(), &Notifier::saveRequested, this,
            &NoteEditorBase::saveIfChanged);
}

bool NoteEditorBase::save() {
    if (m_readOnly)
        return true;
    auto copy = std::make_shared<NoteModel>(*m_note);
    copy->title = m_titleBar->titleField()->text();
    fillNote(*copy);
    copy->updatedAt = QDateTime::currentDateTime();
    if (const Result<void> stored = logic().updateNote(copy); !stored) {
        showToastFlat(QStringLiteral("保存失败"), stored.error(), QStringLiteral("error"), 4000);
        return false;
    }
    m_note = copy;
    m_stored = true;
    logic().state().currentNote.set(copy);
    return true;
}

void NoteEditorBase::leave() {
    if (save())
        logic().closeEditor();
}

void NoteEditorBase::saveIfChanged() {
    if (!m_readOnly &&
        (!m_stored || changed() || m_titleBar->titleField()->text() != m_note->title))
        save();
}

void NoteEditorBase::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Leaving the page (another page, the window closing) keeps what was typed.
    if (!event->spontaneous())
        saveIfChanged();
}

NoteEditorPage::NoteEditorPage(const NoteModelPtr &note, QWidget *parent)
    : NoteEditorBase(note, parent) {
    setObjectName(QStringLiteral("noteEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    m_editor = new QTextEdit(this);
    m_editor->setObjectName(QStringLiteral("richTextEditor"));
    m_editor->setAcceptRichText(false); // pasted text comes in plain: it has no stored form
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->document()->setDocumentMargin(16);
    QFont font = m_editor->font();
    font.setPixelSize(15);
    m_editor->document()->setDefaultFont(font);
    m_editor->setStyleSheet(QStringLiteral("QTextEdit{background:%1;color:%2;}")
                                .arg(Theme::current().withAlpha(Theme::current().text, 0.03)
                                         .name(QColor::HexArgb),
                                     Theme::current().text.name()));
    if (const Result<void> loaded = delta::load(note->content, m_editor->document()); !loaded) {
        m_readOnly = true;
        m_editor->setPlainText(note->content);
        m_editor->setReadOnly(true);
        m_titleBar->titleField()->setReadOnly(true);
        m_damage = plainLabel(
            QStringLiteral("这篇笔记的内容无法读取，已以只读方式打开原文，离开时不会保存：%1")
                .arg(loaded.error()),
            this);
        m_damage->setObjectName(QStringLiteral("noteDamaged"));
        m_damage->setWordWrap(true);
        m_damage->setStyleSheet(QStringLiteral("color:%1;padding:8px 16px;")
                                    .arg(Theme::current().error.name()));
        layout->addWidget(m_damage);
    } else {
        layout->addWidget(toolbar());
        // The line after a heading is a paragraph: it drops the heading's size too.
        connect(m_editor, &QTextEdit::cursorPositionChanged, this, [this] {
            const QTextCursor cursor = m_editor->textCursor();
            QTextCharFormat format = m_editor->currentCharFormat();
            if (!cursor.block().text().isEmpty() || delta::lineKind(cursor) != delta::LineKind::Paragraph ||
                format.intProperty(QTextFormat::FontSizeAdjustment) == 0)
                return;
            format.setProperty(QTextFormat::FontSizeAdjustment, 0);
            if (format.fontWeight() == QFont::DemiBold)
                format.setFontWeight(QFont::Normal);
            m_editor->setCurrentCharFormat(format);
        });
    }
    layout->addWidget(m_editor, 1);
}

QWidget *NoteEditorPage::toolbar() {
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("noteToolbar"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 2, 12, 6);
    layout->setSpacing(2);
    QList<QToolButton *> checks;
    auto add = [&](const QString &name, const QString &text, const QString &tip, auto action,
                   bool checkable = false) {
        auto *button = new QToolButton(bar);
        button->setObjectName(name);
        button->setText(text);
        button->setToolTip(tip);
        button->setAutoRaise(true);
        button->setCheckable(checkable);
        button->setFocusPolicy(Qt::NoFocus);
        button->setMinimumSize(30, 28);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QToolButton::clicked, this, [this, action](bool on) {
            action(on);
            m_editor->setFocus();
        });
        layout->addWidget(button);
        if (checkable)
            checks << button;
        return button;
    };
    auto merge = [this](const QTextCharFormat &format) { m_editor->mergeCurrentCharFormat(format); };
    QToolButton *bold = add(QStringLiteral("formatBold"), QStringLiteral("B"), QStringLiteral("粗体"), [merge](bool on) {
        QTextCharFormat f;
        f.setFontWeight(on ? QFont::Bold : QFont::Normal);
        merge(f);
    }, true);
    QFont boldFont = bold->font();
    boldFont.setBold(true);
    bold->setFont(boldFont);
    QToolButton *italic = add(QStringLiteral("formatItalic"), QStringLiteral("I"), QStringLiteral("斜体"), [merge](bool on) {
        QTextCharFormat f;
        f.setFontItalic(on);
        merge(f);
    }, true);
    QToolButton *underline = add(QStringLiteral("formatUnderline"), QStringLiteral("U"), QStringLiteral("下划线"), [merge](bool on) {
        QTextCharFormat f;
        f.setUnderlineStyle(on ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
        merge(f);
    }, true);
    QToolButton *strike = add(QStringLiteral("formatStrike"), QStringLiteral("S"), QStringLiteral("删除线"), [merge](bool on) {
        QTextCharFormat f;
        f.setFontStrikeOut(on);
        merge(f);
    }, true);
    QToolButton *code = add(QStringLiteral("formatCode"), QStringLiteral("</>"), QStringLiteral("行内代码"), [this](bool on) {
        QTextCursor cursor = m_editor->textCursor();
        delta::setInlineCode(cursor, on);
        QTextCharFormat f;
        f.setFontFixedPitch(on);
        f.setFontFamilies(on ? QStringList{QStringLiteral("monospace")} : QStringList{});
        m_editor->mergeCurrentCharFormat(f);
    }, true);
    {
        QFont f = italic->font();
        f.setItalic(true);
        italic->setFont(f);
        f = underline->font();
        f.setUnderline(true);
        underline->setFont(f);
        f = strike->font();
        f.setStrikeOut(true);
        strike->setFont(f);
    }
    struct LineButton {
        const char *name;
        const char *text;
        const char *tip;
        delta::LineKind kind;
    };
    static const LineButton lines[] = {
        {"formatH1", "H1", "一级标题", delta::LineKind::Heading1},
        {"formatH2", "H2", "二级标题", delta::LineKind::Heading2},
        {"formatH3", "H3", "三级标题", delta::LineKind::Heading3},
        {"formatBullet", "•", "无序列表", delta::LineKind::Bullet},
        {"formatOrdered", "1.", "有序列表", delta::LineKind::Ordered},
        {"formatChecklist", "☑", "待办列表", delta::LineKind::Unchecked},
        {"formatQuote", "❝", "引用", delta::LineKind::Quote},
        {"formatCodeBlock", "{ }", "代码块", delta::LineKind::CodeBlock},
    };
    QList<QPair<QToolButton *, delta::LineKind>> lineButtons;
    for (const LineButton &line : lines) {
        const delta::LineKind kind = line.kind;
        QToolButton *button = add(QString::fromUtf8(line.name), QString::fromUtf8(line.text),
                                  QString::fromUtf8(line.tip), [this, kind](bool on) {
            const delta::LineKind chosen = on ? kind : delta::LineKind::Paragraph;
            delta::setLineKind(m_editor->textCursor(), chosen);
            // What is typed next takes the line's look.
            QTextCharFormat typing = m_editor->currentCharFormat();
            typing.merge(delta::typingFormat(chosen));
            m_editor->setCurrentCharFormat(typing);
        }, true);
        lineButtons.append({button, kind});
    }
    add(QStringLiteral("formatLink"), QStringLiteral("🔗"), QStringLiteral("链接"), [this](bool) {
        const QTextCursor cursor = m_editor->textCursor();
        if (!cursor.hasSelection()) {
            showToastFlat(QStringLiteral("链接"), QStringLiteral("请先选中要加链接的文字"),
                          QStringLiteral("info"));
            return;
        }
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(20, 16, 20, 16);
        column->addWidget(heading(QStringLiteral("链接"), content));
        auto *field = new QLineEdit(cursor.charFormat().anchorHref(), content);
        field->setObjectName(QStringLiteral("linkAddress"));
        field->setPlaceholderText(QStringLiteral("链接地址（留空则移除链接）"));
        field->setStyleSheet(fieldStyle(false));
        column->addWidget(field);
        auto *ok = new QPushButton(QStringLiteral("确认"), content);
        column->addWidget(ok, 0, Qt::AlignRight);
        NewDialog *dialog = showNewDialog(content, 380, this);
        if (!dialog)
            return;
        QPointer<QTextEdit> editor(m_editor);
        auto apply = [dialog, field, editor, cursor] {
            if (editor)
                delta::setLink(cursor, field->text().trimmed());
            dialog->close();
        };
        connect(ok, &QPushButton::clicked, dialog, apply);
        connect(field, &QLineEdit::returnPressed, dialog, apply);
        field->setFocus();
    });
    add(QStringLiteral("formatClear"), QStringLiteral("T̸"), QStringLiteral("清除格式"), [this](bool) {
        QTextCursor cursor = m_editor->textCursor();
        if (!cursor.hasSelection())
            return;
        QTextCharFormat plain;
        const bool code = delta::lineKind(cursor) == delta::LineKind::CodeBlock;
        if (code) {
            plain.setFontFixedPitch(true);
            plain.setFontFamilies({QStringLiteral("monospace")});
        }
        cursor.setCharFormat(plain);
    });
    layout->addSpacing(8);
    add(QStringLiteral("formatUndo"), QStringLiteral("↶"), QStringLiteral("撤销"), [this](bool) { m_editor->undo(); });
    add(QStringLiteral("formatRedo"), QStringLiteral("↷"), QStringLiteral("重做"), [this](bool) { m_editor->redo(); });
    layout->addStretch(1);

    auto showState = [this, bold, italic, underline, strike, code, lineButtons] {
        const QTextCharFormat f = m_editor->currentCharFormat();
        const QTextCursor cursor = m_editor->textCursor();
        const delta::LineKind kind = delta::lineKind(cursor);
        bold->setChecked(f.fontWeight() >= QFont::Bold);
        italic->setChecked(f.fontItalic());
        underline->setChecked(f.underlineStyle() == QTextCharFormat::SingleUnderline);
        strike->setChecked(f.fontStrikeOut());
        code->setChecked(f.fontFixedPitch() && kind != delta::LineKind::CodeBlock);
        for (const auto &[button, buttonKind] : lineButtons)
            button->setChecked(buttonKind == kind ||
                               (buttonKind == delta::LineKind::Unchecked && kind == delta::LineKind::Checked));
    };
    connect(m_editor, &QTextEdit::currentCharFormatChanged, this, showState);
    connect(m_editor, &QTextEdit::cursorPositionChanged, this, showState);
    showState();
    return bar;
}

void NoteEditorPage::fillNote(NoteModel &note) const {
    note.content = delta::save(m_editor->document());
    note.plainText = delta::plainText(m_editor->document());
}

bool NoteEditorPage::changed() const {
    if (m_readOnly)
        return false;
    if (m_note->content.isEmpty())
        return !m_editor->document()->isEmpty();
    return delta::save(m_editor->document()) != m_note->content;
}

NoteEditorMarkdownPage::NoteEditorMarkdownPage(const NoteModelPtr &note, QWidget *parent)
    : NoteEditorBase(note, parent) {
    setObjectName(QStringLiteral("noteMarkdownEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    auto *halves = new QHBoxLayout;
    halves->setContentsMargins(0, 0, 0, 0);
    halves->setSpacing(1);
    m_editor = new QsciScintilla(this);
    m_editor->setObjectName(QStringLiteral("markdownEditor"));
    m_editor->setUtf8(true);
    m_editor->setWrapMode(QsciScintilla::WrapWord);
    m_editor->setMarginWidth(0, 0);
    m_editor->setMarginWidth(1, 0);
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETMARGINLEFT, 0, 12);
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETMARGINRIGHT, 0, 12);
    m_editor->setLexer(TermEditor::lexerForGrammar(QStringLiteral("Markdown"), m_editor));
    m_editor->setText(note->content);
    m_editor->setModified(false);
    halves->addWidget(m_editor, 1);
    m_preview = new NotePreview(this);
    m_preview->setObjectName(QStringLiteral("markdownPreview"));
    m_preview->setOpenLinks(false);
    m_preview->setOpenExternalLinks(false);
    m_preview->setFrameShape(QFrame::NoFrame);
    m_preview->setStyleSheet(QStringLiteral("QTextBrowser{background:%1;color:%2;border:none;}")
                                 .arg(Theme::current().background.name(),
                                      Theme::current().text.name()));
    m_preview->document()->setDocumentMargin(16);
    QFont font = m_preview->font();
    font.setPixelSize(15);
    m_preview->document()->setDefaultFont(font);
    connect(m_preview, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) {
            if (const Result<void> opened = openUrl(url.toString()); !opened)
                showToastFlat(QStringLiteral("打开失败"), opened.error(), QStringLiteral("error"));
        }
    });
    halves->addWidget(m_preview, 1);
    layout->addLayout(halves, 1);
    connect(m_editor, &QsciScintilla::textChanged, this, [this] {
        // Typing runs ahead of drawing: one redraw for what arrived in one turn of the loop.
        if (m_renderPending)
            return;
        m_renderPending = true;
        QTimer::singleShot(0, this, [this] {
            m_renderPending = false;
            render();
        });
    });
    render();
}

void NoteEditorMarkdownPage::render() {
    const int scroll = m_preview->verticalScrollBar()->value();
    QTextDocument *document = m_preview->document();
    document->setMarkdown(replaceEmojiShortCodes(m_editor->text()), QTextDocument::MarkdownDialectGitHub);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // A block after a task list keeps the list's check box otherwise.
        if (!block.textList() && block.blockFormat().marker() != QTextBlockFormat::MarkerType::NoMarker) {
            QTextBlockFormat format = block.blockFormat();
            format.setMarker(QTextBlockFormat::MarkerType::NoMarker);
            QTextCursor(block).setBlockFormat(format);
        }
        // Paragraphs, headings and code blocks apart from what follows them.
        const QTextBlock next = block.next();
        const bool code = block.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
        if (!block.textList() && !QTextCursor(block).currentTable() &&
            (!code || !next.isValid() || !next.blockFormat().hasProperty(QTextFormat::BlockCodeFence)) &&
            block.blockFormat().bottomMargin() < 8) {
            QTextBlockFormat format = block.blockFormat();
            format.setBottomMargin(8);
            QTextCursor(block).setBlockFormat(format);
        }
    }
    styleMarkdownCode(document, codeFill());
    m_preview->verticalScrollBar()->setValue(scroll);
}

void NoteEditorMarkdownPage::fillNote(NoteModel &note) const {
    note.content = m_editor->text();
    note.plainText = note.content;
}

bool NoteEditorMarkdownPage::changed() const { return m_editor->text() != m_note->content; }

// --- the grid ---------------------------------------------------------------------------------

NotesPage::NotesPage(QWidget *parent)
    : QWidget(parent), m_logic(logic()) {
    setObjectName(QStringLiteral("notesPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_gridPage = new QWidget(m_stack);
    auto *column = new QVBoxLayout(m_gridPage);
    column->setContentsMargins(16, 44, 16, 10); // the window's buttons sit above the tool row
    column->setSpacing(12);
    auto *tools = new QHBoxLayout;
    tools->setSpacing(8);
    m_search = new QLineEdit(m_logic.state().searchKeyword(), m_gridPage);
    m_search->setObjectName(QStringLiteral("noteSearch"));
    m_search->setPlaceholderText(QStringLiteral("搜索框"));
    m_search->setStyleSheet(fieldStyle(true));
    m_search->setClearButtonEnabled(true);
    tools->addWidget(m_search, 1);
    m_groups = new QComboBox(m_gridPage);
    m_groups->setObjectName(QStringLiteral("noteGroupSelector"));
    m_groups->setMinimumWidth(150);
    tools->addWidget(m_groups);
    QToolButton *addGroup = iconButton(IconName::Plus, QStringLiteral("addNoteGroup"),
                                       QStringLiteral("新建分组"), m_gridPage);
    QToolButton *manage = iconButton(IconName::Edit, QStringLiteral("manageNoteGroups"),
                                     QStringLiteral("分组管理"), m_gridPage);
    tools->addWidget(addGroup);
    tools->addWidget(manage);
    column->addLayout(tools);

    m_scroll = new QScrollArea(m_gridPage);
    m_scroll->setObjectName(QStringLiteral("noteGridScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea,#noteGrid,#noteGridScroll>QWidget{background:transparent;}"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_grid = new QWidget;
    m_grid->setObjectName(QStringLiteral("noteGrid"));
    m_grid->setAutoFillBackground(false);
    m_scroll->setWidget(m_grid);
    m_scroll->viewport()->installEventFilter(this);
    column->addWidget(m_scroll, 1);
    m_stack->addWidget(m_gridPage);

    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_logic.searchNotes(text); });
    connect(m_groups, &QComboBox::activated, this, [this](int index) {
        const QString value = m_groups->itemData(index).toString();
        m_logic.filterNotesByGroup(value.isEmpty() ? kAllGroups : value);
    });
    connect(addGroup, &QToolButton::clicked, this, [this] { addGroupDialog(); });
    connect(manage, &QToolButton::clicked, this, [this] { groupManagerDialog(); });

    m_logic.notes().state().notes.subscribe(this, [this] { rebuildSoon(); });
    m_logic.groups().state().noteGroups.subscribe(this, [this] { fillGroups(); });
    m_logic.state().selectedGroupId.subscribe(this, [this] { fillGroups(); });
    m_logic.state().editing.subscribe(this, [this] {
        QTimer::singleShot(0, this, [this] { showEditorOrGrid(); });
    });
    m_logic.state().currentNote.subscribe(this, [this] {
        QTimer::singleShot(0, this, [this] { showEditorOrGrid(); });
    });
    fillGroups();
    m_logic.refresh();
    rebuild();
    showEditorOrGrid();
}


QList<QWidget *> NotesPage::cards() const { return m_cards; }

void NotesPage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const Theme &theme = Theme::current();
    painter.fillRect(rect(), theme.background);
    QLinearGradient tint(rect().topLeft(), rect().bottomRight());
    const QColor start = theme.dark ? QColor(0x60, 0x7D, 0x8B) : QColor(0x21, 0x96, 0xF3);
    QColor faded = start;
    faded.setAlphaF(0.10);
    tint.setColorAt(0, faded);
    faded.setAlphaF(0);
    tint.setColorAt(1, faded);
    painter.fillRect(rect(), tint);
}

void NotesPage::fillGroups() {
    const QString selected = m_logic.state().selectedGroupId();
    QSignalBlocker block(m_groups);
    m_groups->clear();
    m_groups->addItem(QStringLiteral("全部分组"), kAllGroups);
    for (const NoteGroupModelPtr &group : m_logic.groups().state().noteGroups())
        m_groups->addItem(group->name, group->id);
    const int at = m_groups->findData(selected);
    m_groups->setCurrentIndex(at < 0 ? 0 : at);
}

void NotesPage::rebuildSoon() {
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuild();
    });
}

void NotesPage::rebuild() {
    for (QWidget *card : std::as_const(m_cards))
        card->deleteLater();
    m_cards.clear();
    m_hoveredCard.clear();
    m_cards.append(newNoteCard());
    for (const NoteModelPtr &note : m_logic.notes().state().notes())
        m_cards.append(noteCard(note));
    for (QWidget *card : std::as_const(m_cards))
        card->show();
    placeCards();
}

void NotesPage::placeCards() {
    const int width = std::max(200, m_scroll->viewport()->width());
    const int cardWidth = (width - kCardGap * (kColumns - 1)) / kColumns;
    const int cardHeight = cardWidth / 2;
    for (int i = 0; i < m_cards.size(); ++i)
        m_cards[i]->setGeometry((i % kColumns) * (cardWidth + kCardGap),
                                (i / kColumns) * (cardHeight + kCardGap), cardWidth, cardHeight);
    const int rows = (int(m_cards.size()) + kColumns - 1) / kColumns;
    m_grid->resize(width, std::max(0, rows * (cardHeight + kCardGap) - kCardGap));
}

void NotesPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    QTimer::singleShot(0, this, [this] { placeCards(); });
}

QWidget *NotesPage::newNoteCard() {
    auto *card = new QFrame(m_grid);
    card->setObjectName(QStringLiteral("noteCard_add"));
    card->setProperty("cardId", kNewCardId);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setAttribute(Qt::WA_Hover);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(cardStyle(card->objectName(), false));
    auto *layout = new QVBoxLayout(card);
    auto *plus = new QLabel(card);
    plus->setPixmap(iconPixmap(IconName::Plus, Theme::current().hint(), 48, devicePixelRatioF()));
    plus->setAlignment(Qt::AlignCenter);
    plus->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(plus);
    card->installEventFilter(this);
    return card;
}

QWidget *NotesPage::noteCard(const NoteModelPtr &note) {
    auto *card = new QFrame(m_grid);
    card->setObjectName(QStringLiteral("noteCard_") + QString(note->id).replace(QLatin1Char('-'), QLatin1Char('_')));
    card->setProperty("cardId", note->id);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setAttribute(Qt::WA_Hover);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(cardStyle(card->objectName(), false));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 10, 8, 6);
    layout->setSpacing(4);
    auto *title = new OneLineLabel(note->title, 18, card);
    title->setObjectName(QStringLiteral("noteCardTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto *preview = new OneLineLabel(note->plainText.trimmed(), 13, card);
    preview->setObjectName(QStringLiteral("noteCardText"));
    preview->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().hint().name()));
    layout->addWidget(preview);
    layout->addStretch(1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    QLabel *time = sizedLabel(note->updatedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), 12, card);
    time->setObjectName(QStringLiteral("noteCardTime"));
    time->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().hint().name()));
    bottom->addWidget(time);
    QToolButton *more = iconButton(IconName::MoreHorizontal, QStringLiteral("noteMore"),
                                   QStringLiteral("更多"), card, 18);
    const NoteModelPtr shown = note;
    connect(more, &QToolButton::clicked, this, [this, shown] { openNoteOptions(shown); });
    bottom->addWidget(more);
    layout->addLayout(bottom);
    for (QLabel *label : card->findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->installEventFilter(this);
    return card;
}

void NotesPage::setHovered(const QString &id) {
    if (m_hoveredCard == id)
        return;
    m_hoveredCard = id;
    for (QWidget *card : std::as_const(m_cards))
        card->setStyleSheet(cardStyle(card->objectName(), card->property("cardId").toString() == id));
}

bool NotesPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        QTimer::singleShot(0, this, [this] { placeCards(); });
        return false;
    }
    auto *card = qobject_cast<QWidget *>(watched);
    if (!card || !m_cards.contains(card))
        return QWidget::eventFilter(watched, event);
    const QString id = card->property("cardId").toString();
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        setHovered(id);
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        if (m_hoveredCard == id)
            setHovered(QString());
        break;
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !card->rect().contains(mouse->position().toPoint()))
            break;
        QTimer::singleShot(0, this, [this, id] {
            if (id == kNewCardId) {
                openNewNoteSheet();
                return;
            }
            if (NoteModelPtr note = m_logic.storedNote(id))
                m_logic.openEditor(note);
        });
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void NotesPage::showEditorOrGrid() {
    const NoteModelPtr note = m_logic.state().currentNote();
    if (!m_logic.state().editing() || !note) {
        m_stack->setCurrentWidget(m_gridPage);
        if (m_editor) {
            m_stack->removeWidget(m_editor);
            m_editor->deleteLater();
            m_editor = nullptr;
        }
        return;
    }
    if (auto *open = qobject_cast<NoteEditorBase *>(m_editor.data());
        open && open->note()->id == note->id)
        return; // the editor already shows it (a save replaced the note)
    if (m_editor) {
        m_stack->removeWidget(m_editor);
        m_editor->deleteLater();
    }
    if (note->type == 1)
        m_editor = new NoteEditorMarkdownPage(note, m_stack);
    else
        m_editor = new NoteEditorPage(note, m_stack);
    m_stack->addWidget(m_editor);
    m_stack->setCurrentWidget(m_editor);
}

void NotesPage::openNewNoteSheet() {
    QPointer<NotesPage> page(this);
    openBottomSheet(this, {QStringLiteral("富文本"), QStringLiteral("MarkDown")},
                    [page](const QString &entry) {
                        if (!page)
                            return;
                        NotesLogic &notes = logic();
                        notes.openEditor(notes.createNewNote(entry == QLatin1String("MarkDown") ? 1 : 0));
                    });
}

void NotesPage::openNoteOptions(const NoteModelPtr &note) {
    QPointer<NotesPage> page(this);
    openBottomSheet(this, {QStringLiteral("更改分组"), QStringLiteral("锁定"), QStringLiteral("删除")},
                    [page, note](const QString &entry) {
                        if (!page)
                            return;
                        if (entry == QStringLiteral("更改分组")) {
                            page->changeGroupDialog(note);
                        } else if (entry == QStringLiteral("锁定")) {
                            showToastFlat(QStringLiteral("该功能内部测试中"), QStringLiteral("提示"),
                                          QStringLiteral("warning"));
                        } else {
                            const QString id = note->id;
                            askQuestion(QStringLiteral("删除笔记"), QStringLiteral("是否确定删除该笔记?"), page,
                                        [id] {
                                            if (const Result<void> removed = logic().deleteNote(id); !removed)
                                                showToastFlat(QStringLiteral("删除失败"), removed.error(),
                                                              QStringLiteral("error"), 4000);
                                        }, true);
                        }
                    });
}

NewDialog *NotesPage::changeGroupDialog(const NoteModelPtr &note) {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("changeNoteGroup"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(heading(QStringLiteral("更改分组"), content));
    auto *choice = new QComboBox(content);
    choice->setObjectName(QStringLiteral("noteGroupChoice"));
    choice->addItem(QStringLiteral("无分组"), kAllGroups);
    for (const NoteGroupModelPtr &group : m_logic.groups().state().noteGroups())
        choice->addItem(group->name, group->id);
    const int at = choice->findData(note->groupId.isEmpty() ? kAllGroups : note->groupId);
    choice->setCurrentIndex(at < 0 ? 0 : at);
    layout->addWidget(choice);
    NewDialog *dialog = showNewDialog(content, 340, this);
    if (!dialog)
        return nullptr;
    const QString id = note->id;
    connect(choice, &QComboBox::activated, dialog, [dialog, choice, id](int index) {
        const QString groupId = choice->itemData(index).toString();
        dialog->close();
        NotesLogic &notes = logic();
        NoteModelPtr stored = notes.storedNote(id);
        if (!stored)
            return;
        auto moved = std::make_shared<NoteModel>(*stored);
        moved->groupId = groupId;
        if (const Result<void> saved = notes.updateNote(moved); !saved)
            showToastFlat(QStringLiteral("更改分组失败"), saved.error(), QStringLiteral("error"), 4000);
    });
    return dialog;
}

NewDialog *NotesPage::addGroupDialog() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("addNoteGroupDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(heading(QStringLiteral("新建分组"), content));
    layout->addWidget(plainLabel(QStringLiteral("分组名称"), content));
    auto *name = new QLineEdit(content);
    name->setObjectName(QStringLiteral("noteGroupName"));
    name->setStyleSheet(fieldStyle(false));
    layout->addWidget(name);
    auto *confirm = new QPushButton(QStringLiteral("确认"), content);
    confirm->setObjectName(QStringLiteral("确认"));
    layout->addWidget(confirm, 0, Qt::AlignRight);
    NewDialog *dialog = showNewDialog(content, 340, this);
    if (!dialog)
        return nullptr;
    auto create = [dialog, name] {
        if (name->text().isEmpty())
            return;
        auto group = std::make_shared<NoteGroupModel>();
        group->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        group->name = name->text();
        group->createdAt = QDateTime::currentDateTime();
        group->updatedAt = group->createdAt;
        group->syncStatus = 0;
        group->version = 0;
        if (const Result<void> added = logic().groups().addGroup(group); !added) {
            showToastFlat(QStringLiteral("新建分组失败"), added.error(), QStringLiteral("error"), 4000);
            return;
        }
        dialog->close();
    };
    connect(confirm, &QPushButton::clicked, dialog, create);
    connect(name, &QLineEdit::returnPressed, dialog, create);
    name->setFocus();
    return dialog;
}

NewDialog *NotesPage::groupManagerDialog() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("noteGroupManager"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(heading(QStringLiteral("分组管理"), content));
    auto *scroll = new QScrollArea(content);
    scroll->setFixedSize(300, 500);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea,#noteGroupList{background:transparent;}"));
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("noteGroupList"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    QLabel *empty = plainLabel(QStringLiteral("暂无分组，可用页面上的“+”新建"), list);
    empty->setObjectName(QStringLiteral("noteGroupsEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setStyleSheet(QStringLiteral("color:%1;padding:24px 0;").arg(Theme::current().hint().name()));
    rows->addWidget(empty);
    rows->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 0, Qt::AlignHCenter);
    NewDialog *dialog = showNewDialog(content, 360, this);
    if (!dialog)
        return nullptr;

    // A rename is stored when the field is left or Enter is pressed, not on every key.
    auto commit = [](QLineEdit *field) {
        const QString id = field->property("groupId").toString();
        NoteGroupModelPtr group = logic().groups().getGroupById(id);
        if (!group || field->text().isEmpty() || field->text() == group->name)
            return;
        auto renamed = std::make_shared<NoteGroupModel>(*group);
        renamed->name = field->text();
        renamed->updatedAt = QDateTime::currentDateTime();
        if (const Result<void> saved = logic().groups().updateGroup(renamed); !saved)
            showToastFlat(QStringLiteral("重命名失败"), saved.error(), QStringLiteral("error"), 4000);
    };
    auto shownIds = std::make_shared<QStringList>();
    auto fill = [list, rows, commit, shownIds, empty, this] {
        QStringList ids;
        const QList<NoteGroupModelPtr> groups = logic().groups().state().noteGroups();
        for (const NoteGroupModelPtr &group : groups)
            ids << group->id;
        if (ids == *shownIds)
            return; // a rename: the rows already show it
        *shownIds = ids;
        empty->setVisible(ids.isEmpty());
        for (QWidget *row : list->findChildren<QWidget *>(QStringLiteral("noteGroupRow"), Qt::FindDirectChildrenOnly))
            row->deleteLater();
        int index = 0;
        for (const NoteGroupModelPtr &group : groups) {
            auto *row = new QWidget(list);
            row->setObjectName(QStringLiteral("noteGroupRow"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto *field = new QLineEdit(group->name, row);
            field->setObjectName(QStringLiteral("noteGroupNameField"));
            field->setProperty("groupId", group->id);
            field->setStyleSheet(fieldStyle(false));
            line->addWidget(field, 1);
            QToolButton *remove = iconButton(IconName::Delete, QStringLiteral("deleteNoteGroup"),
                                             QStringLiteral("删除分组"), row);
            line->addWidget(remove);
            rows->insertWidget(1 + index++, row);
            connect(field, &QLineEdit::editingFinished, field, [field, commit] { commit(field); });
            const QString id = group->id;
            connect(remove, &QToolButton::clicked, this, [id] {
                // Every stored note counts, whatever the list shows now.
                for (const NoteModelPtr &note : logic().notes().allNotes())
                    if (note->groupId == id) {
                        showBottomNotice(QStringLiteral("错误"), QStringLiteral("分组中还有笔记，无法删除"));
                        return;
                    }
                QTimer::singleShot(0, qApp, [id] {
                    if (const Result<void> removed = logic().groups().deleteGroup(id); !removed)
                        showToastFlat(QStringLiteral("删除失败"), removed.error(), QStringLiteral("error"), 4000);
                });
            });
        }
    };
    fill();
    logic().groups().state().noteGroups.subscribe(dialog, [fill, dialog] {
        QTimer::singleShot(0, dialog, fill);
    });
    connect(dialog, &NewDialog::closed, this, [list, commit] {
        for (QLineEdit *field : list->findChildren<QLineEdit *>(QStringLiteral("noteGroupNameField")))
            commit(field);
    });
    return dialog;
}

} // namespace vantle
