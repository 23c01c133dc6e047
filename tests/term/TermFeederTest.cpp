// The feeder between a session's output and its terminal: slices that give the event loop its
// turn, the order of everything written, the queued count, and what happens at its end.

#include "TermFeeder.h"

#include "AsyncWait.h"
#include "TermTestUtil.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;
using vantle::test::screenText;

TEST(TermFeeder, GivesTheEventLoopItsTurnBetweenSlicesAndKeepsTheOrder) {
    Terminal t(100, 80, 24);
    QStringList titles;
    t.setTitleHook([&](const QString &title) { titles << title; });
    TermFeeder feeder(&t);
    // Slices end after 4 KiB as well as after their time: they end however fast this machine is.
    constexpr qint64 kSlice = 4096;
    feeder.setSliceLimits(TermFeeder::kSliceTime, kSlice);
    QList<qint64> announced;
    QObject::connect(&feeder, &TermFeeder::queuedBytesChanged,
                     [&](qint64 queued) { announced << queued; });

    // Output built to be slow: repeats of a character by the screenful, scrolls of a region.
    std::string hostile;
    while (hostile.size() < (128u << 10))
        hostile += "x\x1b[65535b\x1b[2;20r\x1b[99S\x1b[99T";
    qint64 queuedWhenTheTimerFired = -1;
    QStringList titlesWhenTheTimerFired{QStringLiteral("not fired")};
    QTimer::singleShot(0, [&] {
        queuedWhenTheTimerFired = feeder.queuedBytes();
        titlesWhenTheTimerFired = titles;
    });
    QStringList expected;
    for (int i = 0; i < 4; ++i) {
        feeder.writeBytes(hostile);
        // The session's own lines between the output, as text.
        feeder.write(QStringLiteral("\x1b]2;%1\x07").arg(i));
        expected << QString::number(i);
    }
    feeder.write(QStringLiteral("\x1b[r\x1b[2J\x1b[Hdone"));
    // The first slice ran at once; the rest waits, and the count said so.
    ASSERT_FALSE(announced.isEmpty());
    EXPECT_EQ(announced.first(), qint64(hostile.size()) - kSlice);

    ASSERT_TRUE(test::waitUntil([&] { return feeder.queuedBytes() == 0; }, 60s));
    EXPECT_GT(queuedWhenTheTimerFired, 0) << "the event loop waited for the whole input";
    EXPECT_TRUE(titlesWhenTheTimerFired.isEmpty());
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(screenText(t).value(0), QStringLiteral("done"));
    EXPECT_EQ(announced.last(), 0);
    for (qsizetype i = 1; i < announced.size(); ++i)
        EXPECT_LE(announced[i - 1] - announced[i], kSlice) << "slice " << i;
}

TEST(TermFeeder, ParsesAtOnceWhenNothingWaitsAndTheRestWhenItEnds) {
    Terminal t(100, 20, 4);
    {
        TermFeeder feeder(&t);
        feeder.write(QStringLiteral("hello"));
        EXPECT_EQ(screenText(t).value(0), QStringLiteral("hello"));
        EXPECT_EQ(feeder.queuedBytes(), 0);
        // The turn's slice is used up: more output waits for the event loop...
        feeder.setSliceLimits(TermFeeder::kSliceTime, 1);
        feeder.writeBytes(" wor");
        feeder.write(QStringLiteral("ld"));
        EXPECT_EQ(feeder.queuedBytes(), 6);
        EXPECT_EQ(screenText(t).value(0), QStringLiteral("hello"));
    }
    // ...or for the feeder's end, which parses it all; no slice runs after it.
    EXPECT_EQ(screenText(t).value(0), QStringLiteral("hello world"));
    QCoreApplication::processEvents();
    EXPECT_EQ(screenText(t).value(0), QStringLiteral("hello world"));
}
