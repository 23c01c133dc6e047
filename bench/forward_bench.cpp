// Local port forwarding beside OpenSSH's ssh -L, both to the private OpenSSH server: a real
// session (TermModel) with one local rule, and "ssh -N -L", each carrying connections to a
// target on 127.0.0.1. Throughput (N MiB sent, then a half-close that the target answers with
// one byte) and 1-byte round trips, on loopback and through a relay that delays each direction.
// Our forward runs on this thread's event loop, so clients and the target run on threads of
// their own while the loop goes on. Usage: forward_bench [MiB=1024] [delay ms each way=10].
// Runs as root (the test user is made on first use).

#include "AsyncWait.h"
#include "BenchSession.h"
#include "SshDelayRelay.h"
#include "session/PortForwards.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantle;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

namespace {

constexpr int kCaseLimitMs = 600000;

// Runs events until done() or the limit; gives whether done() came true. The loop sleeps until
// something happens, as the program's does, instead of spinning beside the threads measured.
bool runUntil(const std::function<bool()> &done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // only so that done() and the clock are looked at while nothing else happens
    wake.start(10);
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Every wait of a blocking socket is bounded, so that a stuck peer ends a case, not the run.
void bound(int fd) {
    const timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}, {}};
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    bound(fd);
    return fd;
}

bool sendAll(int fd, const char *data, size_t size) {
    for (size_t at = 0; at < size;) {
        const ssize_t n = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The forwards' target, one connection at a time on a thread of its own. A connection's first
// byte picks its part: after 'E' every byte comes straight back (round trips); otherwise
// everything is read and dropped, and the end of the peer's sending is answered by one byte.
// Its sockets' bounded waits let it end however a case ended.
class Target {
public:
    bool start() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_fd, 16) != 0)
            return false;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    ~Target() {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    void serve() {
        std::vector<char> buffer(256 << 10);
        for (int client; (client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            bound(client);
            ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            const bool echo = n > 0 && buffer[0] == 'E';
            if (echo && n > 1 && !sendAll(client, buffer.data() + 1, size_t(n - 1)))
                n = -1;
            while (n > 0) {
                n = ::recv(client, buffer.data(), buffer.size(), 0);
                if (echo && n > 0 && !sendAll(client, buffer.data(), size_t(n)))
                    n = -1;
            }
            if (n == 0 && !echo)
                ::send(client, "k", 1, MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// Runs work on a thread of its own while this thread's loop carries our forward. Past the limit
// the work's socket is shut down so that it ends (its figures stay unset).
void runBeside(const std::function<void(std::atomic<int> &socket)> &work) {
    std::atomic<int> socket{-1};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work(socket);
        done = true;
    });
    if (!runUntil([&] { return done.load(); }, kCaseLimitMs) && socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
    thread.join();
    if (socket >= 0)
        ::close(socket);
}

struct Figures {
    double mbPerSecond = -1;
    double median = -1; // microseconds of a round trip
    double p99 = -1;
};

// Both measures through one local port: bytes sent as fast as they go (from connecting to the
// target's answer), then round trips of one byte after a warm-up.
Figures measure(quint16 port, qint64 bytes, int warmUp, int trips) {
    Figures figures;
    runBeside([&](std::atomic<int> &socket) {
        const Clock::time_point start = Clock::now();
        socket = connectTo(port);
        const std::vector<char> block(256 << 10, 'x');
        qint64 left = bytes;
        while (socket >= 0 && left > 0 &&
               sendAll(socket, block.data(), size_t(std::min<qint64>(left, qint64(block.size())))))
            left -= std::min<qint64>(left, qint64(block.size()));
        char answer = 0;
        if (left == 0 && ::shutdown(socket, SHUT_WR) == 0 && ::recv(socket, &answer, 1, 0) == 1)
            figures.mbPerSecond = double(bytes) / 1e6 / Seconds(Clock::now() - start).count();
    });
    std::vector<double> times; // microseconds
    runBeside([&](std::atomic<int> &socket) {
        socket = connectTo(port);
        char byte = 'E';
        if (socket < 0 || !sendAll(socket, &byte, 1))
            return;
        for (int i = 0; i < warmUp + trips; ++i) {
            const Clock::time_point sent = Clock::now();
            if (!sendAll(socket, &byte, 1) || ::recv(socket, &byte, 1, 0) != 1)
                return;
            if (i >= warmUp)
                times.push_back(1e6 * Seconds(Clock::now() - sent).count());
        }
    });
    if (int(times.size()) == trips) {
        std::sort(times.begin(), times.end());
        figures.median = times[times.size() / 2];
        figures.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    return figures;
}

// A session to the server on sshPort with one local rule from local to the target.
std::unique_ptr<TermModel> ourForward(const test::SshdFixture &server, quint16 sshPort,
                                      quint16 local, quint16 target,
                                      QCoro::Task<void> &connecting) {
    HostModelPtr host = bench::serverHost(server);
    host->port = sshPort;
    auto term =
        std::make_unique<TermModel>(std::make_unique<Terminal>(Terminal::kSessionHistory, 120, 40),
                                    host, QStringLiteral("forward-%1").arg(sshPort));
    connecting = term->reConnect({});
    // SFTP starts last, so its outcome says that the connection is set up.
    runUntil(
        [&] {
            return term->sftp() || !term->sftpError().isEmpty() ||
                   term->status.value() == TermModel::Disconnected;
        },
        30000);
    if (!term->sftp() && term->sftpError().isEmpty()) {
        std::fprintf(stderr, "our session did not connect\n");
        return nullptr;
    }
    auto rule = std::make_shared<ForwardModel>();
    rule->type = QStringLiteral("0");
    rule->localIP = QStringLiteral("127.0.0.1");
    rule->localPort = QString::number(local);
    rule->remoteHost = QStringLiteral("127.0.0.1");
    rule->remotePort = QString::number(target);
    test::Pending<Result<void>> started(term->startForward(rule));
    runUntil([&] { return started.done(); }, 20000);
    if (!started.done() || started.threw() || !started.value().ok()) {
        const bool told = started.done() && !started.threw();
        std::fprintf(stderr, "our forward did not start: %s\n",
                     told ? qPrintable(started.value().error()) : "no answer");
        return nullptr;
    }
    return term;
}

// OpenSSH's ssh -N -L from local to the target through the server on sshPort; false when its
// port does not answer in time.
bool openSshForward(QProcess &ssh, quint16 sshPort, const QString &key, quint16 local,
                    quint16 target) {
    ssh.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ssh.setStandardInputFile(QProcess::nullDevice());
    ssh.setStandardOutputFile(QProcess::nullDevice());
    // No configuration file of the machine's user changes the reference.
    QStringList args{QStringLiteral("-F"), QStringLiteral("/dev/null")};
    args << test::SshdFixture::openSshOptions(key) << QStringLiteral("-N") << QStringLiteral("-o")
         << QStringLiteral("ExitOnForwardFailure=yes") << QStringLiteral("-o")
         << QStringLiteral("LogLevel=ERROR") << QStringLiteral("-L")
         << QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(local).arg(target)
         << QStringLiteral("-p") << QString::number(sshPort)
         << QStringLiteral("%1@127.0.0.1").arg(QLatin1String(test::SshdFixture::kUser));
    ssh.start(QStringLiteral("ssh"), args);
    for (int i = 0; i < 400 && !ssh.waitForFinished(50); ++i) {
        if (const int probe = connectTo(local); probe >= 0) {
            ::close(probe);
            return true;
        }
    }
    std::fprintf(stderr, "ssh -L did not listen on %u\n", local);
    ssh.kill();
    ssh.waitForFinished(5000);
    return false;
}

// One link to the server: our forward, then ssh -L, measured alike and printed side by side.
bool compare(const char *name, const test::SshdFixture &server, quint16 sshPort, const QString &key,
             quint16 target, qint64 bytes, int warmUp, int trips) {
    QCoro::Task<void> connecting;
    const quint16 local = freePort();
    std::unique_ptr<TermModel> term = ourForward(server, sshPort, local, target, connecting);
    if (!term)
        return false;
    const Figures ours = measure(local, bytes, warmUp, trips);
    term->close();
    QProcess ssh;
    const quint16 sshLocal = freePort();
    if (!openSshForward(ssh, sshPort, key, sshLocal, target))
        return false;
    const Figures theirs = measure(sshLocal, bytes, warmUp, trips);
    ssh.kill(); // by its process id; a forward without a session has nothing to save
    ssh.waitForFinished(5000);
    std::printf("%-22s throughput  ours %7.1f MB/s  ssh -L %7.1f MB/s  ratio %.2f\n", name,
                ours.mbPerSecond, theirs.mbPerSecond, ours.mbPerSecond / theirs.mbPerSecond);
    std::printf("%-22s latency     ours median %.0f us p99 %.0f us  ssh -L median %.0f us "
                "p99 %.0f us  ratio %.2f (%d round trips)\n",
                name, ours.median, ours.p99, theirs.median, theirs.p99, ours.median / theirs.median,
                trips);
    std::fflush(stdout);
    const bool ok =
        ours.mbPerSecond > 0 && theirs.mbPerSecond > 0 && ours.median > 0 && theirs.median > 0;
    if (!ok)
        std::fprintf(stderr, "%s: a case failed (a figure of -1 above)\n", name);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int delay = argc > 2 ? QByteArray(argv[2]).toInt() : 10;
    QTemporaryDir home;
    bench::useHome(home);
    test::SshdFixture server;
    const QString key = bench::startServer(server, home.path());
    if (key.isEmpty())
        return 1;
    bench::openStore(home.path());
    Target target;
    if (!target.start()) {
        std::fprintf(stderr, "the target did not listen\n");
        return 1;
    }
    std::printf("Local forward to 127.0.0.1: ours beside ssh -L, %lld MiB one way, then 1-byte "
                "round trips; ratio = ours / ssh -L\n",
                mib);
    bool ok = compare("loopback", server, server.port(), key, target.port(), mib << 20, 100, 2000);
    {
        test::SshDelayRelay relay(server.port(), std::chrono::milliseconds(delay));
        const QByteArray name = "relay " + QByteArray::number(delay) + " ms each way";
        ok = compare(name.constData(), server, relay.port(), key, target.port(), mib << 20, 10,
                     50) &&
             ok;
    }
    return ok ? 0 : 1;
}
