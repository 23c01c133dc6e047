// Port forwards of a real session against the private OpenSSH server: local and remote rules
// carrying many connections byte-exact with half-closes, a refused target that drops only its
// own connection, a taken port reported, the port freed when the session closes, and a server
// that refuses forwarding.

#include "AsyncWait.h"
#include "SessionFixture.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/NewDialog.h"
#include "logic/ForwardServiceLogic.h"
#include "monitor/SupervisoryControl.h"
#include "session/PortForwards.h"
#include "workspace/TermPage.h"
#include "tunnels/TunnelWidget.h"
#include "util/Notifier.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <QRandomGenerator>
#include <QTcpServer>
#include <QUuid>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Sends back whatever it gets, on threads of its own with plain blocking sockets; a peer's end
// of sending is answered, once everything is back, by the end of its own (a half-close).
class EchoServer {
public:
    ~EchoServer() { stop(); }
    bool start(quint16 port = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 256) != 0)
            return false;
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] {
            for (;;) {
                const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                std::lock_guard lock(m_mutex);
                m_clients.push_back(client);
                m_threads.emplace_back([client] {
                    char buffer[65536];
                    for (;;) {
                        const ssize_t n = ::read(client, buffer, sizeof buffer);
                        if (n <= 0)
                            break;
                        for (ssize_t at = 0; at < n;) {
                            const ssize_t w = ::send(client, buffer + at, size_t(n - at), MSG_NOSIGNAL);
                            if (w <= 0)
                                return;
                            at += w;
                        }
                    }
                    ::shutdown(client, SHUT_WR);
                });
            }
        });
        return true;
    }
    quint16 serverPort() const { return m_port; }
    void stop() {
        if (m_fd >= 0) {
            ::shutdown(m_fd, SHUT_RDWR);
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::lock_guard lock(m_mutex);
        for (int client : m_clients)
            ::shutdown(client, SHUT_RDWR);
        for (std::thread &t : m_threads)
            t.join();
        for (int client : m_clients)
            ::close(client);
        m_threads.clear();
        m_clients.clear();
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::vector<int> m_clients;
};

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

ForwardModelPtr rule(const QString &type, quint16 localPort, quint16 remotePort) {
    auto r = std::make_shared<ForwardModel>();
    r->uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r->type = type;
    r->localIP = QStringLiteral("127.0.0.1");
    r->localPort = QString::number(localPort);
    r->remoteHost = QStringLiteral("127.0.0.1");
    r->remotePort = QString::number(remotePort);
    return r;
}

// A client that sends its bytes, ends its sending side and collects what comes back until the
// other side ends.
struct Client {
    QByteArray sent;
    QByteArray received;
    bool ended = false;
    bool failed = false;
    TcpStream *stream = nullptr;

    Client(quint16 port, QByteArray bytes, QObject *parent)
        : sent(std::move(bytes)) {
        stream = TcpStream::connectTo(QStringLiteral("127.0.0.1"), port, parent);
        QObject::connect(stream, &TcpStream::connected, stream, [this] {
            stream->write(sent);
            stream->shutdownWrite();
        });
        QObject::connect(stream, &TcpStream::received, stream,
                         [this](const QByteArray &data) { received += data; });
        QObject::connect(stream, &TcpStream::readFinished, stream, [this] { ended = true; });
        QObject::connect(stream, &TcpStream::failed, stream, [this] { failed = ended = true; });
    }
};

QByteArray randomBytes(int size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

class PortForwarding : public SessionFixture {
protected:
    TermModel *connect(SshdFixture::Options options = {}) {
        startServer(std::move(options));
        if (HasFatalFailure())
            return nullptr;
        openPage();
        TermModel *term = logic().createTerm(addHost(), 0);
        EXPECT_TRUE(waitForPrompt(term));
        return term;
    }
    Result<void> start(TermModel *term, const ForwardModelPtr &r) {
        Pending<Result<void>> started(term->startForward(r));
        if (!started.wait(20s))
            return fail(QStringLiteral("the start did not end"));
        return started.value();
    }
    QObject m_owner;
};

TEST_F(PortForwarding, LocalRuleCarriesManyConnectionsByteExactWithHalfCloses) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    EchoServer echo;
    ASSERT_TRUE(echo.start());
    const quint16 local = freePort();
    const Result<void> started = start(term, rule(QStringLiteral("0"), local, echo.serverPort()));
    ASSERT_TRUE(started.ok()) << started.error().toStdString();
    EXPECT_EQ(term->forwards()->listenerCount(), 1);

    // 100 at once, 1 MiB each: every client ends its sending side first and still gets all of
    // its bytes back before the end.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 100; ++i)
        clients.push_back(std::make_unique<Client>(local, randomBytes(1 << 20, quint32(i)), &m_owner));
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->ended; });
    }, 120s));
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(clients[i]->failed) << i;
        EXPECT_TRUE(clients[i]->received == clients[i]->sent) << i << ": " << clients[i]->received.size();
    }
    ASSERT_TRUE(waitUntil([&] { return term->forwards()->connectionCount() == 0; }, 20s));
}

TEST_F(PortForwarding, ARefusedTargetDropsOnlyItsConnection) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    const quint16 target = freePort(); // nothing listens there yet
    const quint16 local = freePort();
    ASSERT_TRUE(start(term, rule(QStringLiteral("0"), local, target)).ok());
    Client refused(local, "hello", &m_owner);
    ASSERT_TRUE(waitUntil([&] { return refused.ended; }, 20s));
    EXPECT_TRUE(refused.received.isEmpty());
    // The same rule carries the next connection once the target is there.
    EchoServer echo;
    ASSERT_TRUE(echo.start(target));
    Client works(local, "hello again", &m_owner);
    ASSERT_TRUE(waitUntil([&] { return works.ended; }, 20s));
    EXPECT_EQ(works.received, QByteArray("hello again"));
}

TEST_F(PortForwarding, ATakenPortIsReportedAndClosingTheSessionFreesItsPort) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const Result<void> refused = start(term, rule(QStringLiteral("0"), taken.serverPort(), 22));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().contains(QString::number(taken.serverPort())))
        << refused.error().toStdString();
    // Ports outside 1 to 65535 never start.
    EXPECT_FALSE(start(term, rule(QStringLiteral("0"), 0, 22)).ok());

    const quint16 local = freePort();
    ASSERT_TRUE(start(term, rule(QStringLiteral("0"), local, 22)).ok());
    QTcpServer again;
    EXPECT_FALSE(again.listen(QHostAddress::LocalHost, local));
    logic().closeTerm(term->key);
    ASSERT_TRUE(waitUntil([&] { return again.listen(QHostAddress::LocalHost, local); }, 10s));
}

TEST_F(PortForwarding, RemoteRuleCarriesTheServersConnectionsBack) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    EchoServer echo;
    ASSERT_TRUE(echo.start());
    const quint16 remote = freePort();
    const Result<void> started = start(term, rule(QStringLiteral("1"), echo.serverPort(), remote));
    ASSERT_TRUE(started.ok()) << started.error().toStdString();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 10; ++i)
        clients.push_back(std::make_unique<Client>(remote, randomBytes(256 << 10, quint32(i + 500)), &m_owner));
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->ended; });
    }, 60s));
    for (const auto &c : clients)
        EXPECT_TRUE(c->received == c->sent) << c->received.size();
}

namespace {

// A connection that stays open: what it writes goes at once, what comes back is collected.
struct Peer {
    QByteArray received;
    bool ended = false;
    TcpStream *stream = nullptr;

    Peer(quint16 port, QObject *parent) {
        stream = TcpStream::connectTo(QStringLiteral("127.0.0.1"), port, parent);
        QObject::connect(stream, &TcpStream::received, stream,
                         [this](const QByteArray &data) { received += data; });
        QObject::connect(stream, &TcpStream::readFinished, stream, [this] { ended = true; });
        QObject::connect(stream, &TcpStream::failed, stream, [this] { ended = true; });
    }
};

template<typename List>
bool allEnded(const List &peers) {
    return std::all_of(peers.begin(), peers.end(), [](const auto &p) { return p->ended; });
}

} // namespace

// A server that opens more connections through a remote rule than the client keeps open at once:
// each one past the limit is closed at once, those before it carry their bytes as ever, and
// once they are over the next connection is taken again.
TEST_F(PortForwarding, TheServersConnectionsPastTheLimitAreClosed) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    EchoServer echo;
    ASSERT_TRUE(echo.start());
    const quint16 remote = freePort();
    term->client()->setForwardedLimit(3);
    ASSERT_TRUE(start(term, rule(QStringLiteral("1"), echo.serverPort(), remote)).ok());

    std::vector<std::unique_ptr<Peer>> kept;
    for (int i = 0; i < 3; ++i)
        kept.push_back(std::make_unique<Peer>(remote, &m_owner));
    ASSERT_TRUE(waitUntil([&] { return term->forwards()->connectionCount() == 3; }, 20s));
    std::vector<std::unique_ptr<Peer>> surplus;
    for (int i = 0; i < 5; ++i)
        surplus.push_back(std::make_unique<Peer>(remote, &m_owner));
    ASSERT_TRUE(waitUntil([&] { return allEnded(surplus); }, 20s));
    for (const auto &p : surplus)
        EXPECT_TRUE(p->received.isEmpty());
    EXPECT_EQ(term->forwards()->connectionCount(), 3);

    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_FALSE(kept[i]->ended) << i;
        kept[i]->stream->write(QByteArray("still carried ") + QByteArray::number(int(i)));
    }
    ASSERT_TRUE(waitUntil([&] {
        for (size_t i = 0; i < kept.size(); ++i)
            if (kept[i]->received != QByteArray("still carried ") + QByteArray::number(int(i)))
                return false;
        return true;
    }, 20s));
    for (const auto &p : kept)
        p->stream->shutdownWrite();
    ASSERT_TRUE(waitUntil([&] { return allEnded(kept); }, 20s));
    ASSERT_TRUE(waitUntil([&] { return term->forwards()->connectionCount() == 0; }, 20s));
    Client again(remote, "taken again", &m_owner);
    ASSERT_TRUE(waitUntil([&] { return again.ended; }, 20s));
    EXPECT_EQ(again.received, QByteArray("taken again"));
}

// A remote rule's local target that refuses, or never answers (its queue of connections is
// full, so the system drops the attempts): the server's connection is closed, the refused one at
// once and the silent one once the connect time-out has passed.
TEST_F(PortForwarding, ALocalTargetThatRefusesOrNeverAnswersClosesTheConnection) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    term->forwards()->setConnectTimeout(1s);
    // Accepts nothing: one connection fills its queue of none.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 0), 0);
    ::getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    const struct {
        const char *name;
        quint16 target;
    } cases[] = {
        {"refused", freePort()},
        {"never answers", ntohs(address.sin_port)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const quint16 remote = freePort();
        ASSERT_TRUE(start(term, rule(QStringLiteral("1"), c.target, remote)).ok());
        Peer peer(remote, &m_owner);
        peer.stream->write("anyone there?");
        // Far less than the system's own connect time-out of about two minutes.
        EXPECT_TRUE(waitUntil([&] { return peer.ended; }, 30s));
        EXPECT_TRUE(peer.received.isEmpty());
        EXPECT_EQ(term->forwards()->connectionCount(), 0);
    }
    ::close(filler);
    ::close(silent);
}

TEST_F(PortForwarding, AServerThatRefusesForwardingSaysSo) {
    SshdFixture::Options options;
    options.extraConfig << QStringLiteral("AllowTcpForwarding no");
    TermModel *term = connect(options);
    ASSERT_TRUE(term);
    const Result<void> remote = start(term, rule(QStringLiteral("1"), 9, freePort()));
    ASSERT_FALSE(remote.ok());
    // A local rule listens, and each connection is refused by the server and closed.
    const quint16 local = freePort();
    ASSERT_TRUE(start(term, rule(QStringLiteral("0"), local, 22)).ok());
    Client refused(local, "x", &m_owner);
    ASSERT_TRUE(waitUntil([&] { return refused.ended; }, 20s));
    EXPECT_TRUE(refused.received.isEmpty());
    EXPECT_EQ(term->forwards()->listenerCount(), 1);
}

namespace {

// The byte at each offset of a long stream, so that a reader can check it without a copy.
char patternAt(qint64 offset) {
    return char((offset * 131 + (offset >> 16)) & 0xff);
}

// Sends `total` bytes of the pattern on a blocking socket, then ends its sending side.
bool sendPattern(int fd, qint64 total) {
    char buffer[65536];
    for (qint64 at = 0; at < total;) {
        const qint64 n = std::min<qint64>(sizeof buffer, total - at);
        for (qint64 i = 0; i < n; ++i)
            buffer[i] = patternAt(at + i);
        for (qint64 done = 0; done < n;) {
            const ssize_t w = ::send(fd, buffer + done, size_t(n - done), MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            done += w;
        }
        at += n;
    }
    ::shutdown(fd, SHUT_WR);
    return true;
}

// Reads until the end, stopping for three seconds after the first MiB (long enough for a sender
// that nothing holds back to pour most of the stream into the program), and gives how many
// bytes matched the pattern in order (-1 on the first that did not).
qint64 readPatternSlowly(int fd) {
    char buffer[65536];
    qint64 at = 0;
    bool stalled = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return at;
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] != patternAt(at + i))
                return -1;
        at += n;
        if (!stalled && at >= (1 << 20)) {
            stalled = true;
            std::this_thread::sleep_for(3s);
        }
    }
}

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

} // namespace

// 100 MiB to a reader that stops for a while, each way through a local rule: every byte
// arrives in order, and the program holds only a bounded part of the stream meanwhile.
TEST_F(PortForwarding, ASlowReaderSlowsTheSenderInsteadOfFillingMemory) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    constexpr qint64 kTotal = qint64(100) << 20;
    for (const bool towardsServer : {true, false}) {
        SCOPED_TRACE(towardsServer ? "towards the server" : "towards the local peer");
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        const quint16 local = freePort();
        ASSERT_TRUE(start(term, rule(QStringLiteral("0"), local, ntohs(address.sin_port))).ok());

        std::atomic<qint64> received{-2};
        std::atomic<bool> sent{false};
        // The target behind the server.
        std::thread target([&] {
            const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                return;
            if (towardsServer)
                received = readPatternSlowly(peer);
            else
                sent = sendPattern(peer, kTotal);
            ::close(peer);
        });
        // The local peer.
        std::thread peer([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(local);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
                if (towardsServer)
                    sent = sendPattern(fd, kTotal);
                else
                    received = readPatternSlowly(fd);
            }
            ::close(fd);
        });
        const qint64 before = residentBytes();
        qint64 most = before;
        const bool ended = waitUntil([&] {
            most = std::max(most, residentBytes());
            return received != -2;
        }, 180s);
        if (!ended) {
            ::shutdown(listener, SHUT_RDWR);
            term->forwards()->stopAll();
        }
        peer.join();
        target.join();
        ::close(listener);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(sent);
        EXPECT_EQ(received, kTotal);
        // Far less than the stream: what is held stays within a few buffers.
        EXPECT_LT(most - before, qint64(40) << 20) << "grew by " << (most - before) / 1024 << " KiB";
        std::printf("slow reader %s: resident memory grew by %lld KiB at most\n",
                    towardsServer ? "upstream" : "downstream", (most - before) / 1024);
        term->forwards()->stopAll();
    }
}

// A stored rule starts with the connection, its port is let go when the connection is lost, and
// it listens on the same port again after a reconnect.
TEST_F(PortForwarding, StoredRulesStartWithEachConnection) {
    startServer();
    openPage();
    EchoServer echo;
    ASSERT_TRUE(echo.start());
    HostModelPtr host = addHost();
    const quint16 local = freePort();
    ForwardModelPtr stored = rule(QStringLiteral("0"), local, echo.serverPort());
    stored->hostUUID = host->id;
    ASSERT_TRUE(Registry::instance().putNew<ForwardServiceLogic>().addForward(stored).ok());
    TermModel *term = logic().createTerm(host, 0);
    ASSERT_TRUE(waitForPrompt(term));
    ASSERT_TRUE(waitUntil([&] { return term->forwards()->listenerCount() == 1; }, 20s));
    Client before(local, "before", &m_owner);
    ASSERT_TRUE(waitUntil([&] { return before.ended; }, 20s));
    EXPECT_EQ(before.received, QByteArray("before"));

    m_server->kill();
    ASSERT_TRUE(waitUntil([&] { return term->status.value() == TermModel::Disconnected; }, 20s));
    EXPECT_EQ(term->forwards()->listenerCount(), 0);
    QTcpServer meanwhile;
    EXPECT_TRUE(meanwhile.listen(QHostAddress::LocalHost, local));
    meanwhile.close();

    startServer();
    host->port = m_server->port();
    term->reConnect({});
    ASSERT_TRUE(waitForPrompt(term));
    ASSERT_TRUE(waitUntil([&] { return term->forwards()->listenerCount() == 1; }, 20s));
    Client after(local, "after", &m_owner);
    ASSERT_TRUE(waitUntil([&] { return after.ended; }, 20s));
    EXPECT_EQ(after.received, QByteArray("after"));

    // A second session of the host finds the port taken: its rule does not start, and the
    // error log says why.
    TermModel *second = logic().createTerm(host, 0);
    ASSERT_TRUE(waitForPrompt(second));
    const auto logged = [&] {
        QFile log(dataFolder() + QStringLiteral("/error_logs.log"));
        return log.open(QIODevice::ReadOnly) &&
               QString::fromUtf8(log.readAll())
                   .contains(QStringLiteral(":%1 did not start").arg(local));
    };
    EXPECT_TRUE(waitUntil(logged, 20s));
}

// The dialog as a user drives it: the tips follow the direction, an incomplete form is refused,
// a rule is stored, listed and started (its toast says so only once it listens), the status bar's
// button pulses, and a deleted rule leaves the list but keeps forwarding until the tab closes.
TEST_F(PortForwarding, TheTunnelDialogAddsStartsAndDeletesRules) {
    startServer();
    TermPage *page = openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
    QToolButton *button = page->statusBar()->tunnelButton();
    EXPECT_EQ(button->toolTip(), QStringLiteral("SSH隧道"));
    EXPECT_FALSE(page->statusBar()->tunnelPulsing());
    clickInLoop(button);
    NewDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return dialog = m_window->findChild<NewDialog *>("tunnelDialog"); }));
    auto *tunnel = dialog->findChild<TunnelWidget *>();
    ASSERT_TRUE(tunnel);
    ASSERT_TRUE(tunnel->ruleList()->findChild<QLabel *>(QStringLiteral("tunnelEmpty")));
    EXPECT_EQ(tunnel->tips()->text(), QStringLiteral("将本地端口: 3307 上的连接转发至服务器的: 3306 端口"));
    clickInLoop(tunnel->remoteButton());
    EXPECT_EQ(tunnel->tips()->text(), QStringLiteral("将服务器端口: 3306 上的连接转发至本地的: 3307 端口"));
    clickInLoop(tunnel->localButton());
    EXPECT_EQ(tunnel->direction(), 0);

    // An empty field: refused, nothing stored.
    tunnel->targetAddress()->clear();
    clickInLoop(tunnel->forwardButton());
    ASSERT_FALSE(toasts.isEmpty());
    EXPECT_EQ(toasts.last()[0].toString(), QStringLiteral("请补充完整内容"));
    EXPECT_EQ(toasts.last()[1].toString(), QStringLiteral("请补充完整内容"));
    EXPECT_TRUE(Registry::instance().putNew<ForwardState>().forwards.value().isEmpty());

    EchoServer echo;
    ASSERT_TRUE(echo.start());
    const quint16 local = freePort();
    tunnel->targetAddress()->setText(QStringLiteral("127.0.0.1"));
    tunnel->localPort()->setText(QString::number(local));
    tunnel->targetPort()->setText(QString::number(echo.serverPort()));
    tunnel->remark()->setText(QStringLiteral("db"));
    toasts.clear();
    clickInLoop(tunnel->forwardButton());
    ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
    EXPECT_EQ(toasts.last()[1].toString(), QStringLiteral("[db]:该隧道已启动"));
    ASSERT_TRUE(waitUntil([&] { return tunnel->ruleList()->findChild<QLabel *>(QStringLiteral("tunnelRuleLine")); }));
    EXPECT_EQ(tunnel->ruleList()->findChild<QLabel *>(QStringLiteral("tunnelRuleLine"))->text(),
              QStringLiteral("1: 本地的127.0.0.1:%1 → 转发至远程的127.0.0.1:%2").arg(local).arg(echo.serverPort()));
    EXPECT_TRUE(waitUntil([&] { return page->statusBar()->tunnelPulsing(); }));
    Client first(local, "through the dialog", &m_owner);
    ASSERT_TRUE(waitUntil([&] { return first.ended; }, 20s));
    EXPECT_EQ(first.received, QByteArray("through the dialog"));

    // The same port again: it is taken now, and the toast names it.
    toasts.clear();
    clickInLoop(tunnel->forwardButton());
    ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
    EXPECT_EQ(toasts.last()[2].toString(), QStringLiteral("error"));
    EXPECT_TRUE(toasts.last()[1].toString().contains(QString::number(local)))
        << toasts.last()[1].toString().toStdString();
    // Both rules are listed whole, the list as tall as they are.
    const auto shownRows = [&] {
        QList<QFrame *> rows;
        for (QFrame *row : tunnel->ruleList()->findChildren<QFrame *>(QStringLiteral("tunnelRule")))
            if (row->isVisible())
                rows << row;
        return rows;
    };
    ASSERT_TRUE(waitUntil([&] { return shownRows().size() == 2; }));
    runEventsFor(50ms);
    QWidget *viewport = tunnel->ruleList()->parentWidget();
    for (QFrame *row : shownRows()) {
        const QRect placed(row->mapTo(viewport, QPoint(0, 0)), row->size());
        EXPECT_TRUE(viewport->rect().contains(placed))
            << placed.y() << "+" << placed.height() << " in " << viewport->height();
    }

    // Deleted: out of the store and the list, still forwarding until the tab closes.
    toasts.clear();
    while (QPushButton *remove = tunnel->ruleList()->findChild<QPushButton *>(QStringLiteral("tunnelDelete"))) {
        QPointer<QPushButton> gone(remove);
        clickInLoop(remove);
        ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
    }
    EXPECT_EQ(toasts.last()[1].toString(), QStringLiteral("db将在该终端关闭后停止"));
    ASSERT_TRUE(waitUntil([&] { return tunnel->ruleList()->findChild<QLabel *>(QStringLiteral("tunnelEmpty")); }));
    EXPECT_TRUE(waitUntil([&] { return !page->statusBar()->tunnelPulsing(); }));
    Client second(local, "still open", &m_owner);
    ASSERT_TRUE(waitUntil([&] { return second.ended; }, 20s));
    EXPECT_EQ(second.received, QByteArray("still open"));
}

} // namespace
