/*
 * Drives the broadcast input box and the file editor through real widgets, key presses and clicks.
 * Sessions builds terminals whose output hooks append (index, text) pairs to one shared log, and
 * its provider hands the box those terminals in vector order, so the log order is the order the
 * box sends in. BoxWindow sets the box beside a second line edit so focus can be moved away from
 * it. EditorWindow opens a file through openTermEditor over a window carrying a ToastHost, whose
 * bottom notice shows save results, and closeBy reaches the editor's close path three different
 * ways. Files are written under test::currentHome() and read back from there.
 */
#include "AsyncWait.h"
#include "DiskFull.h"
#include "Terminal.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/BlurPanel.h"
#include "common/NewDialog.h"
#include "common/ToastHost.h"
#include "term/ExpandableInputBox.h"
#include "term/TermEditor.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <Qsci/qscilexer.h>
#include <Qsci/qscilexercpp.h>
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>
#include <memory>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

// Terminals whose output hooks log what each one sends, in order.
struct Sessions {
    // Each hook captures this, so a Sessions must stay where it was built for as long as its
    // terminals can send; the unique_ptrs keep each Terminal at one address for the raw pointers
    // the provider returns.
    std::vector<std::unique_ptr<Terminal>> terminals;
    // Every send in arrival order as (terminal index, text); tests compare the whole list or clear
    // it between phases.
    QList<std::pair<int, QString>> log;

    explicit Sessions(int count) {
        for (int i = 0; i < count; ++i) {
            terminals.push_back(std::make_unique<Terminal>());
            // i is captured by value, so each entry names its own terminal: with a count of 3 the
            // indices are 0, 1 and 2 in creation order.
            terminals.back()->setOutputHook([this, i](const QString &text) {
                log.append({i, text});
            });
        }
    }
    // Returns a callable rather than a list, so the box gets the current terminals each time it
    // calls it; the callable captures this and must not outlive the Sessions.
    ExpandableInputBox::TerminalsProvider provider() {
        return [this] {
            std::vector<Terminal *> out;
            for (auto &t : terminals)
                out.push_back(t.get());
            return out;
        };
    }
};

// Moving focus to elsewhere is how the tests make the box lose focus without sending anything.
struct BoxWindow {
    QWidget window;
    ExpandableInputBox *box;
    QLineEdit *elsewhere;

    explicit BoxWindow(ExpandableInputBox::TerminalsProvider provider) {
        // The box and the second field are parented to window, so they are deleted with it and the
        // raw pointers are never freed by hand.
        box = new ExpandableInputBox(std::move(provider), &window);
        box->move(10, 10);
        elsewhere = new QLineEdit(&window);
        elsewhere->move(10, 100);
        window.resize(600, 200);
        window.show();
        // The window is shown and made active so that focus given to the box or its field is
        // keyboard focus the hasFocus checks can see.
        QApplication::setActiveWindow(&window);
    }
};

// Joins the name onto the test home, writes the bytes there and returns that same path, so callers
// open exactly the file written.
QString writeTemp(const QString &name, const QByteArray &bytes) {
    const QString path = QDir(test::currentHome()).filePath(name);
    test::writeFile(path, bytes);
    return path;
}

} // namespace

// Starts collapsed at 42x30 and expands on the icon click with focus in the field. Return and the
// send button then each deliver the line, with one newline appended, to all three terminals in
// provider order.
TEST(Broadcast, SendsTheLineToEveryTerminalMainPaneFirst) {
    // Two sessions in the main pane, then one in the right pane, as the provider orders them.
    Sessions sessions(3);
    BoxWindow w(sessions.provider());
    EXPECT_FALSE(w.box->expanded());
    EXPECT_EQ(w.box->size(), QSize(42, 30));
    EXPECT_EQ(w.box->iconButton()->toolTip(), "发送命令到所有终端");
    test::clickInLoop(w.box->iconButton());
    ASSERT_TRUE(w.box->expanded());
    EXPECT_TRUE(w.box->field()->hasFocus());
    EXPECT_EQ(w.box->field()->placeholderText(), "在此处输入命令将发送到所有活动终端");

    QTest::keyClicks(w.box->field(), "uptime");
    // Return sends the line: three log entries arrive in terminal order 0, 1, 2, each ending in
    // one added newline.
    QTest::keyClick(w.box->field(), Qt::Key_Return);
    const QList<std::pair<int, QString>> expected{
        {0, "uptime\n"}, {1, "uptime\n"}, {2, "uptime\n"}};
    EXPECT_EQ(sessions.log, expected);
    // Cleared and focused again a moment later.
    EXPECT_TRUE(test::waitUntil([&] { return w.box->field()->text().isEmpty(); }, 2s));
    EXPECT_TRUE(w.box->field()->hasFocus());

    // Cleared so that the second send is counted on its own: three entries, the last of them going
    // to terminal 2.
    sessions.log.clear();
    w.box->field()->setText(QStringLiteral("df -h"));
    test::clickInLoop(w.box->sendButton());
    EXPECT_EQ(sessions.log.size(), 3);
    EXPECT_EQ(sessions.log.value(2), std::make_pair(2, QStringLiteral("df -h\n")));
}

// broadcastText turns each CRLF into LF and then appends one LF. For example 'a\nb\r\n' becomes
// 'a\nb\n' plus the extra '\n', and empty text still sends a bare newline.
TEST(Broadcast, MultiLineTextGoesWithLineFeedsAndOneMoreAtTheEnd) {
    const std::pair<const char *, const char *> cases[] = {
        {"echo 1\r\necho 2", "echo 1\necho 2\n"},
        {"a\nb\r\n", "a\nb\n\n"},
        {"", "\n"},
        {"x\ry", "x\ry\n"}, // a lone CR is left as it is
    };
    for (const auto &[field, sent] : cases)
        EXPECT_EQ(ExpandableInputBox::broadcastText(QString::fromLatin1(field)),
                  QString::fromLatin1(sent))
            << field;

    // Pasted into the field from the clipboard, as a user does.
    Sessions sessions(1);
    BoxWindow w(sessions.provider());
    w.box->expand();
    // The clipboard text holds a CRLF, so the case covers text entered by paste as well as the
    // static conversion: it must arrive as 'cd /tmp\nls\n'.
    QApplication::clipboard()->setText(QStringLiteral("cd /tmp\r\nls"));
    w.box->field()->paste();
    // send() is called directly, so the result does not depend on how keys or clicks are routed.
    w.box->send();
    ASSERT_EQ(sessions.log.size(), 1);
    EXPECT_EQ(sessions.log[0].second, "cd /tmp\nls\n");
}

// A terminal in bracketed paste mode receives the text wrapped in the paste start and end markers,
// followed by Enter as a separate write. A terminal not in that mode still gets the plain line.
TEST(Broadcast, TerminalsInBracketedPasteModeGetAPasteAndThenEnter) {
    Sessions sessions(2);
    // Writing the enabling sequence as terminal output is what switches the mode on; the ASSERT
    // confirms it took effect before the box sends.
    sessions.terminals[1]->writeBytes("\x1b[?2004h");
    ASSERT_TRUE(sessions.terminals[1]->bracketedPasteMode());
    BoxWindow w(sessions.provider());
    w.box->expand();
    w.box->field()->setText(QStringLiteral("echo hi"));
    w.box->send();
    const QList<std::pair<int, QString>> expected{
        {0, "echo hi\n"},
        {1, "\x1b[200~echo hi\x1b[201~"},
        {1, "\n"},
    };
    EXPECT_EQ(sessions.log, expected);

    // Nothing in the text can end the paste early, however its markers nest.
    sessions.log.clear();
    // Here every ESC in the body is dropped, so the pieces left once one ESC is removed cannot
    // join into an end marker. The trailing newline is taken out of the paste and sent after it as
    // Enter.
    ExpandableInputBox::sendTo(sessions.terminals[1].get(),
                               QStringLiteral("a\x1b[20\x1b[201~1~b\n"));
    const QList<std::pair<int, QString>> filtered{{1, "\x1b[200~a[20[201~1~b\x1b[201~"}, {1, "\n"}};
    EXPECT_EQ(sessions.log, filtered);
}

// Losing focus collapses the box back to 42 wide only when the field is empty. With text in it the
// box stays expanded and keeps the text, and leaving sends nothing.
TEST(Broadcast, CollapsesOnFocusLossOnlyWhenEmpty) {
    Sessions sessions(1);
    BoxWindow w(sessions.provider());
    w.box->expand();
    // expanded() changes at once, but the width reaches 450 only later, so it is waited for for up
    // to 3s.
    EXPECT_TRUE(test::waitUntil([&] { return w.box->width() == 450; }, 3s));
    w.elsewhere->setFocus();
    EXPECT_FALSE(w.box->expanded());
    EXPECT_TRUE(test::waitUntil([&] { return w.box->width() == 42; }, 3s));
    // Once collapsed, the field is hidden as well as the box being narrowed.
    EXPECT_FALSE(w.box->field()->isVisible());

    w.box->expand();
    QTest::keyClicks(w.box->field(), "top");
    w.elsewhere->setFocus();
    EXPECT_TRUE(w.box->expanded());
    EXPECT_EQ(w.box->field()->text(), "top");
    EXPECT_TRUE(sessions.log.isEmpty()); // nothing is sent by leaving the field
}

// grammarForFileName looks only at the text after the last dot and falls back to JSON when it
// finds no match. So a.tar.gz is judged by gz, and a name or path with no dot, such as Makefile,
// gets JSON, as does .bashrc. The suffix a.JSON also maps to JSON.
TEST(Editor, PicksTheGrammarByTheTextAfterTheLastDot) {
    const std::pair<const char *, const char *> cases[] = {
        {"a.tar.gz", "JSON"},       {"run.sh", "Bash"},       {"Makefile", "JSON"},
        {"x.makefile", "Makefile"}, {"main.cpp", "C++"},      {"util.c", "C"},
        {"page.html", "HAML"},      {"style.scss", "SCSS"},   {"job.sass", "SAS"},
        {"app.ts", "JavaScript"},   {"notes.md", "Markdown"}, {"/srv/conf.d/Makefile", "JSON"},
        {"a.JSON", "JSON"},         {"lib.dart", "Dart"},     {".bashrc", "JSON"},
    };
    for (const auto &[name, grammar] : cases)
        EXPECT_EQ(TermEditor::grammarForFileName(QString::fromLatin1(name)),
                  QString::fromLatin1(grammar))
            << name;

    // The constructor applies a matching lexer from the path alone: these files are never written,
    // and each editor still gets a lexer whose language() is checked.
    const std::pair<const char *, const char *> lexers[] = {
        {"a.tar.gz", "JSON"}, {"run.sh", "Bash"},         {"Makefile", "JSON"},
        {"main.cpp", "C++"},  {"x.makefile", "Makefile"}, {"main.go", "Go"},
    };
    for (const auto &[name, language] : lexers) {
        TermEditor editor(QDir(test::currentHome()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(editor.editor()->lexer()) << name;
        EXPECT_STREQ(editor.editor()->lexer()->language(), language) << name;
    }
}

// With the theme model set to 2, each listed C++ style has its own foreground colour and every
// style shares one paper colour. Comments are italic and keywords are not.
TEST(Editor, ColoursWithTheLightPalette) {
    mainThemeModel().set(2);
    TermEditor editor(writeTemp(QStringLiteral("main.cpp"), "int main() { return 0; }\n"));
    QsciLexer *lexer = editor.editor()->lexer();
    ASSERT_TRUE(lexer);
    const std::pair<int, QColor> cases[] = {
        {QsciLexerCPP::Default, QColor(0x38, 0x3A, 0x42)},
        {QsciLexerCPP::Comment, QColor(0xA0, 0xA1, 0xA7)},
        {QsciLexerCPP::Keyword, QColor(0xA6, 0x26, 0xA4)},
        {QsciLexerCPP::DoubleQuotedString, QColor(0x50, 0xA1, 0x4F)},
        {QsciLexerCPP::Number, QColor(0x98, 0x68, 0x01)},
        {QsciLexerCPP::Operator, QColor(0x40, 0x78, 0xF2)},
        {QsciLexerCPP::PreProcessor, QColor(0xC1, 0x84, 0x01)},
    };
    for (const auto &[style, color] : cases) {
        EXPECT_EQ(lexer->color(style), color) << style;
        EXPECT_EQ(lexer->paper(style), QColor(0xFA, 0xFA, 0xFA)) << style;
    }
    EXPECT_TRUE(lexer->font(QsciLexerCPP::Comment).italic());
    EXPECT_FALSE(lexer->font(QsciLexerCPP::Keyword).italic());
}

// openTermEditor shows the file in a dialog whose panel is 80% of the window width (1300 gives
// 1040) and whose title is the path. Ctrl+S writes the text as UTF-8 and raises a bottom notice
// that is gone within 2.5s.
TEST(Editor, LoadsSavesAndTellsAtTheBottom) {
    const QByteArray original = "{\n  \"a\": 1\n}\n";
    const QString path = writeTemp(QStringLiteral("data.json"), original);
    QWidget window;
    window.resize(1300, 800);
    ToastHost host(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    NewDialog *dialog = openTermEditor(path, &window);
    ASSERT_TRUE(dialog);
    auto *editor = dialog->findChild<TermEditor *>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(dialog->panel()->width(), 1040); // 80 % of the window
    EXPECT_EQ(editor->findChild<QLabel *>(QStringLiteral("termEditorTitle"))->text(), path);
    EXPECT_EQ(editor->editor()->text(), QString::fromUtf8(original));

    editor->editor()->setText(QStringLiteral("{\"b\": \"北京\"}"));
    // The editor is given focus so that the Ctrl+S key event is delivered to it.
    editor->editor()->setFocus();
    QTest::keyClick(editor->editor(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(test::readFile(path), QByteArray("{\"b\": \"北京\"}"));
    QWidget *notice = host.bottomNotice();
    ASSERT_TRUE(notice);
    QStringList texts;
    // Collects the notice's labels in findChildren order: the title first, then the message.
    for (QLabel *label : notice->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("提示"), QStringLiteral("内容已保存")}));
    // A short notice: gone well before the usual three seconds.
    EXPECT_TRUE(test::waitUntil([&] { return host.bottomNotice() == nullptr; }, 2500ms));
}

// The path lies under directories that do not exist. The editor opens empty, save() returns false,
// and the notice carries a failure title plus a message whose wording is only required to be
// non-empty.
TEST(Editor, AMissingFileStartsEmptyAndAFailedSaveSaysSo) {
    QWidget window;
    window.resize(1000, 700);
    ToastHost host(&window);
    window.show();
    const QString path = QDir(test::currentHome()).filePath(QStringLiteral("no/such/dir/x.sh"));
    TermEditor editor(path, &window);
    EXPECT_EQ(editor.editor()->text(), QString());
    editor.editor()->setText(QStringLiteral("echo hi\n"));
    EXPECT_FALSE(editor.save());
    QWidget *notice = host.bottomNotice();
    ASSERT_TRUE(notice);
    QStringList texts;
    for (QLabel *label : notice->findChildren<QLabel *>())
        texts << label->text();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], "修改失败");
    EXPECT_FALSE(texts[1].isEmpty());
}

// Ctrl+S runs while the disk is full. The file keeps its old bytes, no second file appears beside
// it, and the notice reports the failure. Once room returns, the same unsaved text is written.
TEST(Editor, AFailedSaveKeepsTheOldContentWhole) {
    const QString path = writeTemp(QStringLiteral("saves/keep.sh"), "echo old\n");
    QWidget window;
    window.resize(1300, 800);
    ToastHost host(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    NewDialog *dialog = openTermEditor(path, &window);
    ASSERT_TRUE(dialog);
    auto *editor = dialog->findChild<TermEditor *>();
    ASSERT_TRUE(editor);
    // 64 * 1024 = 65536 characters, so a later successful save can be recognised by its size
    // alone.
    editor->editor()->setText(QString(64 * 1024, QLatin1Char('x')));
    test::clickInLoop(editor->editor()->viewport());
    ASSERT_TRUE(editor->editor()->hasFocus());

    {
        // The disk is full: the save cannot write its new content.
        test::DiskFull full(1024);
        // The braces end the DiskFull before the checks below, so the second save has room again.
        ASSERT_TRUE(full.active());
        test::keyInLoop(Qt::Key_S, Qt::ControlModifier);
    }

    EXPECT_EQ(test::readFile(path), QByteArray("echo old\n"));
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files),
              QStringList{QStringLiteral("keep.sh")}); // no half-written copy left behind
    QWidget *notice = host.bottomNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->findChild<QLabel *>(QStringLiteral("noticeTitle"))->text(),
              QStringLiteral("修改失败"));

    // With room again the same save goes through.
    test::keyInLoop(Qt::Key_S, Qt::ControlModifier);
    // The text is still unsaved after the failed save, so this save writes all 65536 bytes.
    EXPECT_EQ(test::readFile(path).size(), 64 * 1024);
}

// With the theme model set to 1, the C++ lexer's paper equals Theme::darkTheme().background and
// its default ink equals .text. Each checked style is lighter than 0.5, and the margin pixel is
// darker than 0.3.
TEST(Editor, TakesTheDarkThemesColoursInTheDarkTheme) {
    mainThemeModel().set(1);
    TermEditor editor(writeTemp(QStringLiteral("dark.cpp"), "int main() { return 0; }\n"));
    QsciLexer *lexer = editor.editor()->lexer();
    ASSERT_TRUE(lexer);
    const Theme dark = Theme::darkTheme();
    for (int style : {int(QsciLexerCPP::Default), int(QsciLexerCPP::Comment),
                      int(QsciLexerCPP::Keyword), int(QsciLexerCPP::DoubleQuotedString)}) {
        EXPECT_EQ(lexer->paper(style), dark.background) << style;
        // Every colour reads on the dark page: clearly lighter than it.
        EXPECT_GT(lexer->color(style).lightnessF(), 0.5) << style;
    }
    EXPECT_EQ(lexer->color(QsciLexerCPP::Default), dark.text);
    EXPECT_EQ(lexer->defaultPaper(), dark.background);
    // The line numbers stand on a dark margin too, not a white one.
    const QImage shown = editor.editor()->grab().toImage();
    EXPECT_LT(shown.pixelColor(2, shown.height() / 2).lightnessF(), 0.3);
}

namespace {

// The editor of a file in its dialog over a window, as the file browser opens it.
struct EditorWindow {
    // window is declared before host, and members are built in declaration order, so the window
    // exists when host is built on it.
    QWidget window;
    ToastHost host{&window};
    // The QPointer becomes null when the dialog is destroyed, which is how the tests see that it
    // has closed.
    QPointer<NewDialog> dialog;
    // Stays null when openTermEditor gives no dialog; every test ASSERTs it before use.
    TermEditor *editor = nullptr;

    explicit EditorWindow(const QString &path) {
        window.resize(1300, 800);
        window.show();
        QApplication::setActiveWindow(&window);
        dialog = openTermEditor(path, &window);
        if (dialog)
            editor = dialog->findChild<TermEditor *>();
    }
    // Finds a button by object name among the editor's children, returning null if there is none;
    // editor must already be set.
    QPushButton *button(const QString &name) const {
        return editor->findChild<QPushButton *>(name);
    }
    // Searched across the whole window rather than under the editor; it returns null once the
    // question is gone.
    QWidget *question() const {
        return window.findChild<QWidget *>(QStringLiteral("unsavedEditQuestion"));
    }
};

enum class CloseBy { Button, Escape, ClickOutside };

// The Escape route first clicks into the text so that the key reaches the editor. The outside
// route clicks the dialog at (5,5), near its top-left corner.
void closeBy(EditorWindow &w, CloseBy how) {
    switch (how) {
    case CloseBy::Button:
        test::clickInLoop(w.button(QStringLiteral("termEditorClose")));
        break;
    case CloseBy::Escape:
        test::clickInLoop(w.editor->editor()->viewport());
        test::keyInLoop(Qt::Key_Escape);
        break;
    case CloseBy::ClickOutside:
        test::clickInLoop(w.dialog, Qt::LeftButton, QPoint(5, 5));
        break;
    }
}

} // namespace

// Typing marks the editor as modified. The save button writes the file, clears that flag and shows
// a notice, and Ctrl+S still saves afterwards without closing the dialog.
TEST(Editor, TheSaveButtonSavesAndTheShortcutStillDoes) {
    const QString path = writeTemp(QStringLiteral("buttons/save.sh"), "echo old\n");
    EditorWindow w(path);
    ASSERT_TRUE(w.editor);
    QPushButton *save = w.button(QStringLiteral("termEditorSave"));
    ASSERT_TRUE(save);
    EXPECT_EQ(save->text(), QStringLiteral("保存"));
    EXPECT_TRUE(save->isVisible());
    EXPECT_EQ(w.button(QStringLiteral("termEditorClose"))->text(), QStringLiteral("关闭"));

    test::clickInLoop(w.editor->editor()->viewport());
    test::typeInLoop(QStringLiteral("x"));
    EXPECT_TRUE(w.editor->isModified());
    test::clickInLoop(save);
    EXPECT_TRUE(test::readFile(path).contains('x'));
    EXPECT_FALSE(w.editor->isModified());
    ASSERT_TRUE(w.host.bottomNotice());

    test::clickInLoop(w.editor->editor()->viewport());
    test::typeInLoop(QStringLiteral("y"));
    test::keyInLoop(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(test::readFile(path).contains('y'));
    EXPECT_TRUE(w.dialog); // saving never closes
}

// Each close route is run three times. Unchanged, it closes at once with no question. Changed, 取消
// keeps the editor and its text, 不保存并关闭 closes and leaves the file as written, and 保存并关闭 saves and
// then closes.
TEST(Editor, ClosesAtOnceWhenSavedAndAsksWhetherToSaveChanges) {
    const std::pair<CloseBy, const char *> routes[] = {
        {CloseBy::Button, "close button"},
        {CloseBy::Escape, "Escape"},
        {CloseBy::ClickOutside, "click outside"},
    };
    for (const auto &[how, what] : routes) {
        SCOPED_TRACE(what);
        // The file is written again at the start of every route, so each route begins from 'echo
        // old\n'.
        const QString path = writeTemp(QStringLiteral("close/f.sh"), "echo old\n");
        {
            // Nothing changed: closes without a question.
            EditorWindow w(path);
            ASSERT_TRUE(w.editor);
            closeBy(w, how);
            EXPECT_TRUE(test::waitUntil([&] { return !w.dialog; }));
            EXPECT_FALSE(w.question());
        }
        EditorWindow w(path);
        ASSERT_TRUE(w.editor);
        test::clickInLoop(w.editor->editor()->viewport());
        test::typeInLoop(QStringLiteral("z"));
        closeBy(w, how);
        // Unsaved changes: asked, and "取消" keeps the editor with the changes.
        ASSERT_TRUE(test::waitUntil([&] { return w.question() && w.question()->isVisible(); }));
        EXPECT_TRUE(w.dialog);
        test::clickInLoop(w.question()->findChild<QPushButton *>(QStringLiteral("取消")));
        EXPECT_TRUE(test::waitUntil([&] { return !w.question(); }));
        ASSERT_TRUE(w.dialog);
        EXPECT_TRUE(w.editor->editor()->text().contains('z'));

        // Asked again, dropping the changes closes and leaves the file as it was.
        closeBy(w, how);
        ASSERT_TRUE(test::waitUntil([&] { return w.question() && w.question()->isVisible(); }));
        test::clickInLoop(w.question()->findChild<QPushButton *>(QStringLiteral("不保存并关闭")));
        EXPECT_TRUE(test::waitUntil([&] { return !w.dialog; }));
        EXPECT_EQ(test::readFile(path), QByteArray("echo old\n"));

        // Or the changes are saved, and then it closes.
        EditorWindow again(path);
        ASSERT_TRUE(again.editor);
        test::clickInLoop(again.editor->editor()->viewport());
        test::typeInLoop(QStringLiteral("w"));
        closeBy(again, how);
        ASSERT_TRUE(test::waitUntil(
            [&] { return again.question() && again.question()->isVisible(); }));
        test::clickInLoop(again.question()->findChild<QPushButton *>(QStringLiteral("保存并关闭")));
        EXPECT_TRUE(test::waitUntil([&] { return !again.dialog; }));
        // 'echo old\n' is 9 bytes, and the one typed character makes 10.
        EXPECT_EQ(test::readFile(path).size(), 10);
        EXPECT_TRUE(test::readFile(path).contains('w'));
    }
}
