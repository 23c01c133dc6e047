// The file browser's own transfer path beside OpenSSH's sftp: a real session (TermModel) with
// its browser view shown, an upload and a download task of the same file through the workspace's
// task list, on loopback and through a relay that delays each direction; the longest stall of
// the event loop while they run; and a folder of 10,000 entries listed into the view.
// Usage: sftp_tasks_bench [MiB=256] [delay ms each way=10] [rounds=1]. Runs as root (the test
// user), under a display (bench/sftp_tasks.sh starts Xvfb).

#include "BenchSession.h"
#include "SshDelayRelay.h"
#include "sftp/SftpBrowser.h"
#include "sftp/SftpWidget.h"
#include "sftp/Transfers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QTimer>
#include <QUuid>
#include <cstdio>

using namespace vantle;

namespace {

// Compares the file browser's upload and download tasks with the OpenSSH sftp command, over
// loopback and through a relay that delays each direction, and times how long a 10,000-entry
// folder takes to list into the view. main writes a local test file and calls connect for a
// session; an SftpWidget is shown on that session, and each round starts transfers tasks and waits
// for them with runUntil, which keeps the event loop running. After the tasks, openssh times the
// same file through an sftp batch. A 5 ms timer records the longest delay of the event loop while
// the tasks run. Rates come from mbPerSecond in decimal MB per second, with 0 for zero elapsed
// time.
double mbPerSecond(qint64 bytes, qint64 ms) {
    return ms > 0 ? double(bytes) / 1e6 / (double(ms) / 1000.0) : 0.0;
}

// The time includes starting the process and the SSH handshake. A run that is not finished within
// 10 minutes, or that exits non-zero, gives 0.
double openssh(quint16 port, const QString &key, const QString &command, qint64 size) {
    QTemporaryDir dir;
    QFile batch(dir.filePath(QStringLiteral("batch")));
    batch.open(QIODevice::WriteOnly);
    batch.write(command.toUtf8() + '\n');
    batch.close();
    QProcess sftp;
    sftp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sftp.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    QStringList args = test::SshdFixture::openSshOptions(key);
    args << QStringLiteral("-q") << QStringLiteral("-P") << QString::number(port)
         << QStringLiteral("-b") << batch.fileName()
         << QStringLiteral("%1@127.0.0.1").arg(QLatin1String(test::SshdFixture::kUser));
    sftp.start(QStringLiteral("sftp"), args);
    if (!sftp.waitForFinished(600000) || sftp.exitCode() != 0)
        return 0;
    return mbPerSecond(size, timer.elapsed());
}

// Runs events until done() or the limit; gives whether done() came true.
bool runUntil(const std::function<bool()> &done, int limitMs) {
    // Each pass waits up to 20 ms for events. done() is checked once more after the loop, so a
    // condition met on the last pass still counts.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

std::unique_ptr<TermModel> connect(const test::SshdFixture &server, quint16 port,
                                   QCoro::Task<void> &connecting) {
    // The connecting task is stored in the caller's variable rather than a local one.
    HostModelPtr host = bench::serverHost(server);
    host->port = port;
    auto term = std::make_unique<TermModel>(
        std::make_unique<Terminal>(Terminal::kSessionHistory, 120, 40), host,
        QStringLiteral("bench-%1").arg(port));
    connecting = term->reConnect({});
    // Stops waiting early on a disconnect or an SFTP error; the result is null unless the SFTP
    // side exists.
    if (!runUntil([&] { return term->sftp() || term->status.value() == TermModel::Disconnected ||
                               !term->sftpError().isEmpty(); },
                  30000) ||
        !term->sftp())
        return nullptr;
    return term;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // A non-numeric argument gives 0; rounds is at least 1 whatever is passed.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int delay = argc > 2 ? QByteArray(argv[2]).toInt() : 10;
    const int rounds = std::max(1, argc > 3 ? QByteArray(argv[3]).toInt() : 1);
    const qint64 size = mib * 1024 * 1024;
    QTemporaryDir home;
    bench::useHome(home);
    test::SshdFixture server;
    const QString key = bench::startServer(server, home.path());
    if (key.isEmpty())
        return 1;
    bench::openStore(home.path());

    const QString local = home.filePath(QStringLiteral("data.bin"));
    {
        QFile file(local);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, '\0');
        // One fixed 1 MiB block is written mib times, so the file is exactly size bytes.
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 7919) >> 3);
        for (qint64 i = 0; i < mib; ++i)
            file.write(block);
    }
    // A unique directory on the server side, handed to the test user so that the session can write
    // into it.
    const QString remoteDir =
        QStringLiteral("/tmp/vantle-bench-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(remoteDir);
    QProcess::execute(QStringLiteral("chown"), {QLatin1String(test::SshdFixture::kUser), remoteDir});
    const QString remote = remoteDir + QStringLiteral("/data.bin");
    const QString downloads = home.filePath(QStringLiteral("downloads"));
    QDir().mkpath(downloads);

    // The longest wait of a 5 ms timer beyond its interval while a transfer runs.
    qint64 longestStall = 0;
    bool measuring = false;
    QElapsedTimer stallClock;
    stallClock.start();
    QTimer stallTimer;
    stallTimer.setInterval(5);
    QObject::connect(&stallTimer, &QTimer::timeout, [&] {
        // The clock restarts on every tick; a tick 30 ms after the one before gives 25. Only ticks
        // while measuring count.
        const qint64 late = stallClock.restart() - 5;
        if (measuring)
            longestStall = std::max(longestStall, late);
    });
    stallTimer.start();

    std::printf("%lld MiB through the browser's tasks beside OpenSSH's sftp, best of %d; MB/s\n",
                mib, rounds);
    std::printf("%-24s %9s %9s %9s %9s %11s\n", "link", "ours up", "sftp up", "ours down",
                "sftp down", "stall ms");
    const auto row = [&](const char *name, quint16 port) {
        QCoro::Task<void> connecting;
        std::unique_ptr<TermModel> term = connect(server, port, connecting);
        if (!term) {
            std::fprintf(stderr, "%s: no session\n", name);
            return;
        }
        SftpWidget view;
        view.resize(360, 800);
        view.setSession(term.get());
        view.show();
        double up = 0, down = 0, sftpUp = 0, sftpDown = 0;
        // Reset for each link, so the maximum covers all rounds of that link.
        longestStall = 0;
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer clock;
            measuring = true;
            clock.start();
            FileManager *upload = transfers::upload(term.get(), local, remoteDir);
            runUntil([&] { return upload->status() == FileManager::Done ||
                                  upload->status() == FileManager::Failed; },
                     600000);
            // Keeps the best round; a failed task leaves the rate at 0.
            if (upload->status() == FileManager::Done)
                up = std::max(up, mbPerSecond(size, clock.elapsed()));
            clock.start();
            FileManager *download = transfers::downFile(term.get(), remote, downloads);
            runUntil([&] { return download->status() == FileManager::Done ||
                                  download->status() == FileManager::Failed; },
                     600000);
            // The download only counts if the local file has the full size.
            if (download->status() == FileManager::Done &&
                QFileInfo(download->localTarget).size() == size)
                down = std::max(down, mbPerSecond(size, clock.elapsed()));
            // Measuring stops before the sftp runs, whose blocking waits stop the event loop and
            // would otherwise count as stalls.
            measuring = false;
            transfers::clearFinished();
            sftpUp = std::max(sftpUp, openssh(port, key, QStringLiteral("put %1 %2").arg(local, remote), size));
            sftpDown = std::max(sftpDown, openssh(port, key,
                                                  QStringLiteral("get %1 %2/sftp.bin").arg(remote, downloads),
                                                  size));
        }
        std::printf("%-24s %9.1f %9.1f %9.1f %9.1f %11lld\n", name, up, sftpUp, down, sftpDown,
                    longestStall);
        std::fflush(stdout);
        term->close();
    };
    row("loopback", server.port());
    {
        // The relay lives only for this row and is destroyed when the block ends.
        test::SshDelayRelay relay(server.port(), std::chrono::milliseconds(delay));
        const QByteArray name = QByteArray("relay ") + QByteArray::number(delay) + " ms each way";
        row(name.constData(), relay.port());
    }

    // A folder of 10,000 entries listed and shown: from the request to the painted view.
    const QString big = remoteDir + QStringLiteral("/many");
    QDir().mkpath(big);
    for (int i = 0; i < 10000; ++i)
        QFile(big + QStringLiteral("/file-%1.txt").arg(i, 5, 10, QLatin1Char('0')))
            .open(QIODevice::WriteOnly);
    QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"),
                                                QLatin1String(test::SshdFixture::kUser), big});
    QCoro::Task<void> connecting;
    std::unique_ptr<TermModel> term = connect(server, server.port(), connecting);
    if (term) {
        SftpWidget view;
        view.resize(360, 800);
        view.setSession(term.get());
        view.show();
        qint64 best = -1;
        for (int round = 0; round < 3; ++round) {
            // Emptying the model first means the wait cannot succeed on an earlier listing.
            term->sftpFiles.set({});
            QElapsedTimer clock;
            clock.start();
            view.browser()->loadFiles(big);
            // A round counts only if the model reaches exactly 10002 entries within 30 s.
            runUntil([&] { return term->sftpFiles.value().size() == 10002; }, 30000);
            // Repaints at once, so the time includes painting the view.
            view.list()->viewport()->repaint();
            const qint64 ms = clock.elapsed();
            if (term->sftpFiles.value().size() == 10002)
                best = best < 0 ? ms : std::min(best, ms);
        }
        // Prints -1 if no round reached the expected count.
        std::printf("10,000 entries listed and shown: %lld ms (best of 3)\n", best);
        term->close();
    }
    QDir(remoteDir).removeRecursively();
    return 0;
}
