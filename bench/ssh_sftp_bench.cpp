// SFTP throughput of our engine beside OpenSSH's sftp, against the same private server and
// cipher, on loopback and through a relay that delays each direction.
// Usage: ssh_sftp_bench [MiB=256] [delay ms each way=10] [channels=4] [rounds=1]. Runs as root
// (the test user). Channels: how many "sftp" channels one large transfer may use (1: only its
// own). Rounds: each figure is the best of that many runs, ours and OpenSSH's taking turns, so
// that other load on the machine weighs on both alike.

#include "SftpClient.h"
#include "SshClient.h"
#include "SshDelayRelay.h"
#include "SshdFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <qcoro/qcorotask.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

// Both clients are held to this one cipher, so the comparison is not skewed by different
// encryption costs.
constexpr const char *kCipher = "aes128-gcm@openssh.com";

// Drives a task to completion on the calling thread: the inner coroutine starts at once, awaits
// the task, stores its result and sets the flag, while the loop pumps events, waking at most every
// 50 ms, until the flag is set.
template<typename T>
T wait(QCoro::Task<T> task) {
    std::optional<T> value;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T> &v, bool &d) -> QCoro::Task<> {
        v.emplace(co_await t);
        d = true;
    }(std::move(task), value, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return std::move(*value);
}

// Decimal megabytes per second: 268435456 bytes (256 MiB) in 2000 ms gives 134.2; an elapsed time
// of zero gives 0 instead of dividing by zero.
double mbPerSecond(qint64 bytes, qint64 ms) {
    return ms > 0 ? double(bytes) / 1e6 / (double(ms) / 1000.0) : 0.0;
}

// A figure stays 0 when its transfer failed or came up short, so a failed run never outranks a
// good one.
struct Figures {
    double up = 0;
    double down = 0;
};

// A failed connect, authentication or SFTP open returns both figures as 0; otherwise it uploads
// the local file, then downloads it into a ".down" sibling, each timed separately.
Figures ours(quint16 port, const QString &local, const QString &remote, qint64 size, int channels) {
    ssh::SshClientConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.username = QLatin1String(test::SshdFixture::kUser);
    config.passwordProvider = [] { return std::optional<QString>(test::SshdFixture::kPassword); };
    config.hostKeyVerifier = [](ssh::UnknownHostKey) -> QCoro::Task<ssh::HostKeyDecision> {
        co_return ssh::HostKeyDecision::AcceptOnce;
    };
    config.ciphers = QLatin1String(kCipher);
    ssh::SshClient client(config);
    if (!wait(client.connectToHost()).ok() || !wait(client.authenticate()).ok())
        return {};
    auto sftp = wait(client.openSftp());
    if (!sftp.ok())
        return {};
    (*sftp)->setParallelTransfers(channels, (*sftp)->parallelThreshold());
    Figures figures;
    {
        QFile source(local);
        source.open(QIODevice::ReadOnly);
        QElapsedTimer timer;
        // The timer starts before the open, so the open and close round trips count, much as
        // OpenSSH's time includes its whole run.
        timer.start();
        auto handle = wait((*sftp)->open(remote, ssh::sftp::FlagCreate | ssh::sftp::FlagWrite |
                                                     ssh::sftp::FlagTruncate));
        const auto written = wait((*sftp)->write(*handle, &source));
        (void)wait((*sftp)->close(*handle));
        // Only a write that reports every byte earns a figure.
        if (written.ok() && qint64(*written) == size)
            figures.up = mbPerSecond(size, timer.elapsed());
    }
    {
        QFile sink(local + QStringLiteral(".down"));
        sink.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QElapsedTimer timer;
        timer.start();
        auto handle = wait((*sftp)->open(remote));
        const auto read =
            wait((*sftp)->read(*handle, [&](const QByteArray &chunk) { sink.write(chunk); }));
        (void)wait((*sftp)->close(*handle));
        sink.close();
        // Both the reported count and the file on disk must match the size, so a partly written
        // sink gives 0.
        if (read.ok() && qint64(*read) == size && sink.size() == size)
            figures.down = mbPerSecond(size, timer.elapsed());
    }
    return figures;
}

// Runs one batch command in OpenSSH's sftp with key authentication and no user config; the timed
// span also covers process start, connection and login. A run over 600000 ms or a nonzero exit
// gives 0.
double openssh(quint16 port, const QString &key, const QString &command, qint64 size) {
    QTemporaryDir dir;
    QFile batch(dir.filePath(QStringLiteral("batch")));
    batch.open(QIODevice::WriteOnly);
    batch.write(command.toUtf8() + '\n');
    batch.close();
    QProcess sftp;
    // Errors stay visible on our stderr; the progress output is discarded.
    sftp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sftp.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    sftp.start(QStringLiteral("sftp"),
               {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("/dev/null"),
                QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
                QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
                QStringLiteral("-o"), QStringLiteral("Ciphers=") + QLatin1String(kCipher),
                QStringLiteral("-i"), key, QStringLiteral("-P"), QString::number(port),
                QStringLiteral("-b"), batch.fileName(),
                QStringLiteral("%1@127.0.0.1").arg(QLatin1String(test::SshdFixture::kUser))});
    if (!sftp.waitForFinished(600000) || sftp.exitCode() != 0)
        return 0;
    return mbPerSecond(size, timer.elapsed());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int delay = argc > 2 ? QByteArray(argv[2]).toInt() : 10;
    const int channels = argc > 3 ? QByteArray(argv[3]).toInt() : 4;
    // At least one round, even for 0 or unparsable input.
    const int rounds = std::max(1, argc > 4 ? QByteArray(argv[4]).toInt() : 1);
    const qint64 size = mib * 1024 * 1024;
    QTemporaryDir home;
    // QTemporaryDir removes this home and everything written under it when main returns.
    qputenv("HOME", QFile::encodeName(home.path()));

    test::SshdFixture server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "server: %s\n", qPrintable(error));
        return 1;
    }
    // OpenSSH's sftp in batch mode needs a key without a pass phrase.
    const QString key = server.addPlainKey(home.path());

    // mib blocks of 1 MiB, each filled by the same arithmetic pattern, so every run sends
    // identical bytes.
    const QString local = home.filePath(QStringLiteral("data.bin"));
    {
        QFile file(local);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 7919) >> 3);
        for (qint64 i = 0; i < mib; ++i)
            file.write(block);
    }
    // A fresh directory per run; it is handed to the test user so the server's session can create
    // files in it.
    const QString remoteDir =
        QStringLiteral("/tmp/vantle-bench-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(remoteDir);
    QProcess::execute(QStringLiteral("chown"),
                      {QLatin1String(test::SshdFixture::kUser), remoteDir});
    const QString remote = remoteDir + QStringLiteral("/data.bin");

    std::printf("%lld MiB, cipher %s, up to %d channels per transfer, best of %d; MB/s\n", mib,
                kCipher, channels, rounds);
    std::printf("%-28s %10s %10s %10s %10s\n", "link", "ours up", "sftp up", "ours down",
                "sftp down");
    // Each round runs ours, then OpenSSH's put, then its get, and every column keeps its best; a
    // failed run adds only a 0.
    auto row = [&](const char *name, quint16 port) {
        Figures figures;
        double up = 0;
        double down = 0;
        for (int round = 0; round < rounds; ++round) {
            const Figures now = ours(port, local, remote, size, channels);
            figures.up = std::max(figures.up, now.up);
            figures.down = std::max(figures.down, now.down);
            up = std::max(up,
                          openssh(port, key, QStringLiteral("put %1 %2").arg(local, remote), size));
            down =
                std::max(down, openssh(port, key,
                                       QStringLiteral("get %1 %2.sftp").arg(remote, local), size));
        }
        std::printf("%-28s %10.1f %10.1f %10.1f %10.1f\n", name, figures.up, up, figures.down,
                    down);
        std::fflush(stdout);
    };
    row("loopback", server.port());
    // The relay is created only after the loopback row, and its port carries every connection of
    // the second row with the given delay each way.
    test::SshDelayRelay relay(server.port(), std::chrono::milliseconds(delay));
    const QByteArray name = QByteArray("relay ") + QByteArray::number(delay) + " ms each way";
    row(name.constData(), relay.port());
    // Only the remote directory needs removing here; the local files go with the temporary home.
    QDir(remoteDir).removeRecursively();
    return 0;
}
