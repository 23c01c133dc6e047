// Notes: the stored form of rich text read into the editor's document and written back unchanged,
// the Markdown preview, and the notes page driven as a user drives it.

#include "AsyncWait.h"
#include "DiskFull.h"
#include "TestHome.h"
#include "UserInput.h"
#include "logic/NoteGroupsServiceLogic.h"
#include "logic/NotesServiceLogic.h"
#include "notes/DeltaDocument.h"
#include "notes/NotesLogic.h"
#include "notes/NotesPage.h"
#include "registry/Registry.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <Qsci/qsciscintilla.h>

#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <Qsci/qscilexer.h>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QTextTable>
#include <QToolButton>
#include <QUuid>
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Parses text with nlohmann::json, so two deltas compare equal when their operations match,
// whatever their key order or spacing. Text that is not JSON throws, which fails the calling test.
nlohmann::json parsed(const QString &text) { return nlohmann::json::parse(text.toStdString()); }

// Loads a stored delta into a fresh document and saves it again. The round-trip tests compare this
// result with the input.
QString roundTrip(const QString &stored) {
    QTextDocument document;
    const Result<void> loaded = delta::load(stored, &document);
    // A failed load is reported together with its input and error, but the document is still saved
    // and returned, so the caller's comparison fails as well.
    EXPECT_TRUE(loaded.ok()) << stored.toStdString() << ": " << (loaded ? "" : loaded.error().toStdString());
    return delta::save(&document);
}

// Builds a note with a fresh UUID and the given fields and stores it through NotesServiceLogic. An
// empty groupId leaves the note outside any group.
NoteModelPtr storedNote(const QString &title, const QString &content, qint64 type,
                        const QString &plain, const QString &groupId = QString()) {
    auto note = std::make_shared<NoteModel>();
    note->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    note->title = title;
    note->content = content;
    note->plainText = plain;
    note->type = type;
    note->groupId = groupId;
    // The counter is shared by every call in the process. The first note is dated 1000 s ago, the
    // next 999 s ago, and so on, so a note made later is always newer, even within one second.
    static int age = 1000;
    note->createdAt = QDateTime::currentDateTime().addSecs(-(age--)); // each one newer
    // A new note starts with its update time equal to its creation time. The damaged-note test
    // compares against this update time to prove the note was never saved over.
    note->updatedAt = note->createdAt;
    EXPECT_TRUE(Registry::instance().putNew<NotesServiceLogic>().addNote(note).ok());
    return note;
}

// Stores a group with a fresh UUID, timestamped now, through NoteGroupsServiceLogic.
NoteGroupModelPtr storedGroup(const QString &name) {
    auto group = std::make_shared<NoteGroupModel>();
    group->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    group->name = name;
    group->createdAt = QDateTime::currentDateTime();
    group->updatedAt = group->createdAt;
    EXPECT_TRUE(Registry::instance().putNew<NoteGroupsServiceLogic>().addGroup(group).ok());
    return group;
}

// The note as stored, whatever the list shows now.
NoteModelPtr storedById(const QString &id) {
    // Scans every stored note by id, so the search filter and the group filter have no effect
    // here. Gives nullptr when the id is gone, for example after a delete.
    for (const NoteModelPtr &note : Registry::instance().putNew<NotesServiceLogic>().allNotes())
        if (note->id == id)
            return note;
    return nullptr;
}

// Reads titles from the service state's note list. The search test relies on this list being
// narrowed by the keyword, unlike allNotes().
QStringList shownTitles() {
    QStringList titles;
    for (const NoteModelPtr &note : Registry::instance().putNew<NotesServiceLogic>().state().notes())
        titles << note->title;
    return titles;
}

// Records every toast and bottom notice the Notifier sends, as "title|text". Tests then wait for
// an exact message to appear.
struct Messages {
    QStringList toasts;
    QStringList notices;
    // The connections are made with this object as context, so Qt drops them when the struct is
    // destroyed. Because the field is declared after the lists, it is destroyed first, and no
    // signal can reach lists that are already gone.
    QObject context;
    Messages() {
        QObject::connect(&Notifier::instance(), &Notifier::toastRequested, &context,
                         [this](const QString &title, const QString &text) { toasts << title + QLatin1Char('|') + text; });
        QObject::connect(&Notifier::instance(), &Notifier::bottomNoticeRequested, &context,
                         [this](const QString &title, const QString &text) { notices << title + QLatin1Char('|') + text; });
    }
};

// A shown top-level window holding a NotesPage, which the window owns as its child. The 50 ms of
// events let the page lay out and start loading its cards.
struct PageWindow {
    QWidget window;
    NotesPage *page;
    // The page is given the window's whole rectangle. The grabs and pixel probes in the theme
    // tests depend on this fixed size.
    PageWindow() {
        window.resize(1100, 760);
        page = new NotesPage(&window);
        page->setGeometry(window.rect());
        window.show();
        runEventsFor(50ms);
    }
    // Finds a child by object name. Only visible widgets count, so a hidden widget with the same
    // name is skipped. Gives nullptr when none is shown.
    template<typename T = QPushButton>
    T *find(const QString &name) {
        for (T *widget : window.findChildren<T *>(name))
            if (widget->isVisible())
                return widget;
        return nullptr;
    }
    // Finds a card by its "cardId" property. Notes use their id; the card that creates notes
    // answers to "add".
    QWidget *card(const QString &id) {
        for (QWidget *c : page->cards())
            if (c->property("cardId").toString() == id)
                return c;
        return nullptr;
    }
};

} // namespace

// Each stored delta below must come back as the same JSON. The cases cover inline styles, headers
// 1, 2 and 5, nested and task lists, quotes, code, links, colours, unknown attributes, embeds and
// leading empty lines.
TEST(NoteDelta, StoredOperationsComeBackUnchanged) {
    const QString cases[] = {
        QString::fromUtf8(R"([{"insert":"hello\n"}])"),
        QString::fromUtf8(R"([{"insert":"b","attributes":{"bold":true}},{"insert":"i","attributes":{"italic":true,"underline":true}},{"insert":"s","attributes":{"strike":true}},{"insert":" plain\n"}])"),
        QString::fromUtf8(R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":1}},{"insert":"Sub"},{"insert":"\n","attributes":{"header":2}},{"insert":"small"},{"insert":"\n","attributes":{"header":5}},{"insert":"body\n"}])"),
        QString::fromUtf8(R"([{"insert":"one"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"inner"},{"insert":"\n","attributes":{"list":"bullet","indent":1}},{"insert":"two"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"first"},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"second"},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"done"},{"insert":"\n","attributes":{"list":"checked"}},{"insert":"todo"},{"insert":"\n","attributes":{"list":"unchecked"}}])"),
        QString::fromUtf8(R"([{"insert":"said"},{"insert":"\n","attributes":{"blockquote":true}},{"insert":"int main() {"},{"insert":"\n","attributes":{"code-block":true}},{"insert":"}"},{"insert":"\n","attributes":{"code-block":"cpp"}},{"insert":"run "},{"insert":"ls -l","attributes":{"code":true}},{"insert":" or see "},{"insert":"docs","attributes":{"link":"https://example.org/a?b=1"}},{"insert":"\n"}])"),
        QString::fromUtf8(R"J([{"insert":"red","attributes":{"color":"#e60000"}},{"insert":"marked","attributes":{"background":"#ffff00","bold":true}},{"insert":"odd","attributes":{"color":"rgb(1, 2, 3)"}},{"insert":"\n"}])J"),
        // Formatting the editor does not know, on text and on lines, and embedded objects.
        QString::fromUtf8(R"([{"insert":"serif","attributes":{"font":"serif","size":"large","x-mark":{"by":"me","n":[1,2]}}},{"insert":{"image":"https://example.org/p.png"}},{"insert":{"formula":"e=mc^2"},"attributes":{"x-id":7}},{"insert":"centred"},{"insert":"\n","attributes":{"align":"center","x-line":"k"}},{"insert":"indented"},{"insert":"\n","attributes":{"indent":2,"direction":"rtl"}},{"insert":"bold break\n","attributes":{"bold":true}},{"insert":"中文 and 😀 emoji\n"}])"),
        QString::fromUtf8(R"([{"insert":"\n\nafter two empty lines\n"}])"),
    };
    // Any difference is reported together with the stored input that caused it.
    for (const QString &stored : cases)
        EXPECT_EQ(parsed(roundTrip(stored)), parsed(stored)) << stored.toStdString();
}

// An empty string counts as a valid, empty note. Malformed input is rejected and must leave the
// target document untouched.
TEST(NoteDelta, EmptyContentIsAnEmptyDocumentAndDamagedContentIsRefused) {
    QTextDocument document;
    ASSERT_TRUE(delta::load(QString(), &document).ok());
    // The empty document is saved as a single insert of "\n". Every document ends with a line
    // break.
    EXPECT_EQ(parsed(delta::save(&document)), parsed(QString::fromUtf8(R"([{"insert":"\n"}])")));
    EXPECT_EQ(delta::plainText(&document), QStringLiteral("\n"));

    // Covered here: text that is not JSON, an object instead of an array, operations that are not
    // objects, a retain, a non-string insert, attributes that are not an object, and cut-off JSON.
    const QString damaged[] = {
        QStringLiteral("plain text from elsewhere"), QStringLiteral("{\"ops\":[]}"), QStringLiteral("[1,2]"),
        QString::fromUtf8(R"([{"retain":3}])"), QString::fromUtf8(R"([{"insert":3}])"),
        QString::fromUtf8(R"([{"insert":"a","attributes":"bold"}])"), QStringLiteral("[{\"insert\":\"cut"),
    };
    for (const QString &text : damaged) {
        // Each case gets its own document, so the emptiness check proves that this particular
        // failed load wrote nothing.
        QTextDocument target;
        EXPECT_FALSE(delta::load(text, &target).ok()) << text.toStdString();
        EXPECT_TRUE(target.isEmpty());
    }
}

TEST(NoteDelta, PlainTextLeavesObjectsOutAndEndsEveryLine) {
    QTextDocument document;
    // Worked example: "ab", then the image embed (dropped), then "c\nd", then the header's line
    // break, gives "abc\nd\n".
    ASSERT_TRUE(delta::load(QString::fromUtf8(R"([{"insert":"ab"},{"insert":{"image":"x"}},{"insert":"c\nd"},{"insert":"\n","attributes":{"header":1}}])"), &document).ok());
    EXPECT_EQ(delta::plainText(&document), QStringLiteral("abc\nd\n"));
}

// Builds a document with the editor helpers instead of from a delta, and checks that the saved
// attributes are the expected ones.
TEST(NoteDelta, EditorFormatsBecomeTheStoredAttributes) {
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("Heading"));
    delta::setLineKind(cursor, delta::LineKind::Heading2);
    // QTextCursor::insertBlock copies the current block format, so the new line would stay a
    // heading unless it is set back to a paragraph.
    cursor.insertBlock();
    delta::setLineKind(cursor, delta::LineKind::Paragraph);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("strong"), bold);
    // The explicit empty format keeps " weak" from taking on the bold of the text just before it.
    cursor.insertText(QStringLiteral(" weak"), QTextCharFormat());
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("item"));
    delta::setLineKind(cursor, delta::LineKind::Unchecked);
    cursor.insertBlock();
    // The line kind is set before the text is typed, so "echo hi" goes into a block that is
    // already code.
    delta::setLineKind(cursor, delta::LineKind::CodeBlock);
    cursor.insertText(QStringLiteral("echo hi"));
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCursor word(&document);
    // Block 1 is "strong weak". Offsets 7 to 11 pick out exactly "weak", after the six letters of
    // "strong" and the space at offset 6.
    word.setPosition(document.findBlockByNumber(1).position() + 7);
    word.setPosition(document.findBlockByNumber(1).position() + 11, QTextCursor::KeepAnchor);
    delta::setLink(word, QStringLiteral("https://example.org"));
    // The paragraph's plain line break merges with the next plain text into "\nitem". Line
    // attributes sit only on the "\n" inserts.
    EXPECT_EQ(parsed(delta::save(&document)), parsed(QString::fromUtf8(
        R"([{"insert":"Heading"},{"insert":"\n","attributes":{"header":2}},)"
        R"({"insert":"strong","attributes":{"bold":true}},{"insert":" "},{"insert":"weak","attributes":{"link":"https://example.org"}},)"
        R"({"insert":"\nitem"},{"insert":"\n","attributes":{"list":"unchecked"}},)"
        R"({"insert":"echo hi"},{"insert":"\n","attributes":{"code-block":true}}])")));
}

// Known short codes become emoji. An unknown one such as :nosuchcode: is kept as written.
TEST(NoteMarkdown, ShortCodesOutsideCodeBecomeEmoji) {
    EXPECT_EQ(replaceEmojiShortCodes(QStringLiteral("done :tada: and :+1: but :nosuchcode: stays")),
              QStringLiteral("done 🎉 and 👍 but :nosuchcode: stays"));
    // Short codes inside inline backticks and inside a fenced block stay literal. Those just
    // outside them are still replaced.
    EXPECT_EQ(replaceEmojiShortCodes(QStringLiteral("`:tada:` :fire:\n```\n:tada:\n```\n:rocket:")),
              QStringLiteral("`:tada:` 🔥\n```\n:tada:\n```\n🚀"));
}

// One stored note plus the card that is not a note gives two cards. Leaving a freshly made
// rich-text note at once still stores it.
TEST(NotesPage, ANewRichTextNoteLeftAtOnceIsStoredFirstWithItsTitle) {
    initTestStore();
    storedNote(QStringLiteral("older"), QString(), 0, QString());
    PageWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.page->cards().size() == 2; }));
    clickInLoop(w.card(QStringLiteral("add")));
    QPushButton *rich = nullptr;
    // The choice between "富文本" and "MarkDown" appears only after the add card is clicked, so the
    // test waits for it.
    ASSERT_TRUE(waitUntil([&] { return (rich = w.find(QStringLiteral("富文本"))) != nullptr; }));
    EXPECT_TRUE(w.find(QStringLiteral("MarkDown")));
    clickInLoop(rich);
    // A rich-text note opens in NoteEditorPage. Markdown notes use NoteEditorMarkdownPage.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<NoteEditorPage *>(w.page->currentEditor()) && w.page->currentEditor()->isVisible(); }));
    clickInLoop(w.find<QToolButton>(QStringLiteral("noteBack")));
    ASSERT_TRUE(waitUntil([&] { return !w.page->currentEditor() && w.page->cards().size() == 3; }));
    const QList<NoteModelPtr> notes = Registry::instance().putNew<NotesServiceLogic>().state().notes();
    ASSERT_EQ(notes.size(), 2);
    // The untouched note takes the default title, type 0, and the empty delta. Its card comes
    // second.
    EXPECT_EQ(notes[0]->title, QStringLiteral("新建笔记"));
    EXPECT_EQ(notes[0]->type, 0);
    EXPECT_EQ(parsed(notes[0]->content), parsed(QString::fromUtf8(R"([{"insert":"\n"}])")));
    EXPECT_EQ(w.page->cards()[1]->property("cardId").toString(), notes[0]->id);
}

// The older note "first" starts as the last card. Editing and saving it brings it forward, so it
// then comes right after the non-note card.
TEST(NotesPage, TypedRichTextWithAHeadingIsSavedOnTheBackArrowAndMovesToTheFront) {
    initTestStore();
    const NoteModelPtr first = storedNote(QStringLiteral("first"), QString(), 0, QString());
    storedNote(QStringLiteral("second"), QString(), 0, QString());
    PageWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.page->cards().size() == 3; }));
    EXPECT_EQ(w.page->cards().last()->property("cardId").toString(), first->id);
    clickInLoop(w.card(first->id));
    NoteEditorPage *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorPage *>(w.page->currentEditor())) && editor->isVisible(); }));
    // Focus is set inside the event loop, so the simulated keys that follow reach the editor.
    inLoop([&] { editor->editor()->setFocus(); });
    typeInLoop(QStringLiteral("Plan"));
    clickInLoop(w.find<QToolButton>(QStringLiteral("formatH1")));
    // End puts the cursor after "Plan" before Return splits the line. Bold is then turned on for
    // the new paragraph only.
    keyInLoop(Qt::Key_End);
    keyInLoop(Qt::Key_Return); // the line after a heading is a paragraph
    clickInLoop(w.find<QToolButton>(QStringLiteral("formatBold")));
    typeInLoop(QStringLiteral("go"));
    clickInLoop(w.find<QToolButton>(QStringLiteral("noteBack")));
    ASSERT_TRUE(waitUntil([&] { return !w.page->currentEditor(); }));
    const NoteModelPtr saved = storedById(first->id);
    EXPECT_EQ(parsed(saved->content), parsed(QString::fromUtf8(
        R"([{"insert":"Plan"},{"insert":"\n","attributes":{"header":1}},{"insert":"go","attributes":{"bold":true}},{"insert":"\n"}])")));
    // The plain text ends every line, the heading line included, as the plainText test above also
    // requires.
    EXPECT_EQ(saved->plainText, QStringLiteral("Plan\ngo\n"));
    ASSERT_TRUE(waitUntil([&] { return w.page->cards().size() == 3 && w.page->cards()[1]->property("cardId").toString() == first->id; }));
}

TEST(NotesPage, ADamagedRichTextNoteOpensReadOnlyAndIsNeverSavedOver) {
    initTestStore();
    // HTML instead of a delta array, so loading it fails.
    const NoteModelPtr damaged = storedNote(QStringLiteral("old"), QStringLiteral("<p>not operations</p>"), 0, QStringLiteral("x"));
    const QDateTime updated = damaged->updatedAt;
    {
    // The window lives in its own scope, so it is destroyed before the process state is torn down
    // and the store is reopened.
    PageWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.card(damaged->id); }));
    clickInLoop(w.card(damaged->id));
    NoteEditorPage *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorPage *>(w.page->currentEditor())) && editor->isVisible(); }));
    ASSERT_TRUE(editor->damageNotice());
    // The raw stored text is shown as-is, together with a notice containing "只读", and the editor
    // is read-only.
    EXPECT_TRUE(editor->damageNotice()->text().contains(QStringLiteral("只读")));
    EXPECT_TRUE(editor->editor()->isReadOnly());
    EXPECT_EQ(editor->editor()->toPlainText(), QStringLiteral("<p>not operations</p>"));
    clickInLoop(w.find<QToolButton>(QStringLiteral("noteBack")));
    ASSERT_TRUE(waitUntil([&] { return !w.page->currentEditor(); }));
    }
    // Read back from the box file, not from memory.
    tearDownProcessState();
    initTestStore();
    const NoteModelPtr again = storedById(damaged->id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->content, QStringLiteral("<p>not operations</p>"));
    // An unchanged update time shows that nothing was written, not even identical content.
    EXPECT_EQ(again->updatedAt, updated);
}

// The Markdown note is saved exactly as typed. The preview must show the emoji, the table, both
// task markers and the monospace code.
TEST(NotesPage, AMarkdownNoteShowsItsPreviewAndIsSavedAsTyped) {
    initTestStore();
    const NoteModelPtr note = storedNote(QStringLiteral("md"), QString(), 1, QString());
    PageWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.card(note->id); }));
    clickInLoop(w.card(note->id));
    NoteEditorMarkdownPage *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorMarkdownPage *>(w.page->currentEditor())) && editor->isVisible(); }));
    const QString source = QStringLiteral(
        "# Deploy :rocket:\n\n| host | port |\n|---|---|\n| web | 22 |\n\n- [x] backup\n- [ ] restart\n\n"
        "```\nsystemctl restart nginx\n```\n");
    inLoop([&] { editor->editor()->setText(source); });
    QTextDocument *preview = editor->preview()->document();
    ASSERT_TRUE(waitUntil([&] { return preview->toPlainText().contains(QStringLiteral("Deploy 🚀")); }));
    int tables = 0, checked = 0, unchecked = 0;
    bool code = false;
    for (QTextBlock block = preview->begin(); block.isValid(); block = block.next()) {
        QTextCursor at(block);
        // Every cell block lies inside the table, so only the block at the table's first cursor
        // position is counted. Each table is therefore counted once.
        if (at.currentTable() && block == at.currentTable()->firstCursorPosition().block())
            ++tables;
        if (block.blockFormat().marker() == QTextBlockFormat::MarkerType::Checked)
            ++checked;
        if (block.blockFormat().marker() == QTextBlockFormat::MarkerType::Unchecked)
            ++unchecked;
        if (block.text() == QLatin1String("systemctl restart nginx"))
            code = block.begin().fragment().charFormat().fontFixedPitch() &&
                   block.begin().fragment().charFormat().fontFamilies().toStringList().contains(QStringLiteral("monospace"));
    }
    EXPECT_EQ(tables, 1);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(unchecked, 1);
    EXPECT_TRUE(code);
    inLoop([&] { editor->editor()->setFocus(); });
    // Ctrl+End goes to the end of the whole text. Because the source ends with "\n", "end" starts
    // a new last line.
    keyInLoop(Qt::Key_End, Qt::ControlModifier);
    typeInLoop(QStringLiteral("end"));
    clickInLoop(w.find<QToolButton>(QStringLiteral("noteBack")));
    ASSERT_TRUE(waitUntil([&] { return !w.page->currentEditor(); }));
    const NoteModelPtr saved = storedById(note->id);
    EXPECT_EQ(saved->content, source + QStringLiteral("end"));
    // A Markdown note's plain text is its source, unchanged.
    EXPECT_EQ(saved->plainText, saved->content);
}

TEST(NotesPage, ClosingTheWindowWhileEditingKeepsWhatWasTyped) {
    initTestStore();
    // Worked example: "one\n" plus "two" typed at the very end is stored as "one\ntwo" without any
    // back click.
    const NoteModelPtr note = storedNote(QStringLiteral("todo"), QStringLiteral("one\n"), 1, QStringLiteral("one\n"));
    PageWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.card(note->id); }));
    clickInLoop(w.card(note->id));
    NoteEditorMarkdownPage *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorMarkdownPage *>(w.page->currentEditor())) && editor->isVisible(); }));
    inLoop([&] { editor->editor()->setFocus(); });
    keyInLoop(Qt::Key_End, Qt::ControlModifier);
    typeInLoop(QStringLiteral("two"));
    inLoop([&] { w.window.close(); });
    // The note is read right after the close, so the save must already have happened while the
    // window was closing.
    EXPECT_EQ(storedById(note->id)->content, QStringLiteral("one\ntwo"));
}

// Pictures come only from ordinary files; a device or a pipe named in a note is never opened.
TEST(NotesPage, ThePreviewReadsPicturesOnlyFromOrdinaryFiles) {
    initTestStore();
    const QString folder = test::dataFolder();
    const QString picture = folder + QStringLiteral("/dot.png");
    QImage dot(3, 2, QImage::Format_ARGB32);
    dot.fill(Qt::red);
    ASSERT_TRUE(dot.save(picture));
    const QString pipe = folder + QStringLiteral("/pipe");
    // A named pipe with no writer. Opening it for reading would block, which is why the preview
    // must never open it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // One real 3×2 picture, the endless device /dev/zero, and the pipe, each as a Markdown image.
    const QString text = QStringLiteral("![a](%1)\n\n![b](/dev/zero)\n\n![c](%2)\n").arg(picture, pipe);
    const NoteModelPtr note = storedNote(QStringLiteral("pictures"), text, 1, text);
    PageWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.card(note->id); }));
    clickInLoop(w.card(note->id));
    NoteEditorMarkdownPage *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorMarkdownPage *>(w.page->currentEditor())) && editor->isVisible(); }));
    // Gives the preview time to render and request its images.
    runEventsFor(100ms);
    QTextDocument *preview = editor->preview()->document();
    // Gives the size of the image resource the preview registered for a path.
    const auto shown = [&](const QString &path) {
        return preview->resource(QTextDocument::ImageResource, QUrl(path)).value<QImage>().size();
    };
    EXPECT_EQ(shown(picture), QSize(3, 2));
    // The device and the pipe are both registered as 1×1 images, so neither was read as a picture.
    EXPECT_EQ(shown(QStringLiteral("/dev/zero")), QSize(1, 1));
    EXPECT_EQ(shown(pipe), QSize(1, 1));
}

// Three notes plus the non-note card make four cards. One of the notes is filed in the group
// "work".
TEST(NotesPage, SearchGroupsAndTheirDialogs) {
    initTestStore();
    Messages messages;
    const NoteGroupModelPtr work = storedGroup(QStringLiteral("work"));
    const NoteModelPtr abc = storedNote(QStringLiteral("has abc"), QString(), 1, QStringLiteral("x"));
    storedNote(QStringLiteral("other"), QString(), 1, QStringLiteral("inside abc too"));
    const NoteModelPtr filed = storedNote(QStringLiteral("filed"), QString(), 1, QStringLiteral("y"), work->id);
    PageWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.page->cards().size() == 4; }));

    // The search shows title or text matches; clearing it shows every note again.
    inLoop([&] { w.page->searchField()->setFocus(); });
    typeInLoop(QStringLiteral("abc"));
    // "abc" matches "has abc" by its title and "other" by its plain text. That leaves two notes
    // and three cards.
    ASSERT_TRUE(waitUntil([&] { return w.page->cards().size() == 3; }));
    EXPECT_EQ(Registry::instance().putNew<NotesLogic>().state().searchKeyword(), QStringLiteral("abc"));
    EXPECT_FALSE(shownTitles().contains(QStringLiteral("filed")));

    // With the group's note hidden by the search, the group still cannot be deleted.
    clickInLoop(w.find<QToolButton>(QStringLiteral("manageNoteGroups")));
    QToolButton *remove = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (remove = w.find<QToolButton>(QStringLiteral("deleteNoteGroup"))) != nullptr; }));
    clickInLoop(remove);
    ASSERT_TRUE(waitUntil([&] { return messages.notices.contains(QStringLiteral("错误|分组中还有笔记，无法删除")); }));
    // Gives any delete time to happen before the test checks that the group is still there.
    runEventsFor(50ms);
    EXPECT_TRUE(Registry::instance().putNew<NoteGroupsServiceLogic>().getGroupById(work->id));

    // A rename is stored on Enter, not on every key.
    QLineEdit *name = w.find<QLineEdit>(QStringLiteral("noteGroupNameField"));
    ASSERT_TRUE(name);
    inLoop([&] { name->setFocus(); name->selectAll(); });
    // Typed keys alone must not rename the group. Only Return stores "ops".
    typeInLoop(QStringLiteral("ops"));
    EXPECT_EQ(Registry::instance().putNew<NoteGroupsServiceLogic>().getGroupById(work->id)->name, QStringLiteral("work"));
    keyInLoop(Qt::Key_Return);
    EXPECT_EQ(Registry::instance().putNew<NoteGroupsServiceLogic>().getGroupById(work->id)->name, QStringLiteral("ops"));
    // Escape closes the group dialog. The wait makes sure its delete button is gone before the
    // page is used again.
    keyInLoop(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !w.find<QToolButton>(QStringLiteral("deleteNoteGroup")); }));

    inLoop([&] { w.page->searchField()->clear(); });
    ASSERT_TRUE(waitUntil([&] { return w.page->cards().size() == 4; }));

    // The selector keeps the chosen group and filters by it.
    QComboBox *selector = w.page->groupSelector();
    // Two entries, with the renamed group second.
    ASSERT_EQ(selector->count(), 2);
    EXPECT_EQ(selector->itemText(1), QStringLiteral("ops"));
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the signal
    // is emitted by hand.
    inLoop([&] { selector->setCurrentIndex(1); Q_EMIT selector->activated(1); });
    // Only the filed note passes the group filter. One note plus the non-note card gives two
    // cards.
    ASSERT_TRUE(waitUntil([&] { return w.page->cards().size() == 2; }));
    EXPECT_EQ(Registry::instance().putNew<NotesLogic>().state().selectedGroupId(), work->id);

    // "更改分组" to "无分组" stores "all"; the group is then empty and can be deleted.
    QWidget *card = w.card(filed->id);
    ASSERT_TRUE(card);
    clickInLoop(card->findChild<QToolButton *>(QStringLiteral("noteMore")));
    QPushButton *change = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (change = w.find(QStringLiteral("更改分组"))) != nullptr; }));
    EXPECT_TRUE(w.find(QStringLiteral("锁定")) && w.find(QStringLiteral("删除")));
    clickInLoop(change);
    QComboBox *choice = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (choice = w.find<QComboBox>(QStringLiteral("noteGroupChoice"))) != nullptr; }));
    EXPECT_EQ(choice->currentText(), QStringLiteral("ops"));
    EXPECT_EQ(choice->itemText(0), QStringLiteral("无分组"));
    // Choosing "无分组" stores groupId "all". The group filter still selects "ops", so only the
    // non-note card remains.
    inLoop([&] { choice->setCurrentIndex(0); Q_EMIT choice->activated(0); });
    ASSERT_TRUE(waitUntil([&] { const NoteModelPtr moved = storedById(filed->id);
        return moved && moved->groupId == QLatin1String("all"); }));
    ASSERT_TRUE(waitUntil([&] { return w.page->cards().size() == 1; }));

    // "锁定" only says that the feature is being tested.
    inLoop([&] { selector->setCurrentIndex(0); Q_EMIT selector->activated(0); });
    ASSERT_TRUE(waitUntil([&] { return w.page->cards().size() == 4; }));
    clickInLoop(w.card(abc->id)->findChild<QToolButton *>(QStringLiteral("noteMore")));
    QPushButton *lock = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (lock = w.find(QStringLiteral("锁定"))) != nullptr; }));
    clickInLoop(lock);
    // Locking changes no note. It only sends this toast.
    ASSERT_TRUE(waitUntil([&] { return messages.toasts.contains(QStringLiteral("该功能内部测试中|提示")); }));
    EXPECT_EQ(w.page->cards().size(), 4);

    // Deleting asks first.
    clickInLoop(w.card(abc->id)->findChild<QToolButton *>(QStringLiteral("noteMore")));
    QPushButton *del = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (del = w.find(QStringLiteral("删除"))) != nullptr; }));
    // The first click only opens a confirmation. The note is deleted after "确定".
    clickInLoop(del);
    QPushButton *ok = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (ok = w.find(QStringLiteral("确定"))) != nullptr; }));
    clickInLoop(ok);
    ASSERT_TRUE(waitUntil([&] { return w.page->cards().size() == 3; }));
    EXPECT_FALSE(storedById(abc->id));

    // The now empty group is deleted; "新建分组" adds one, and an empty name adds nothing.
    clickInLoop(w.find<QToolButton>(QStringLiteral("manageNoteGroups")));
    ASSERT_TRUE(waitUntil([&] { return (remove = w.find<QToolButton>(QStringLiteral("deleteNoteGroup"))) != nullptr; }));
    clickInLoop(remove);
    ASSERT_TRUE(waitUntil([&] { return !Registry::instance().putNew<NoteGroupsServiceLogic>().getGroupById(work->id); }));
    keyInLoop(Qt::Key_Escape);
    clickInLoop(w.find<QToolButton>(QStringLiteral("addNoteGroup")));
    QPushButton *confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = w.find(QStringLiteral("确认"))) != nullptr; }));
    // With the name field empty, confirming adds no group.
    clickInLoop(confirm);
    EXPECT_TRUE(Registry::instance().putNew<NoteGroupsServiceLogic>().allGroups().isEmpty());
    // The click focuses the name field so the typed text goes into it.
    clickInLoop(w.find<QLineEdit>(QStringLiteral("noteGroupName")));
    typeInLoop(QStringLiteral(" home "));
    clickInLoop(confirm);
    ASSERT_TRUE(waitUntil([&] { return Registry::instance().putNew<NoteGroupsServiceLogic>().allGroups().size() == 1; }));
    // The name is stored with its blanks, not trimmed.
    EXPECT_EQ(Registry::instance().putNew<NoteGroupsServiceLogic>().allGroups()[0]->name, QStringLiteral(" home "));
}

// When the disk refuses a save, the editor stays open with its text and the stored note is
// unchanged. Once the disk is writable again, the same back click saves.
TEST(NotesPage, ASaveThatTheDiskRefusesKeepsTheEditorAndItsText) {
    initTestStore();
    Messages messages;
    const NoteModelPtr note = storedNote(QStringLiteral("md"), QStringLiteral("first"), 1, QStringLiteral("first"));
    PageWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.card(note->id); }));
    clickInLoop(w.card(note->id));
    NoteEditorMarkdownPage *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorMarkdownPage *>(w.page->currentEditor())) && editor->isVisible(); }));
    inLoop([&] { editor->editor()->setFocus(); });
    keyInLoop(Qt::Key_End, Qt::ControlModifier);
    typeInLoop(QStringLiteral(" second"));
    {
        // The scope limits the full disk to the first back click, and the second click runs after
        // it ends.
        DiskFull full;
        ASSERT_TRUE(full.active());
        clickInLoop(w.find<QToolButton>(QStringLiteral("noteBack")));
        ASSERT_TRUE(waitUntil([&] { return !messages.toasts.filter(QStringLiteral("保存失败|")).isEmpty(); }))
            << messages.toasts.join(';').toStdString();
    }
    EXPECT_EQ(w.page->currentEditor(), editor);
    // The typed " second" survives the refused save in the editor only.
    EXPECT_EQ(editor->editor()->text(), QStringLiteral("first second"));
    EXPECT_EQ(storedById(note->id)->content, QStringLiteral("first"));
    clickInLoop(w.find<QToolButton>(QStringLiteral("noteBack")));
    ASSERT_TRUE(waitUntil([&] { return !w.page->currentEditor(); }));
    // The retried save stores the whole text.
    EXPECT_EQ(storedById(note->id)->content, QStringLiteral("first second"));
}

// The Markdown editor in the dark theme: the editor, the preview and the cards take the theme's
// colours; struck text is struck and fenced code stands on its own background.
TEST(NotesPage, TheMarkdownEditorTakesTheDarkThemeStrikesAndShowsCodeOnAFill) {
    initTestStore();
    // The colours below are compared with Theme::darkTheme().
    mainThemeModel().set(1);
    const Theme dark = Theme::darkTheme();
    const NoteModelPtr note = storedNote(QStringLiteral("dark"), QString(), 1, QString());
    PageWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.card(note->id); }));
    // A card is told apart from the page around it.
    QWidget *card = w.card(note->id);
    // Beside the card's texts, inside its rounded outline.
    const QColor cardFill = card->grab().toImage().pixelColor(4, card->height() / 2);
    EXPECT_GT(std::abs(cardFill.lightness() - dark.background.lightness()), 18) << cardFill.name().toStdString();

    clickInLoop(w.card(note->id));
    NoteEditorMarkdownPage *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorMarkdownPage *>(w.page->currentEditor())) && editor->isVisible(); }));
    // Struck text between plain text, and one fenced code block.
    inLoop([&] { editor->editor()->setText(QStringLiteral("这是~~删除线~~文本\n\n```\nls -l\n```\n")); });
    QTextDocument *preview = editor->preview()->document();
    ASSERT_TRUE(waitUntil([&] { return preview->toPlainText().contains(QStringLiteral("ls -l")); }));

    // Lexer style 0 must use the theme's background and text colours.
    EXPECT_EQ(editor->editor()->lexer()->paper(0), dark.background);
    EXPECT_EQ(editor->editor()->lexer()->color(0), dark.text);
    const QImage shown = editor->preview()->viewport()->grab().toImage();
    // The bottom-right corner of the preview must be dark, with lightness below 60.
    EXPECT_LT(shown.pixelColor(shown.width() - 4, shown.height() - 4).lightness(), 60);

    // plain starts true and only turns false if the fragment containing "文本" is struck. struck
    // starts false, so the "删除线" fragment must be found and struck for the test to pass.
    bool struck = false, plain = true;
    QColor codeFill;
    for (QTextBlock block = preview->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment piece = it.fragment();
            // Text with a different format forms its own fragment, so the struck word can be
            // matched exactly.
            if (piece.text() == QStringLiteral("删除线"))
                struck = piece.charFormat().fontStrikeOut();
            else if (piece.text().contains(QStringLiteral("文本")))
                plain = !piece.charFormat().fontStrikeOut();
        }
        if (block.text() == QLatin1String("ls -l"))
            codeFill = block.blockFormat().background().color();
    }
    EXPECT_TRUE(struck);
    EXPECT_TRUE(plain);
    ASSERT_TRUE(codeFill.isValid());
    EXPECT_NE(codeFill.alpha(), 0);
    // The code fill is visible and must differ from the dark background by more than 12 in
    // lightness.
    EXPECT_GT(std::abs(codeFill.lightness() - dark.background.lightness()), 12);
}

// In the light theme fenced code has a background too, and the page keeps its light cards.
TEST(NotesPage, FencedCodeHasABackgroundInTheLightTheme) {
    initTestStore();
    // The lexer paper and the code fill below are checked against fixed light colours.
    mainThemeModel().set(2);
    const NoteModelPtr note = storedNote(QStringLiteral("light"), QString(), 1, QString());
    PageWindow w;
    ASSERT_TRUE(waitUntil([&] { return w.card(note->id); }));
    clickInLoop(w.card(note->id));
    NoteEditorMarkdownPage *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = qobject_cast<NoteEditorMarkdownPage *>(w.page->currentEditor())) && editor->isVisible(); }));
    inLoop([&] { editor->editor()->setText(QStringLiteral("~~old~~ new\n\n```\nmake\n```\n")); });
    QTextDocument *preview = editor->preview()->document();
    ASSERT_TRUE(waitUntil([&] { return preview->toPlainText().contains(QStringLiteral("make")); }));
    // The Markdown editor's paper is #FAFAFA.
    EXPECT_EQ(editor->editor()->lexer()->paper(0), QColor(0xFA, 0xFA, 0xFA));
    for (QTextBlock block = preview->begin(); block.isValid(); block = block.next()) {
        if (block.text() == QLatin1String("make")) {
            const QColor fill = block.blockFormat().background().color();
            // The code fill must be set, not transparent, and not plain white.
            EXPECT_TRUE(fill.isValid() && fill.alpha() > 0 && fill != QColor(Qt::white));
        }
        if (block.text().startsWith(QLatin1String("old"))) {
            // The first fragment of the line starting with "old" is the struck word.
            EXPECT_TRUE(block.begin().fragment().charFormat().fontStrikeOut());
        }
    }
}
