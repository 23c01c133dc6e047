// What a server can make the client hold or wait for, and how clients end: servers with
// OpenSSH's default limits, without SFTP, or misbehaving (flooding, never answering); clients
// closed in the middle of heavy output; and the program quitting while connections are being
// set up.

#include "SshTestSupport.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <cstdio>

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using ssh::SshChannel;
using ssh::SshClient;

class SshLimits : public SshTest {};

// The fixture's own lines give way to the test's: with MaxSessions 2 a third session at once is
// refused, which it would not be under the fixture's MaxSessions 100.
TEST_F(SshLimits, TheTestsServerOptionsWin) {
    startServer({.extraConfig = {QStringLiteral("MaxSessions 2")}});
    auto client = loggedIn(passwordConfig());
    ASSERT_TRUE(client);
    std::vector<Pending<Result<ssh::SshExecResult>>> runs;
    for (int i = 0; i < 3; ++i)
        runs.emplace_back(client->run(QStringLiteral("sleep 1; echo %1").arg(i)));
    int refused = 0;
    for (auto &run : runs) {
        ASSERT_TRUE(run.wait(30s));
        refused += run.value().ok() ? 0 : 1;
    }
    EXPECT_EQ(refused, 1);
}

// OpenSSH's defaults: 10 sessions per connection, 10 unauthenticated connections at once.
TEST_F(SshLimits, ManyClientsAtOnceUnderOpenSshDefaults) {
    startServer({.extraConfig = {QStringLiteral("MaxSessions 10"),
                                 QStringLiteral("MaxStartups 10:30:100")}});
    constexpr int kClients = 10;
    std::vector<std::unique_ptr<SshClient>> clients;
    std::vector<Pending<Result<void>>> connects;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<SshClient>(passwordConfig()));
        connects.emplace_back(clients.back()->connectToHost());
    }
    for (auto &connect : connects) {
        ASSERT_TRUE(connect.wait(30s));
        ASSERT_TRUE(connect.value().ok()) << connect.value().error().toStdString();
    }
    std::vector<Pending<Result<void>>> logins;
    for (auto &client : clients)
        logins.emplace_back(client->authenticate());
    for (auto &login : logins) {
        ASSERT_TRUE(login.wait(30s));
        ASSERT_TRUE(login.value().ok()) << login.value().error().toStdString();
    }
    std::vector<Pending<Result<ssh::SshExecResult>>> runs;
    for (auto &client : clients)
        for (int i = 0; i < 10; ++i)
            runs.emplace_back(client->run(QStringLiteral("echo %1").arg(i)));
    for (size_t i = 0; i < runs.size(); ++i) {
        ASSERT_TRUE(runs[i].wait(60s));
        ASSERT_TRUE(runs[i].value().ok()) << runs[i].value().error().toStdString();
        EXPECT_EQ(runs[i].value()->output, QByteArray::number(int(i % 10)) + '\n');
    }
}

TEST_F(SshLimits, ServerWithoutSftpStillGivesAShell) {
    startServer({.extraConfig = {}, .sftp = false});
    auto client = loggedIn(passwordConfig());
    ASSERT_TRUE(client);
    const auto sftp = awaitTask(client->openSftp());
    ASSERT_FALSE(sftp.ok());
    EXPECT_TRUE(sftp.error().contains(QLatin1String("sftp"))) << sftp.error().toStdString();
    const auto shell = awaitTask(client->openShell(80, 24));
    ASSERT_TRUE(shell.ok()) << shell.error().toStdString();
    QByteArray output;
    QObject::connect(*shell, &SshChannel::dataReceived,
                     [&](const QByteArray &data) { output += data; });
    (*shell)->write("echo still-$((20+1))\n");
    EXPECT_TRUE(waitUntil([&] { return output.contains("still-21"); })) << output.toStdString();
}

struct SftpMisbehaviour {
    const char *name;
    const char *subsystem; // run by the user's shell
    const char *error;     // part of openSftp's failure
};

class SshSftpMisbehaving : public SshTest,
                           public ::testing::WithParamInterface<SftpMisbehaviour> {};

TEST_P(SshSftpMisbehaving, StartFailsInBoundedTime) {
    const SftpMisbehaviour &c = GetParam();
    startServer({.extraConfig = {QStringLiteral("Subsystem sftp %1").arg(c.subsystem)}});
    auto config = passwordConfig();
    config.sftpStartTimeout = 2s;
    auto client = loggedIn(config);
    ASSERT_TRUE(client);
    const auto sftp = awaitTask(client->openSftp());
    ASSERT_FALSE(sftp.ok());
    EXPECT_TRUE(sftp.error().contains(QLatin1String(c.error))) << sftp.error().toStdString();
    // The connection serves on.
    const auto echo = awaitTask(client->run(QStringLiteral("echo fine")));
    ASSERT_TRUE(echo.ok()) << echo.error().toStdString();
    EXPECT_EQ(echo->output, "fine\n");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SshSftpMisbehaving,
    ::testing::Values(SftpMisbehaviour{"NeverAnswers", "cat >/dev/null", "did not answer"},
                      SftpMisbehaviour{"Floods", "yes", "malformed"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SshLimits, ListingIsCappedByNamesAndBytes) {
    startServer();
    auto client = loggedIn(passwordConfig());
    ASSERT_TRUE(client);
    const auto made = awaitTask(
        client->run(QStringLiteral("d=$(mktemp -d) && cd $d && touch $(seq 1 300) && pwd")));
    ASSERT_TRUE(made.ok() && made->exitStatus == 0);
    const QString folder = QString::fromUtf8(made->output).trimmed();
    const auto sftp = awaitTask(client->openSftp());
    ASSERT_TRUE(sftp.ok()) << sftp.error().toStdString();
    const auto all = awaitTask((*sftp)->listDirectory(folder));
    ASSERT_TRUE(all.ok()) << all.error().toStdString();
    EXPECT_EQ(all->size(), 302);
    const auto fewNames = awaitTask((*sftp)->listDirectory(folder, 100));
    ASSERT_FALSE(fewNames.ok());
    EXPECT_TRUE(fewNames.error().contains(QLatin1String("too large"))) << fewNames.error().toStdString();
    const auto fewBytes = awaitTask((*sftp)->listDirectory(folder, 1000, 2000));
    ASSERT_FALSE(fewBytes.ok());
    (void)awaitTask(client->run(QStringLiteral("rm -rf %1").arg(folder)));
}

TEST_F(SshLimits, CommandOutputIsCappedAndTimed) {
    // Every session of this server floods, whatever was asked.
    startServer({.extraConfig = {QStringLiteral("ForceCommand yes")}});
    auto config = passwordConfig();
    config.execTimeout = 2s;
    auto client = loggedIn(config);
    ASSERT_TRUE(client);
    const auto flooded = awaitTask(client->run(QStringLiteral("echo small")));
    ASSERT_FALSE(flooded.ok());
    EXPECT_TRUE(flooded.error().contains(QLatin1String("more than 1048576 bytes")))
        << flooded.error().toStdString();

    // A command that never ends.
    client.reset();
    startServer({.extraConfig = {QStringLiteral("ForceCommand sleep 600")}});
    config.port = m_server->port();
    client = loggedIn(config);
    ASSERT_TRUE(client);
    const auto hung = awaitTask(client->run(QStringLiteral("ignored")));
    ASSERT_FALSE(hung.ok());
    EXPECT_TRUE(hung.error().contains(QLatin1String("did not finish"))) << hung.error().toStdString();
}

// Shell output that nobody takes yet, and a consumer that falls behind, stop the reading of
// that channel only; it resumes when they catch up, and nothing is lost.
TEST_F(SshLimits, BacklogPausesOnlyItsChannel) {
    startServer();
    auto client = loggedIn(passwordConfig());
    ASSERT_TRUE(client);
    const auto opened = awaitTask(client->openShell(80, 24));
    ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
    ssh::SshShell *shell = *opened;
    constexpr qint64 kFlood = 8 * 1024 * 1024;
    // The end mark is written so that the echoed command line does not show it.
    shell->write(QStringLiteral("head -c %1 /dev/zero | tr '\\0' x; echo; echo EN''D\n")
                     .arg(kFlood)
                     .toUtf8());
    // Nobody listens: the bytes held count, and reading stops.
    ASSERT_TRUE(waitUntil([&] { return shell->isReadingPaused(); }));

    // A consumer that reports everything as still queued keeps it paused.
    qint64 received = 0;
    bool ended = false;
    QByteArray tail;
    QObject::connect(shell, &SshChannel::dataReceived, [&](const QByteArray &data) {
        received += data.size();
        tail = (tail + data).right(512);
        ended = ended || tail.contains("\nEND");
        shell->setConsumerBacklog(received);
    });
    ASSERT_TRUE(waitUntil([&] { return received > 0 && shell->isReadingPaused(); }));
    // The rest stays with the server: what arrived is bounded by the limit and the inbox.
    runEventsFor(300ms);
    EXPECT_LT(received, 4 * SshChannel::kBacklogLimit);
    EXPECT_FALSE(ended);

    // Other channels of the connection go on meanwhile.
    const auto echo = awaitTask(client->run(QStringLiteral("echo other")));
    ASSERT_TRUE(echo.ok()) << echo.error().toStdString();
    EXPECT_EQ(echo->output, "other\n");

    // Caught up: reading resumes and everything arrives.
    QObject::disconnect(shell, &SshChannel::dataReceived, nullptr, nullptr);
    QObject::connect(shell, &SshChannel::dataReceived, [&](const QByteArray &data) {
        received += data.size();
        tail = (tail + data).right(512);
        ended = ended || tail.contains("\nEND");
    });
    shell->setConsumerBacklog(0);
    EXPECT_TRUE(waitUntil([&] { return ended; }, 60s)) << received;
    EXPECT_GE(received, kFlood);
    EXPECT_FALSE(shell->isReadingPaused());
}

// Closing a session in the middle of heavy output (its reading throttled, a resume on its way)
// never touches the worker after it has gone.
TEST_F(SshLimits, ClosingDuringHeavyOutputManyTimes) {
    startServer();
    for (int round = 0; round < 12; ++round) {
        auto *client = loggedIn(passwordConfig()).release();
        ASSERT_TRUE(client);
        const auto opened = awaitTask(client->openShell(80, 24));
        ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
        QPointer<SshClient> alive(client);
        qint64 received = 0;
        const qint64 closeAfter = (round % 4 + 1) * 256 * 1024;
        QObject::connect(*opened, &SshChannel::dataReceived, client, [&, client](const QByteArray &data) {
            received += data.size();
            if (received >= closeAfter && !client->isClosed()) {
                client->close();
                client->deleteLater();
            }
        });
        (*opened)->write("head -c 50000000 /dev/zero | tr '\\0' y\n");
        ASSERT_TRUE(waitUntil([&] { return alive.isNull(); }, 60s)) << "round " << round;
    }
}

// The program ending while connections are in progress: run in a child process of this test
// program, which must exit cleanly every time.
TEST(SshQuitChild, EndsWhileConnecting) {
    const QByteArray stage = qgetenv("VANTLE_SSH_QUIT_STAGE");
    if (stage.isEmpty())
        GTEST_SKIP() << "runs only as a child of SshQuit";
    ssh::SshClientConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.username = QLatin1String(SshdFixture::kUser);
    config.passwordProvider = [] { return std::optional<QString>(SshdFixture::kPassword); };
    config.hostKeyVerifier = [](ssh::UnknownHostKey) -> QCoro::Task<ssh::HostKeyDecision> {
        co_return ssh::HostKeyDecision::AcceptOnce;
    };
    // Left for the program's end to stop: nothing deletes these.
    auto *silent = new QTcpServer;
    if (stage == "silent") {
        // A listening socket that says nothing: the key exchange waits for its banner.
        ASSERT_TRUE(silent->listen(QHostAddress::LocalHost));
        config.port = silent->serverPort();
    } else {
        config.port = quint16(qEnvironmentVariableIntValue("VANTLE_SSH_QUIT_PORT"));
    }
    auto *client = new SshClient(config);
    auto *connect = new Pending<Result<void>>(client->connectToHost());
    if (stage == "silent") {
        ASSERT_TRUE(waitUntil([&] { return silent->hasPendingConnections(); }));
    } else if (stage == "auth" || stage == "flood") {
        ASSERT_TRUE(connect->wait(30s));
        ASSERT_TRUE(connect->value().ok());
        auto *login = new Pending<Result<void>>(client->authenticate());
        if (stage == "flood") {
            ASSERT_TRUE(login->wait(30s));
            ASSERT_TRUE(login->value().ok());
            const auto shell = awaitTask(client->openShell(80, 24));
            ASSERT_TRUE(shell.ok());
            qint64 received = 0;
            QObject::connect(*shell, &SshChannel::dataReceived,
                             [&received](const QByteArray &data) { received += data.size(); });
            (*shell)->write("head -c 50000000 /dev/zero | tr '\\0' y\n");
            ASSERT_TRUE(waitUntil([&] { return received > 1024 * 1024; }));
            QObject::disconnect(*shell, nullptr, nullptr, nullptr);
        }
    }
    std::fputs("vantle-quit-reached\n", stdout);
    std::fflush(stdout);
}

TEST_F(SshLimits, QuittingWhileConnectingExitsCleanly) {
    startServer();
    const QStringList stages{QStringLiteral("silent"), QStringLiteral("setup"),
                             QStringLiteral("auth"), QStringLiteral("flood")};
    for (int run = 0; run < 16; ++run) {
        const QString stage = stages.at(run % stages.size());
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VANTLE_SSH_QUIT_STAGE"), stage);
        environment.insert(QStringLiteral("VANTLE_SSH_QUIT_PORT"), QString::number(m_server->port()));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SshQuitChild.EndsWhileConnecting")});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForFinished(60000)) << stage.toStdString();
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit)
            << stage.toStdString() << " run " << run << ":\n" << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << stage.toStdString() << ":\n" << output.toStdString();
        EXPECT_TRUE(output.contains("vantle-quit-reached")) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}

} // namespace
} // namespace vantle::test
