/*
 * Exercises the frame-based box file through its public calls and its raw bytes. Puts and removals
 * become frames that match the test helpers frame and textKey, and reopening rebuilds the entries
 * from those frames. Damaged or torn tails are cut off into a corrupt file beside the box. Other
 * tests cover compaction after many replacements and its leftover file, case-insensitive box names
 * through HiveHelper, a record that cannot be decoded, and the per-box lock as seen from a second
 * process. The last test kills a writing process mid-stream and checks that each put it reported
 * survives the reopen.
 */
#include "store/Box.h"

#include "TestHome.h"
#include "model/HostModel.h"
#include "store/HiveHelper.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtEndian>
#include <csignal>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace vantle;

namespace {

using test::frame;
using test::textKey;

class BoxFile : public testing::Test {
protected:
    void SetUp() override { test::initTestStore(); }
    QString folder() const { return test::dataFolder(); }
    QString boxPath(const char *name) const {
        return folder() + QLatin1Char('/') + QLatin1String(name) +
               QLatin1String(Box::kBoxExtension);
    }
    // After a failed open the error has already been reported and nullptr comes back, so callers
    // only need ASSERT_TRUE(box).
    std::unique_ptr<Box> open(const char *name) {
        auto box = Box::open(folder(), QLatin1String(name), &HiveHelper::instance().types());
        EXPECT_TRUE(box.ok()) << (box.ok() ? "" : box.error().toStdString());
        return box.ok() ? std::move(*box) : nullptr;
    }
};

} // namespace

TEST_F(BoxFile, WritesTheDocumentedFrameBytes) {
    auto box = open("bytes");
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->put(QStringLiteral("1"), BoxValue(qint64(16))).ok());
    ASSERT_TRUE(box->remove(QStringLiteral("1")).ok());
    // Removing a key the box does not hold adds no frame, so the file ends with exactly the two
    // frames expected below.
    ASSERT_TRUE(box->remove(QStringLiteral("absent")).ok()); // writes nothing
    const QByteArray expected =
        frame(textKey("1") + QByteArray::fromHex("010000000000003040")) + frame(textKey("1"));
    EXPECT_EQ(test::readFile(boxPath("bytes")).toHex(), expected.toHex());
}

TEST_F(BoxFile, ValueThenDeletionOpensEmptyWithOneSupersededFrame) {
    test::writeFile(boxPath("status"),
                    frame(textKey("1") + QByteArray::fromHex("0401000000") + "x") +
                        frame(textKey("1")));
    auto box = open("status");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isEmpty());
    EXPECT_EQ(box->supersededFrames(), 1);
}

TEST_F(BoxFile, KeysAreListedInAscendingOrderIntegersFirst) {
    QByteArray bytes;
    for (const char *key : {"b", "B", "a", "ä"})
        bytes += frame(textKey(key) + QByteArray::fromHex("00"));
    // The fifth frame's key is not text, so it counts in length() while keys() lists only the four
    // text keys. They are in code-point order, where B comes before a and ä comes after b.
    bytes += frame(QByteArray::fromHex("00 07000000 00").replace(' ', ""));
    test::writeFile(boxPath("order"), bytes);
    auto box = open("order");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->length(), 5);
    EXPECT_EQ(box->keys(), (QStringList{QStringLiteral("B"), QStringLiteral("a"),
                                        QStringLiteral("b"), QStringLiteral("ä")}));
}

TEST_F(BoxFile, FlippedByteCutsTheFileAtThatFrame) {
    {
        auto box = open("flip");
        ASSERT_TRUE(box);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(
                box->put(QStringLiteral("k%1").arg(i), BoxValue(QStringLiteral("value"))).ok());
    }
    QByteArray bytes = test::readFile(boxPath("flip"));
    // Keys k0 to k4 and their values all have the same length, so the five frames are equal and
    // the file divides evenly into them.
    const qsizetype frameSize = bytes.size() / 5;
    bytes[2 * frameSize + 12] = char(bytes[2 * frameSize + 12] ^ 0x40); // inside the third value
    test::writeFile(boxPath("flip"), bytes);

    testing::internal::CaptureStdout();
    auto box = open("flip");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(box);
    EXPECT_NE(out.find("Recovering corrupted box."), std::string::npos);
    EXPECT_EQ(box->keys(), (QStringList{QStringLiteral("k0"), QStringLiteral("k1")}));
    EXPECT_EQ(QFileInfo(boxPath("flip")).size(), 2 * frameSize);
    // The cut bytes are kept beside the box, readable only by the user.
    const QString corrupt = folder() + QStringLiteral("/flip") + Box::kCorruptExtension;
    EXPECT_EQ(test::readFile(corrupt), bytes.mid(2 * frameSize));
    // Masking with 0x0077 keeps only the group and other permission bits, and all of them must be
    // clear.
    EXPECT_EQ(QFile::permissions(corrupt) & 0x0077, QFileDevice::Permissions());
    // Later writes append after the cut.
    ASSERT_TRUE(box->put(QStringLiteral("k9"), BoxValue(true)).ok());
    box.reset();
    box = open("flip");
    EXPECT_EQ(box->length(), 3);
}

TEST_F(BoxFile, TornTailIsCut) {
    QByteArray bytes = frame(textKey("a") + QByteArray::fromHex("0301"));
    const QByteArray second = frame(textKey("b") + QByteArray::fromHex("0301"));
    QByteArray cuts;
    // Each length leaves the second frame incomplete, from a single byte up to one byte short of
    // whole.
    for (int keep : {1, 3, 7, int(second.size()) - 1}) {
        test::writeFile(boxPath("torn"), bytes + second.left(keep));
        auto box = open("torn");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->keys(), QStringList{QStringLiteral("a")}) << keep;
        EXPECT_EQ(QFileInfo(boxPath("torn")).size(), bytes.size());
        cuts += second.left(keep);
    }
    // Each cut is added to what earlier cuts kept.
    EXPECT_EQ(test::readFile(folder() + QStringLiteral("/torn.corrupt")), cuts);
}

TEST_F(BoxFile, DataFolderIsPrivate) {
    // Made private when created, and narrowed when an earlier version left it open.
    EXPECT_EQ(QFile::permissions(folder()) & 0x0077, QFileDevice::Permissions());
    HiveHelper::instance().reset();
    // Opening the folder to group and others here lets the next init show that it narrows an
    // existing folder, not only a new one.
    ASSERT_TRUE(QFile::setPermissions(folder(), QFile::permissions(folder()) |
                                                    QFileDevice::ReadOther | QFileDevice::ExeOther |
                                                    QFileDevice::ReadGroup));
    test::initTestStore();
    EXPECT_EQ(QFile::permissions(folder()) & 0x0077, QFileDevice::Permissions());
    // Narrowing clears only the group and other bits; the owner can still write.
    EXPECT_TRUE(QFile::permissions(folder()) & QFileDevice::WriteOwner);
}

TEST_F(BoxFile, SixtyFirstReplacementCompactsToOneFrame) {
    auto box = open("compact");
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->put(QStringLiteral("only"), BoxValue(qint64(0))).ok());
    // Sixty replacements of the same key leave sixty superseded frames besides the live one.
    for (int i = 1; i <= 60; ++i)
        ASSERT_TRUE(box->put(QStringLiteral("only"), BoxValue(qint64(i))).ok());
    EXPECT_EQ(box->supersededFrames(), 60);
    // Every value is an integer of the same encoded size, so all 61 frames are equal and one frame
    // is the file size divided by 61.
    const qint64 frameSize = QFileInfo(boxPath("compact")).size() / 61;
    // This put meets sixty superseded frames and compacts the box down to its single live frame.
    ASSERT_TRUE(box->put(QStringLiteral("only"), BoxValue(qint64(61))).ok());
    EXPECT_EQ(box->supersededFrames(), 0);
    EXPECT_EQ(QFileInfo(boxPath("compact")).size(), frameSize);
    EXPECT_EQ(box->get(QStringLiteral("only")), BoxValue(qint64(61)));
    // The compacted box keeps working and reopens with its entry.
    ASSERT_TRUE(box->put(QStringLiteral("other"), BoxValue(true)).ok());
    box.reset();
    box = open("compact");
    EXPECT_EQ(box->get(QStringLiteral("only")), BoxValue(qint64(61)));
    EXPECT_EQ(box->length(), 2);
}

TEST_F(BoxFile, CompactionKeepsManyLiveEntriesIntact) {
    auto box = open("many");
    ASSERT_TRUE(box);
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(box->put(QStringLiteral("k%1").arg(i % 700),
                             BoxValue(QString(i % 50 + 1, QLatin1Char('x')) + QString::number(i)))
                        .ok());
    box.reset();
    box = open("many");
    ASSERT_EQ(box->length(), 700);
    for (int k = 0; k < 700; ++k) {
        // Key k is written at i = k, k + 700 and, while below 2000, k + 1400, and its last value
        // comes from the largest of these. For k = 599 that is 1999; for k = 600 it is 1300.
        const int last = 1400 + k < 2000 ? 1400 + k : 700 + k;
        // For i = 1999 the value is fifty x's followed by 1999, since 1999 % 50 + 1 is 50.
        EXPECT_EQ(box->get(QStringLiteral("k%1").arg(k)).toText(),
                  QString(last % 50 + 1, QLatin1Char('x')) + QString::number(last));
    }
}

TEST_F(BoxFile, CompactionFileRecovery) {
    const QString compactPath =
        folder() + QStringLiteral("/rec") + QLatin1String(Box::kCompactExtension);
    const QByteArray good = frame(textKey("a") + QByteArray::fromHex("0301"));
    // Only the compaction file: it becomes the box.
    test::writeFile(compactPath, good);
    testing::internal::CaptureStdout();
    auto box = open("rec");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Restoring compacted file."),
              std::string::npos);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->length(), 1);
    EXPECT_FALSE(QFile::exists(compactPath));
    // Releasing the box lets the next open start again, this time with both the box file and a
    // half-written compaction file present.
    box.reset();
    // Both files: the half-written compaction file is deleted.
    test::writeFile(compactPath, QByteArray("half"));
    box = open("rec");
    EXPECT_EQ(box->length(), 1);
    EXPECT_FALSE(QFile::exists(compactPath));
}

TEST_F(BoxFile, NamesAreCaseInsensitive) {
    auto upper = HiveHelper::instance().openBox(QStringLiteral("commandGroups"));
    ASSERT_TRUE(upper.ok());
    ASSERT_TRUE((*upper)->put(QStringLiteral("x"), BoxValue(true)).ok());
    // The lower-case name yields the same Box as the mixed-case one, backed by a lower-case file
    // and lock file.
    EXPECT_EQ(*HiveHelper::instance().openBox(QStringLiteral("commandgroups")), *upper);
    EXPECT_TRUE(QFile::exists(boxPath("commandgroups")));
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/commandgroups.lock")));
}

TEST_F(BoxFile, UndecodableRecordFailsItsBoxOnly) {
    // A host record with only its id: required fields are missing.
    test::writeFile(boxPath("hosts"), frame(textKey("h") + QByteArray::fromHex("200100") +
                                            QByteArray::fromHex("0401000000") + "h"));
    auto hosts = HiveHelper::instance().openBox(QStringLiteral("hosts"));
    ASSERT_FALSE(hosts.ok());
    // The error names HostModel, the record type that could not be read.
    EXPECT_TRUE(hosts.error().contains(QStringLiteral("HostModel"))) << hosts.error().toStdString();
    EXPECT_TRUE(HiveHelper::instance().openBox(QStringLiteral("groups")).ok());
    // The failing file is left as it was.
    EXPECT_GT(QFileInfo(boxPath("hosts")).size(), 0);
}

TEST_F(BoxFile, SecondProcessGetsALockedFailureAndChangesNothing) {
    auto box = open("locked");
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->put(QStringLiteral("a"), BoxValue(true)).ok());
    // A stray compaction file must survive the second process's attempt.
    const QString compactPath =
        folder() + QStringLiteral("/locked") + QLatin1String(Box::kCompactExtension);
    // Opening a box with both files present deletes the compaction file, as CompactionFileRecovery
    // shows. Its surviving here shows that the lock is checked before any recovery.
    test::writeFile(compactPath, QByteArray("in progress"));
    const QByteArray before = test::readFile(boxPath("locked"));

    QProcess child;
    child.start(QStringLiteral(BOX_TOOL_PATH),
                {QStringLiteral("open"), folder(), QStringLiteral("locked")});
    // The helper tool opens the same folder in its own process and must exit non-zero while the
    // box is held here.
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_NE(child.exitCode(), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("locked"))) << out.toStdString();
    EXPECT_EQ(test::readFile(boxPath("locked")), before);
    EXPECT_TRUE(QFile::exists(compactPath));

    // Once released, another process opens it.
    box.reset();
    child.start(QStringLiteral(BOX_TOOL_PATH),
                {QStringLiteral("open"), folder(), QStringLiteral("locked")});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

TEST_F(BoxFile, KilledWriterLosesNoFinishedPut) {
    constexpr int kPuts = 10000;
    constexpr int kKeys = 1500;
    const QString stressFolder = folder() + QStringLiteral("/stress");
    // The kill point is random but at least 50 puts from either end, so each run stops the writer
    // somewhere different in its stream.
    const int killAfter = QRandomGenerator::global()->bounded(50, kPuts - 50);

    QProcess child;
    child.start(QStringLiteral(BOX_TOOL_PATH), {QStringLiteral("stress"), stressFolder,
                                                QStringLiteral("hosts"), QString::number(kPuts)});
    ASSERT_TRUE(child.waitForStarted(30000));
    int lastReported = -1;
    QByteArray pending;
    QElapsedTimer clock;
    clock.start();
    // Reads the put numbers the child prints, one per line, until one reaches killAfter or a
    // minute passes. A read that times out after the child has ended stops the loop.
    while (lastReported < killAfter && clock.elapsed() < 60000) {
        if (!child.waitForReadyRead(1000) && child.state() != QProcess::Running)
            break;
        pending += child.readAllStandardOutput();
        qsizetype newline;
        // Only complete lines are parsed. A partial line stays in pending until its newline
        // arrives, and the last complete line sets lastReported.
        while ((newline = pending.indexOf('\n')) >= 0) {
            lastReported = pending.left(newline).toInt();
            pending.remove(0, newline + 1);
        }
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(30000);
    ASSERT_GE(lastReported, killAfter) << "the writer did not get far enough";

    // The child wrote into its own stress folder, so the store is reset and reopened there with
    // the test store key before the box is read.
    HiveHelper::instance().reset();
    ASSERT_TRUE(HiveHelper::instance().initAt(stressFolder, test::testStoreKey()).ok());
    auto box = HiveHelper::instance().openBox(QStringLiteral("hosts"));
    ASSERT_TRUE(box.ok()) << box.error().toStdString();
    // Keys past lastReported were never reported as written, so they are not checked.
    for (int key = 0; key < kKeys && key <= lastReported; ++key) {
        int expected = key;
        // The expected put is the last reported one for this key. With lastReported 3200 and key
        // 100, it steps 100, 1600, 3100 and stops there.
        while (expected + kKeys <= lastReported)
            expected += kKeys;
        auto host = (*box)->record<HostModel>(QStringLiteral("k%1").arg(key));
        ASSERT_TRUE(host) << "key " << key;
        // The number after the first five characters of the id tells which put stored the record.
        const int stored = host->id.mid(5).toInt();
        // The stored put is the last reported one for this key, or one that finished after it.
        EXPECT_TRUE(stored == expected || stored == expected + kKeys) << key << " " << stored;
        // The password carries the same number, so a record whose fields came from two different
        // puts fails here.
        EXPECT_EQ(host->password, QStringLiteral("pw-%1").arg(stored));
    }
}
