// Recorded output of real programs (tests/term/ref/<case>/output.bin, made with record.py) fed
// to the core; the screen must match the stored snapshot. VANTLE_UPDATE_SNAPSHOTS=1 rewrites
// the snapshots instead (look at the difference before committing it).

#include "TermTestUtil.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Replay : public testing::TestWithParam<const char *> {};

TEST_P(Replay, ScreenMatchesTheSnapshot) {
    const QString folder = QStringLiteral(TERM_REF_DIR "/") + QString::fromLatin1(GetParam());
    const QByteArray output = readFile(folder + "/output.bin");
    ASSERT_FALSE(output.isEmpty()) << folder.toStdString();
    Terminal t(Terminal::kSessionHistory, 80, 24);
    // Fed in pieces of odd sizes, as a network would deliver them.
    for (qsizetype at = 0, step = 1; at < output.size(); at += step, step = step * 7 % 509 + 1)
        t.writeBytes(
            std::string_view(output.constData() + at, size_t(std::min(step, output.size() - at))));
    const QString actual = test::snapshot(t);
    const QString snapshotPath = folder + "/screen.txt";
    if (qgetenv("VANTLE_UPDATE_SNAPSHOTS") == "1") {
        QFile f(snapshotPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(actual.toUtf8());
        return;
    }
    EXPECT_EQ(actual, QString::fromUtf8(readFile(snapshotPath)));
}

INSTANTIATE_TEST_SUITE_P(TermReplay, Replay, testing::Values("ls_color", "vim", "less", "tmux", "htop"));

} // namespace
