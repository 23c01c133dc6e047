/*
 * Tests for TermView that drive a real Terminal and TerminalController through a shared fixture.
 * The fixture shows a 40×10 view inside a page of a known colour and records every byte the
 * terminal sends and every size it reports. Most tests write escape sequences or send Qt input
 * events, then flush a frame before checking results. Checks cover pixels at cell centres,
 * painted-row and frame counts, the font cache, bytes sent, selection and scroll offsets. The last
 * test runs a shell on a pseudo-terminal, with the terminal's output going to the pty and the
 * pty's output coming back into the terminal.
 */
#include "AsyncWait.h"
#include "TermPty.h"
#include "Terminal.h"
#include "TerminalController.h"
#include "UserInput.h"
#include "term/TermView.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;

namespace {

// The theme is built from this colour too, so cells with the default background let the page show
// through and compare equal to it.
const QColor kPage(0x20, 0x20, 0x20);

// A view in a page of a known colour, shown, with everything the terminal sends collected.
struct ViewFixture {
    Terminal terminal{Terminal::kSessionHistory, 40, 10};
    TerminalController controller{&terminal};
    QWidget page;
    TermView *view = nullptr;
    // Collects everything the output hook sends; tests clear it just before the input they
    // measure.
    QString sent;
    // Columns and rows from each resize report; the hook's last two arguments are ignored.
    QList<QSize> resizes;

    ViewFixture() {
        page.setAutoFillBackground(true);
        QPalette p = page.palette();
        p.setColor(QPalette::Window, kPage);
        page.setPalette(p);
        // The page is the parent, so it owns and deletes the view; the view sits at the page's
        // origin, so view and page coordinates match in a shot.
        view = new TermView(&terminal, &controller, &page);
        view->setTheme(TermTheme::standard(true, kPage));
        TermTextStyle style;
        style.fontSize = 14;
        style.fallbackFamilies = TermTextStyle::standardFallbacks();
        view->setTextStyle(style);
        terminal.setOutputHook([this](const QString &text) { sent += text; });
        terminal.setResizeHook([this](int c, int r, int, int) { resizes.append(QSize(c, r)); });
        // Read only after the text style is set, since the cell size follows the font.
        const QSize cell = view->cellSize();
        const TermPadding pad;
        // Padding plus exactly 40×10 cells, so laying out keeps the terminal at the size it was
        // built with.
        view->resize(pad.left + pad.right + 40 * cell.width(),
                     pad.top + pad.bottom + 10 * cell.height());
        page.resize(view->size());
        page.show();
        view->setFocus();
        // Focus and an active window let key and input-method events reach the view.
        QApplication::setActiveWindow(&page);
        // Draws the pending frame now, so the first shot already matches the terminal.
        view->flushFrame();
    }

    // Pixel centre of a screen cell in view coordinates: the padding, plus whole cells, plus half
    // a cell.
    QPoint cellCentre(int column, int row) const {
        const QSize cell = view->cellSize();
        const TermPadding pad;
        return {pad.left + column * cell.width() + cell.width() / 2,
                pad.top + row * cell.height() + cell.height() / 2};
    }
    // Each write is flushed at once, so assertions see a frame that includes these bytes.
    void write(const char *bytes) {
        terminal.writeBytes(bytes);
        view->flushFrame();
    }
    // The page as shown, one pixel per logical pixel whatever the screen's scale.
    QImage shot() {
        const QImage image = page.grab().toImage();
        // On a scaled screen grab returns device pixels; scaling back keeps cellCentre coordinates
        // valid in the image.
        return image.size() == page.size() ? image : image.scaled(page.size());
    }
    // Rows fall on whole device pixels only at whole scales; elsewhere a scroll repaints them all.
    bool wholePixelRows() const {
        const double dpr = view->devicePixelRatioF();
        // For example, a ratio of 1.5 is not whole, so a scroll cannot move whole pixel rows and
        // every row is redrawn.
        return std::abs(dpr - std::round(dpr)) < 1e-6;
    }
};

TEST(TermView, LaysOutTheTerminalToItsSizeMinusThePadding) {
    ViewFixture f;
    EXPECT_EQ(f.terminal.columns(), 40);
    EXPECT_EQ(f.terminal.rows(), 10);
    const QSize cell = f.view->cellSize();
    // The extra half cell is not enough for another column, so the layout gives 25 columns, not
    // 26.
    f.view->resize(20 + 8 + 25 * cell.width() + cell.width() / 2, 10 + 10 + 7 * cell.height());
    EXPECT_EQ(f.terminal.columns(), 25);
    EXPECT_EQ(f.terminal.rows(), 7);
    ASSERT_FALSE(f.resizes.isEmpty());
    EXPECT_EQ(f.resizes.last(), QSize(25, 7));
    // 14 × 1.2 is 16.8, which becomes 17 whole pixels.
    EXPECT_EQ(cell.height(), 17); // 14 px at a line height of 1.2
}

TEST(TermView, PaintsCellColoursOverTheTransparentBackground) {
    ViewFixture f;
    // Column 0 gets a red full block, column 2 a blue background and column 4 an inverse space;
    // columns 1 and 3 are plain spaces.
    f.write("\x1b[31m\xe2\x96\x88\x1b[0m \x1b[44m \x1b[0m \x1b[7m \x1b[0m");
    const QImage img = f.shot();
    EXPECT_EQ(img.pixelColor(f.cellCentre(0, 0)).rgb(), QColor(0xCD, 0x31, 0x31).rgb());
    EXPECT_EQ(img.pixelColor(f.cellCentre(1, 0)).rgb(), kPage.rgb()); // default: page shows
    EXPECT_EQ(img.pixelColor(f.cellCentre(2, 0)).rgb(), QColor(0x24, 0x72, 0xC8).rgb());
    // Inverse swaps a space's colours, so its cell is filled with the foreground colour.
    EXPECT_EQ(img.pixelColor(f.cellCentre(4, 0)).rgb(), QColor(255, 255, 255).rgb()); // inverse
    EXPECT_EQ(img.pixelColor(f.cellCentre(10, 5)).rgb(), kPage.rgb());
}

TEST(TermView, RepaintsOnlyDamagedRowsAndMovesPixelsOnScroll) {
    ViewFixture f;
    // Nine lines fill rows 0–8 and leave the cursor on row 9, the last row, so the next newline
    // scrolls.
    for (int i = 0; i < 9; ++i)
        f.terminal.writeBytes((QByteArray("\x1b[3") + char('1' + i % 6) + "m\xe2\x96\x88 line " +
                               QByteArray::number(i) + "\r\n")
                                  .toStdString());
    f.view->flushFrame();
    // Only row 9 changes, so only one row is drawn.
    f.write("x");
    EXPECT_EQ(f.view->rowsPaintedLastFrame(), 1);

    const QImage before = f.shot();
    f.write("\r\nnext"); // the screen scrolls up by one line: only the new bottom row is drawn
    EXPECT_EQ(f.view->rowsPaintedLastFrame(), f.wholePixelRows() ? 1 : f.terminal.rows());
    const QImage after = f.shot();
    // After the scroll, screen row r holds what row r+1 held before.
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(after.pixelColor(f.cellCentre(0, row)), before.pixelColor(f.cellCentre(0, row + 1)))
            << "row " << row;
}

TEST(TermView, AnIdleViewLetsItsFrameGoAndDrawsEveryRowAgain) {
    ViewFixture f;
    f.write("\x1b[31m\xe2\x96\x88\x1b[0m first\r\n\x1b[44m \x1b[0m second");
    const QImage before = f.shot();
    // With a short release delay, the view gives up its held frame soon after output stops.
    f.view->setFrameReleaseDelay(20);
    f.write("!");
    ASSERT_TRUE(waitUntil([&] { return !f.view->holdsFrame(); }));
    // An exposure paints from the terminal again, identical to what was shown.
    f.view->repaint();
    const QImage again = f.shot();
    EXPECT_EQ(again.pixelColor(f.cellCentre(0, 0)), before.pixelColor(f.cellCentre(0, 0)));
    EXPECT_EQ(again.pixelColor(f.cellCentre(0, 1)), QColor(0x24, 0x72, 0xC8));
    ASSERT_TRUE(waitUntil([&] { return !f.view->holdsFrame(); }));
    // New output after the release draws every row, not only the one that changed.
    f.write("?");
    EXPECT_EQ(f.view->rowsPaintedLastFrame(), f.terminal.rows());
    // Row 1 is the blue space and the reset space before "second", followed by both later writes.
    EXPECT_EQ(f.terminal.lineText(f.terminal.screenTop() + 1), QStringLiteral("  second!?"));
}

// Everyday text of a second script keeps its fonts through idle times; a flood of characters
// that none of the listed families has (Qt opens system fonts for them, and every listed family
// is tried on the way) lets them go once idle, and the screen is drawn the same after.
TEST(TermView, LetsGoOfTheFontsAFloodOfRareCharactersOpened) {
    ViewFixture f;
    f.view->setFrameReleaseDelay(20);
    // The same text in bold and in regular weight opens at least two fonts.
    f.write("\x1b[1m\xe4\xb8\xad\xe6\x96\x87\x1b[0m \xe4\xb8\xad\xe6\x96\x87 text\r\n");
    const int everyday = f.view->fonts().openedFonts();
    ASSERT_GE(everyday, 2);
    ASSERT_TRUE(waitUntil([&] { return !f.view->holdsFrame(); }));
    runEventsFor(std::chrono::milliseconds(50));
    // Once idle, the everyday fonts stay open.
    EXPECT_EQ(f.view->fonts().openedFonts(), everyday);
    EXPECT_GT(f.view->fonts().cachedGlyphs(), 0u);

    // Supplementary private-use characters: no font here has them.
    QByteArray rare;
    // Sixteen consecutive code points from U+F0000.
    for (char32_t cp = 0xF0000; cp < 0xF0010; ++cp)
        rare += QString::fromUcs4(&cp, 1).toUtf8();
    f.write(rare.constData());
    EXPECT_GT(f.view->fonts().openedFonts(), everyday);
    const QImage shown = f.shot();
    ASSERT_TRUE(waitUntil([&] {
        // After the release, the open fonts drop to one rather than back to the everyday count.
        return !f.view->holdsFrame() && f.view->fonts().openedFonts() == 1;
    }));
    EXPECT_EQ(f.view->fonts().cachedGlyphs(), 0u);
    f.view->repaint();
    // Painting with freshly opened fonts gives the same image as before the release.
    EXPECT_EQ(f.shot(), shown);
}

TEST(TermView, RendersAtMostOneFramePerBurstOfOutput) {
    ViewFixture f;
    const int frames = f.view->framesRendered();
    // No flush here: the 500 writes are left to the view's own scheduling.
    for (int i = 0; i < 500; ++i)
        f.terminal.writeBytes("some output\r\n");
    ASSERT_TRUE(waitUntil([&] { return f.view->framesRendered() > frames; }));
    runEventsFor(std::chrono::milliseconds(50));
    // After a further 50 ms of quiet, the whole burst has produced just one frame.
    EXPECT_EQ(f.view->framesRendered(), frames + 1);
    // The last CRLF leaves the cursor on an empty row 9, so row 8 holds the last line.
    EXPECT_EQ(f.terminal.lineText(f.terminal.screenTop() + 8), "some output");
}

struct KeyCase {
    const char *name;
    int key;
    Qt::KeyboardModifiers modifiers;
    // Text the key event carries, as a platform would deliver it.
    const char *text;
    const char *modes; // written to the terminal first
    // Exact bytes the terminal must send for the key.
    const char *expected;
};

class TermViewKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TermViewKeys, ReachTheTerminalAsAnXtermSendsThem) {
    const KeyCase &c = GetParam();
    ViewFixture f;
    f.write(c.modes);
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString::fromUtf8(c.text));
    // Cleared after the modes are written, so only the key's bytes are compared.
    f.sent.clear();
    QApplication::sendEvent(f.view, &press);
    EXPECT_EQ(f.sent, QString::fromUtf8(c.expected));
}

// Backspace becomes DEL (0x7f) and Alt puts ESC before the text. Up switches to the ESC O form
// once application cursor mode (?1h) is on, Ctrl adds modifier parameter 5, and F5 is sent as 15~.
INSTANTIATE_TEST_SUITE_P(
    Table, TermViewKeys,
    ::testing::Values(
        KeyCase{"Letter", Qt::Key_A, Qt::NoModifier, "a", "", "a"},
        KeyCase{"Chinese", Qt::Key_unknown, Qt::NoModifier, "中", "", "中"},
        KeyCase{"CtrlC", Qt::Key_C, Qt::ControlModifier, "\x03", "", "\x03"},
        KeyCase{"AltX", Qt::Key_X, Qt::AltModifier, "x", "", "\x1bx"},
        KeyCase{"Enter", Qt::Key_Return, Qt::NoModifier, "\r", "", "\r"},
        KeyCase{"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\x08", "", "\x7f"},
        KeyCase{"Tab", Qt::Key_Tab, Qt::NoModifier, "\t", "", "\t"},
        KeyCase{"Up", Qt::Key_Up, Qt::NoModifier, "", "", "\x1b[A"},
        KeyCase{"UpApplication", Qt::Key_Up, Qt::NoModifier, "", "\x1b[?1h", "\x1bOA"},
        KeyCase{"CtrlRight", Qt::Key_Right, Qt::ControlModifier, "", "", "\x1b[1;5C"},
        KeyCase{"F5", Qt::Key_F5, Qt::NoModifier, "", "", "\x1b[15~"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TermView, KeyHookAndKeyMapComeBeforeTheTerminal) {
    ViewFixture f;
    QList<int> seen;
    // Returning true stops the event here; false passes it on to the key map.
    f.view->setKeyEventHook([&](QKeyEvent *e) {
        seen << 1;
        return e->key() == Qt::Key_F1;
    });
    f.view->setKeyMap([&](QKeyEvent *e) {
        seen << 2;
        return e->key() == Qt::Key_W && e->modifiers() == Qt::ControlModifier;
    });
    QTest::keyClick(f.view, Qt::Key_F1);
    QTest::keyClick(f.view, Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(f.view, Qt::Key_Q);
    // F1 stops at the hook; Ctrl (pressed on its own first) and Ctrl+W pass it to the map,
    // which keeps Ctrl+W; Q reaches the terminal.
    EXPECT_EQ(seen, (QList<int>{1, 1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(f.sent, "q");
}

TEST(TermView, InputHookGetsTextAndTheCaretBeforeTheTerminal) {
    ViewFixture f;
    f.write("ab");
    QString hooked;
    QRect caret;
    QString sentAtHook;
    f.view->setInputHook([&](const QString &text, const QRect &rect) {
        hooked += text;
        caret = rect;
        // Records what was sent when each hook call ran; after "ls" it holds only "l", which shows
        // the hook for "s" ran before "s" reached the terminal.
        sentAtHook = f.sent;
    });
    QTest::keyClicks(f.view, "ls");
    EXPECT_EQ(hooked, "ls");
    EXPECT_EQ(sentAtHook, "l");
    // The caret is the cursor rectangle moved to global screen coordinates.
    EXPECT_EQ(caret, QRect(f.view->mapToGlobal(f.view->cursorRect().topLeft()),
                           f.view->cursorRect().size()));
}

TEST(TermView, InputMethodShowsPreeditAndCommitsToTheTerminal) {
    ViewFixture f;
    QString hooked;
    f.view->setInputHook([&](const QString &text, const QRect &) { hooked += text; });
    EXPECT_TRUE(static_cast<QWidget *>(f.view)->inputMethodQuery(Qt::ImEnabled).toBool());
    EXPECT_EQ(static_cast<QWidget *>(f.view)->inputMethodQuery(Qt::ImCursorRectangle).toRect(), f.view->cursorRect());

    const QImage without = f.shot();
    // A preedit with no attributes: it is drawn, but nothing reaches the terminal until a commit.
    QInputMethodEvent preedit(QStringLiteral("zhong"), {});
    QApplication::sendEvent(f.view, &preedit);
    EXPECT_EQ(f.view->preeditText(), "zhong");
    EXPECT_TRUE(f.sent.isEmpty());
    const QImage with = f.shot();
    // A strip as wide as the shot and one cell high, at the cursor's row.
    const QRect cursorRow(0, f.view->cursorRect().top(), with.width(), f.view->cellSize().height());
    EXPECT_NE(with.copy(cursorRow), without.copy(cursorRow)); // drawn at the cursor

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("中文"));
    QApplication::sendEvent(f.view, &commit);
    EXPECT_TRUE(f.view->preeditText().isEmpty());
    EXPECT_EQ(f.sent, "中文");
    EXPECT_EQ(hooked, "中文");
}

TEST(TermView, DragSelectsAndReportsTheText) {
    ViewFixture f;
    f.write("hello world\r\nsecond line");
    QString done;
    int taps = 0;
    f.view->setSelectionDoneHook([&](const QString &text) { done = text; });
    f.view->setTapUpHook([&](const QPointF &, TermPoint) { ++taps; });

    // Press at column 0 and release at column 4, so the selection covers "hello".
    QTest::mousePress(f.view, Qt::LeftButton, {}, f.cellCentre(0, 0));
    QTest::mouseMove(f.view, f.cellCentre(2, 0));
    QTest::mouseMove(f.view, f.cellCentre(4, 0));
    QTest::mouseRelease(f.view, Qt::LeftButton, {}, f.cellCentre(4, 0));
    EXPECT_EQ(done, "hello");
    // A drag does not count as a tap.
    EXPECT_EQ(taps, 0);
    const QImage img = f.shot();
    // A point inside the selection is compared with one outside it; the highlight makes them
    // differ.
    EXPECT_NE(img.pixelColor(f.cellCentre(2, 0) + QPoint(0, 6)),
              f.shot().pixelColor(f.cellCentre(8, 0) + QPoint(0, 6)));

    // Waiting past the double-click interval keeps this click from joining the drag as a
    // multi-click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(f.view, Qt::LeftButton, {}, f.cellCentre(20, 5));
    EXPECT_EQ(taps, 1);
    // A plain click clears the earlier selection.
    EXPECT_FALSE(f.controller.range().has_value());
}

TEST(TermView, DoubleClickSelectsAWordAndTripleClickTheLine) {
    ViewFixture f;
    f.write("hello world\r\nsecond line");
    QString done;
    f.view->setSelectionDoneHook([&](const QString &text) { done = text; });
    // Column 8 lies inside "world". These clicks come without waits, so the second click is a
    // double click.
    QTest::mouseClick(f.view, Qt::LeftButton, {}, f.cellCentre(8, 0));
    QTest::mouseClick(f.view, Qt::LeftButton, {}, f.cellCentre(8, 0));
    EXPECT_EQ(done, "world");
    QTest::mouseClick(f.view, Qt::LeftButton, {}, f.cellCentre(8, 0));
    EXPECT_EQ(done, "hello world");
}

TEST(TermView, RightButtonCallsTheSecondaryTapHook) {
    ViewFixture f;
    std::optional<TermPoint> cell;
    f.view->setSecondaryTapDownHook([&](const QPointF &, TermPoint c) { cell = c; });
    QTest::mousePress(f.view, Qt::RightButton, {}, f.cellCentre(3, 2));
    QTest::mouseRelease(f.view, Qt::RightButton, {}, f.cellCentre(3, 2));
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(cell->column, 3);
    // The cell's line is absolute: the screen's top line plus the screen row.
    EXPECT_EQ(cell->line, f.terminal.screenTop() + 2);
}

TEST(TermView, MouseReportingSendsClicksInsteadOfSelecting) {
    ViewFixture f;
    // Mode 1000 turns on click reporting and mode 1006 selects the SGR encoding.
    f.write("\x1b[?1000h\x1b[?1006h");
    f.sent.clear();
    QTest::mouseClick(f.view, Qt::LeftButton, {}, f.cellCentre(3, 2));
    // SGR coordinates start at 1, so cell (3, 2) is sent as 4;3; M marks the press and m the
    // release of button 0.
    EXPECT_EQ(f.sent, "\x1b[<0;4;3M\x1b[<0;4;3m");
    EXPECT_FALSE(f.controller.range().has_value());
}

void wheel(QWidget *w, QPoint at, int delta) {
    // An angle delta of 120 is one notch; no pixel delta is given.
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, {},
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

TEST(TermView, WheelScrollsBackAndKeepsThePlaceWhileOutputGoesOn) {
    ViewFixture f;
    for (int i = 0; i < 30; ++i)
        f.terminal.writeBytes("line " + std::to_string(i) + "\r\n");
    f.view->flushFrame();
    wheel(f.view, f.cellCentre(5, 5), 120);
    f.view->flushFrame();
    EXPECT_EQ(f.view->scrollOffset(), 3);
    EXPECT_EQ(f.terminal.lineText(f.view->cellAt(f.cellCentre(0, 0)).line), "line 18");

    f.write("more\r\nand more\r\n");
    // Output that arrives while scrolled back keeps the same line at the top.
    EXPECT_EQ(f.terminal.lineText(f.view->cellAt(f.cellCentre(0, 0)).line), "line 18");

    f.sent.clear();
    QTest::keyClick(f.view, Qt::Key_A);
    f.view->flushFrame();
    // A typed key returns the view to the bottom.
    EXPECT_EQ(f.view->scrollOffset(), 0);
}

TEST(TermView, DraggingTheScrollBarThumbScrollsBack) {
    // With the program's style sheet, as the window runs it.
    qApp->setStyleSheet(Theme::darkTheme().styleSheet());
    ViewFixture f;
    for (int i = 0; i < 200; ++i)
        f.terminal.writeBytes("line " + std::to_string(i) + "\r\n");
    f.view->flushFrame();
    auto *bar = f.view->findChild<QScrollBar *>();
    ASSERT_TRUE(bar && bar->isVisible());
    ASSERT_EQ(bar->value(), bar->maximum());
    // The thumb sits at the bottom; drag it to the top, as a user does.
    const QPoint thumb(bar->width() / 2, bar->height() - 4);
    inLoop([&] {
        QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
        // Small steps, like a real drag, rather than one jump to the top.
        for (int y = thumb.y(); y >= 0; y -= 10)
            QTest::mouseMove(bar, QPoint(thumb.x(), y));
        QTest::mouseMove(bar, QPoint(thumb.x(), 0));
    });
    f.view->flushFrame();
    // The view already follows the thumb while the button is still held.
    EXPECT_GT(f.view->scrollOffset(), 150);
    inLoop([&] { QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(thumb.x(), 0)); });
    f.view->flushFrame();
    EXPECT_EQ(f.view->scrollOffset(), f.terminal.historySize());
    EXPECT_EQ(f.terminal.lineText(f.view->cellAt(f.cellCentre(0, 0)).line), "line 0");
    // Resets the style sheet so later tests run without it.
    qApp->setStyleSheet(QString());
}

TEST(TermView, WheelOnTheAlternateScreenGoesToTheProgram) {
    ViewFixture f;
    // On the alternate screen without mouse reporting, each notch is sent as three cursor-up keys.
    f.write("\x1b[?1049h");
    f.sent.clear();
    wheel(f.view, f.cellCentre(5, 5), 120);
    EXPECT_EQ(f.sent, "\x1b[A\x1b[A\x1b[A");
    f.write("\x1b[?1000h\x1b[?1006h");
    f.sent.clear();
    wheel(f.view, f.cellCentre(5, 5), -120);
    // With SGR reporting, wheel-down is button 65, sent three times at the 1-based cell 6;6.
    EXPECT_EQ(f.sent, "\x1b[<65;6;6M\x1b[<65;6;6M\x1b[<65;6;6M");
}

TEST(TermView, RunsAShellOnALocalPty) {
    ViewFixture f;
    TermPty pty;
    // Terminal output goes to the pty, and pty output is written back into the terminal.
    f.terminal.setOutputHook([&](const QString &text) { pty.write(text.toStdString()); });
    QObject::connect(&pty, &TermPty::output, [&](const QByteArray &b) {
        f.terminal.writeBytes(std::string_view(b.constData(), size_t(b.size())));
    });
    // −2 marks that the finished signal has not arrived yet.
    int finished = -2;
    QObject::connect(&pty, &TermPty::finished, [&](int status) { finished = status; });
    // The shell starts at the terminal's current size.
    ASSERT_TRUE(pty.start("/bin/sh", {}, f.terminal.columns(), f.terminal.rows()));
    QTest::keyClicks(f.view, "echo $((6*7)) $TERM; exit 3");
    QTest::keyClick(f.view, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return finished != -2; }));
    // The signal carries a wait status, so the wait macros read the exit code.
    EXPECT_TRUE(WIFEXITED(finished) && WEXITSTATUS(finished) == 3);
    QStringList lines;
    for (int i = 0; i < f.terminal.lineCount(); ++i)
        lines << f.terminal.lineText(i);
    // The echo of the typed line may come before the prompt: look for the answer at a line end.
    EXPECT_EQ(lines.filter(QRegularExpression("(^|\\s)42 xterm-256color$")).size(), 1)
        << lines.join('\n').toStdString();
}

} // namespace
