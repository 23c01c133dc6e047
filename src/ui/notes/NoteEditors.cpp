// The notes' editors: the title bar, the rich text editor and the Markdown editor with its preview.
#include "NotesPage.h"

#include "DeltaDocument.h"
#include "NotesLogic.h"
#include "NotesParts.h"
#include "ai/MarkdownView.h"
#include "common/Desktop.h"
#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "term/TermEditor.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTextList>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vantle {

using notes::fieldStyle;
using notes::iconButton;
using notes::logic;

namespace {

// Behind fenced and inline code in the Markdown preview.
QColor codeFill() {
    // Dark themes pass the theme background through adjustColorBrightness with factor 2.2. Light
    // themes use a fixed pale grey, whatever the theme background.
    const Theme &theme = Theme::current();
    return theme.dark ? adjustColorBrightness(theme.background, 2.2) : QColor(0xF0, 0xF1, 0xF3);
}

// The Markdown preview shows pictures from ordinary local files of a sensible size, read here;
// nothing else is fetched. Anything it refuses draws as an empty picture, which keeps the text
// document from opening the named path itself (a device or a pipe would hang the window).
class NotePreview : public QTextBrowser {
public:
    // The largest picture file that is read, 16 MiB. The file size is checked before any reader
    // opens the file.
    static constexpr qint64 kMaxPictureBytes = 16 * 1024 * 1024;
    using QTextBrowser::QTextBrowser;

    // Only image resources are handled; any other resource kind gets an empty value, so nothing is
    // loaded for it. A picture name becomes a path when it is a file: URL or has no scheme at all.
    // http and every other scheme give an empty path and end in the empty picture.
    QVariant loadResource(int type, const QUrl &name) override {
        if (type != QTextDocument::ImageResource)
            return {};
        const QString path = name.isLocalFile() ? name.toLocalFile()
                                                : (name.scheme().isEmpty() ? name.path() : QString());
        const QFileInfo file(path);
        // isFile rules out directories and missing paths. The size cap is checked here too, before
        // a reader is created.
        if (!path.isEmpty() && file.isFile() && file.size() <= kMaxPictureBytes) {
            QImageReader reader(path);
            const QSize size = reader.size();
            // reader.size() comes from the image header without decoding, so oversized pictures
            // are refused before any memory is spent on pixels. The limit of 64 Mi pixels allows
            // 8192 × 8192 exactly. Widening to qint64 keeps a product such as 50000 × 50000 from
            // overflowing int. An unreadable header gives an invalid size, which is refused here.
            if (size.isValid() && qint64(size.width()) * size.height() <= 64LL * 1024 * 1024) {
                const QImage picture = reader.read();
                // A file that passes the checks but fails to decode also falls through to the
                // empty picture.
                if (!picture.isNull())
                    return picture;
            }
        }
        // Every refusal ends here, whatever its reason, with the same 1×1 transparent image.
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
    // A transparent, borderless field, so the title reads as heading text in the theme's text
    // colour.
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
    // Whether storage already holds this note. An unstored note is saved by saveIfChanged even
    // when nothing was typed.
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

// Builds a copy and stores that, so m_note and anything sharing it stay unchanged if storing
// fails. A read-only editor reports success without writing, which still lets leave() close it.
bool NoteEditorBase::save() {
    if (m_readOnly)
        return true;
    auto copy = std::make_shared<NoteModel>(*m_note);
    copy->title = m_titleBar->titleField()->text();
    // The subclass writes the body into the copy: Delta JSON or Markdown, plus the plain text.
    fillNote(*copy);
    copy->updatedAt = QDateTime::currentDateTime();
    // On failure, a toast shows the error for 4000 ms, and false keeps leave() from closing the
    // editor. m_note and m_stored stay as they were, so the next saveIfChanged tries again.
    if (const Result<void> stored = logic().updateNote(copy); !stored) {
        showToastFlat(QStringLiteral("保存失败"), stored.error(), QStringLiteral("error"), 4000);
        return false;
    }
    // The stored copy becomes the baseline that changed() compares against, and it is published as
    // the current note.
    m_note = copy;
    m_stored = true;
    logic().state().currentNote.set(copy);
    return true;
}

void NoteEditorBase::leave() {
    // Closes only after a successful save, so a failed save leaves the typed text on screen.
    if (save())
        logic().closeEditor();
}

// Saves only what needs it: a note not yet stored, a changed body or an edited title. Read-only
// editors never save.
void NoteEditorBase::saveIfChanged() {
    if (!m_readOnly &&
        (!m_stored || changed() || m_titleBar->titleField()->text() != m_note->title))
        save();
}

void NoteEditorBase::hideEvent(QHideEvent *event) {
    // Spontaneous hides come from the window system, such as minimising. Only hides caused by the
    // application save here.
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
    // When the stored operations can't be read, the raw stored text is shown as plain text. Title
    // and body become read-only, the error appears above the editor, and no toolbar is added.
    // m_readOnly makes save() succeed without writing, so the unreadable content is never
    // overwritten.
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
            // Acts only on an empty paragraph line whose typing format still carries a font size
            // adjustment. For example, pressing Enter at the end of a heading leaves the
            // adjustment in the current format, and it is reset to 0 below.
            if (!cursor.block().text().isEmpty() || delta::lineKind(cursor) != delta::LineKind::Paragraph ||
                format.intProperty(QTextFormat::FontSizeAdjustment) == 0)
                return;
            format.setProperty(QTextFormat::FontSizeAdjustment, 0);
            // DemiBold is treated as part of the heading look and dropped. Any other weight, such
            // as a chosen Bold, stays.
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
    // Builds one toolbar button. NoFocus lets a click leave the editor's selection in place. The
    // action receives the checked state, and the editor gets focus back afterwards so typing
    // continues.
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
    // Merges only the properties set in the given format into the editor's current format, leaving
    // the rest as they are.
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
    // delta::setInlineCode marks the selection. The merge then sets the typing format as well.
    // When the button is turned off, the empty family list drops the monospace family.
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
    // One checkable button per line kind. The checklist button sets Unchecked, and showState also
    // lights it on Checked lines.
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
            // Turning a line button off makes the lines the cursor touches plain paragraphs again.
            const delta::LineKind chosen = on ? kind : delta::LineKind::Paragraph;
            delta::setLineKind(m_editor->textCursor(), chosen);
            // What is typed next takes the line's look.
            QTextCharFormat typing = m_editor->currentCharFormat();
            // Merging keeps bold, italic and the like, and adds or overrides only what the line
            // kind sets.
            typing.merge(delta::typingFormat(chosen));
            m_editor->setCurrentCharFormat(typing);
        }, true);
        lineButtons.append({button, kind});
    }
    // Needs a selection. The dialog opens with the selection's existing link address, so it can be
    // edited or cleared.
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
        // showNewDialog can return null; then nothing is wired and the content widget is not used.
        if (!dialog)
            return;
        // The dialog can outlive the editor, so the QPointer turns apply into a plain close once
        // the editor is gone. The cursor copied here keeps the selection made before the dialog
        // took focus.
        QPointer<QTextEdit> editor(m_editor);
        auto apply = [dialog, field, editor, cursor] {
            if (editor)
                delta::setLink(cursor, field->text().trimmed());
            dialog->close();
        };
        // The button and Enter both apply. Using the dialog as context drops both connections when
        // the dialog is destroyed.
        connect(ok, &QPushButton::clicked, dialog, apply);
        connect(field, &QLineEdit::returnPressed, dialog, apply);
        field->setFocus();
    });
    // Only a selection is cleared. setCharFormat replaces the whole format rather than merging
    // into it.
    add(QStringLiteral("formatClear"), QStringLiteral("T̸"), QStringLiteral("清除格式"), [this](bool) {
        QTextCursor cursor = m_editor->textCursor();
        if (!cursor.hasSelection())
            return;
        QTextCharFormat plain;
        const bool code = delta::lineKind(cursor) == delta::LineKind::CodeBlock;
        // Inside a code block the fixed-pitch monospace look is kept, so the code still lines up
        // after clearing.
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

    // Mirrors the format at the cursor on the checkable buttons, so they show what is in effect
    // rather than what was last clicked.
    auto showState = [this, bold, italic, underline, strike, code, lineButtons] {
        const QTextCharFormat f = m_editor->currentCharFormat();
        const QTextCursor cursor = m_editor->textCursor();
        const delta::LineKind kind = delta::lineKind(cursor);
        // The weight must be at least Bold, so a DemiBold heading line does not light the B
        // button.
        bold->setChecked(f.fontWeight() >= QFont::Bold);
        italic->setChecked(f.fontItalic());
        underline->setChecked(f.underlineStyle() == QTextCharFormat::SingleUnderline);
        strike->setChecked(f.fontStrikeOut());
        // Code block lines are fixed-pitch as well, so in a code block the inline-code button
        // stays off.
        code->setChecked(f.fontFixedPitch() && kind != delta::LineKind::CodeBlock);
        for (const auto &[button, buttonKind] : lineButtons)
            button->setChecked(buttonKind == kind ||
                               (buttonKind == delta::LineKind::Unchecked && kind == delta::LineKind::Checked));
    };
    // Both signals are needed: the format can change without the cursor moving, and the cursor can
    // move without a format change signal. The direct call sets the initial state.
    connect(m_editor, &QTextEdit::currentCharFormatChanged, this, showState);
    connect(m_editor, &QTextEdit::cursorPositionChanged, this, showState);
    showState();
    return bar;
}

void NoteEditorPage::fillNote(NoteModel &note) const {
    // The body is saved as Delta JSON, with plain text beside it taken from the same document.
    note.content = delta::save(m_editor->document());
    note.plainText = delta::plainText(m_editor->document());
}

bool NoteEditorPage::changed() const {
    if (m_readOnly)
        return false;
    // A note with no stored content counts as changed only once the document has text; its saved
    // form is not compared.
    if (m_note->content.isEmpty())
        return !m_editor->document()->isEmpty();
    // Otherwise the serialized operations are compared, so edits undone back to the stored content
    // count as unchanged.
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
    // Margins 0 and 1 are hidden. The two Scintilla messages below add 12 px of padding on each
    // side instead.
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
    // Link clicks never navigate the preview itself. anchorClicked passes only http and https
    // addresses to openUrl and ignores every other scheme.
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
        // m_renderPending stays true until the queued call runs, so every change before it joins
        // the same render. The constructor renders once directly for the loaded text.
        QTimer::singleShot(0, this, [this] {
            m_renderPending = false;
            render();
        });
    });
    render();
}

// Rebuilds the whole preview from the editor text, with emoji short codes replaced, then adjusts
// block formats and code styling. The scroll position is saved first and restored last, because
// setMarkdown replaces the document's content.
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
        // Each code fence line is its own block. Only the last block of a fenced run gets the
        // margin, so the code stays together. Lists and tables keep their own spacing, and blocks
        // already at 8 or more are left alone.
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

// Stores the raw Markdown. The plain text is the same Markdown source, markup included.
void NoteEditorMarkdownPage::fillNote(NoteModel &note) const {
    note.content = m_editor->text();
    note.plainText = note.content;
}

// Compares the editor text with the stored Markdown directly; the title is checked separately by
// saveIfChanged.
bool NoteEditorMarkdownPage::changed() const { return m_editor->text() != m_note->content; }

} // namespace vantle
