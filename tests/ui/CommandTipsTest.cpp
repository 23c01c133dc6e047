// The built-in dictionary of command tips and the order in which tips are offered.

#include "term/ShortcutCommand.h"
#include "term/TermTipList.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace vantle;

TEST(CommandTips, FilterByTrimmedPrefixMostUsedThenLatest) {
    std::vector<ShortcutCommand> commands{
        {"d1", "ls"}, {"d2", "ls -l"}, {"d3", "ls -la"}, {"d4", "lsblk"}, {"d5", "ls -l"},
        {"d6", "LS"}};
    auto commandsOf = [](const std::vector<ShortcutCommand *> &tips) {
        QStringList out;
        for (const ShortcutCommand *t : tips)
            out << t->description;
        return out;
    };
    EXPECT_EQ(commandsOf(filterShortcutCommands(commands, "  ls -l ")),
              QStringList({"d2", "d3", "d5"}));
    EXPECT_EQ(commandsOf(filterShortcutCommands(commands, "ls")),
              QStringList({"d1", "d2", "d3", "d4", "d5"}));
    // A blank counts for nothing: every entry; only an empty prefix offers none.
    EXPECT_EQ(filterShortcutCommands(commands, "   ").size(), commands.size());
    EXPECT_EQ(commandsOf(filterShortcutCommands(commands, " ls -l")),
              QStringList({"d2", "d3", "d5"}));
    EXPECT_TRUE(filterShortcutCommands(commands, "").empty());
    EXPECT_TRUE(filterShortcutCommands(commands, "lsx").empty());

    // Two entries with the same command are counted apart; more uses first, then the later use.
    commands[4].updateUsage();
    EXPECT_EQ(commands[4].usageCount, 1);
    EXPECT_FALSE(commands[1].usageCount.has_value());
    EXPECT_EQ(commandsOf(filterShortcutCommands(commands, "ls -l")),
              QStringList({"d5", "d2", "d3"}));
    commands[2].updateUsage();
    commands[2].lastUsed = commands[4].lastUsed->addSecs(5);
    EXPECT_EQ(commandsOf(filterShortcutCommands(commands, "ls -l")),
              QStringList({"d3", "d5", "d2"}));
    commands[4].updateUsage();
    EXPECT_EQ(commandsOf(filterShortcutCommands(commands, "ls -l")),
              QStringList({"d5", "d3", "d2"}));
}

TEST(CommandTips, ListPlacementAndHeight) {
    const struct {
        QRect caret;
        int tips;
        QPoint at;
        int height;
    } cases[] = {
        {{100, 200, 9, 19}, 3, {130, 220}, 144},
        {{100, 600, 9, 19}, 1, {130, 620}, 70},   // at most 600: below
        {{100, 601, 9, 19}, 5, {130, 361}, 240},  // above by the list's height
        {{100, 700, 9, 19}, 6, {130, 412}, 288},  // 288 is still below 289
        {{100, 700, 9, 19}, 7, {130, 400}, 300},  // a full list: 300 above
        {{0, 900, 9, 19}, 200, {30, 600}, 300},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TermTipList::placement(c.caret, c.tips), c.at) << c.tips;
        EXPECT_EQ(TermTipList::heightFor(c.tips), c.height) << c.tips;
    }
}
