// The built-in dictionary of command tips: every row, in order, with its description.

#include "term/ShortcutCommand.h"

#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>

using namespace vantle;

TEST(CommandDictionary, DictionaryIsCompleteAndDescribed) {
    const std::vector<ShortcutCommand> &all = defaultShortcutCommands();
    ASSERT_EQ(all.size(), 3166u);
    QSet<QString> distinct;
    for (const ShortcutCommand &c : all) {
        distinct.insert(c.command);
        EXPECT_FALSE(c.description.trimmed().isEmpty()) << c.command.toStdString();
        EXPECT_FALSE(c.usageCount.has_value());
        EXPECT_FALSE(c.lastUsed.has_value());
    }
    EXPECT_EQ(distinct.size(), 3050);
    EXPECT_EQ(all.front().command, "7z x");
    EXPECT_EQ(all.back().command, "znew");

    // The descriptions given for these rows, by dictionary position.
    const struct {
        size_t row;
        const char *command;
        const char *description;
    } given[] = {
        {0, "7z x", "提取完整路径的文件"},
        {3, "ab", "测试Apache http服务器的工具"},
        {1543, "ls", "列出目录内容"},
        {265, "cd", "切换用户当前工作目录"},
        {878, "cd", "同UNIX的CD命令"},
        {502, "df -h", "以可读性较高的方式显示磁盘信息"},
        {1364, "kill -9", "强制终止进程"},
        {671, "du -sh", "以易读方式仅显示总计"},
        {2819, "ctrl+b c", "在tmux中创建新窗口"},
        {150, "-F fs", "指定输入分隔符"},
    };
    for (const auto &g : given) {
        EXPECT_EQ(all[g.row].command, QString::fromUtf8(g.command)) << g.row;
        EXPECT_EQ(all[g.row].description, QString::fromUtf8(g.description)) << g.command;
    }
    // Rows whose command ends in blanks keep them: the tmux prefix followed by Space.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const ShortcutCommand &c) { return c.command == "ctrl+b  "; }),
              1);
}
