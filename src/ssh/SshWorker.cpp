// The worker's transport: the connection, its keep-alives and polling, and its end.
#include "SshWorker.h"

#include "SshLibrary.h"
#include "store/HiveHelper.h"

#include <QDir>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive, for clients too
#include <poll.h>
#include <unistd.h>

namespace vantle::ssh::Internal {

void SharedState::setSocket(int fd) {
    std::lock_guard lock(socketMutex);
    if (socket >= 0)
        ::close(socket);
    socket = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
}

SharedState::~SharedState() {
    if (socket >= 0)
        ::close(socket);
}

void SharedState::interrupt() {
    std::lock_guard lock(socketMutex);
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

namespace {

using namespace std::chrono_literals;

// A keep-alive unanswered for this many intervals (at least 5 s) ends the connection.
constexpr int kSilentIntervals = 3;

} // namespace

QString endpointOf(const SshClientConfig &config) {
    if (config.host.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(config.host).arg(config.port);
    return QStringLiteral("%1:%2").arg(config.host).arg(config.port);
}

bool closesUnstartedSessions(const QByteArray &banner) {
    const qsizetype at = banner.toLower().indexOf("dropbear");
    if (at < 0)
        return false;
    // "dropbear_2022.83": the year and the release of that year.
    const QList<QByteArray> parts = banner.mid(at + 9).split('.');
    bool yearRead = false;
    bool releaseRead = false;
    const int year = parts.value(0).toInt(&yearRead);
    QByteArray digits = parts.value(1);
    qsizetype end = 0;
    while (end < digits.size() && std::isdigit(static_cast<unsigned char>(digits[end])))
        ++end;
    const int release = digits.left(end).toInt(&releaseRead);
    if (!yearRead || !releaseRead)
        return true;
    return std::pair(year, release) >= std::pair(2022, 82) &&
           std::pair(year, release) <= std::pair(2024, 86);
}

SshWorker::SshWorker(SshClientConfig config, std::shared_ptr<SharedState> shared)
    : m_config(std::move(config))
    , m_shared(std::move(shared)) {
    initLibrary();
    QString host = m_config.host.trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    m_config.host = host;
    if (m_config.knownHostsFile.isEmpty())
        m_config.knownHostsFile =
            QDir(HiveHelper::documentsDataFolder()).filePath(QStringLiteral("known_hosts"));
    m_channelCallbacks = std::make_unique<ssh_channel_callbacks_struct>();
    *m_channelCallbacks = {};
    m_channelCallbacks->userdata = this;
    m_channelCallbacks->channel_data_function = &SshWorker::channelDataArrived;
    m_channelCallbacks->channel_eof_function = &SshWorker::channelChanged;
    m_channelCallbacks->channel_close_function = &SshWorker::channelChanged;
    m_channelCallbacks->channel_write_wontblock_function = &SshWorker::channelWritable;
    ssh_callbacks_init(m_channelCallbacks.get());
}

// libssh takes in packets for any channel during any call on the session, also while another
// channel is served or a request waits for its answer; the socket then has nothing more to tell.
// These calls see every such packet, and a pump soon after hands its bytes on.
int SshWorker::channelDataArrived(ssh_session_struct *, ssh_channel_struct *, void *, uint32_t, int,
                                  void *worker) {
    static_cast<SshWorker *>(worker)->schedulePump();
    return 0; // left in the channel's buffer for service() to read
}

void SshWorker::channelChanged(ssh_session_struct *, ssh_channel_struct *, void *worker) {
    static_cast<SshWorker *>(worker)->schedulePump();
}

int SshWorker::channelWritable(ssh_session_struct *, ssh_channel_struct *, uint32_t, void *worker) {
    static_cast<SshWorker *>(worker)->schedulePump();
    return 0;
}

void SshWorker::watch(ssh_channel_struct *channel) {
    ssh_set_channel_callbacks(channel, m_channelCallbacks.get());
}

SshWorker::~SshWorker() {
    shutdown();
}

SshWorker::Bridge::~Bridge() {
    // Possibly from inside a notifier's own signal: they go later, and never fire again.
    for (QSocketNotifier *notifier : {readable, writable}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    if (fd >= 0)
        ::close(fd);
}

QString SshWorker::sessionError() const {
    return m_session ? QString::fromUtf8(ssh_get_error(m_session)) : QString();
}

void SshWorker::endIfSilent() {
    if (m_operation.isValid() && m_operation.elapsed() >= m_timeout.count() * 9 / 10)
        endTransport(QStringLiteral("The server stopped answering."));
}

bool SshWorker::usable(QString *why) {
    m_operation.start();
    if (m_ended || m_shared->stopping) {
        *why = QStringLiteral("The SSH connection was closed.");
        return false;
    }
    if (!m_authenticated) {
        *why = QStringLiteral("The SSH connection is not authenticated.");
        return false;
    }
    return true;
}

void SshWorker::connectToHost(ReplyPtr<bool> reply) {
    if (m_session || m_shared->stopping) {
        reply->finish(fail(QStringLiteral("The SSH client was already used or closed.")));
        return;
    }
    m_session = ssh_new();
    if (!m_session) {
        reply->finish(fail(QStringLiteral("Could not create an SSH session.")));
        return;
    }
    const QByteArray host = m_config.host.toUtf8();
    const unsigned int port = m_config.port;
    const QByteArray user = m_config.username.toUtf8();
    const QString sshDir = QDir::homePath() + QStringLiteral("/.ssh");
    const QByteArray sshDirBytes = QFile::encodeName(sshDir);
    const QByteArray userKnownHosts = QFile::encodeName(sshDir + QStringLiteral("/known_hosts"));
    const QByteArray ownKnownHosts = QFile::encodeName(m_config.knownHostsFile);
    const int on = 1;
    const int off = 0;
    const int quiet = SSH_LOG_NOLOG;
    // No configuration files of the machine: what is set here is all that applies. The
    // program's known_hosts is the one written; the user's is only read.
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &off);
    ssh_options_set(m_session, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    if (!user.isEmpty())
        ssh_options_set(m_session, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(m_session, SSH_OPTIONS_SSH_DIR, sshDirBytes.constData());
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, ownKnownHosts.constData());
    ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, userKnownHosts.constData());
    if (!m_config.ciphers.isEmpty()) {
        const QByteArray ciphers = m_config.ciphers.toLatin1();
        ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_C_S, ciphers.constData());
        ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_S_C, ciphers.constData());
    }
    // Without it libssh leaves Nagle's algorithm on, and small packets wait for acks.
    ssh_options_set(m_session, SSH_OPTIONS_NODELAY, &on);

    const QString connectError = connectSession();
    if (!connectError.isEmpty()) {
        reply->finish(fail(connectError));
        return;
    }
    m_connected = true;
    m_shared->setSocket(int(ssh_get_fd(m_session)));
    const QByteArray banner(ssh_get_serverbanner(m_session));
    m_quietOpenings = closesUnstartedSessions(banner);
    if (m_quietOpenings)
        qCInfo(lcSsh) << endpointOf(m_config) << "is" << banner
                      << ": its session channels are opened one at a time, between commands";
    Result<bool> verified = verifyHostKey();
    if (!verified) {
        m_shared->setSocket(-1);
        ssh_disconnect(m_session);
        m_connected = false;
        m_ended = true;
        m_shared->transportClosed = true;
        reply->finish(std::move(verified));
        return;
    }
    // Operations after the set-up may wait for the server; a server that never answers must
    // not hold the worker for ever. The same limit decides when keep-alives went unanswered.
    m_timeout = std::max<std::chrono::milliseconds>(kSilentIntervals * m_config.keepAliveInterval,
                                                    std::chrono::seconds(5));
    const long seconds = long(m_timeout.count() / 1000);
    const long microseconds = long(m_timeout.count() % 1000) * 1000;
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT_USEC, &microseconds);
    reply->finish(true);
}

QString SshWorker::connectSession() {
    // Without blocking, and waiting here in short polls: closing the client (or the program
    // quitting) ends a connection attempt to a host that never answers at once, and the
    // attempt as a whole is bounded.
    ssh_set_blocking(m_session, 0);
    QElapsedTimer took;
    took.start();
    bool tcpUp = false;
    for (;;) {
        const int rc = ssh_connect(m_session);
        if (rc == SSH_OK)
            break;
        if (rc != SSH_AGAIN)
            return QStringLiteral("Could not connect to %1: %2")
                .arg(endpointOf(m_config), sessionError());
        if (m_shared->stopping)
            return QStringLiteral("The SSH client was closed.");
        if (took.elapsed() >= m_config.connectTimeout.count())
            return QStringLiteral("Could not connect to %1: no answer within %2 seconds.")
                .arg(endpointOf(m_config))
                .arg(m_config.connectTimeout.count() / 1000.0);
        const socket_t fd = ssh_get_fd(m_session);
        if (fd == SSH_INVALID_SOCKET) {
            QThread::msleep(10);
            continue;
        }
        // Writable once the TCP connection is up; then readable as the server answers.
        pollfd watched{fd, short(POLLIN), 0};
        if (!tcpUp || (ssh_get_poll_flags(m_session) & SSH_WRITE_PENDING))
            watched.events |= POLLOUT;
        if (::poll(&watched, 1, 50) > 0 && (watched.revents & (POLLOUT | POLLERR | POLLHUP)))
            tcpUp = true;
    }
    ssh_set_blocking(m_session, 1);
    return {};
}

void SshWorker::startPolling() {
    // Counts every packet taken in (both counters in one: only the changes matter).
    m_received = std::make_unique<ssh_counter_struct>();
    ssh_set_counters(m_session, m_received.get(), m_received.get());
    m_event = ssh_event_new();
    ssh_event_add_session(m_event, m_session);
    m_notifier = new QSocketNotifier(ssh_get_fd(m_session), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SshWorker::pump);
    // libssh sends a packet queued outside a blocking call (a window adjust while reading)
    // only when a later poll finds the socket writable: watched while anything waits.
    m_writable = new QSocketNotifier(ssh_get_fd(m_session), QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &SshWorker::pump);
    m_keepAlive = new QTimer(this);
    m_keepAlive->setInterval(m_config.keepAliveInterval);
    connect(m_keepAlive, &QTimer::timeout, this, &SshWorker::keepAlive);
    m_keepAlive->start();
}

void SshWorker::keepAlive() {
    if (m_ended)
        return;
    // libssh waits here for the server's answer to "keepalive@openssh.com", at most the
    // session's time-out: a call that lasts that long went unanswered.
    QElapsedTimer took;
    took.start();
    ssh_send_keepalive(m_session);
    if (took.elapsed() >= m_timeout.count() * 9 / 10) {
        endTransport(QStringLiteral("The server stopped answering."));
        return;
    }
    pump();
}

bool SshWorker::transportAlive() const {
    const int status = ssh_get_status(m_session);
    return !(status & (SSH_CLOSED | SSH_CLOSED_ERROR)) && ssh_is_connected(m_session);
}

void SshWorker::endTransport(const QString &reason) {
    if (m_ended)
        return;
    qCInfo(lcSsh) << "connection to" << endpointOf(m_config) << "ended:" << reason;
    // libssh may have closed the socket already: its number must not be shut down later.
    m_shared->setSocket(-1);
    m_ended = true;
    m_shared->transportClosed = true;
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_writable) {
        m_writable->setEnabled(false);
        m_writable->deleteLater();
        m_writable = nullptr;
    }
    if (m_keepAlive)
        m_keepAlive->stop();
    m_held.clear(); // their replies fail as they go
    while (!m_channels.empty())
        endChannel(m_channels.begin(), true);
    m_listeners.clear();
    emit transportClosed(reason);
}

void SshWorker::shutdown() {
    if (!m_session)
        return;
    m_shared->setSocket(-1);
    m_held.clear(); // their replies fail as they go
    if (!m_ended) {
        m_ended = true;
        m_shared->transportClosed = true;
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_writable)
            m_writable->setEnabled(false);
        for (auto &[id, channel] : m_channels) {
            if (channel.exec)
                channel.exec->finish(fail(QStringLiteral("The SSH client was closed.")));
            ssh_channel_close(channel.channel);
            ssh_channel_free(channel.channel);
        }
        m_channels.clear();
        if (m_connected)
            ssh_disconnect(m_session);
    } else {
        for (auto &[id, channel] : m_channels)
            ssh_channel_free(channel.channel);
        m_channels.clear();
    }
    delete m_notifier;
    m_notifier = nullptr;
    delete m_writable;
    m_writable = nullptr;
    if (m_event) {
        ssh_event_remove_session(m_event, m_session);
        ssh_event_free(m_event);
        m_event = nullptr;
    }
    ssh_free(m_session);
    m_session = nullptr;
}
} // namespace vantle::ssh::Internal
