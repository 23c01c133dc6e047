// Resident memory of the program as a user meets it: the real start-up (window, host list), idle;
// then one connected terminal tab to the private server, idle; then four more tabs. The idle host
// list of the same run is the reference the first tab is measured against. Then the flood: with
// the tab's scroll-back full of plain lines, 1 MB of random bytes and a flood of repeated
// characters pass through it, the scroll-back is filled with plain lines again, and after 10 s
// idle the tab is measured against its level before the flood.
//
//   tab_memory [settle seconds]

#include "BenchSession.h"
#include "StartUp.h"
#include "hosts/HostsLogic.h"
#include "logic/HostServiceLogic.h"
#include "registry/Registry.h"
#include "session/TermLogic.h"
#include "session/TermModel.h"
#include "shell/HomePage.h"
#include "shell/MyApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <qcoro/qcorosignal.h>
#include <QFile>
#include <QTemporaryDir>
#include <QMap>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace vantle;

namespace {

struct Memory {
    long rssKb = 0, anonKb = 0, fileKb = 0;
};

Memory readMemory() {
    Memory m;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2)
                continue;
            if (parts[0] == "VmRSS:")
                m.rssKb = parts[1].toLong();
            else if (parts[0] == "RssAnon:")
                m.anonKb = parts[1].toLong();
            else if (parts[0] == "RssFile:")
                m.fileKb = parts[1].toLong();
        }
    return m;
}

// With TAB_MEMORY_SMAPS set to a folder, each stage's /proc/self/smaps is kept there to compare.
void keepMaps(const char *stage) {
    const QByteArray dir = qgetenv("TAB_MEMORY_SMAPS");
    if (dir.isEmpty())
        return;
    QFile maps(QStringLiteral("/proc/self/smaps"));
    QFile out(QFile::decodeName(dir) + QLatin1Char('/') + QLatin1String(stage) + ".txt");
    if (maps.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
        out.write(maps.readAll());
}

void print(const char *what, const Memory &m) {
    std::printf("%-28s RSS %6.1f MiB (anonymous %5.1f, files %5.1f)\n", what, m.rssKb / 1024.0,
                m.anonKb / 1024.0, m.fileKb / 1024.0);
    std::fflush(stdout);
}

// With TAB_MEMORY_WIDGETS set: how many widgets each part of the window holds.
void countWidgets() {
    static const char *const parts[] = {"CpuInfoWidget", "SupervisoryControl", "TermTabBar",
                                        "TermWidget",    "TermPage",           "HostsPage",
                                        "MenuPage",      "HomePage"};
    QMap<QString, int> counts;
    int total = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        for (QWidget *w : top->findChildren<QWidget *>()) {
            ++total;
            for (QObject *o = w; o; o = o->parent())
                if (std::find_if(std::begin(parts), std::end(parts), [o](const char *name) {
                        return QLatin1String(o->metaObject()->className())
                            .endsWith(QLatin1String(name));
                    }) != std::end(parts)) {
                    ++counts[QString::fromLatin1(o->metaObject()->className())];
                    break;
                }
        }
    std::printf("widgets: %d\n", total);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        std::printf("  %-32s %d\n", qPrintable(it.key()), it.value());
}

QCoro::Task<void> settle(int seconds) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(seconds * 1000);
    co_await qCoro(&timer, &QTimer::timeout);
}

// Waits until the shell has printed the marker line (at most limitMs): true if it did.
bool waitMarker(TermModel *term, const QByteArray &marker, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        Terminal *t = term->terminal();
        for (int row = 0; row < t->rows(); ++row)
            if (t->lineText(t->screenTop() + row).trimmed() == QString::fromLatin1(marker))
                return true;
    }
    return false;
}

// Runs a command line in the tab's shell and waits for its end marker.
bool run(TermModel *term, const QByteArray &command, const QByteArray &marker) {
    term->session()->write(command + "; echo " + marker.left(3) + "''" + marker.mid(3) + "\r");
    return waitMarker(term, marker, 120000);
}

bool waitConnected(int tabs, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const auto terms = Registry::instance().putNew<TermLogic>().state().terms.value();
        int connected = 0;
        for (TermModel *term : terms)
            if (term->status.value() == TermModel::Connected)
                ++connected;
        if (connected >= tabs)
            return true;
    }
    return false;
}

// Ends the run with a failure, saying why.
void giveUp(int &status, const char *why) {
    std::fprintf(stderr, "%s\n", why);
    status = 1;
    QCoreApplication::exit(status);
}

// Everything by reference to main's locals: a coroutine lambda's captures would die with the
// timer's copy of it at the first suspension.
QCoro::Task<> measure(QApplication &app, test::SshdFixture &server, int settleSeconds,
                      int &status) {
    StartedProgram program = co_await startUp();
    if (!program.window) {
        status = 1;
        QCoreApplication::exit(status);
        co_return;
    }
    TermModel::setHostKeyAsker([](ssh::UnknownHostKey) -> QCoro::Task<ssh::HostKeyDecision> {
        co_return ssh::HostKeyDecision::AcceptOnce;
    });
    co_await settle(settleSeconds);
    const Memory idle = readMemory();
    print("host list, idle", idle);
    keepMaps("idle");

    HostModelPtr host = bench::serverHost(server);
    host->groupId = QStringLiteral("default");
    host->encoding = QStringLiteral("utf-8");
    (void)Registry::instance().putNew<HostServiceLogic>().addHost(host);
    co_await settle(1);
    Registry::instance().putNew<HostsLogic>().newConnectTerm(host->id);
    if (!waitConnected(1, 20000)) {
        giveUp(status, "the session did not connect");
        co_return;
    }
    co_await settle(settleSeconds);
    const Memory one = readMemory();
    print("one connected tab, idle", one);
    keepMaps("one");
    if (qEnvironmentVariableIsSet("TAB_MEMORY_WIDGETS"))
        countWidgets();
    {
        TermModel *term = Registry::instance().putNew<TermLogic>().state().terms.value().first();
        const QByteArray fill = "seq -f 'plain line %06g of the scroll-back' 1 3000";
        if (!run(term, "clear; " + fill, "FILLED")) {
            giveUp(status, "the scroll-back did not fill");
            co_return;
        }
        co_await settle(10);
        const Memory before = readMemory();
        print("one tab, scroll-back full", before);
        keepMaps("before-flood");
        if (!run(term,
                 "head -c 1000000 /dev/urandom; printf 'x\\033[2000000b'; "
                 "for i in 1 2 3 4 5; do printf '\\033[3%dm\\u4e2d\\033[2000000b' $i; done; "
                 "printf '\\033[0m\\n'; " + fill,
                 "FLOODED")) {
            giveUp(status, "the flood did not end");
            co_return;
        }
        co_await settle(10);
        const Memory after = readMemory();
        print("after the flood, 10 s idle", after);
        keepMaps("after-flood");
        std::printf("the flood leaves %.1f MiB over the level before it\n",
                    (after.rssKb - before.rssKb) / 1024.0);
    }
    if (qEnvironmentVariableIsSet("TAB_MEMORY_ONE_TAB")) {
        // For a heap profiler: end here, with the first tab still open.
        std::_Exit(0);
    }
    for (int i = 0; i < 4; ++i)
        Registry::instance().putNew<HostsLogic>().newConnectTerm(host->id);
    waitConnected(5, 30000);
    co_await settle(settleSeconds);
    print("five connected tabs, idle", readMemory());
    std::printf("first tab costs %.1f MiB over the idle host list\n",
                (one.rssKb - idle.rssKb) / 1024.0);
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    bench::useHome(home);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VantlePro"));
    const int settleSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    test::SshdFixture server;
    if (bench::startServer(server, home.path()).isEmpty())
        return 1;
    int status = 0;
    QTimer::singleShot(0, &app, [&] { measure(app, server, settleSeconds, status); });
    app.exec();
    return status;
}
