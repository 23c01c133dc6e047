// The selection controller: drags, words, lines, the screen, and selections that scroll.

#include "TerminalController.h"

#include <gtest/gtest.h>

using namespace vantle;

namespace {

// Traces a drag made backwards, from column 3 of row 1 up to column 6 of row 0. The text still
// runs top to bottom and both end cells are included: row 0 gives "line" (columns 6 to 9), row 1
// gives "seco" (columns 0 to 3). Three calls change the selection and three signals are counted.
TEST(TerminalController, DragSelectsInReadingOrder) {
    Terminal t(100, 20, 4);
    t.writeBytes("first line\r\nsecond line");
    TerminalController c(&t);
    int changes = 0;
    QObject::connect(&c, &TerminalController::selectionChanged, [&] { ++changes; });
    EXPECT_FALSE(c.range());
    c.startSelection({3, 1});
    c.extendSelection({6, 0});
    EXPECT_EQ(c.selectedText(), QStringLiteral("line\nseco"));
    EXPECT_TRUE(c.isSelected({0, 1}));
    EXPECT_FALSE(c.isSelected({5, 0}));
    c.clearSelection();
    EXPECT_EQ(c.selectedText(), QString());
    EXPECT_EQ(changes, 3);
}

TEST(TerminalController, WordAndLineSelection) {
    Terminal t(100, 40, 4);
    const std::string digits = "01234567890123456789012345678901234567890123456789";
    // On the 40-column screen "cd /var/log(x) " fills columns 0 to 14, so 你 covers 15 and 16; a
    // word keeps its slashes but stops at the parenthesis. The 50 digits wrap over rows 1 and 2.
    t.writeBytes("cd /var/log(x) 你好世界 end\r\n" + digits + "\r\nz");
    TerminalController c(&t);
    c.selectWord({5, 0});
    EXPECT_EQ(c.selectedText(), QStringLiteral("/var/log"));
    c.selectWord({16, 0}); // the second half of 你
    EXPECT_EQ(c.selectedText(), QStringLiteral("你好世界"));
    c.extendSelection({0, 0});
    EXPECT_EQ(c.selectedText(), QStringLiteral("cd /var/log(x) 你好世界"));
    c.selectLine(2); // the second half of a wrapped line: both halves
    EXPECT_EQ(c.selectedText(), QString::fromStdString(digits));
    c.selectWord({2, 0}); // a blank
    EXPECT_EQ(c.selectedText(), QString());
}

TEST(TerminalController, SelectionFollowsScrollingText) {
    Terminal t(10, 20, 3);
    t.writeBytes("keep me\r\n");
    TerminalController c(&t);
    // Anchors rather than plain points: after three more lines push "keep me" into the ten lines
    // of scroll-back, the selection still covers "keep"; once twenty more lines drop it out, the
    // range is empty.
    c.setSelection(t.anchor(0, 0), t.anchor(3, 0));
    t.writeBytes("a\r\nb\r\nc\r\n");
    EXPECT_EQ(c.selectedText(), QStringLiteral("keep"));
    for (int i = 0; i < 20; ++i)
        t.writeBytes("more\r\n");
    EXPECT_FALSE(c.range());
    EXPECT_EQ(c.selectedText(), QString());
}

TEST(TerminalController, SelectScreenLeavesTheScrollBackOut) {
    // Two rows only, so "old" has scrolled into the scroll-back and the screen holds the last two
    // lines.
    Terminal t(10, 10, 2);
    t.writeBytes("old\r\nnew 1\r\nnew 2");
    TerminalController c(&t);
    c.selectScreen();
    EXPECT_EQ(c.selectedText(), QStringLiteral("new 1\nnew 2"));
}

} // namespace
