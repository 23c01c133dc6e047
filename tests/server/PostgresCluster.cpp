#include "PostgresCluster.h"

#include "LocalAccount.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle::test {

namespace {

constexpr const char *kBin = "/usr/lib/postgresql/15/bin/";
// The unprivileged account the cluster runs as when the tests run as root. It is a system
// account without a home or a login shell, used for nothing else.
constexpr const char *kUser = "vantlepg";
constexpr int kStartAttempts = 3;
// The cluster's one account that must give its password; pg_hba.conf names it before the
// lines that trust everyone else.
constexpr const char *kPasswordUser = "vantle_pw";
constexpr const char *kPassword = "pg-test-3b9f1d";

bool runningAsRoot() {
    return ::geteuid() == 0;
}

// Runs a tool to its end, as the cluster's account when `asClusterUser` and the tests run as
// root. On failure the error holds the tool's own words.
bool runTool(const QString &program, const QStringList &arguments, bool asClusterUser,
             const QString &workingFolder, QString *error, int timeoutMs = 60000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The test program may sit in a folder the cluster's account cannot enter.
    process.setWorkingDirectory(workingFolder);
    if (asClusterUser && runningAsRoot())
        process.start(
            QStringLiteral("runuser"),
            QStringList{QStringLiteral("-u"), QLatin1String(kUser), QStringLiteral("--"), program} +
                arguments);
    else
        process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("cannot run %1: %2").arg(program, process.errorString());
        return false;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        *error = QStringLiteral("%1 did not finish in time").arg(program);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2")
                     .arg(program, QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool ensureUser(QString *error) {
    if (!runningAsRoot())
        return true;
    return ensureLocalAccount(QLatin1String(kUser),
                              {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                               QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin")},
                              {}, error);
}

// A port on 127.0.0.1 that is free now; another program may take it before the cluster
// does, which is why starting is tried more than once.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

PostgresCluster *&current() {
    static PostgresCluster *cluster = nullptr;
    return cluster;
}

} // namespace

PostgresCluster &PostgresCluster::instance() {
    static PostgresCluster cluster;
    current() = &cluster;
    return cluster;
}

void PostgresCluster::shutdown() {
    if (current())
        current()->stop();
}

PostgresCluster::~PostgresCluster() {
    stop();
}

std::optional<QString> PostgresCluster::newDatabase(QString *error) {
    if (!m_tried) {
        m_tried = true;
        if (!start(&m_startError))
            stop();
    }
    if (!m_startError.isEmpty()) {
        *error = QStringLiteral("PostgreSQL could not start: ") + m_startError;
        return std::nullopt;
    }
    // The name is made here from a counter, so it needs no quoting.
    const QString name = QStringLiteral("test%1").arg(++m_databases);
    if (!psql(QStringLiteral("CREATE DATABASE ") + name, error)) {
        *error = QStringLiteral("cannot create a PostgreSQL database: ") + *error;
        return std::nullopt;
    }
    return QStringLiteral("postgresql://vantle@127.0.0.1:%1/%2").arg(m_port).arg(name);
}

std::optional<QString> PostgresCluster::newPasswordDatabase(QString *password, QString *error) {
    if (!newDatabase(error))
        return std::nullopt;
    const QString name = QStringLiteral("test%1").arg(m_databases);
    if (!m_passwordAccount &&
        !psql(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'")
                  .arg(QLatin1String(kPasswordUser), QLatin1String(kPassword)),
              error))
        return std::nullopt;
    m_passwordAccount = true;
    if (!psql(
            QStringLiteral("ALTER DATABASE %1 OWNER TO %2").arg(name, QLatin1String(kPasswordUser)),
            error))
        return std::nullopt;
    *password = QLatin1String(kPassword);
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
        .arg(QLatin1String(kPasswordUser))
        .arg(m_port)
        .arg(name);
}

bool PostgresCluster::psql(const QString &statement, QString *error) {
    return runTool(QLatin1String(kBin) + QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                    QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
                    QStringLiteral("-U"), QStringLiteral("vantle"), QStringLiteral("-d"),
                    QStringLiteral("postgres"), QStringLiteral("-c"), statement},
                   false, m_dir->path(), error);
}

bool PostgresCluster::start(QString *error) {
    if (!QFile::exists(QLatin1String(kBin) + QStringLiteral("initdb"))) {
        *error = QStringLiteral("%1initdb is missing; install the package postgresql")
                     .arg(QLatin1String(kBin));
        return false;
    }
    if (!ensureUser(error))
        return false;
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                            QStringLiteral("/vantle-postgres-XXXXXX"));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    if (runningAsRoot()) {
        const passwd *account = ::getpwnam(kUser);
        if (!account || ::chown(QFile::encodeName(m_dir->path()).constData(), account->pw_uid,
                                account->pw_gid) != 0) {
            *error =
                QStringLiteral("cannot hand the cluster's folder to %1").arg(QLatin1String(kUser));
            return false;
        }
    }
    // No fsync: the cluster lives for one test run and holds nothing worth keeping.
    if (!runTool(QLatin1String(kBin) + QStringLiteral("initdb"),
                 {QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")),
                  QStringLiteral("-U"), QStringLiteral("vantle"), QStringLiteral("--auth=trust"),
                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                  QStringLiteral("--no-sync")},
                 true, m_dir->path(), error))
        return false;
    QFile hba(m_dir->filePath(QStringLiteral("data/pg_hba.conf")));
    if (!hba.open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot open pg_hba.conf");
        return false;
    }
    const QByteArray trusted = hba.readAll();
    hba.seek(0);
    hba.write(QByteArray("host all ") + kPasswordUser + " 127.0.0.1/32 scram-sha-256\n" + trusted);
    hba.close();
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        const int port = freePort();
        if (port == 0) {
            *error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
        if (startOnce(port, error)) {
            m_port = port;
            startWatcher();
            error->clear();
            return true;
        }
    }
    return false;
}

bool PostgresCluster::startOnce(int port, QString *error) {
    // Connections enough for two servers of many threads each (the load benchmark).
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                           "-c synchronous_commit=off -c full_page_writes=off "
                                           "-c max_connections=500")
                                .arg(port)
                                .arg(m_dir->path());
    const QString log = m_dir->filePath(QStringLiteral("postgres.log"));
    if (!runTool(QLatin1String(kBin) + QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")),
                  QStringLiteral("-l"), log, QStringLiteral("-o"), options, QStringLiteral("-w"),
                  QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                 true, m_dir->path(), error, 90000)) {
        QFile logFile(log);
        if (logFile.open(QIODevice::ReadOnly))
            *error += QStringLiteral("\n") + QString::fromLocal8Bit(logFile.readAll()).trimmed();
        return false;
    }
    QFile pidFile(m_dir->filePath(QStringLiteral("data/postmaster.pid")));
    if (pidFile.open(QIODevice::ReadOnly))
        m_postmasterPid = pidFile.readLine().trimmed().toLongLong();
    if (m_postmasterPid <= 0) {
        *error = QStringLiteral("the cluster started but left no postmaster.pid");
        return false;
    }
    return true;
}

void PostgresCluster::startWatcher() {
    // The watcher waits for the end of a pipe only this program holds open. The pipe closes
    // however the program ends, also on SIGKILL, and then the watcher stops the cluster at once
    // (SIGQUIT to the postmaster) and removes its folder. Everything it needs is prepared
    // before fork, since the child of a threaded program may only make plain system calls.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t postmaster = pid_t(m_postmasterPid);
    const std::string folder = QFile::encodeName(m_dir->path()).toStdString();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    if (pid == 0) {
        // Away from the terminal's process group, so that an interrupt aimed at the tests
        // does not take the watcher before it has done its work.
        ::setsid();
        for (int fd = 0; fd < 1024; ++fd)
            if (fd != ends[0])
                ::close(fd);
        char byte;
        while (::read(ends[0], &byte, 1) != 0) {
            // Nothing is ever written; only the end of the pipe (or an error) matters.
            if (errno != EINTR)
                break;
        }
        ::kill(postmaster, SIGQUIT);
        for (int i = 0; i < 100 && ::kill(postmaster, 0) == 0; ++i)
            ::usleep(100 * 1000);
        ::execl("/bin/rm", "rm", "-rf", "--", folder.c_str(), static_cast<char *>(nullptr));
        ::_exit(0);
    }
    ::close(ends[0]);
    m_watcherPipe = ends[1];
    m_watcherPid = pid;
}

void PostgresCluster::stop() {
    // The watcher is stopped first, by its own id, so that it does not act on a postmaster id
    // that may later belong to another process.
    if (m_watcherPid > 0) {
        ::kill(pid_t(m_watcherPid), SIGKILL);
        ::waitpid(pid_t(m_watcherPid), nullptr, 0);
        m_watcherPid = 0;
    }
    if (m_watcherPipe >= 0) {
        ::close(m_watcherPipe);
        m_watcherPipe = -1;
    }
    if (m_postmasterPid > 0 && m_dir) {
        QString error;
        if (!runTool(QLatin1String(kBin) + QStringLiteral("pg_ctl"),
                     {QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")),
                      QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                      QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("stop")},
                     true, m_dir->path(), &error, 45000)) {
            ::kill(pid_t(m_postmasterPid), SIGQUIT);
            const QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired() && ::kill(pid_t(m_postmasterPid), 0) == 0)
                QThread::msleep(100);
        }
        m_postmasterPid = 0;
    }
    m_dir.reset();
}

} // namespace vantle::test
