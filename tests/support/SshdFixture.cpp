/*
 * Runs a private SSH server, either OpenSSH's sshd or Dropbear, on a free loopback port, for
 * tests, with its keys, configuration and log in a temporary folder. start makes sure the test
 * user exists, writes the keys and the configuration, then launches and probes the port. It
 * retries with a new port when the server does not come up. kill, freeze, thaw and stop signal the
 * server together with the processes forked below it, found through /proc, and stop runs again on
 * destruction. Helpers generate keys, compute fingerprints in the OpenSSH form and ready a client
 * key for the ssh tools. A separate ssh-agent fixture runs an agent on a socket of its own and
 * loads keys into it.
 */
#include "SshdFixture.h"

#include "LocalAccount.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace vantle::test {

namespace {

// Fixed install paths; start fails with a message when the chosen one is missing.
constexpr const char *kSshd = "/usr/sbin/sshd";
constexpr const char *kDropbear = "/usr/sbin/dropbear";

// Runs a tool to its end. False, with the reason in error, when the tool does not start within 5
// s, does not finish within 60 s, crashes or exits nonzero.
bool runTool(const QString &program, const QStringList &arguments, const QByteArray &input,
             QString *error) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) {
        *error = program + QStringLiteral(" could not be started");
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    // Closing standard input gives the tool end-of-file instead of leaving it waiting for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") +
                 QString::fromLocal8Bit(process.readAllStandardError());
        // A tool that timed out is killed so that it does not outlive the call.
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return true;
}

// Every process below pid, found through /proc: the connections sshd forked, which run in
// sessions of their own.
QList<qint64> descendantsOf(qint64 root) {
    // Maps each process id to its parent's id, read from one snapshot of /proc.
    QHash<qint64, qint64> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = status.readAll();
        // The command name in parentheses may itself contain spaces or ")", so parsing starts
        // after the last ")".
        const qsizetype close = line.lastIndexOf(')');
        // Example: "123 (bash) S 45 ..." gives the fields "S", "45", ..., so field 1 is the
        // parent, 45.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(pid, fields.at(1).toLongLong());
    }
    // Breadth first from root, so children come before grandchildren in the result.
    QList<qint64> found;
    QList<qint64> queue{root};
    // The search stops once 1000 processes have been found.
    while (!queue.isEmpty() && found.size() < 1000) {
        const qint64 parent = queue.takeFirst();
        for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
            if (it.value() == parent && !found.contains(it.key())) {
                found.append(it.key());
                queue.append(it.key());
            }
        }
    }
    return found;
}

// Lets the kernel pick a free IPv4 loopback port, then checks whether the same port is also free
// on ::1. Both listeners close on return, freeing the port for the server. Gives 0 after 20 failed
// attempts.
quint16 freePort(bool *ipv6) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer v4;
        if (!v4.listen(QHostAddress::LocalHost, 0))
            continue;
        const quint16 port = v4.serverPort();
        QTcpServer v6;
        *ipv6 = v6.listen(QHostAddress::LocalHostIPv6, port);
        return port;
    }
    return 0;
}

} // namespace

SshdFixture::SshdFixture()
    : SshdFixture(Options{}) {}

SshdFixture::SshdFixture(Options options)
    : m_options(std::move(options)) {}

// Stopping on destruction means a failed test leaves no server running.
SshdFixture::~SshdFixture() {
    stop();
}

QString SshdFixture::folder() const {
    return m_dir ? m_dir->path() : QString();
}

// The account has a home folder, bash as its shell and the fixed password that password logins
// use.
bool SshdFixture::ensureUser(QString *error) {
    return ensureLocalAccount(QLatin1String(kUser),
                              {QStringLiteral("-m"), QStringLiteral("-s"), QStringLiteral("/bin/bash")},
                              QByteArray(kPassword), error);
}

// Returns the private key's text, or an empty string when ssh-keygen fails or the file cannot be
// read.
QString SshdFixture::generateKey(const QString &folder, const QString &name, const QString &type,
                                 const QString &passphrase, bool pemFormat) {
    const QString path = folder + QLatin1Char('/') + name;
    // Old files are removed first so that ssh-keygen never meets an existing key file.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    // Quiet, with the given type, passphrase (empty for none), comment and output path.
    QStringList arguments{QStringLiteral("-q"),     QStringLiteral("-t"), type,
                          QStringLiteral("-N"),     passphrase,           QStringLiteral("-C"),
                          QStringLiteral("vantle"), QStringLiteral("-f"), path};
    if (type == QLatin1String("rsa"))
        arguments << QStringLiteral("-b") << QStringLiteral("2048");
    // Writes the private key in the older PEM format instead of the OpenSSH one.
    if (pemFormat)
        arguments << QStringLiteral("-m") << QStringLiteral("PEM");
    QString error;
    if (!runTool(QStringLiteral("ssh-keygen"), arguments, {}, &error))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll());
}

// Hashes the decoded key blob, the second field, with SHA-256 and writes the hash in base64
// without "=" padding, in the form OpenSSH prints. A line of fewer than two fields gives an empty
// string.
QString SshdFixture::fingerprintOf(const QString &publicKeyLine) {
    const QStringList parts = publicKeyLine.trimmed().split(QLatin1Char(' '));
    if (parts.size() < 2)
        return {};
    const QByteArray blob = QByteArray::fromBase64(parts.at(1).toLatin1());
    const QByteArray hash = QCryptographicHash::hash(blob, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(hash.toBase64(QByteArray::OmitTrailingEquals));
}

QString SshdFixture::hostKeyFingerprint() const {
    return fingerprintOf(m_hostKeyLine);
}

const char *SshdFixture::serverName(Server server) {
    return server == Server::Dropbear ? "Dropbear" : "OpenSsh";
}

// Each server writes to its own log file; empty before start or when that file cannot be read.
QString SshdFixture::log() const {
    if (!m_dir)
        return {};
    QFile file(m_dir->path() + (m_options.server == Server::Dropbear
                                    ? QStringLiteral("/dropbear.log")
                                    : QStringLiteral("/sshd.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// Steps in order: the program exists, the test user exists, sshd's /run/sshd exists, a temporary
// folder, keys and configuration, and then up to three launches.
bool SshdFixture::start(QString *error) {
    const bool dropbear = m_options.server == Server::Dropbear;
    const QLatin1String program(dropbear ? kDropbear : kSshd);
    if (!QFile::exists(program)) {
        *error = QStringLiteral("%1 is not installed").arg(program);
        return false;
    }
    if (!ensureUser(error))
        return false;
    // sshd needs this folder to exist; Dropbear does not.
    if (!dropbear && !QDir(QStringLiteral("/run/sshd")).exists() &&
        !QDir().mkpath(QStringLiteral("/run/sshd"))) {
        *error = QStringLiteral("cannot make /run/sshd");
        return false;
    }
    // The folder and every key in it are removed when m_dir is released.
    m_dir =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantle-sshd-XXXXXX"));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // The server reads authorized_keys as the test user.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                             QFile::ExeOther);
    // Dropbear takes all its settings as arguments and needs only a host key; sshd reads the
    // configuration file written here.
    if (dropbear ? !makeDropbearKey(error) : !writeSshdConfig(error))
        return false;
    // Each launch picks a fresh port, so a port taken by something else in the meantime costs only
    // one attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (launch(error))
            return true;
    }
    return false;
}

// Makes an ed25519 host key in Dropbear's own format and records its public line for the
// fingerprint.
bool SshdFixture::makeDropbearKey(QString *error) {
    const QString key = m_dir->path() + QStringLiteral("/host_key");
    if (!runTool(QStringLiteral("dropbearkey"),
                 {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-f"), key}, {},
                 error))
        return false;
    // "dropbearkey -y" prints "Public key portion is:", the key's line, then its fingerprint.
    QProcess show;
    show.start(QStringLiteral("dropbearkey"), {QStringLiteral("-y"), QStringLiteral("-f"), key});
    if (!show.waitForFinished(10000)) {
        *error = QStringLiteral("dropbearkey -y did not finish");
        show.kill();
        show.waitForFinished(1000);
        return false;
    }
    // Only the line that starts with the key's type is used; the other lines of the output are
    // skipped.
    for (const QByteArray &line : show.readAllStandardOutput().split('\n')) {
        if (line.startsWith("ssh-ed25519 ")) {
            // Keeps the type and the base64 blob and drops the comment.
            m_hostKeyLine =
                QString::fromLatin1(line).split(QLatin1Char(' ')).mid(0, 2).join(QLatin1Char(' '));
            return true;
        }
    }
    *error = QStringLiteral("dropbearkey -y showed no public key");
    return false;
}

bool SshdFixture::writeSshdConfig(QString *error) {
    const QString dir = m_dir->path();
    // The host key has no passphrase; the client key is protected with kKeyPassphrase, so tests
    // that log in with it must supply that passphrase.
    if (generateKey(dir, QStringLiteral("host_key"), QStringLiteral("ed25519"), {}).isEmpty()) {
        *error = QStringLiteral("ssh-keygen could not make the host key");
        return false;
    }
    m_clientKey = generateKey(dir, QStringLiteral("client_key"), QStringLiteral("ed25519"),
                              QLatin1String(kKeyPassphrase));
    if (m_clientKey.isEmpty()) {
        *error = QStringLiteral("ssh-keygen could not make the client key");
        return false;
    }
    QFile hostPublic(dir + QStringLiteral("/host_key.pub"));
    QFile clientPublic(dir + QStringLiteral("/client_key.pub"));
    if (!hostPublic.open(QIODevice::ReadOnly) || !clientPublic.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the public keys are missing");
        return false;
    }
    const QStringList hostParts =
        QString::fromLatin1(hostPublic.readAll()).trimmed().split(QLatin1Char(' '));
    // The same two-field form as Dropbear's, type and blob, so hostKeyFingerprint works for both
    // servers.
    m_hostKeyLine = hostParts.mid(0, 2).join(QLatin1Char(' '));
    QFile authorized(dir + QStringLiteral("/authorized_keys"));
    // authorized_keys starts with the client key alone; addPlainKey may append more keys later.
    if (!authorized.open(QIODevice::WriteOnly) || authorized.write(clientPublic.readAll()) < 0) {
        *error = QStringLiteral("cannot write authorized_keys");
        return false;
    }
    authorized.close();
    // Readable by all, because the server reads this file as the test user.
    authorized.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                              QFile::ReadOther);
    // The private host key stays readable by its owner only.
    QFile::setPermissions(dir + QStringLiteral("/host_key"), QFile::ReadOwner | QFile::WriteOwner);

    // The test's lines first: sshd keeps the first value of a keyword.
    QStringList config = m_options.extraConfig;
    // Matches the keyword case-insensitively and with runs of spaces collapsed, so "subsystem
    // sftp x" also counts.
    const bool ownSubsystem = std::any_of(
        m_options.extraConfig.cbegin(), m_options.extraConfig.cend(), [](const QString &line) {
            return line.simplified().startsWith(QLatin1String("Subsystem sftp "),
                                                Qt::CaseInsensitive);
        });
    config += QStringList{
        QStringLiteral("HostKey %1/host_key").arg(dir),
        QStringLiteral("PidFile none"),
        QStringLiteral("AuthorizedKeysFile %1/authorized_keys").arg(dir),
        // The temporary folder lies under the world-writable /tmp.
        QStringLiteral("StrictModes no"),
        QStringLiteral("UsePAM %1").arg(m_options.usePam ? "yes" : "no"),
        QStringLiteral("KbdInteractiveAuthentication %1").arg(m_options.usePam ? "yes" : "no"),
        QStringLiteral("PasswordAuthentication yes"),
        QStringLiteral("PubkeyAuthentication yes"),
        QStringLiteral("PermitRootLogin no"),
        QStringLiteral("AllowUsers %1").arg(QLatin1String(kUser)),
        QStringLiteral("AllowTcpForwarding yes"),
        QStringLiteral("UseDNS no"),
        QStringLiteral("PrintMotd no"),
        QStringLiteral("PrintLastLog no"),
        QStringLiteral("MaxStartups 100"),
        QStringLiteral("MaxSessions 100"),
        QStringLiteral("LogLevel ERROR"),
    };
    // A test's own sftp subsystem line stands alone; the internal one is added only when none was
    // given.
    if (m_options.sftp && !ownSubsystem)
        config << QStringLiteral("Subsystem sftp internal-sftp");
    QFile configFile(dir + QStringLiteral("/sshd_config"));
    if (!configFile.open(QIODevice::WriteOnly) ||
        configFile.write(config.join(QLatin1Char('\n')).toUtf8() + '\n') < 0) {
        *error = QStringLiteral("cannot write sshd_config");
        return false;
    }
    configFile.close();
    return true;
}

bool SshdFixture::launch(QString *error) {
    // Also decides whether the server listens on ::1 as well.
    m_port = freePort(&m_ipv6);
    if (m_port == 0) {
        *error = QStringLiteral("no free port");
        return false;
    }
    const QString dir = m_dir->path();
    const bool dropbear = m_options.server == Server::Dropbear;
    QStringList arguments;
    if (dropbear) {
        // In the foreground, logging to standard error (the log file); the test user only, no
        // root, no message of the day, its pid file here instead of /var/run.
        arguments = {QStringLiteral("-F"), QStringLiteral("-E"),
                     QStringLiteral("-r"), dir + QStringLiteral("/host_key"),
                     QStringLiteral("-p"), QStringLiteral("127.0.0.1:%1").arg(m_port),
                     QStringLiteral("-P"), dir + QStringLiteral("/dropbear.pid"),
                     QStringLiteral("-G"), QLatin1String(kUser),
                     QStringLiteral("-w"), QStringLiteral("-m")};
        if (m_ipv6)
            arguments << QStringLiteral("-p") << QStringLiteral("[::1]:%1").arg(m_port);
    } else {
        arguments = {QStringLiteral("-D"),
                     QStringLiteral("-f"),
                     dir + QStringLiteral("/sshd_config"),
                     QStringLiteral("-p"),
                     QString::number(m_port),
                     QStringLiteral("-o"),
                     QStringLiteral("ListenAddress=127.0.0.1"),
                     QStringLiteral("-E"),
                     dir + QStringLiteral("/sshd.log")};
        if (m_ipv6)
            arguments << QStringLiteral("-o") << QStringLiteral("ListenAddress=::1");
    }
    // Each attempt gets a new process object.
    m_process = std::make_unique<QProcess>();
    // Dropbear's log is appended to, so the output of earlier failed attempts stays in it; sshd's
    // own standard error goes straight to the test's output.
    if (dropbear)
        m_process->setStandardErrorFile(dir + QStringLiteral("/dropbear.log"), QIODevice::Append);
    else
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // Its own process group, stopped as a whole; and killed when the thread that started it
    // (the test program's) ends, even by a crash or SIGKILL, so that no server of a failed run
    // is left behind. The connections it forks end with their client's sockets.
    m_process->setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    m_process->start(QLatin1String(dropbear ? kDropbear : kSshd), arguments);
    // A server that never started leaves no process object behind.
    if (!m_process->waitForStarted(5000)) {
        *error =
            QStringLiteral("%1 did not start").arg(QLatin1String(serverName(m_options.server)));
        m_process.reset();
        return false;
    }
    // Kept for signals, since the server leads its own process group.
    m_pid = m_process->processId();
    // Up to 100 rounds of a 200 ms connection attempt and a 50 ms pause. The loop ends early as
    // soon as the server process has exited.
    for (int i = 0; i < 100; ++i) {
        if (m_process->state() != QProcess::Running || m_process->waitForFinished(0))
            break;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200)) {
            // Only accepting a connection is checked; the probe closes without speaking SSH.
            probe.abort();
            return true;
        }
        QThread::msleep(50);
    }
    *error = QStringLiteral("%1 did not listen on port %2: %3")
                 .arg(QLatin1String(serverName(m_options.server)))
                 .arg(m_port)
                 .arg(log());
    // Stops what did start, so the next attempt begins with no process; the log is already in
    // error.
    stop();
    return false;
}

bool SshdFixture::isRunning() const {
    return m_process && m_process->state() == QProcess::Running;
}

void SshdFixture::kill() {
    if (!m_process || m_pid <= 0)
        return;
    // The tree is read before any signal, because the processes become orphans once the server
    // dies and can no longer be traced back to it.
    const QList<qint64> children = descendantsOf(m_pid);
    ::kill(-pid_t(m_pid), SIGKILL);
    ::kill(pid_t(m_pid), SIGKILL);
    // The forked connections run in sessions of their own, so the group signal does not reach
    // them.
    for (qint64 child : children)
        ::kill(pid_t(child), SIGKILL);
    m_process->waitForFinished(5000);
}

// Signals the server and its descendants by pid, but not the server's process group.
void SshdFixture::signalAll(int signal) {
    if (!m_process || m_pid <= 0)
        return;
    const QList<qint64> children = descendantsOf(m_pid);
    ::kill(pid_t(m_pid), signal);
    for (qint64 child : children)
        ::kill(pid_t(child), signal);
}

// Stopped processes keep their sockets open but answer nothing, which is how an unresponsive
// server is simulated.
void SshdFixture::freeze() {
    signalAll(SIGSTOP);
}

void SshdFixture::thaw() {
    signalAll(SIGCONT);
}

void SshdFixture::stop() {
    if (!m_process)
        return;
    // Signals are sent only while the process runs; the object is released in any case.
    if (m_pid > 0 && m_process->state() != QProcess::NotRunning) {
        // A stopped process does not act on SIGTERM until it is continued, so the server is thawed
        // first.
        thaw();
        const QList<qint64> children = descendantsOf(m_pid);
        ::kill(-pid_t(m_pid), SIGTERM);
        ::kill(pid_t(m_pid), SIGTERM);
        for (qint64 child : children)
            ::kill(pid_t(child), SIGTERM);
        // Three seconds for a graceful end, then SIGKILL to the group and the server, with two
        // more seconds to wait.
        if (!m_process->waitForFinished(3000)) {
            ::kill(-pid_t(m_pid), SIGKILL);
            ::kill(pid_t(m_pid), SIGKILL);
            m_process->waitForFinished(2000);
        }
    }
    m_process.reset();
    // With the pid at 0, kill, freeze and thaw do nothing until the next launch.
    m_pid = 0;
}

// Arguments for the OpenSSH client to reach the fixture without host-key checks, without writing
// known_hosts and without prompts, logging in with the given key.
QStringList SshdFixture::openSshOptions(const QString &plainKey) {
    return {QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
            QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
            QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
            QStringLiteral("-i"), plainKey};
}

// Makes a key without a passphrase in folder, appends its public half to the server's
// authorized_keys and returns the private key's path. Empty when either file cannot be opened.
QString SshdFixture::addPlainKey(const QString &folder) const {
    generateKey(folder, QStringLiteral("plain"), QStringLiteral("ed25519"), {});
    QFile authorized(this->folder() + QStringLiteral("/authorized_keys"));
    QFile plainPublic(folder + QStringLiteral("/plain.pub"));
    if (!authorized.open(QIODevice::Append) || !plainPublic.open(QIODevice::ReadOnly))
        return QString();
    authorized.write(plainPublic.readAll());
    return folder + QStringLiteral("/plain");
}

SshAgentFixture::SshAgentFixture() = default;

// SIGTERM first; SIGKILL when the agent has not ended after five seconds.
SshAgentFixture::~SshAgentFixture() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process->processId()), SIGTERM);
        if (!m_process->waitForFinished(5000)) {
            ::kill(pid_t(m_process->processId()), SIGKILL);
            m_process->waitForFinished(5000);
        }
    }
}

QString SshAgentFixture::folder() const {
    return m_dir ? m_dir->path() : QString();
}

QString SshAgentFixture::socketPath() const {
    return folder() + QStringLiteral("/agent.sock");
}

// Runs ssh-agent in the foreground on a socket in a temporary folder of its own, and dies with the
// test program.
bool SshAgentFixture::start(QString *error) {
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantle-agent.XXXXXX"));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("no temporary folder for the agent");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process->start(QStringLiteral("ssh-agent"),
                     {QStringLiteral("-D"), QStringLiteral("-a"), socketPath()});
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("ssh-agent did not start");
        return false;
    }
    // Waits up to 100 × 50 ms for the agent to create its socket.
    for (int i = 0; i < 100 && !QFileInfo::exists(socketPath()); ++i)
        QThread::msleep(50);
    if (!QFileInfo::exists(socketPath())) {
        *error = QStringLiteral("ssh-agent made no socket");
        return false;
    }
    return true;
}

bool SshAgentFixture::add(const QString &keyPath, QString *error) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // SSH_AUTH_SOCK points ssh-add at this agent instead of the user's.
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socketPath());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), keyPath});
    process.closeWriteChannel();
    // False, with ssh-add's standard error as the reason, on a timeout of 30 s, a crash or a
    // nonzero exit.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = QStringLiteral("ssh-add failed: ") +
                 QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace vantle::test
