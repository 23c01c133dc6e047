// The monitor of a real session against the private OpenSSH server (real bash, /proc, /sys,
// procps and GNU df on this machine, so the figures can be checked against it): every probe's
// output parses, odd command lines keep the process list valid, a reconnect keeps one stream of
// samples, and a closed connection stops the probes. The session with its probes and SFTP also
// runs against Dropbear.

#include "AsyncWait.h"
#include "SessionFixture.h"
#include "session/ServerMonitor.h"
#include "workspace/TermPage.h"

#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <pwd.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

using Monitor = SessionFixture;

qint64 meminfo(const char *key) {
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(QByteArray(key) + ':'))
            return line.simplified().split(' ').value(1).toLongLong();
    return -1;
}

TEST_F(Monitor, ConnectedSessionShowsTheServersFigures) {
    startServer();
    openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    // A busy process with a command line full of what breaks JSON: quotes, a backslash, a line
    // break, a tab and bytes that are no UTF-8. It is the busiest one, so it is listed.
    ASSERT_TRUE(typeLine(term, QStringLiteral("f=$'a\\nb\\tc\\xff'")));
    // Busy for at most 30 s.
    ASSERT_TRUE(typeLine(
        term, QStringLiteral("timeout 30 bash -c 'while :;do :;done' 'odd \"q\" \\b' \"$f\" &")));

    ASSERT_TRUE(waitUntil(
        [&] {
            return term->cpuInfo.value().cpu.size() > 1 &&
                   term->memoryInfo.value().usageHistory.size() >= 2 &&
                   term->networkInfo.value().networkStat.size() > 0 &&
                   !term->diskInfo.value().fsSize.isEmpty() &&
                   !term->topProcessInfo.value().topProcesses.isEmpty() &&
                   term->runTime.value() != QLatin1String("-");
        },
        20s))
        << "cpu " << term->cpuInfo.value().cpu.size() << ", memory "
        << term->memoryInfo.value().toString().toStdString() << ", disks "
        << term->diskInfo.value().toString().toStdString() << ", run time "
        << term->runTime.value().toStdString();

    // The same machine: the figures are this machine's.
    EXPECT_EQ(term->cpuInfo.value().cpu.first().name, QStringLiteral("cpu"));
    EXPECT_EQ(term->cpuInfo.value().cpu.size(), QThread::idealThreadCount() + 1);
    EXPECT_EQ(term->memoryInfo.value().total, meminfo("MemTotal"));
    const std::optional<FileSystemInfo> root = term->diskInfo.value().getRoot();
    ASSERT_TRUE(root) << term->diskInfo.value().toString().toStdString();
    EXPECT_NEAR(double(root->size), double(QStorageInfo::root().bytesTotal() / 1024),
                double(root->size) * 0.01);
    const passwd *user = ::getpwnam(SshdFixture::kUser);
    ASSERT_TRUE(user);
    EXPECT_EQ(term->currentDirectory.value(), QString::fromLocal8Bit(user->pw_dir));

    // The odd process is listed, its command line whole as ps shows it: arguments apart by
    // blanks, no control character left, the bytes that are no UTF-8 replaced.
    const auto busyListed = [&] {
        for (const TopProcess &p : term->topProcessInfo.value().topProcesses)
            if (p.cmd && p.cmd->contains(QStringLiteral("odd \"q\" \\b a")) &&
                std::none_of(p.cmd->cbegin(), p.cmd->cend(),
                             [](QChar c) { return c.unicode() < 0x20; }) &&
                p.cmd->endsWith(QLatin1Char('c') + QString(p.cmd->back())) &&
                p.cmd->back() != QLatin1Char('c'))
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(busyListed, 15s)) << [&] {
        std::string listed;
        for (const TopProcess &p : term->topProcessInfo.value().topProcesses)
            listed += p.cmd.value_or(QStringLiteral("(none)")).toStdString() + "\n";
        return listed;
    }();
    // A process that ends while the probe reads it is left out, or listed without its memory.
    int withMemory = 0;
    for (const TopProcess &p : term->topProcessInfo.value().topProcesses) {
        EXPECT_GT(p.pid, 0);
        EXPECT_FALSE(p.name.isEmpty());
        withMemory += p.memUsage.has_value() ? 1 : 0;
    }
    EXPECT_GT(withMemory, 0);
    typeLine(term, QStringLiteral("kill %1"));

    // One stream of samples after a reconnect: the tick goes on at one a second.
    term->reConnect({});
    ASSERT_TRUE(waitForPrompt(term));
    ServerMonitor *monitor = term->monitor();
    ASSERT_TRUE(waitUntil([&] { return monitor->isRunning(); }));
    const qint64 before = monitor->infoTick();
    runEventsFor(3500ms);
    EXPECT_LE(monitor->infoTick() - before, 4);
    EXPECT_GE(monitor->infoTick() - before, 2);
    EXPECT_LE(monitor->inFlight(), kMonitorProbeKinds);
}

// The server goes away: the next tick marks the session disconnected and stops the probes.
TEST_F(Monitor, ClosedConnectionStopsTheProbes) {
    startServer();
    openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    ASSERT_TRUE(waitUntil([&] { return term->monitor()->isRunning(); }));
    m_server.reset();
    EXPECT_TRUE(waitUntil([&] { return !term->monitor()->isRunning(); }, 10s));
    EXPECT_EQ(term->status.value(), TermModel::Disconnected);
    const qint64 tick = term->monitor()->infoTick();
    runEventsFor(1500ms);
    EXPECT_EQ(term->monitor()->infoTick(), tick);
}

// A df that hangs on the server (a stale network mount): one disk probe at a time, ended on the
// server after its own limit and given up by the client after the probe's time limit, so the
// server's ten sessions per connection are never used up and other remote commands go on.
TEST_F(Monitor, HangingProbeNeverPilesUpChannels) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // The server's user reaches it.
    QFile::setPermissions(bin.path(), QFileDevice::Permissions(0x7755));
    QFile df(bin.filePath(QStringLiteral("df")));
    ASSERT_TRUE(df.open(QIODevice::WriteOnly));
    df.write(
        QStringLiteral("#!/bin/sh\necho run >> %1/runs\nexec sleep 60\n").arg(bin.path()).toUtf8());
    df.close();
    df.setPermissions(QFileDevice::Permissions(0x7755));
    QFile::setPermissions(bin.path(), QFileDevice::Permissions(0x7777));
    ServerMonitor::setProbeTimeLimit(4s);
    startServer(
        {.extraConfig = {
             QStringLiteral("MaxSessions 10"),
             QStringLiteral("SetEnv PATH=%1:/usr/local/bin:/usr/bin:/bin").arg(bin.path())}});
    openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    ASSERT_TRUE(waitUntil([&] { return term->monitor()->isRunning(); }));
    // Fourteen seconds of ticks: five disk ticks against a df that never ends by itself.
    for (int i = 0; i < 14; ++i) {
        Pending<Result<ssh::SshExecResult>> echoed(
            term->client()->run(QStringLiteral("echo free-%1").arg(i)));
        ASSERT_TRUE(echoed.wait(10s)) << i;
        ASSERT_TRUE(echoed.value().ok()) << i << ": " << echoed.value().error().toStdString();
        EXPECT_EQ(echoed.value()->output, QByteArray("free-") + QByteArray::number(i) + "\n");
        runEventsFor(1s);
    }
    QFile runs(bin.filePath(QStringLiteral("runs")));
    ASSERT_TRUE(runs.open(QIODevice::ReadOnly)) << "the fake df never ran";
    EXPECT_EQ(runs.readAll().count('\n'), 1); // the disk probe rests after its time-out
    EXPECT_TRUE(term->diskInfo.value().fsSize.isEmpty());
    EXPECT_FALSE(term->memoryInfo.value().usageHistory.isEmpty());
    ServerMonitor::setProbeTimeLimit(30s);
}

// A df whose mount points hold a blank, a backslash and a quote: each arrives whole, and the
// root file system is found beside them.
TEST_F(Monitor, OddMountPointsArriveWhole) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    QFile df(bin.filePath(QStringLiteral("df")));
    ASSERT_TRUE(df.open(QIODevice::WriteOnly));
    df.write("#!/bin/sh\n"
             "echo 'Filesystem Type 1K-blocks Avail Use% Mounted on'\n"
             "echo '/dev/vda ext4 1000 400 60% /'\n"
             "printf '%s\\n' '//nas/x cifs 2000 1000 50% /mnt/a b\\c\"d'\n");
    df.close();
    df.setPermissions(QFileDevice::Permissions(0x7755));
    QFile::setPermissions(bin.path(), QFileDevice::Permissions(0x7755));
    startServer({.extraConfig = {
                     QStringLiteral("SetEnv PATH=%1:/usr/local/bin:/usr/bin:/bin").arg(bin.path())}});
    openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    ASSERT_TRUE(waitUntil([&] { return term->diskInfo.value().fsSize.size() == 2; }, 15s))
        << term->diskInfo.value().toString().toStdString();
    const FileSystemInfo odd = term->diskInfo.value().fsSize[1];
    EXPECT_EQ(odd.mount, QStringLiteral("/mnt/a b\\c\"d"));
    EXPECT_EQ(odd.fs, QStringLiteral("//nas/x"));
    EXPECT_EQ(odd.size, 2000);
    ASSERT_TRUE(term->diskInfo.value().getRoot());
    EXPECT_EQ(term->diskInfo.value().getRoot()->percent, QStringLiteral("60%"));
}

// The path against both servers: a session's shell, the monitor's probes (several
// commands at once, each second) and its SFTP start share one connection, and it stays up
// while they run. Dropbear ends the connection on a request for a channel it has closed, which
// its log tells.
class MonitorServers : public SessionFixture,
                       public ::testing::WithParamInterface<SshdFixture::Server> {};

TEST_P(MonitorServers, ShellProbesAndSftpShareTheConnection) {
    startServer({.server = GetParam()});
    openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term)) << m_server->log().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            return term->cpuInfo.value().cpu.size() > 1 &&
                   term->memoryInfo.value().usageHistory.size() >= 2 &&
                   !term->diskInfo.value().fsSize.isEmpty() &&
                   !term->topProcessInfo.value().topProcesses.isEmpty();
        },
        20s))
        << text(term).toStdString() << "\n"
        << m_server->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return term->sftp() || !term->sftpError().isEmpty(); }, 20s));
    ASSERT_TRUE(term->sftp()) << term->sftpError().toStdString();
    const passwd *user = ::getpwnam(SshdFixture::kUser);
    ASSERT_TRUE(user);
    Pending<Result<QList<ssh::SftpEntry>>> listed(
        term->sftp()->listDirectory(QString::fromLocal8Bit(user->pw_dir)));
    ASSERT_TRUE(listed.wait(20s));
    EXPECT_TRUE(listed.value().ok()) << listed.value().error().toStdString();

    // More rounds of probes; the shell answers all the while.
    const qint64 before = term->monitor()->infoTick();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(typeLine(term, QStringLiteral("echo alive-$((%1*7))").arg(i)));
        EXPECT_TRUE(waitUntil([&] {
            return showsLine(term, QStringLiteral("^alive-%1$").arg(i * 7));
        })) << text(term).toStdString();
        runEventsFor(1s);
    }
    EXPECT_GE(term->monitor()->infoTick() - before, 3);
    EXPECT_EQ(term->status.value(), TermModel::Connected) << text(term).toStdString();
    EXPECT_FALSE(term->client()->isClosed());
    EXPECT_FALSE(m_server->log().contains(QLatin1String("Failed assertion")))
        << m_server->log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, MonitorServers,
                         ::testing::Values(SshdFixture::Server::OpenSsh,
                                           SshdFixture::Server::Dropbear),
                         [](const auto &info) {
                             return std::string(SshdFixture::serverName(info.param));
                         });

} // namespace
