// Parameter tokens of saved commands: the entries as stored (UTF-16 offsets, one per occurrence)
// and the text a command sends once its parameters are filled in.

#include "logic/CommandParams.h"

#include <gtest/gtest.h>

using namespace vantle;
namespace params = vantle::command_params;

namespace {

struct Expected {
    int start;
    int end;
    QString content;
    QString paramName;
};

} // namespace

TEST(CommandParams, TokensGiveOneEntryPerOccurrenceWithUtf16Offsets) {
    const struct {
        QString text;
        QList<Expected> entries;
    } cases[] = {
        {QStringLiteral("echo {[$a]} {[$b]}"),
         {{5, 11, QStringLiteral("{[$a]}"), QStringLiteral("a")},
          {12, 18, QStringLiteral("{[$b]}"), QStringLiteral("b")}}},
        {QStringLiteral("ls {[$]}"), {{3, 8, QStringLiteral("{[$]}"), QString()}}},
        {QStringLiteral("echo {[$a\nb]}"), {}},
        {QStringLiteral("cp {[$f]} {[$f]}.bak"),
         {{3, 9, QStringLiteral("{[$f]}"), QStringLiteral("f")},
          {10, 16, QStringLiteral("{[$f]}"), QStringLiteral("f")}}},
        // Offsets count UTF-16 units: the emoji before the token takes two.
        {QStringLiteral("😀 mkdir {[$文件夹名称]}"),
         {{9, 19, QStringLiteral("{[$文件夹名称]}"), QStringLiteral("文件夹名称")}}},
        // The shortest match: a closing mark ends the first token.
        {QStringLiteral("{[$x]}]}"), {{0, 6, QStringLiteral("{[$x]}"), QStringLiteral("x")}}},
        {QStringLiteral("no tokens {[$ here"), {}},
    };
    for (const auto &c : cases) {
        const QList<BoxMap> entries = params::extractSpecialParams(c.text);
        ASSERT_EQ(entries.size(), c.entries.size()) << c.text.toStdString();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const params::Param p = params::paramOf(entries[i]);
            EXPECT_EQ(p.start, c.entries[i].start) << c.text.toStdString();
            EXPECT_EQ(p.end, c.entries[i].end) << c.text.toStdString();
            EXPECT_EQ(p.content, c.entries[i].content);
            EXPECT_EQ(p.paramName, c.entries[i].paramName);
            // Stored in this member order.
            ASSERT_EQ(entries[i].size(), 3);
            EXPECT_EQ(entries[i][0].first.toText(), QStringLiteral("index"));
            EXPECT_EQ(entries[i][1].first.toText(), QStringLiteral("content"));
            EXPECT_EQ(entries[i][2].first.toText(), QStringLiteral("paramName"));
        }
    }
}

TEST(CommandParams, FillingReplacesEveryOccurrenceAndTheFirstEntryDecides) {
    const QString code = QStringLiteral("cp {[$f]} {[$f]}.bak");
    const QList<BoxMap> entries = params::extractSpecialParams(code);
    EXPECT_EQ(params::fillParams(code, entries, {QStringLiteral("x"), QString()}),
              QStringLiteral("cp x x.bak"));
    EXPECT_EQ(params::fillParams(code, entries, {QString(), QStringLiteral("y")}),
              QStringLiteral("cp  .bak"));
    const QString two = QStringLiteral("echo {[$a]} {[$b]}");
    EXPECT_EQ(params::fillParams(two, params::extractSpecialParams(two), {QStringLiteral("1")}),
              QStringLiteral("echo 1 "));
}

TEST(CommandParams, SentTextHasNewlineLineEndsAndOneAtTheEnd) {
    EXPECT_EQ(params::sendText(QStringLiteral("cd /tmp\r\nls")), QStringLiteral("cd /tmp\nls\n"));
    EXPECT_EQ(params::sendText(QString()), QStringLiteral("\n"));
}
