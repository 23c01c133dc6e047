// End-to-end terminal throughput over SSH: `cat` of a file in a real shell session of the
// private server, into a session's terminal and the terminal view, timed until the last byte
// has been painted; beside it, in the same run, OpenSSH's `ssh ... cat FILE > /dev/null` (the
// raw transport). Optionally with the highlight rules on.
//
//   term_ssh_bench [MiB] [--highlight]

#include "BenchSession.h"
#include "logic/HighlightServiceLogic.h"
#include "session/TermModel.h"
#include "term/HighlightApplier.h"
#include "term/TermView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <cstdio>
#include <qcoro/qcorotask.h>

using namespace vantle;

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 && args[1].toLongLong() > 0 ? args[1].toLongLong() : 50;
    const bool highlight = args.contains(QStringLiteral("--highlight"));
    QTemporaryDir home;
    bench::useHome(home);
    test::SshdFixture server;
    const QString key = bench::startServer(server, home.path());
    if (key.isEmpty())
        return 1;
    // `ls -lR`-like text, the same for both runs.
    const QString dir = QStringLiteral("/tmp/vantle-bench-") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/data.txt");
    {
        QProcess ls;
        ls.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("ls -lR /usr 2>/dev/null | head -c 8388608")});
        ls.waitForFinished(60000);
        const QByteArray chunk = ls.readAllStandardOutput();
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        for (qint64 written = 0; written < mib * 1024 * 1024; written += chunk.size())
            out.write(chunk.left(std::min<qint64>(chunk.size(), mib * 1024 * 1024 - written)));
    }
    QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), dir});
    const qint64 bytes = QFileInfo(file).size();

    // The raw transport, plain and through a pty on the server as a shell session has one
    // (the pty's line discipline costs the server much more than the transport itself).
    auto rawCat = [&](bool pty) {
        QElapsedTimer clock;
        clock.start();
        QProcess ssh;
        ssh.setStandardOutputFile(QProcess::nullDevice());
        QStringList args = test::SshdFixture::openSshOptions(key);
        args << QStringLiteral("-p") << QString::number(server.port());
        if (pty)
            args << QStringLiteral("-tt");
        args << QLatin1String(test::SshdFixture::kUser) + QStringLiteral("@127.0.0.1")
             << QStringLiteral("cat ") + file;
        ssh.start(QStringLiteral("ssh"), args);
        ssh.waitForFinished(600000);
        return clock.elapsed() / 1000.0;
    };
    const double rawSeconds = rawCat(false);
    const double ptySeconds = rawCat(true);
    QElapsedTimer clock;

    // The session: a real shell, the terminal and the view.
    bench::openStore(home.path());
    TermModel term(std::make_unique<Terminal>(Terminal::kSessionHistory, 120, 40),
                   bench::serverHost(server), QStringLiteral("bench"));
    TermView view(term.terminal(), term.terminalController());
    bench::showView(view);
    HighlightApplier applier;
    QByteArray tail;
    bool running = false;
    bool done = false;
    qint64 received = 0;
    double seconds = 0;
    qint64 longestStall = 0;
    QElapsedTimer stallClock;
    QTimer stallTimer;
    stallTimer.setInterval(10);
    QObject::connect(&stallTimer, &QTimer::timeout, [&] {
        const qint64 late = stallClock.restart() - 10;
        if (running)
            longestStall = std::max(longestStall, late);
    });
    // As the workspace does: the rules run at most once per display frame, less often when costly.
    QTimer highlightTimer;
    highlightTimer.setSingleShot(true);
    highlightTimer.setInterval(16);
    QObject::connect(&highlightTimer, &QTimer::timeout, [&] {
        applier.apply(term.terminal());
        highlightTimer.setInterval(applier.nextInterval());
    });
    QCoro::Task<void> connecting = term.reConnect([&] {
        if (highlight && !highlightTimer.isActive())
            highlightTimer.start();
    });
    while (!done && term.status.value() != TermModel::Disconnected &&
           !(term.status.value() == TermModel::Connected && term.session()))
        app.processEvents(QEventLoop::WaitForMoreEvents);
    if (!term.session()) {
        std::fprintf(stderr, "session failed\n");
        return 1;
    }
    QObject::connect(term.session(), &ssh::SshChannel::dataReceived, [&](const QByteArray &d) {
        if (!running)
            return;
        received += d.size();
        const bool end = (tail + d).contains("__END__7");
        tail = (tail + d).right(64);
        if (end) {
            if (highlight) { // the last pass, as the timer would run it
                highlightTimer.stop();
                applier.apply(term.terminal());
            }
            view.flushFrame();
            view.repaint();
            QApplication::sync();
            seconds = clock.elapsed() / 1000.0;
            done = true;
        }
    });
    QTimer::singleShot(1000, [&] {
        running = true;
        stallClock.start();
        stallTimer.start();
        clock.restart();
        term.session()->write(
            (QStringLiteral("cat ") + file + QStringLiteral("; echo __END__$((3+4))\n")).toUtf8());
    });
    QTimer::singleShot(600000, [&] { done = true; });
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        if (qEnvironmentVariableIsSet("VANTLE_BENCH_TRACE"))
            std::fprintf(stderr, "received %lld, status %d, last: %s\n", received,
                         term.status.value(), tail.right(30).toHex().constData());
    });
    progress.start(1000);
    while (!done)
        app.processEvents(QEventLoop::WaitForMoreEvents);

    std::printf("%lld MiB of ls -lR text, 120x40 cells%s\n", mib,
                highlight ? ", highlight rules on" : "");
    std::printf("raw ssh cat > /dev/null: %.3f s (%.1f MB/s)\n", rawSeconds,
                bytes / 1e6 / rawSeconds);
    std::printf("raw ssh -tt cat > /dev/null: %.3f s (%.1f MB/s)\n", ptySeconds,
                bytes / 1e6 / ptySeconds);
    std::printf("session into the view:   %.3f s (%.1f MB/s), %.0f %% of the raw transport, "
                "%.0f %% of the raw transport with a pty; longest event-loop stall %lld ms; "
                "%d frames\n",
                seconds, received / 1e6 / seconds, 100.0 * rawSeconds / seconds,
                100.0 * ptySeconds / seconds, longestStall, view.framesRendered());
    QDir(dir).removeRecursively();
    return 0;
}
