// What watching a server costs: one real session to the private OpenSSH server, shown on the
// terminal page with its status bar and monitor panel, first idle with its monitor stopped (the
// reference) and then with the monitor running. For each phase: the server's CPU (every process
// of the session's user, their finished children included) and this program's CPU, in percent
// of one core. The server's figure counts every process of the test user: run it with nothing
// else using that user (no test run beside it).
//
//   monitor_cost [seconds per phase]

#include "BenchSession.h"
#include "logic/HostServiceLogic.h"
#include "nav/IndexLogic.h"
#include "registry/Registry.h"
#include "session/ServerMonitor.h"
#include "session/TermLogic.h"
#include "workspace/TermPage.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace vantle;

namespace {

// CPU seconds of every process of the user, with their reaped children.
double userCpuSeconds(uid_t uid) {
    const double tick = double(::sysconf(_SC_CLK_TCK));
    double total = 0;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        bool numeric = false;
        it.fileName().toInt(&numeric);
        if (!numeric || QFileInfo(dir).ownerId() != uid)
            continue;
        QFile stat(dir + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime, stime, cutime, cstime are fields 14 to 17 of the whole line.
        if (fields.size() > 14)
            for (int i = 11; i <= 14; ++i)
                total += fields[i].toDouble() / tick;
    }
    return total;
}

double selfCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Phase {
    double serverPercent = 0;
    double clientPercent = 0;
};

Phase measure(uid_t uid, int seconds) {
    const double server0 = userCpuSeconds(uid);
    const double client0 = selfCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop; // idles like the program does, woken only by its own timers and sockets
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = double(clock.elapsed()) / 1000.0;
    return {(userCpuSeconds(uid) - server0) / wall * 100.0,
            (selfCpuSeconds() - client0) / wall * 100.0};
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;
    QTemporaryDir home;
    bench::useHome(home);
    test::SshdFixture server;
    if (bench::startServer(server, home.path()).isEmpty())
        return 1;
    bench::openStore(home.path());
    Registry::instance().putNew<IndexLogic>();
    const passwd *user = ::getpwnam(test::SshdFixture::kUser);
    if (!user)
        return 1;
    HostModelPtr host = bench::serverHost(server);
    host->encoding = QStringLiteral("utf-8");
    (void)Registry::instance().putNew<HostServiceLogic>().addHost(host);

    QWidget window;
    window.resize(1400, 800);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TermPage(&window));
    window.show();
    auto &logic = Registry::instance().putNew<TermLogic>();
    TermModel *term = logic.createTerm(host, 0);
    logic.state().panelIndex.set(0);
    logic.state().panelWidth.set(TermLogic::kPanelWidth);
    QElapsedTimer wait;
    wait.start();
    while (!(term->session() && term->monitor()->isRunning()) && wait.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!term->session()) {
        std::fprintf(stderr, "the session did not connect\n");
        return 1;
    }
    term->monitor()->stop();
    measure(user->pw_uid, 4); // runs started before the stop end

    const Phase idle = measure(user->pw_uid, seconds / 2);
    term->startInfoTimer();
    const Phase watched = measure(user->pw_uid, seconds);
    std::printf("%-34s %10s %10s\n", "", "server", "client");
    std::printf("%-34s %9.2f%% %9.2f%%\n", "idle session, monitor stopped", idle.serverPercent,
                idle.clientPercent);
    std::printf("%-34s %9.2f%% %9.2f%%\n", "session with monitor and panel", watched.serverPercent,
                watched.clientPercent);
    std::printf("%-34s %9.2f%% %9.2f%%\n", "cost of the monitor",
                watched.serverPercent - idle.serverPercent,
                watched.clientPercent - idle.clientPercent);
    std::printf("(percent of one core; %d s monitored, %d s idle)\n", seconds, seconds / 2);
    return 0;
}
