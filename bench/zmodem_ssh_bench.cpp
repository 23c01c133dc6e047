// ZMODEM throughput in a real SSH session: `sz FILE` in a shell of the private server, received
// by the session's multiplexer into a local folder with the terminal view on screen (progress
// lines and all), and the file sent back with `rz`; beside them, in the same run, OpenSSH's scp
// of the same file in each direction. Best of the given rounds, ours and scp's taking turns.
//
//   zmodem_ssh_bench [MiB] [rounds]

#include "BenchSession.h"
#include "ZmodemMux.h"
#include "session/TermModel.h"
#include "session/ZmodemHandlers.h"
#include "term/TermView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <cstdio>
#include <qcoro/qcorotask.h>

using namespace vantle;

namespace {

// Runs the event loop until done() holds or the limit passes; false on the limit.
bool spin(QApplication &app, const std::function<bool()> &done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    // A 5 ms timer keeps events arriving, so WaitForMoreEvents wakes up regularly and the limit is
    // checked even when nothing else happens.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        app.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The time is wall-clock time for the whole scp process, including its start and the SSH
// handshake. A failed copy prints scp's error text but still returns its elapsed time.
double scp(const QString &key, quint16 port, const QString &from, const QString &to) {
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(QStringLiteral("scp"), QStringList{QStringLiteral("-q")} +
                                             test::SshdFixture::openSshOptions(key) +
                                             QStringList{QStringLiteral("-P"),
                                                         QString::number(port), from, to});
    process.waitForFinished(600000);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "scp: %s\n", process.readAllStandardError().constData());
    return clock.elapsed() / 1000.0;
}

// A program's output (sz somewhere) into a bare multiplexer over pipes, no terminal: sz on this
// machine, or sz in a pty of the server through OpenSSH's ssh -tt, which is the most the session
// could reach through that server.
double bareSz(QApplication &app, const QString &program, const QStringList &args, qint64 size) {
    // sz's stdout feeds the multiplexer, and the multiplexer's replies go to sz's stdin through
    // toShell. Terminal output and text lines are dropped, so only the protocol engine is
    // measured.
    QProcess sz;
    ZmodemMux::Io io;
    io.toTerminal = [](std::string_view) {};
    io.writeText = [](const QString &) {};
    io.toShell = [&sz](const QByteArray &bytes) { sz.write(bytes); };
    io.shellPending = [&sz] { return sz.bytesToWrite(); };
    ZmodemHandlers handlers;
    qint64 received = 0;
    // Every offer is accepted at offset 0 and only the byte count is kept, so nothing is written
    // to disk.
    handlers.onOffer = [&received](ZmodemOfferPtr offer) {
        offer->accept(0)->onData = [&received](const QByteArray &chunk) {
            received += chunk.size();
        };
    };
    ZmodemMux mux(std::move(io), std::move(handlers));
    bool ended = false;
    QObject::connect(&mux, &ZmodemMux::transferEnded, [&] { ended = true; });
    QObject::connect(&sz, &QProcess::readyReadStandardOutput,
                     [&] { mux.receive(sz.readAllStandardOutput()); });
    QElapsedTimer clock;
    clock.start();
    sz.start(program, args);
    const bool done = spin(
        app, [&] { return ended; }, 600000);
    const double seconds = clock.elapsed() / 1000.0;
    // sz (or ssh) is killed whether or not the transfer ended, so a stuck run cannot outlive its
    // round.
    sz.kill();
    sz.waitForFinished(5000);
    // Gives -1 on timeout or when the bytes counted differ from the file size. The callers skip
    // non-positive results.
    return done && received == size ? seconds : -1;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The defaults are 50 MiB and 3 rounds; a missing, zero or non-numeric argument falls back to
    // them.
    const qint64 mib = args.size() > 1 && args[1].toLongLong() > 0 ? args[1].toLongLong() : 50;
    const int rounds = args.size() > 2 && args[2].toInt() > 0 ? args[2].toInt() : 3;
    QTemporaryDir home;
    bench::useHome(home);
    test::SshdFixture server;
    const QString key = bench::startServer(server, home.path());
    if (key.isEmpty())
        return 1;
    // Random bytes: every byte value, so escaping costs what it costs on real binaries.
    const QString remote =
        QStringLiteral("/tmp/vantle-bench-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(remote);
    // In Qt's permission flags, 0x7777 gives read, write and execute to owner, user, group and
    // other, so the server's user can create files here.
    QFile::setPermissions(remote, QFileDevice::Permissions(0x7777));
    const QString file = remote + QStringLiteral("/data.bin");
    const qint64 bytes = mib * 1024 * 1024;
    {
        QByteArray data(bytes, Qt::Uninitialized);
        // The fixed seed gives the same bytes on every run. bytes is a whole number of MiB, so
        // bytes/4 words fill it exactly.
        QRandomGenerator(42).fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(data);
    }
    // The value 0x6644 gives read and write to owner and user, and read only to group and other,
    // so the server's user can read the file.
    QFile::setPermissions(file, QFileDevice::Permissions(0x6644));
    const QString local = home.path() + QStringLiteral("/local");
    QDir().mkpath(local);
    const QString userAt = QLatin1String(test::SshdFixture::kUser) + QStringLiteral("@127.0.0.1:");

    // The session with the terminal view on screen.
    bench::openStore(home.path());
    // Both choosers answer at once with fixed paths, so no dialog stops a transfer. Downloads land
    // in local, and rz later uploads the file just downloaded there.
    ZmodemChoosers::setFolderChooser([local]() -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(local);
    });
    const QString upload = local + QStringLiteral("/data.bin");
    ZmodemChoosers::setFileChooser([upload]() -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(upload);
    });
    TermModel term(std::make_unique<Terminal>(Terminal::kSessionHistory, 120, 40),
                   bench::serverHost(server), QStringLiteral("bench"));
    TermView view(term.terminal(), term.terminalController());
    bench::showView(view);
    QCoro::Task<void> connecting = term.reConnect({});
    // The session must be connected and have a ZMODEM multiplexer within 30 s, otherwise the bench
    // stops with exit code 1.
    if (!spin(
            app, [&] { return term.status.value() == TermModel::Connected && term.session(); },
            30000) ||
        !term.zmodem()) {
        std::fprintf(stderr, "session failed\n");
        return 1;
    }
    // Moving into the remote folder lets sz take a bare file name and lets the later "cd up"
    // resolve.
    term.session()->write((QStringLiteral("cd ") + remote + QStringLiteral("\n")).toUtf8());
    // A condition that is never true simply runs the event loop for 500 ms, giving the shell time
    // to take the cd.
    spin(
        app, [] { return false; }, 500);

    // One transfer: the command typed, timed until the multiplexer hands the terminal back.
    auto transfer = [&](const QString &command, const std::function<bool()> &complete) {
        bool started = false;
        bool ended = false;
        QMetaObject::Connection a =
            QObject::connect(term.zmodem(), &ZmodemMux::transferStarted, [&] { started = true; });
        QMetaObject::Connection b =
            QObject::connect(term.zmodem(), &ZmodemMux::transferEnded, [&] { ended = true; });
        QElapsedTimer clock;
        clock.start();
        term.session()->write((command + QStringLiteral("\n")).toUtf8());
        // A transfer counts only when the multiplexer reported both its start and its end and the
        // check passes, that is, the file exists with the full size.
        const bool ok = spin(
                            app, [&] { return started && ended; }, 600000) &&
                        complete();
        const double seconds = clock.elapsed() / 1000.0;
        // started and ended are locals of this call, so both connections are dropped before
        // returning. Without that, a later transfer's signals would reach variables that no longer
        // exist.
        QObject::disconnect(a);
        QObject::disconnect(b);
        // This 300 ms pause lets the shell print its prompt before the next command is typed.
        spin(
            app, [] { return false; }, 300);
        return ok ? seconds : -1.0;
    };
    auto sameSize = [](const QString &path, qint64 size) {
        return [path, size] { return QFileInfo(path).size() == size; };
    };

    // lrzsz's sz sends 1 KiB sub-packets unless told to try 8 KiB ones, and then it is the
    // slower end; both are measured.
    double bestSz = 1e9, bestSz8k = 1e9, bestScpDown = 1e9, bestRz = 1e9, bestScpUp = 1e9;
    for (int round = 0; round < rounds; ++round) {
        for (const bool large : {false, true}) {
            // Removing the old copy makes sameSize see only the file this download writes.
            QFile::remove(upload);
            const double down = transfer(large ? QStringLiteral("sz --try-8k data.bin")
                                               : QStringLiteral("sz data.bin"),
                                         sameSize(upload, bytes));
            if (down < 0) {
                std::fprintf(stderr, "sz failed\n");
                return 1;
            }
            (large ? bestSz8k : bestSz) = std::min(large ? bestSz8k : bestSz, down);
        }
        QFile::remove(local + QStringLiteral("/scp.bin"));
        bestScpDown = std::min(bestScpDown, scp(key, server.port(), userAt + file,
                                                local + QStringLiteral("/scp.bin")));

        // The up folder is recreated every round so rz writes a fresh file. The command returns to
        // the remote folder afterwards, ready for the next sz.
        const QString target = remote + QStringLiteral("/up/data.bin");
        QDir(remote + QStringLiteral("/up")).removeRecursively();
        QDir().mkpath(remote + QStringLiteral("/up"));
        QFile::setPermissions(remote + QStringLiteral("/up"), QFileDevice::Permissions(0x7777));
        const double up = transfer(QStringLiteral("cd up && rz; cd .."), sameSize(target, bytes));
        if (up < 0) {
            std::fprintf(stderr, "rz failed\n");
            return 1;
        }
        bestRz = std::min(bestRz, up);
        bestScpUp = std::min(bestScpUp, scp(key, server.port(), upload,
                                            userAt + remote + QStringLiteral("/up/scp.bin")));
    }
    double bestLocal = 1e9, bestLocal8k = 1e9, bestSsh = 1e9, bestSsh8k = 1e9;
    // Adding -tt gives sz a pty on the server, as the shell session has, so this reference carries
    // the same line-discipline cost.
    const QStringList ssh = QStringList{QStringLiteral("-tt")} +
                            test::SshdFixture::openSshOptions(key) +
                            QStringList{QStringLiteral("-p"), QString::number(server.port()),
                                        QLatin1String(test::SshdFixture::kUser) +
                                            QStringLiteral("@127.0.0.1")};
    // The helper ignores -1 results from failed runs. A slot that never succeeds stays at 1e9.
    auto best = [](double &slot, double seconds) {
        if (seconds > 0)
            slot = std::min(slot, seconds);
    };
    for (int round = 0; round < rounds; ++round) {
        const QString sz = QStringLiteral("sz");
        best(bestLocal, bareSz(app, sz, {file}, bytes));
        best(bestLocal8k, bareSz(app, sz, {QStringLiteral("--try-8k"), file}, bytes));
        best(bestSsh,
             bareSz(app, QStringLiteral("ssh"), ssh + QStringList{sz + " " + file}, bytes));
        best(bestSsh8k, bareSz(app, QStringLiteral("ssh"),
                               ssh + QStringList{sz + " --try-8k " + file}, bytes));
    }
    // The rates use decimal megabytes: 50 MiB is 52.4288 MB.
    const double mb = bytes / 1e6;
    std::printf("%lld MiB of random bytes, loopback OpenSSH server, best of %d rounds\n", mib,
                rounds);
    // The percentage is scp's time over ours; scp taking 2 s against our 4 s gives 50 %.
    std::printf("download  sz in the session: %.3f s (%.1f MB/s)   scp: %.3f s (%.1f MB/s)   "
                "%.0f %% of scp\n",
                bestSz, mb / bestSz, bestScpDown, mb / bestScpDown, 100.0 * bestScpDown / bestSz);
    std::printf("download  sz --try-8k:       %.3f s (%.1f MB/s)   %.0f %% of scp\n", bestSz8k,
                mb / bestSz8k, 100.0 * bestScpDown / bestSz8k);
    std::printf("reference sz over pipes, no SSH, into the bare engine: %.1f MB/s; --try-8k %.1f "
                "MB/s\n",
                mb / bestLocal, mb / bestLocal8k);
    std::printf("reference sz in the server's pty through OpenSSH's ssh -tt into the bare engine: "
                "%.1f MB/s; --try-8k %.1f MB/s\n",
                mb / bestSsh, mb / bestSsh8k);
    std::printf("upload    rz in the session: %.3f s (%.1f MB/s)   scp: %.3f s (%.1f MB/s)   "
                "%.0f %% of scp\n",
                bestRz, mb / bestRz, bestScpUp, mb / bestScpUp, 100.0 * bestScpUp / bestRz);
    QDir(remote).removeRecursively();
    return 0;
}
