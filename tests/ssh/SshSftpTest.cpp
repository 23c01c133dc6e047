#include "SftpClient.h"
#include "SshTestSupport.h"
#include "TestHome.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using ssh::SftpClient;

class SshSftp : public SshTest {
protected:
    void SetUp() override {
        startServer();
        if (HasFatalFailure())
            return;
        // Keep-alives far apart: a channel left waiting for a wake-up that never comes then
        // hangs the test instead of being rescued by the next keep-alive.
        ssh::SshClientConfig config = passwordConfig();
        config.keepAliveInterval = std::chrono::minutes(5);
        m_client = loggedIn(config);
        ASSERT_TRUE(m_client);
        const auto opened = awaitTask(m_client->openSftp());
        ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
        m_sftp = *opened;
        // A folder of the test user's own, apart from any other test running meanwhile.
        m_root = QStringLiteral("/tmp/vantle-sftp-") +
                 QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto made = awaitTask(m_sftp->makeDirectory(m_root));
        ASSERT_TRUE(made.ok()) << made.error().toStdString();
    }
    void TearDown() override {
        if (!m_root.isEmpty())
            QDir(m_root).removeRecursively();
    }

    QByteArray download(const QString &path, QList<quint64> *progress = nullptr) {
        const auto handle = awaitTask(m_sftp->open(path));
        EXPECT_TRUE(handle.ok()) << handle.error().toStdString();
        if (!handle.ok())
            return {};
        QByteArray bytes;
        const auto read = awaitTask(m_sftp->read(
            *handle, [&](const QByteArray &chunk) { bytes += chunk; },
            [&](quint64 done) {
                if (progress)
                    progress->append(done);
            }));
        EXPECT_TRUE(read.ok()) << read.error().toStdString();
        EXPECT_TRUE(awaitTask(m_sftp->close(*handle)).ok());
        return bytes;
    }

    Result<quint64> upload(const QString &path, const QByteArray &bytes,
                           QPointer<ssh::SftpTransferControl> control = {}) {
        const auto handle = awaitTask(m_sftp->open(
            path, ssh::sftp::FlagCreate | ssh::sftp::FlagWrite | ssh::sftp::FlagTruncate));
        if (!handle.ok())
            return fail(handle.error());
        QBuffer source;
        source.setData(bytes);
        source.open(QIODevice::ReadOnly);
        const auto written = awaitTask(m_sftp->write(*handle, &source, {}, control), 60s);
        EXPECT_TRUE(awaitTask(m_sftp->close(*handle)).ok());
        return written;
    }

    std::unique_ptr<ssh::SshClient> m_client;
    SftpClient *m_sftp = nullptr;
    QString m_root;
};

TEST_F(SshSftp, UploadAndDownloadKeepEveryByte) {
    QByteArray bytes(5 * 1024 * 1024 + 12345, '\0');
    QRandomGenerator generator(7);
    for (char &c : bytes)
        c = char(generator.generate());
    const QString path = m_root + QStringLiteral("/data.bin");
    const auto written = upload(path, bytes);
    ASSERT_TRUE(written.ok()) << written.error().toStdString();
    EXPECT_EQ(*written, quint64(bytes.size()));
    EXPECT_EQ(readFile(path), bytes);

    QList<quint64> progress;
    EXPECT_EQ(download(path, &progress), bytes);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), quint64(bytes.size()));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    const auto handle = awaitTask(m_sftp->open(path));
    ASSERT_TRUE(handle.ok());
    const auto attributes = awaitTask(m_sftp->stat(*handle));
    ASSERT_TRUE(attributes.ok());
    EXPECT_EQ(attributes->size, std::optional<quint64>(bytes.size()));
    EXPECT_TRUE(awaitTask(m_sftp->close(*handle)).ok());
}

TEST_F(SshSftp, EmptyFileReadsAsNothing) {
    const QString path = m_root + QStringLiteral("/empty");
    ASSERT_TRUE(upload(path, {}).ok());
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(download(path), QByteArray());
}

TEST_F(SshSftp, DirectoryOperations) {
    ASSERT_TRUE(awaitTask(m_sftp->makeDirectory(m_root + QStringLiteral("/sub"))).ok());
    ASSERT_TRUE(upload(m_root + QStringLiteral("/a.txt"), "hello").ok());
    ASSERT_TRUE(awaitTask(m_sftp->rename(m_root + QStringLiteral("/a.txt"),
                                         m_root + QStringLiteral("/b.txt")))
                    .ok());
    const auto listed = awaitTask(m_sftp->listDirectory(m_root));
    ASSERT_TRUE(listed.ok()) << listed.error().toStdString();
    QStringList names;
    for (const ssh::SftpEntry &entry : *listed) {
        names << entry.name;
        if (entry.name == QLatin1String("sub")) {
            EXPECT_TRUE(entry.attributes.isDirectory());
        }
        if (entry.name == QLatin1String("b.txt")) {
            EXPECT_FALSE(entry.attributes.isDirectory());
            EXPECT_EQ(entry.attributes.size, std::optional<quint64>(5));
            EXPECT_TRUE(entry.attributes.modifyTime.has_value());
        }
    }
    names.sort();
    EXPECT_EQ(names, QStringList({".", "..", "b.txt", "sub"}));
    ASSERT_TRUE(awaitTask(m_sftp->removeFile(m_root + QStringLiteral("/b.txt"))).ok());
    ASSERT_TRUE(awaitTask(m_sftp->removeDirectory(m_root + QStringLiteral("/sub"))).ok());
    const auto after = awaitTask(m_sftp->listDirectory(m_root));
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->size(), 2);
}

struct ErrorCase {
    const char *name;
    int operation; // 0 open, 1 remove, 2 rmdir, 3 mkdir, 4 list
    const char *path;
    const char *message;
};

class SshSftpErrors : public SshSftp, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SshSftpErrors, FailWithTheServersReason) {
    const ErrorCase &c = GetParam();
    ASSERT_TRUE(awaitTask(m_sftp->makeDirectory(m_root + QStringLiteral("/full"))).ok());
    ASSERT_TRUE(upload(m_root + QStringLiteral("/full/file"), "x").ok());
    const QString path = QString::fromLatin1(c.path).replace(QLatin1String("ROOT"), m_root);
    QString error;
    switch (c.operation) {
    case 0: {
        const auto result =
            awaitTask(m_sftp->open(path, ssh::sftp::FlagCreate | ssh::sftp::FlagWrite));
        ASSERT_FALSE(result.ok());
        error = result.error();
        break;
    }
    case 1:
        error = awaitTask(m_sftp->removeFile(path)).error();
        break;
    case 2:
        error = awaitTask(m_sftp->removeDirectory(path)).error();
        break;
    case 3:
        error = awaitTask(m_sftp->makeDirectory(path)).error();
        break;
    default: {
        const auto result = awaitTask(m_sftp->listDirectory(path));
        ASSERT_FALSE(result.ok());
        error = result.error();
    }
    }
    EXPECT_EQ(error, QLatin1String(c.message));
    // The engine goes on after an error.
    EXPECT_TRUE(awaitTask(m_sftp->listDirectory(m_root)).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SshSftpErrors,
    ::testing::Values(ErrorCase{"MissingFile", 1, "ROOT/missing", "No such file"},
                      ErrorCase{"MissingFolder", 4, "ROOT/missing", "No such file"},
                      ErrorCase{"PermissionDenied", 0, "/root/vantle-denied", "Permission denied"},
                      ErrorCase{"MkdirDenied", 3, "/vantle-denied", "Permission denied"},
                      ErrorCase{"NonEmptyFolder", 2, "ROOT/full", "Failure"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SshSftp, WriterPausesResumesAndAborts) {
    const QByteArray bytes(2 * 1024 * 1024, 'p');
    auto *control = new ssh::SftpTransferControl(m_client.get());
    control->pause();
    QTimer::singleShot(200ms, control, [control] { control->resume(); });
    const auto written = upload(m_root + QStringLiteral("/paused"), bytes, control);
    ASSERT_TRUE(written.ok()) << written.error().toStdString();
    EXPECT_EQ(readFile(m_root + QStringLiteral("/paused")), bytes);

    auto *aborting = new ssh::SftpTransferControl(m_client.get());
    aborting->abort();
    const auto aborted = upload(m_root + QStringLiteral("/aborted"), bytes, aborting);
    EXPECT_FALSE(aborted.ok());
}

TEST_F(SshSftp, ClosingTheClientEndsATransfer) {
    const auto handle = awaitTask(m_sftp->open(m_root + QStringLiteral("/big"),
                                               ssh::sftp::FlagCreate | ssh::sftp::FlagWrite));
    ASSERT_TRUE(handle.ok());
    QBuffer source;
    source.setData(QByteArray(64 * 1024 * 1024, 'z'));
    source.open(QIODevice::ReadOnly);
    Pending<Result<quint64>> writing(m_sftp->write(*handle, &source));
    runEventsFor(100ms);
    m_client->close();
    ASSERT_TRUE(writing.wait());
    EXPECT_FALSE(writing.value().ok());
}

// A server that stops answering fails a listing and a transfer in its time, and every later
// request at once, instead of leaving them waiting for ever.
TEST_F(SshSftp, AServerThatStopsAnsweringFailsRequestsInTime) {
    QBuffer source;
    source.setData(QByteArray(32 * 1024 * 1024, 'q'));
    source.open(QIODevice::ReadOnly);
    const auto handle = awaitTask(m_sftp->open(m_root + QStringLiteral("/stalled"),
                                               ssh::sftp::FlagCreate | ssh::sftp::FlagWrite));
    ASSERT_TRUE(handle.ok());
    m_sftp->setReplyTimeout(1500ms);
    m_server->freeze();
    Pending<Result<QList<ssh::SftpEntry>>> listing(m_sftp->listDirectory(m_root));
    Pending<Result<quint64>> writing(m_sftp->write(*handle, &source));
    ASSERT_TRUE(listing.wait(20s));
    ASSERT_TRUE(writing.wait(5s));
    m_server->thaw();
    ASSERT_FALSE(listing.value().ok());
    EXPECT_TRUE(listing.value().error().contains(QLatin1String("did not answer")))
        << listing.value().error().toStdString();
    EXPECT_FALSE(writing.value().ok());
    EXPECT_TRUE(m_sftp->isClosed());
    EXPECT_FALSE(awaitTask(m_sftp->statPath(m_root), 2s).ok());
}

// Large transfers over several channels: what arrives is byte-identical, progress only grows,
// and a pause, resume or abort in the middle ends cleanly, leaving the engine usable.
struct ParallelCase {
    const char *name;
    bool upload;
    enum Action { None, PauseResume, Abort } action;
};

class SshSftpParallel : public SshSftp, public ::testing::WithParamInterface<ParallelCase> {};

// An upload source that tells how far it has been read.
class WatchedBuffer final : public QBuffer {
public:
    std::function<void(qint64)> onRead;

protected:
    qint64 readData(char *data, qint64 size) override {
        const qint64 n = QBuffer::readData(data, size);
        if (onRead)
            onRead(pos() + std::max<qint64>(n, 0));
        return n;
    }
};

TEST_P(SshSftpParallel, MovesEveryByteOverSeveralChannels) {
    const ParallelCase &c = GetParam();
    m_sftp->setParallelTransfers(4, 1024 * 1024);
    ASSERT_EQ(awaitTask(m_sftp->openHelpers()), 3);
    QByteArray bytes(6 * 1024 * 1024 + 4321, '\0');
    QRandomGenerator generator(11);
    for (char &ch : bytes)
        ch = char(generator.generate());
    const QString path = m_root + QStringLiteral("/parallel.bin");
    if (!c.upload) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Held at first, so that the helpers have opened the file before the first request: on
    // loopback a file of a few MiB is through before they would join otherwise.
    auto *control = new ssh::SftpTransferControl(m_client.get());
    control->pause();
    QTimer::singleShot(300ms, control, [control] { control->resume(); });
    QList<quint64> progress;
    bool acted = false;
    // Uploads act once half the source is read, downloads once half has arrived.
    auto act = [&](quint64 done) {
        if (acted || done < quint64(bytes.size()) / 2)
            return;
        acted = true;
        if (c.action == ParallelCase::Abort)
            control->abort();
        if (c.action == ParallelCase::PauseResume) {
            control->pause();
            QTimer::singleShot(300ms, control, [control] { control->resume(); });
        }
    };
    auto onProgress = [&](quint64 done) {
        progress.append(done);
        if (!c.upload)
            act(done);
    };
    const quint32 flags =
        c.upload ? ssh::sftp::FlagCreate | ssh::sftp::FlagWrite | ssh::sftp::FlagTruncate
                 : ssh::sftp::FlagRead;
    const auto handle = awaitTask(m_sftp->open(path, flags));
    ASSERT_TRUE(handle.ok()) << handle.error().toStdString();
    QByteArray received;
    WatchedBuffer source;
    source.onRead = [&](qint64 done) { act(quint64(done)); };
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    const Result<quint64> moved =
        c.upload ? awaitTask(m_sftp->write(*handle, &source, onProgress, control), 60s)
                 : awaitTask(m_sftp->read(
                                 *handle, [&](const QByteArray &chunk) { received += chunk; },
                                 onProgress, control),
                             60s);
    EXPECT_TRUE(awaitTask(m_sftp->close(*handle)).ok());
    EXPECT_EQ(m_sftp->helperCount(), 3);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    const QList<quint64> traffic = m_sftp->channelTraffic();
    ASSERT_EQ(traffic.size(), 4);
    if (c.action != ParallelCase::Abort) {
        for (const quint64 bytesOnChannel : traffic)
            EXPECT_GT(bytesOnChannel, 0u) << "a channel carried nothing";
    }

    if (c.action == ParallelCase::Abort) {
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error(), QLatin1String("The transfer was aborted."));
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_LT(progress.last(), quint64(bytes.size()));
        // What was handed on or confirmed is the start of the file, without a gap.
        const QByteArray done =
            c.upload ? readFile(path).left(qsizetype(progress.last())) : received;
        EXPECT_EQ(done, bytes.left(done.size()));
        if (!c.upload) {
            EXPECT_EQ(quint64(received.size()), progress.last());
        }
    } else {
        ASSERT_TRUE(moved.ok()) << moved.error().toStdString();
        EXPECT_EQ(*moved, quint64(bytes.size()));
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last(), quint64(bytes.size()));
        EXPECT_EQ(c.upload ? readFile(path) : received, bytes);
    }
    // The engine and its helpers go on: a second transfer of the same file is whole.
    if (c.upload)
        EXPECT_EQ(download(path).size(),
                  c.action == ParallelCase::Abort ? QFileInfo(path).size() : qint64(bytes.size()));
    else
        EXPECT_EQ(download(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SshSftpParallel,
    ::testing::Values(ParallelCase{"Download", false, ParallelCase::None},
                      ParallelCase{"Upload", true, ParallelCase::None},
                      ParallelCase{"DownloadPaused", false, ParallelCase::PauseResume},
                      ParallelCase{"UploadPaused", true, ParallelCase::PauseResume},
                      ParallelCase{"DownloadAborted", false, ParallelCase::Abort},
                      ParallelCase{"UploadAborted", true, ParallelCase::Abort}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SftpPackets, HostileRepliesSpoilTheStreamWithoutCrashing) {
    struct Case {
        QByteArray bytes;
        bool spoilt;
        int packets;
    };
    const QList<Case> cases{
        {QByteArray::fromHex("00000000"), true, 0},
        {QByteArray::fromHex("ffffffff65"), true, 0},
        {QByteArray::fromHex("000000026500"), true, 0},      // status without its id
        {QByteArray::fromHex("0000000565000000"), false, 0}, // truncated: waits for more
        {QByteArray::fromHex("00000005650000000700000001"), false, 1},
        {QByteArray::fromHex("0000000102"), false, 1}, // version without a number
    };
    for (const Case &c : cases) {
        ssh::SftpSplitter splitter;
        const auto replies = splitter.feed(c.bytes);
        EXPECT_EQ(!replies.has_value(), c.spoilt) << c.bytes.toHex().toStdString();
        if (replies) {
            EXPECT_EQ(replies->size(), c.packets) << c.bytes.toHex().toStdString();
        }
    }
    ssh::SftpReader truncated(QByteArray::fromHex("0000000f"
                                                  "0000000000000005"
                                                  "00"));
    EXPECT_FALSE(truncated.attributes().has_value());
    ssh::SftpReader longString(QByteArray::fromHex("7fffffff41"));
    EXPECT_FALSE(longString.string().has_value());
}

TEST(SftpPackets, DecodersRefuseWhatTheTypePromisesButDoesNotHold) {
    using ssh::SftpReply;
    struct Case {
        const char *name;
        quint8 decoder;      // the reply type whose decoder is tried
        const char *payload; // hex
        bool accepted;
        quint8 type = 0; // the reply's own type, when it differs
    };
    const QList<Case> cases{
        {"names: one entry", ssh::sftp::Name, "00000001 00000001 61 00000001 61 00000000", true},
        {"names: count beyond the entries", ssh::sftp::Name, "7fffffff 00000001 61 00000000",
         false},
        {"names: entry without attributes", ssh::sftp::Name, "00000001 00000001 61 00000001 61",
         false},
        {"data: bytes", ssh::sftp::Data, "00000002 6869", true},
        {"data: empty", ssh::sftp::Data, "00000000", false},
        {"data: length past the end", ssh::sftp::Data, "00000009 6869", false},
        {"data: in a status reply", ssh::sftp::Data, "00000002 6869", false, ssh::sftp::Status},
        {"names: in an attributes reply", ssh::sftp::Name,
         "00000001 00000001 61 00000001 61 00000000", false, ssh::sftp::Attrs},
        {"handle: string", ssh::sftp::Handle, "00000001 01", true},
        {"handle: truncated", ssh::sftp::Handle, "000000", false},
        {"limits: three numbers", ssh::sftp::ExtendedReply,
         "0000000000040000 000000000003fc00 000000000003fc00", true},
        {"limits: two numbers", ssh::sftp::ExtendedReply, "0000000000040000 000000000003fc00",
         false},
        {"status: code alone", ssh::sftp::Status, "00000004", true},
        {"status: no code", ssh::sftp::Status, "0000", false},
        {"version: broken pair ends the list", ssh::sftp::Version,
         "00000003 00000001 61 00000001 62 000000ff 63", true},
        {"attributes: size missing", ssh::sftp::Attrs, "00000001 0000", false},
    };
    for (const Case &c : cases) {
        const SftpReply reply{c.type ? c.type : c.decoder, 1,
                              QByteArray::fromHex(QByteArray(c.payload).replace(' ', ""))};
        bool accepted = false;
        switch (c.decoder) {
        case ssh::sftp::Name:
            accepted = ssh::decodeNames(reply).has_value();
            break;
        case ssh::sftp::Data:
            accepted = ssh::decodeData(reply).has_value();
            break;
        case ssh::sftp::Handle:
            accepted = ssh::decodeHandle(reply).has_value();
            break;
        case ssh::sftp::ExtendedReply:
            accepted = ssh::decodeLimits(reply).has_value();
            break;
        case ssh::sftp::Version: {
            const auto version = ssh::decodeVersion(reply);
            accepted = version && version->extensions.size() == 1;
            break;
        }
        case ssh::sftp::Attrs:
            accepted = ssh::decodeAttributes(reply).has_value();
            break;
        default:
            accepted = ssh::decodeStatus(reply).has_value();
        }
        EXPECT_EQ(accepted, c.accepted) << c.name;
    }
}

} // namespace
} // namespace vantle::test
