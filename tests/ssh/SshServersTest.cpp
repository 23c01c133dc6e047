// The paths a session takes (login, the shell, commands run beside it as the monitor runs them,
// SFTP, forwards both ways) against both servers the program meets on real machines: OpenSSH,
// and Dropbear, the small server of many routers and devices. Dropbear ends the whole connection
// on some things a client may send (a request on a channel it has closed, say), so each test
// also reads its log. Such races show under load: bash tests/stress.sh 20 'Dropbear'.

#include "SshTestSupport.h"
#include "SshWorker.h"

#include <QBuffer>
#include <QDir>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using ssh::SshChannel;
using ssh::SshClient;
using Server = SshdFixture::Server;

class SshServers : public SshTest, public ::testing::WithParamInterface<Server> {
protected:
    void SetUp() override {
        startServer({.server = GetParam()});
        if (HasFatalFailure())
            return;
        m_client = loggedIn(passwordConfig());
        ASSERT_TRUE(m_client);
    }
    void TearDown() override {
        if (!m_server)
            return;
        EXPECT_FALSE(m_server->log().contains(QLatin1String("Failed assertion")))
            << m_server->log().toStdString();
        if (m_client) {
            EXPECT_FALSE(m_client->isClosed()) << m_server->log().toStdString();
        }
    }

    std::unique_ptr<SshClient> m_client;
};

// The shell stays while rounds of commands run at once beside it, as the monitor's probes do
// each second: each command's channel opens while others end.
TEST_P(SshServers, ShellAndRoundsOfCommandsAtOnce) {
    const auto opened = awaitTask(m_client->openShell(80, 24));
    ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
    ssh::SshShell *shell = *opened;
    QByteArray output;
    QObject::connect(shell, &SshChannel::dataReceived,
                     [&](const QByteArray &data) { output += data; });
    shell->write("echo $TERM vantle$((40+2))\n");
    ASSERT_TRUE(waitUntil([&] { return output.contains("xterm-256color vantle42"); }))
        << output.toStdString();

    for (int round = 0; round < 6; ++round) {
        std::vector<Pending<Result<ssh::SshExecResult>>> runs;
        for (int i = 0; i < 7; ++i)
            runs.emplace_back(m_client->run(
                QStringLiteral("echo out%1; echo err%1 >&2; exit %2").arg(i).arg(i % 3)));
        for (int i = 0; i < int(runs.size()); ++i) {
            ASSERT_TRUE(runs[i].wait(30s)) << "round " << round << ", command " << i;
            const Result<ssh::SshExecResult> &result = runs[i].value();
            ASSERT_TRUE(result.ok()) << result.error().toStdString() << "\n"
                                     << m_server->log().toStdString();
            EXPECT_EQ(result->output, QByteArrayLiteral("out") + QByteArray::number(i) + '\n');
            EXPECT_EQ(result->errorOutput, QByteArrayLiteral("err") + QByteArray::number(i) + '\n');
            EXPECT_EQ(result->exitStatus, i % 3);
        }
    }

    shell->windowChange(100, 30, 0, 0);
    shell->write("stty size\n");
    ASSERT_TRUE(waitUntil([&] { return output.contains("30 100"); })) << output.toStdString();
    bool closed = false;
    QObject::connect(shell, &SshChannel::closed, [&] { closed = true; });
    shell->write("exit\n");
    ASSERT_TRUE(waitUntil([&] { return closed; }));
}

TEST_P(SshServers, SftpKeepsEveryByteAndListsFolders) {
    const auto opened = awaitTask(m_client->openSftp());
    ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
    ssh::SftpClient *sftp = *opened;
    const QString root =
        QStringLiteral("/tmp/vantle-servers-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(awaitTask(sftp->makeDirectory(root)).ok());
    const auto cleanUp = qScopeGuard([&] { QDir(root).removeRecursively(); });

    QByteArray bytes(2 * 1024 * 1024 + 321, '\0');
    QRandomGenerator generator(11);
    for (char &c : bytes)
        c = char(generator.generate());
    const QString path = root + QStringLiteral("/data.bin");
    const auto handle = awaitTask(
        sftp->open(path, ssh::sftp::FlagCreate | ssh::sftp::FlagWrite | ssh::sftp::FlagTruncate));
    ASSERT_TRUE(handle.ok()) << handle.error().toStdString();
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    const auto written = awaitTask(sftp->write(*handle, &source, {}), 60s);
    ASSERT_TRUE(written.ok()) << written.error().toStdString();
    ASSERT_TRUE(awaitTask(sftp->close(*handle)).ok());

    const auto reading = awaitTask(sftp->open(path));
    ASSERT_TRUE(reading.ok()) << reading.error().toStdString();
    QByteArray back;
    const auto read =
        awaitTask(sftp->read(
                      *reading, [&](const QByteArray &chunk) { back += chunk; }, [](quint64) {}),
                  60s);
    ASSERT_TRUE(read.ok()) << read.error().toStdString();
    EXPECT_TRUE(awaitTask(sftp->close(*reading)).ok());
    EXPECT_EQ(back, bytes);

    const auto listed = awaitTask(sftp->listDirectory(root));
    ASSERT_TRUE(listed.ok()) << listed.error().toStdString();
    QStringList names;
    for (const ssh::SftpEntry &entry : *listed)
        names << entry.name;
    names.sort();
    EXPECT_EQ(names, QStringList({".", "..", "data.bin"}));
}

TEST_P(SshServers, ForwardsCarryBytesBothWays) {
    // Local: through the server to a target here, each way, then our end ends the channel.
    QTcpServer target;
    ASSERT_TRUE(target.listen(QHostAddress::LocalHost, 0));
    const auto local =
        awaitTask(m_client->openLocalForward(QStringLiteral("127.0.0.1"), target.serverPort()));
    ASSERT_TRUE(local.ok()) << local.error().toStdString();
    QByteArray fromTarget;
    bool localClosed = false;
    QObject::connect(*local, &SshChannel::dataReceived,
                     [&](const QByteArray &data) { fromTarget += data; });
    QObject::connect(*local, &SshChannel::closed, [&] { localClosed = true; });
    ASSERT_TRUE(waitUntil([&] { return target.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> peer(target.nextPendingConnection());
    QByteArray atTarget;
    QObject::connect(peer.get(), &QTcpSocket::readyRead, [&] { atTarget += peer->readAll(); });
    const QByteArray big(200000, 'b');
    (*local)->write(big);
    ASSERT_TRUE(waitUntil([&] { return atTarget.size() == big.size(); }));
    EXPECT_EQ(atTarget, big);
    peer->write("from the target");
    ASSERT_TRUE(waitUntil([&] { return fromTarget == "from the target"; }));
    bool peerEnded = false;
    QObject::connect(peer.get(), &QTcpSocket::disconnected, [&] { peerEnded = true; });
    (*local)->sendEof();
    ASSERT_TRUE(waitUntil([&] { return peerEnded; }));
    ASSERT_TRUE(waitUntil([&] { return localClosed; }));

    // Remote: the server listens and hands its connections back.
    const auto remote = awaitTask(m_client->openRemoteForward(QStringLiteral("127.0.0.1"), 0));
    ASSERT_TRUE(remote.ok()) << remote.error().toStdString();
    ASSERT_NE((*remote)->port(), 0);
    bool remoteClosed = false;
    QObject::connect(
        *remote, &ssh::SshRemoteForward::incoming, [&](SshChannel *channel, const QString &, int) {
            QObject::connect(channel, &SshChannel::dataReceived, [channel](const QByteArray &data) {
                if (data.endsWith("ping"))
                    channel->write("pong");
            });
            QObject::connect(channel, &SshChannel::eofReceivedChanged,
                             [channel] { channel->sendEof(); });
            QObject::connect(channel, &SshChannel::closed, [&] { remoteClosed = true; });
        });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, (*remote)->port());
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    socket.write("ping");
    ASSERT_TRUE(waitUntil([&] { return answer == "pong"; }));
    socket.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return remoteClosed; }));
}

INSTANTIATE_TEST_SUITE_P(Servers, SshServers, ::testing::Values(Server::OpenSsh, Server::Dropbear),
                         [](const auto &info) {
                             return std::string(SshdFixture::serverName(info.param));
                         });

// Which servers get their session channels one at a time, between commands: the Dropbear
// releases that close a channel whose command has not started when another command ends.
TEST(SshServerBanners, DropbearReleasesThatCloseUnstartedSessions) {
    const struct {
        const char *banner;
        bool closes;
    } cases[] = {
        {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3", false},
        {"SSH-2.0-dropbear_2020.81", false},
        {"SSH-2.0-dropbear_2022.82", true},
        {"SSH-2.0-dropbear_2022.83", true},
        {"SSH-2.0-dropbear_2024.85", true},
        {"SSH-2.0-dropbear_2025.88", false},
        {"SSH-2.0-dropbear", true}, // no version: taken for one that does
    };
    for (const auto &c : cases)
        EXPECT_EQ(ssh::Internal::closesUnstartedSessions(c.banner), c.closes) << c.banner;
}

} // namespace
} // namespace vantle::test
