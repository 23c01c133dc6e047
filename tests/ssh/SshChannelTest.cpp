/*
 * Exercises the channels of a logged-in ssh::SshClient against the test sshd: command runs, an
 * interactive shell, local and remote port forwarding, and what happens to open channels when the
 * client is closed, the server is killed or it stops answering. SshChannels logs in once in SetUp
 * and keeps the client in m_client, while the other fixtures start their own server and client.
 * Channel data arrives through signals, so each test connects lambdas that collect it into locals.
 * waitUntil runs the event loop until a condition holds.
 */
#include "SshTestSupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using ssh::SshChannel;
using ssh::SshClient;

class SshChannels : public SshTest {
protected:
    void SetUp() override {
        // startServer reports failure through gtest assertions. Checking HasFatalFailure keeps
        // SetUp from trying to log in to a server that never started.
        startServer();
        if (HasFatalFailure())
            return;
        m_client = loggedIn(passwordConfig());
        ASSERT_TRUE(m_client);
    }

    std::unique_ptr<SshClient> m_client;
};

// output and errorOutput are the exact bytes expected on stdout and stderr.
struct ExecCase {
    const char *name;
    const char *command;
    const char *output;
    const char *errorOutput;
    int exitStatus;
};

class SshExec : public SshChannels, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(SshExec, RunGivesOutputAndKeepsErrorApart) {
    const ExecCase &c = GetParam();
    const auto result = awaitTask(m_client->run(QLatin1String(c.command)));
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    EXPECT_EQ(result->output, QByteArray(c.output));
    EXPECT_EQ(result->errorOutput, QByteArray(c.errorOutput));
    EXPECT_EQ(result->exitStatus, c.exitStatus);
}

// Apart checks that stderr and exit code 3 come back apart from stdout. NoInput needs cat to see
// end of input at once, so the command reaches echo done instead of hanging. Large moves three
// million bytes between remote processes and gets back only "3000000\n".
INSTANTIATE_TEST_SUITE_P(
    Commands, SshExec,
    ::testing::Values(ExecCase{"Plain", "echo hello", "hello\n", "", 0},
                      ExecCase{"Apart", "echo out; echo err >&2; exit 3", "out\n", "err\n", 3},
                      ExecCase{"NoInput", "cat; echo done", "done\n", "", 0},
                      ExecCase{"Large", "head -c 3000000 /dev/zero | tr '\\0' x | wc -c",
                               "3000000\n", "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// All eight runs are started before any is awaited, so they share the connection at the same time.
// Run i must get back its own "i\n".
TEST_F(SshChannels, ManyCommandsAtOnce) {
    std::vector<Pending<Result<ssh::SshExecResult>>> runs;
    for (int i = 0; i < 8; ++i)
        runs.emplace_back(m_client->run(QStringLiteral("echo %1").arg(i)));
    for (int i = 0; i < int(runs.size()); ++i) {
        ASSERT_TRUE(runs[i].wait(30s));
        ASSERT_TRUE(runs[i].value().ok());
        EXPECT_EQ(runs[i].value()->output, QByteArray::number(i) + '\n');
    }
}

TEST_F(SshChannels, ShellEchoesAndFollowsTheWindowSize) {
    const auto opened = awaitTask(m_client->openShell(80, 24));
    ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
    ssh::SshShell *shell = *opened;
    QByteArray output;
    QObject::connect(shell, &SshChannel::dataReceived,
                     [&](const QByteArray &data) { output += data; });
    // The remote shell expands $((40+2)), so seeing vantle42 proves the line ran rather than
    // merely being echoed by the terminal. xterm-256color is the TERM the shell must see.
    shell->write("echo $TERM vantle$((40+2))\n");
    ASSERT_TRUE(waitUntil([&] { return output.contains("xterm-256color vantle42"); }))
        << output.toStdString();
    // stty size prints rows, then columns, so the new 100 by 30 window reads "30 100".
    shell->windowChange(100, 30, 0, 0);
    shell->write("stty size\n");
    ASSERT_TRUE(waitUntil([&] { return output.contains("30 100"); })) << output.toStdString();
    bool closed = false;
    QObject::connect(shell, &SshChannel::closed, [&] { closed = true; });
    shell->write("exit\n");
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(shell->isClosed());
    // exit closes only the shell's channel, and the connection stays open.
    EXPECT_FALSE(m_client->isClosed());
}

TEST_F(SshChannels, LocalForwardCarriesBytesBothWaysAndClosesCleanly) {
    QTcpServer target;
    ASSERT_TRUE(target.listen(QHostAddress::LocalHost, 0));
    const auto opened =
        awaitTask(m_client->openLocalForward(QStringLiteral("127.0.0.1"), target.serverPort()));
    ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
    SshChannel *channel = *opened;
    QByteArray fromTarget;
    bool remoteEof = false;
    bool closed = false;
    QObject::connect(channel, &SshChannel::dataReceived,
                     [&](const QByteArray &data) { fromTarget += data; });
    QObject::connect(channel, &SshChannel::eofReceivedChanged, [&] { remoteEof = true; });
    QObject::connect(channel, &SshChannel::closed, [&] { closed = true; });

    // Opening the forward makes the sshd connect to target, which shows up here as a pending
    // connection.
    ASSERT_TRUE(waitUntil([&] { return target.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> peer(target.nextPendingConnection());
    // 300000 bytes checks that a long write arrives whole. 14 is the length of "to the target;",
    // so the wait ends at 300014 bytes.
    const QByteArray big(300000, 'b');
    channel->write("to the target;");
    channel->write(big);
    QByteArray atTarget;
    // Connecting after the writes loses nothing, because readyRead is delivered only once
    // waitUntil runs the event loop.
    QObject::connect(peer.get(), &QTcpSocket::readyRead, [&] { atTarget += peer->readAll(); });
    ASSERT_TRUE(waitUntil([&] { return atTarget.size() == 14 + big.size(); }));
    EXPECT_EQ(atTarget, "to the target;" + big);

    peer->write("from the target");
    ASSERT_TRUE(waitUntil([&] { return fromTarget == "from the target"; }));

    // Our end first: the target reads its end of input, then closes its side.
    bool peerEnded = false;
    QObject::connect(peer.get(), &QTcpSocket::disconnected, [&] { peerEnded = true; });
    // sendEof ends only our direction. The target then disconnects, and that comes back as a
    // remote EOF before the channel closes.
    channel->sendEof();
    ASSERT_TRUE(waitUntil([&] { return peerEnded; }));
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(remoteEof);
}

// Two remote forwards, each given port 0 so the server picks the port. Both ports must be real and
// distinct, and a connection to the second's port must raise only the second's incoming signal.
TEST_F(SshChannels, RemoteForwardSortsConnectionsToTheirListener) {
    const auto first = awaitTask(m_client->openRemoteForward(QStringLiteral("127.0.0.1"), 0));
    ASSERT_TRUE(first.ok()) << first.error().toStdString();
    const auto second = awaitTask(m_client->openRemoteForward(QStringLiteral("127.0.0.1"), 0));
    ASSERT_TRUE(second.ok()) << second.error().toStdString();
    ASSERT_NE((*first)->port(), 0);
    ASSERT_NE((*first)->port(), (*second)->port());

    QList<SshChannel *> atFirst;
    QList<SshChannel *> atSecond;
    QByteArray received;
    bool closed = false;
    // track returns the incoming handler for one forward. The handler records the channel in that
    // forward's list, writes "pong" once the received bytes end with "ping", answers the peer's
    // EOF with its own, and marks closed.
    auto track = [&](QList<SshChannel *> *list) {
        // list is copied because it is track's own parameter and is gone once track returns.
        // Everything else refers to the test's locals, which outlive the handlers.
        return [&, list](SshChannel *channel, const QString &, int) {
            list->append(channel);
            QObject::connect(channel, &SshChannel::dataReceived, [&, channel](const QByteArray &d) {
                received += d;
                if (received.endsWith("ping"))
                    channel->write("pong");
            });
            QObject::connect(channel, &SshChannel::eofReceivedChanged,
                             [channel] { channel->sendEof(); });
            QObject::connect(channel, &SshChannel::closed, [&] { closed = true; });
        };
    };
    QObject::connect(*first, &ssh::SshRemoteForward::incoming, track(&atFirst));
    QObject::connect(*second, &ssh::SshRemoteForward::incoming, track(&atSecond));

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, (*second)->port());
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write("ping");
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    ASSERT_TRUE(waitUntil([&] { return answer == "pong"; }));
    EXPECT_TRUE(atFirst.isEmpty());
    EXPECT_EQ(atSecond.size(), 1);

    // The connecting side ends: the channel sees the end, answers it and closes.
    bool socketEnded = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { socketEnded = true; });
    socket.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // The connection counts as ended once the disconnected signal has been seen or the socket is
    // unconnected.
    ASSERT_TRUE(waitUntil(
        [&] { return socketEnded || socket.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(SshChannels, RefusedRemoteForwardIsAnError) {
    // Ports below 1024 are for root only, and the test user is not root.
    const auto refused = awaitTask(m_client->openRemoteForward(QStringLiteral("127.0.0.1"), 1));
    EXPECT_FALSE(refused.ok());
    // The refused request fails by itself; the connection stays open.
    EXPECT_FALSE(m_client->isClosed());
}

TEST_F(SshChannels, ClosingTheClientEndsARunningCommand) {
    // The 300 ms lets sleep start on the server before close. Afterwards the pending run must end
    // in an error, and a new run on the closed client must fail too.
    Pending<Result<ssh::SshExecResult>> sleeper(m_client->run(QStringLiteral("sleep 60")));
    runEventsFor(300ms);
    m_client->close();
    ASSERT_TRUE(sleeper.wait());
    EXPECT_FALSE(sleeper.value().ok());
    EXPECT_TRUE(m_client->isClosed());
    const auto after = awaitTask(m_client->run(QStringLiteral("true")));
    EXPECT_FALSE(after.ok());
}

TEST_F(SshChannels, ServerKilledMidSessionClosesTheClient) {
    const auto opened = awaitTask(m_client->openShell(80, 24));
    ASSERT_TRUE(opened.ok());
    bool shellClosed = false;
    QString reason;
    QObject::connect(*opened, &SshChannel::closed, [&] { shellClosed = true; });
    // closedChanged carries the reason, which must not be empty once the server is gone.
    QObject::connect(m_client.get(), &SshClient::closedChanged,
                     [&](const QString &why) { reason = why; });
    Pending<Result<ssh::SshExecResult>> sleeper(m_client->run(QStringLiteral("sleep 60")));
    runEventsFor(300ms);
    m_server->kill();
    // Within the keep-alive time.
    ASSERT_TRUE(waitUntil([&] { return m_client->isClosed(); }, 12s));
    ASSERT_TRUE(waitUntil([&] { return shellClosed && !reason.isEmpty(); }));
    ASSERT_TRUE(sleeper.wait());
    EXPECT_FALSE(sleeper.value().ok());
}

class SshKeepAlive : public SshTest {};

TEST_F(SshKeepAlive, ServerThatStopsAnsweringIsTakenForGone) {
    startServer();
    auto config = passwordConfig();
    // Keep-alives every 300 ms, so a silent server is noticed well within the 10 s wait below.
    config.keepAliveInterval = 300ms;
    auto client = loggedIn(config);
    ASSERT_TRUE(client);
    // Answered keep-alives keep the connection.
    runEventsFor(1500ms);
    EXPECT_FALSE(client->isClosed());
    // freeze stops the server answering without ending the connection, so only the missed
    // keep-alives can tell the client it is gone.
    m_server->freeze();
    // Interface calls go on meanwhile: nothing waits for the silent server.
    Pending<Result<ssh::SshExecResult>> run(client->run(QStringLiteral("true")));
    EXPECT_TRUE(waitUntil([&] { return client->isClosed(); }, 10s));
    // The run begun against the silent server must still end once the client has closed.
    EXPECT_TRUE(run.wait(70s));
    m_server->thaw();
}

TEST(SshConnect, RefusedPortIsASocketError) {
    QTcpServer placeholder;
    ASSERT_TRUE(placeholder.listen(QHostAddress::LocalHost, 0));
    // A port that was just bound and then released is most likely free, so connecting to it is
    // refused. The error must name host and port.
    const quint16 port = placeholder.serverPort();
    placeholder.close();
    ssh::SshClientConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.username = QStringLiteral("nobody");
    SshClient client(config);
    const Result<void> result = awaitTask(client.connectToHost());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().contains(QStringLiteral("127.0.0.1:%1").arg(port)))
        << result.error().toStdString();
}

class SshIpv6 : public SshTest {};

TEST_F(SshIpv6, ConnectsOverIpv6) {
    startServer();
    if (!m_server->hasIpv6())
        GTEST_SKIP() << "this machine has no ::1";
    // Both the bare and the bracketed forms of the address must work as host. $SSH_CONNECTION
    // starts with the client's address, which over IPv6 loopback is ::1.
    for (const char *host : {"::1", "[::1]"}) {
        auto config = passwordConfig();
        config.host = QLatin1String(host);
        auto client = loggedIn(config);
        ASSERT_TRUE(client) << host;
        const auto result = awaitTask(client->run(QStringLiteral("echo $SSH_CONNECTION")));
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result->output.startsWith("::1 ")) << result->output.toStdString();
    }
}

} // namespace
} // namespace vantle::test
