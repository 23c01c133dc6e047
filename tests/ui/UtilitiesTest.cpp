/*
 * Checks shared helper functions by their results and by what they print: size and usage
 * formatting, file-name cleaning, date, colour and time-zone helpers, file copying, the error log,
 * the breathing animations and a dialog's focus handoff. Most tests run a table of inputs against
 * expected outputs and tag each failure with its input. Tests that check messages wrap the calls
 * in gtest's stdout capture, pairing each CaptureStdout with one GetCapturedStdout. File tests
 * write under the test home folder, and the time-zone test changes TZ and restores it before
 * returning.
 */
#include "AsyncWait.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/NewDialog.h"
#include "common/Breathing.h"
#include "theme/Theme.h"
#include "util/ErrorLog.h"
#include "util/FileUtil.h"
#include "util/Format.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>
#include <time.h>

using namespace vantle;

TEST(Utilities, FormatKBRounded) {
    // Values are in K and round to the nearest unit: 1536K is 1.5M, which shows as 2M. T is the
    // largest unit, so 5 × 1024⁴ K gives 5 × 1024 = 5120T and does not move on to a bigger unit.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0K"}, {1023, "1023K"}, {1024, "1M"}, {1536, "2M"},
        {5LL * 1024 * 1024 * 1024 * 1024, "5120T"}, {3LL * 1024 * 1024, "3G"}};
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(formatKBRounded(value), QString::fromLatin1(expected)) << value;
}

TEST(Utilities, UsageAndColour) {
    struct Case {
        double available, total;
        int percent;
        quint32 color;
    } cases[] = {{50, 100, 50, kUsageOrange}, {51, 100, 49, kUsageGreen}, {15, 100, 85, kUsageRed},
                 {16, 100, 84, kUsageOrange}, {100, 100, 0, kUsageGreen}};
    for (const auto &c : cases) {
        const UsageAndColor result = calculateUsageAndColor(c.available, c.total);
        EXPECT_EQ(result.percent, c.percent) << c.available;
        EXPECT_EQ(result.color, c.color) << c.available;
    }
}

// Each reserved character, or a run of them, becomes one underscore: "x<>|y" gives "x_y", and
// ":\\" in "c:\\win" gives a single "_". A leading "./" and a trailing "/" are dropped.
TEST(Utilities, SanitizeWindowsFileName) {
    const std::pair<const char *, const char *> cases[] = {
        {"a/b:c?.txt", "a/b_c_.txt"}, {"x<>|y.log", "x_y.log"}, {"./name*.txt", "name_.txt"},
        {"dir/sub/", "dir/sub"},      {"/tmp/a\"b", "/tmp/a_b"}, {"tab\tname", "tab_name"},
        // A backslash is part of the name, never a folder separator: nothing climbs out.
        {"..\\..\\evil.sh", ".._.._evil.sh"}, {"dl/..\\x", "dl/.._x"},
        {"a\\b\\", "a\\b\\"}, {"dl/c:\\win\\sys.ini", "dl/c_win_sys.ini"}};
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(sanitizeWindowsFileName(QString::fromLatin1(input)), QString::fromLatin1(expected))
            << input;
}

TEST(Utilities, DatesAndColours) {
    const QDateTime when(QDate(2026, 12, 16), QTime(8, 5, 9));
    EXPECT_EQ(formatDate(when), QStringLiteral("2026-12-16 08:05:09"));
    EXPECT_EQ(formatDate(when, QStringLiteral("HH:mm")), QStringLiteral("08:05"));
    testing::internal::CaptureStdout();
    // An invalid QDateTime gives an empty string and prints the formatting error, which the
    // capture above collects.
    EXPECT_EQ(formatDate(QDateTime()), QString());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("日期格式化出错: "), std::string::npos);
    // 19 is the length of the default "yyyy-MM-dd HH:mm:ss" format.
    EXPECT_EQ(getCurrentTimeStr().size(), 19);

    const QColor grey = QColor::fromHslF(0.5f, 0.5f, 0.4f);
    // The factor scales HSL lightness: 0.4 × 1.5 = 0.6. With a factor of 3, 0.4 × 3 = 1.2, which
    // is clamped to 1.0. Hue and alpha pass through unchanged.
    EXPECT_NEAR(adjustColorBrightness(grey, 1.5).lightnessF(), 0.6, 0.01);
    EXPECT_NEAR(adjustColorBrightness(grey, 3).lightnessF(), 1.0, 0.001);
    EXPECT_NEAR(adjustColorBrightness(grey, 1.5).hslHueF(), 0.5, 0.01);
    QColor translucent = grey;
    translucent.setAlphaF(0.25f);
    EXPECT_NEAR(adjustColorBrightness(translucent, 0.5).alphaF(), 0.25, 0.01);
}

// Times from the cloud service show in the user's zone when they name theirs (a user at UTC+8
// sees 19:24 for 11:24 UTC), and as they stand when they do not.
TEST(Utilities, ServiceTimesShowInLocalTime) {
    const QByteArray savedZone = qgetenv("TZ");
    // POSIX TZ puts the offset sign the other way round, so "CST-8" means UTC+8 and 11:24 UTC
    // becomes 19:24. tzset makes the C library read the new value.
    qputenv("TZ", "CST-8");
    ::tzset();
    const struct {
        const char *given;
        const char *shown;
    } cases[] = {
        {"2026-12-17T11:24:30Z", "2026-12-17 19:24"},
        {"2026-12-17 11:24:30Z", "2026-12-17 19:24"},
        {"2026-12-17T20:10:00-05:00", "2026-12-18 09:10"},
        {"2026-12-17T19:24:30+08:00", "2026-12-17 19:24"},
        {"2026-12-17T11:24:30.250Z", "2026-12-17 19:24"},
        {"2026-12-17T11:24:30", "2026-12-17 11:24"},
        {"2026-12-17 11:24", "2026-12-17 11:24"},
        {"yesterday", "yesterday"},
        {"2026-13-40T11:24:30Z", "2026-13-40T11:24:30Z"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(localTimeText(QString::fromLatin1(c.given), QStringLiteral("yyyy-MM-dd HH:mm")),
                  QString::fromLatin1(c.shown))
            << c.given;
    // Restoring TZ, or unsetting it when it was absent, keeps the changed zone from reaching later
    // tests in the same process.
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
    ::tzset();
}

TEST(Utilities, FilesAndFolders) {
    const QString base = test::currentHome() + QStringLiteral("/files");
    testing::internal::CaptureStdout();
    ensureDirectoryExists(base + QStringLiteral("/a/b"));
    // The second call on an existing path prints the already-exists message instead of creating
    // the folder.
    ensureDirectoryExists(base + QStringLiteral("/a/b"));
    // A missing source only prints a message; no copy file is expected.
    copyFile(base + QStringLiteral("/missing"), base + QStringLiteral("/copy"));
    test::writeFile(base + QStringLiteral("/src.txt"), "hello");
    copyFile(base + QStringLiteral("/src.txt"), base + QStringLiteral("/a/b/dst.txt"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Directory created at: "), std::string::npos);
    EXPECT_NE(out.find("Directory already exists: "), std::string::npos);
    EXPECT_NE(out.find("源文件不存在: "), std::string::npos);
    EXPECT_NE(out.find("文件已成功复制到: "), std::string::npos);
    EXPECT_EQ(test::readFile(base + QStringLiteral("/a/b/dst.txt")), QByteArray("hello"));
}

TEST(Utilities, CopyFileNeverLosesTheTarget) {
    const QString base = test::currentHome() + QStringLiteral("/copies");
    QDir().mkpath(base + QStringLiteral("/folder"));
    const QString file = base + QStringLiteral("/f.txt");
    const QString other = base + QStringLiteral("/other.txt");
    struct Case {
        QString source, target;
        QByteArray targetAfter;
        const char *message;
    } cases[] = {
        {file, file, "own", "文件已成功复制到: "},      // onto itself: kept
        {file, other, "own", "文件已成功复制到: "},     // replaces the old target
        {base + QStringLiteral("/folder"), other, "old", "复制文件时发生错误: "}, // unreadable
        {file, base + QStringLiteral("/folder"), {}, "复制文件时发生错误: "},     // not a file
    };
    for (const auto &c : cases) {
        // Both files are rewritten before each case, so one case's outcome never carries into the
        // next.
        test::writeFile(file, "own");
        test::writeFile(other, "old");
        testing::internal::CaptureStdout();
        copyFile(c.source, c.target);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.source.toStdString() << " " << out;
        // A null targetAfter skips the target check. The last case's target is a folder, which has
        // no contents to read.
        if (!c.targetAfter.isNull()) {
            EXPECT_EQ(test::readFile(c.target), c.targetAfter) << c.source.toStdString();
        }
        EXPECT_EQ(test::readFile(file), QByteArray("own"));
        EXPECT_TRUE(QFileInfo(base + QStringLiteral("/folder")).isDir());
        // No temporary file is left behind.
        EXPECT_EQ(QDir(base).entryList(QDir::Files).size(), 2) << QDir(base).entryList().join(',').toStdString();
    }
}

TEST(Utilities, ErrorLogEntriesAndUnwritableLog) {
    testing::internal::CaptureStdout();
    logErrorToFile(QStringLiteral("Uncaught error:\nboom\n"));
    std::string out = testing::internal::GetCapturedStdout();
    const QString path = test::dataFolder() + QStringLiteral("/error_logs.log");
    const QByteArray log = test::readFile(path);
    // The entry is the message plus two extra newlines, so entries stay separated by blank lines.
    EXPECT_TRUE(log.endsWith("Uncaught error:\nboom\n\n\n"));
    // The entry starts with an ISO timestamp. "yyyy-MM-dd" is 10 characters, so the 'T' falls at
    // index 10.
    EXPECT_EQ(log.indexOf('T'), 10); // ISO date, "T", time
    EXPECT_NE(out.find("进入"), std::string::npos);
    EXPECT_NE(out.find("日志已写入: "), std::string::npos);

    // A log that cannot be written is reported on standard output only.
    QFile::remove(path);
    // A folder at the log file's path makes the write fail, which exercises the error branch.
    QDir().mkpath(path); // a folder where the file should be
    testing::internal::CaptureStdout();
    logErrorToFile(QStringLiteral("again"));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("写入日志时出错: "), std::string::npos);
}

TEST(Utilities, BreathingEffects) {
    BreathingIcon icon(IconName::Terminal, QColor(Qt::red), false);
    EXPECT_EQ(icon.currentColor(), QColor(Qt::red));
    icon.setActive(true);
    // Waiting lets the animation move the colour away from its base. Turning it off must restore
    // the base at once, with no wait.
    QTest::qWait(300);
    EXPECT_NE(icon.currentColor(), QColor(Qt::red));
    icon.setActive(false);
    EXPECT_EQ(icon.currentColor(), QColor(Qt::red));

    BreathEffectWidget breath(new QWidget, 200);
    QTest::qWait(100);
    EXPECT_GT(breath.currentOpacity(), 0.1);
    EXPECT_LE(breath.currentOpacity(), 1.0);
}

TEST(Utilities, ADialogGivesTheKeyboardBackWhereItWas) {
    QWidget window;
    window.resize(800, 600);
    auto *search = new QLineEdit(&window);
    search->setObjectName(QStringLiteral("firstInChain"));
    auto *typing = new QLineEdit(&window);
    typing->move(0, 100);
    window.show();
    QApplication::setActiveWindow(&window);
    typing->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return typing->hasFocus(); }));
    // Both ways of closing are checked: Escape from the keyboard and a programmatic close().
    for (const bool byKey : {true, false}) {
        auto *content = new QWidget;
        auto *field = new QLineEdit(content);
        (void)field;
        // QPointer turns null when the dialog is deleted, so the wait below shows the dialog was
        // destroyed and not just hidden.
        QPointer<NewDialog> dialog = showNewDialog(content, 300, typing);
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(test::waitUntil([&] { return !typing->hasFocus(); }));
        if (byKey)
            test::keyInLoop(Qt::Key_Escape);
        else
            test::inLoop([&] { dialog->close(); });
        ASSERT_TRUE(test::waitUntil([&] { return !dialog; }));
        // On failure, the message names the widget that took focus. If focus fell to the first
        // field in the tab chain, that field's object name shows up.
        EXPECT_TRUE(typing->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    }
}
