#include "SshWorker.h"

#include "SshLibrary.h"
#include "store/HiveHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive, for clients too
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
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

constexpr int kReadChunk = 64 * 1024;
// Each libssh write ends in a blocking flush: larger pieces mean fewer flushes for bulk data,
// smaller ones a shorter wait for the other channels on a slow link.
constexpr int kMaxWriteChunk = 256 * 1024;
// What a bridged channel holds each way before its sender is slowed, and the most one read of
// its socket takes.
constexpr qint64 kBridgeBuffer = 1 << 20;
constexpr qsizetype kBridgeChunk = 128 * 1024;
constexpr int kMaxKeyboardRounds = 32;
// tryKeyboardInteractive's result when the user cancelled a prompt (no libssh code).
constexpr int kLoginCancelled = -1000;
// A keep-alive unanswered for this many intervals (at least 5 s) ends the connection.
constexpr int kSilentIntervals = 3;
// How long a session channel waits for our running commands to end before it is opened all the
// same, with a server that closes unstarted ones (SshWorker::holdOpening).
constexpr auto kQuietWait = std::chrono::seconds(5);

template<typename T>
struct Ask {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool done = false;
};

template<typename T>
QCoro::Task<> runAsk(std::function<QCoro::Task<T>()> make, std::shared_ptr<Ask<T>> ask) {
    std::optional<T> value;
    try {
        value = co_await make();
    } catch (...) {
        value.reset();
    }
    {
        std::lock_guard lock(ask->mutex);
        ask->value = std::move(value);
        ask->done = true;
    }
    ask->changed.notify_all();
}

// Runs a callback of the caller on the interface thread and waits here, on the worker, for
// its answer; gives none when the client is closed meanwhile.
template<typename T>
std::optional<T> askOnInterface(std::function<QCoro::Task<T>()> make, const SharedState &shared) {
    auto ask = std::make_shared<Ask<T>>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [make, ask] { runAsk<T>(make, ask); }, Qt::QueuedConnection);
    std::unique_lock lock(ask->mutex);
    while (!ask->done) {
        if (shared.stopping)
            return std::nullopt;
        ask->changed.wait_for(lock, 100ms);
    }
    return ask->value;
}

QCoro::Task<std::optional<QString>> callPasswordProvider(PasswordProvider provider) {
    co_return provider();
}

QString fingerprintOf(ssh_key key) {
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
        return {};
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    const QString fingerprint = QString::fromLatin1(text);
    ssh_string_free_char(text);
    return fingerprint;
}

QString endpoint(const SshClientConfig &config) {
    if (config.host.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(config.host).arg(config.port);
    return QStringLiteral("%1:%2").arg(config.host).arg(config.port);
}

} // namespace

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
        qCInfo(lcSsh) << endpoint(m_config) << "is" << banner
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
                .arg(endpoint(m_config), sessionError());
        if (m_shared->stopping)
            return QStringLiteral("The SSH client was closed.");
        if (took.elapsed() >= m_config.connectTimeout.count())
            return QStringLiteral("Could not connect to %1: no answer within %2 seconds.")
                .arg(endpoint(m_config))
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

QString SshWorker::knownKeysOf(const QString &preferredType) const {
    // libssh tells that the key changed but not what was known, nor where: read the lines
    // ourselves, so that the message names the file to mend.
    const QString pattern = m_config.port == 22
                                ? m_config.host
                                : QStringLiteral("[%1]:%2").arg(m_config.host).arg(m_config.port);
    const QByteArray host = pattern.toUtf8();
    QStringList holders;
    for (const QString &path :
         {m_config.knownHostsFile, QDir::homePath() + QStringLiteral("/.ssh/known_hosts")}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QStringList same;
        QStringList other;
        for (int count = 0; !file.atEnd() && count < 100000; ++count) {
            const QByteArray line = file.readLine(64 * 1024).trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            ssh_knownhosts_entry *entry = nullptr;
            if (ssh_known_hosts_parse_line(host.constData(), line.constData(), &entry) == SSH_OK &&
                entry && entry->publickey) {
                const QString type =
                    QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(entry->publickey)));
                (type == preferredType ? same : other)
                    << QStringLiteral("%1 %2 (line %3)")
                           .arg(type, fingerprintOf(entry->publickey))
                           .arg(count + 1);
            }
            ssh_knownhosts_entry_free(entry);
        }
        const QStringList keys = same + other;
        if (!keys.isEmpty())
            holders << QStringLiteral("%1 holds %2")
                           .arg(QDir::toNativeSeparators(path), keys.join(QStringLiteral(", ")));
    }
    return holders.isEmpty() ? QStringLiteral("known_hosts holds another key")
                             : holders.join(QStringLiteral("; "));
}

Result<bool> SshWorker::verifyHostKey() {
    ssh_key serverKey = nullptr;
    if (ssh_get_server_publickey(m_session, &serverKey) != SSH_OK || !serverKey)
        return fail(QStringLiteral("The server of %1 showed no host key.").arg(endpoint(m_config)));
    const QString fingerprint = fingerprintOf(serverKey);
    const QString type = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(serverKey)));
    ssh_key_free(serverKey);

    const ssh_known_hosts_e state = ssh_session_is_known_server(m_session);
    switch (state) {
    case SSH_KNOWN_HOSTS_OK:
        return true;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        const QString known = knownKeysOf(type);
        qCWarning(lcSsh) << "host key changed for" << endpoint(m_config);
        // The new key first: the file's path that follows can be long.
        return fail(QStringLiteral("The host key of %1 has changed to %2 %3, but %4. Someone "
                                   "may be intercepting the connection; it was refused. If the "
                                   "server's key was changed on purpose, remove the old key from "
                                   "that file.")
                        .arg(endpoint(m_config), type, fingerprint, known));
    }
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        return fail(QStringLiteral("The host key of %1 could not be checked: %2")
                        .arg(endpoint(m_config), sessionError()));
    }

    const QString refused = QStringLiteral("The host key of %1 (%2 %3) is not known and was "
                                           "not accepted.")
                                .arg(endpoint(m_config), type, fingerprint);
    if (!m_config.hostKeyVerifier)
        return fail(refused);
    UnknownHostKey unknown{m_config.host, m_config.port, type, fingerprint};
    HostKeyVerifier verifier = m_config.hostKeyVerifier;
    const std::optional<HostKeyDecision> decision = askOnInterface<HostKeyDecision>(
        [verifier, unknown]() { return verifier(unknown); }, *m_shared);
    if (!decision || *decision == HostKeyDecision::Refuse)
        return fail(refused);
    if (*decision == HostKeyDecision::AcceptAndRemember) {
        QDir().mkpath(QFileInfo(m_config.knownHostsFile).absolutePath());
        // The connection goes on (the user accepted the key), but the user must learn that
        // the key was not kept: the next connection asks again.
        if (ssh_session_update_known_hosts(m_session) != SSH_OK) {
            const QString why = sessionError();
            qCWarning(lcSsh) << "could not remember the host key of" << endpoint(m_config) << ":"
                             << why;
            emit hostKeyNotRemembered(m_config.knownHostsFile, why);
        }
    }
    return true;
}

void SshWorker::authenticate(ReplyPtr<bool> reply) {
    if (m_authenticated) {
        reply->finish(true);
        return;
    }
    if (!m_connected || m_ended || m_shared->stopping) {
        reply->finish(fail(QStringLiteral("The SSH connection is not open.")));
        return;
    }
    Result<bool> result = runAuthentication();
    if (result) {
        m_authenticated = true;
        startPolling();
        schedulePump();
    }
    reply->finish(std::move(result));
}

std::optional<QString> SshWorker::savedPassword() {
    if (!m_config.passwordProvider)
        return std::nullopt;
    PasswordProvider provider = m_config.passwordProvider;
    const std::optional<std::optional<QString>> password = askOnInterface<std::optional<QString>>(
        [provider]() { return callPasswordProvider(provider); }, *m_shared);
    return password ? *password : std::nullopt;
}

int SshWorker::tryKeyboardInteractive(const std::optional<QString> &savedPassword, bool refused,
                                      KeyboardAttempt *attempt) {
    int rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
    for (int round = 0; rc == SSH_AUTH_INFO && round < kMaxKeyboardRounds; ++round) {
        KeyboardInteractiveRequest request;
        request.name = QString::fromUtf8(ssh_userauth_kbdint_getname(m_session));
        request.instruction = QString::fromUtf8(ssh_userauth_kbdint_getinstruction(m_session));
        const int count = ssh_userauth_kbdint_getnprompts(m_session);
        for (int i = 0; i < count; ++i) {
            char echo = 0;
            const char *text = ssh_userauth_kbdint_getprompt(m_session, unsigned(i), &echo);
            request.prompts.append({QString::fromUtf8(text), echo != 0});
        }
        // A round without prompts (PAM sends one after the password) is answered with no
        // answers, without troubling the responder. A lone hidden prompt ("Password: ") is
        // answered once with the saved password before the user is asked.
        if (count > 0) {
            std::optional<QStringList> answers;
            if (savedPassword && !attempt->usedSaved && count == 1 &&
                !request.prompts.first().echo) {
                attempt->usedSaved = true;
                answers = QStringList{*savedPassword};
            } else {
                // Told once, with the first question of this exchange.
                request.refused = refused && !attempt->askedUser;
                KeyboardInteractiveResponder responder = m_config.keyboardInteractive;
                const std::optional<std::optional<QStringList>> asked =
                    askOnInterface<std::optional<QStringList>>(
                        [responder, request]() { return responder(request); }, *m_shared);
                if (!asked)
                    return SSH_AUTH_ERROR;
                if (!*asked)
                    return kLoginCancelled;
                answers = **asked;
                attempt->askedUser = true;
            }
            for (int i = 0; i < count; ++i) {
                QByteArray answer = i < answers->size() ? answers->at(i).toUtf8() : QByteArray();
                ssh_userauth_kbdint_setanswer(m_session, unsigned(i), answer.constData());
                answer.fill('\0');
            }
        }
        rc = ssh_userauth_kbdint(m_session, nullptr, nullptr);
    }
    return rc == SSH_AUTH_INFO ? SSH_AUTH_DENIED : rc;
}

Result<bool> SshWorker::runAuthentication() {
    int methods = -1; // unknown until the server has refused a first attempt
    auto offered = [&](int method) { return methods < 0 || (methods & method) != 0; };
    auto learn = [&] { methods = ssh_userauth_list(m_session, nullptr); };
    auto failed = [&] {
        return fail(QStringLiteral("Authentication failed: %1").arg(sessionError()));
    };
    auto closed = [] { return fail(QStringLiteral("The SSH client was closed.")); };
    const std::optional<QString> saved = savedPassword();
    bool savedRefused = false;
    // A password, saved or typed, was refused: the next question says so.
    bool refused = false;

    // OpenSSH's order: keys, then the methods that may ask the user.
    for (const SshIdentity &identity : m_config.identities) {
        if (!offered(SSH_AUTH_METHOD_PUBLICKEY) || identity.isNull())
            break;
        const int rc = ssh_userauth_publickey(m_session, nullptr, identity.key());
        if (rc == SSH_AUTH_SUCCESS)
            return true;
        if (rc == SSH_AUTH_ERROR)
            return failed();
        learn();
    }
    if (m_config.keyboardInteractive) {
        // The saved password first where it fits, then the user, up to kPasswordPrompts
        // times; an attempt whose answers were all empty (a cancelled dialog) ends the asking.
        int userAttempts = 0;
        for (int attempt = 0; attempt <= kPasswordPrompts && offered(SSH_AUTH_METHOD_INTERACTIVE);
             ++attempt) {
            KeyboardAttempt tried;
            const int rc =
                tryKeyboardInteractive(savedRefused ? std::nullopt : saved, refused, &tried);
            if (rc == SSH_AUTH_SUCCESS)
                return true;
            if (m_shared->stopping)
                return closed();
            if (rc == kLoginCancelled)
                return fail(QStringLiteral("The login was cancelled."));
            if (rc == SSH_AUTH_ERROR)
                return failed();
            learn();
            savedRefused = savedRefused || tried.usedSaved;
            refused = refused || tried.usedSaved || tried.askedUser;
            if (tried.askedUser && ++userAttempts >= kPasswordPrompts)
                break;
            if (!tried.askedUser && !tried.usedSaved)
                break; // nothing was asked: the server does not take this method
        }
    }
    if (offered(SSH_AUTH_METHOD_PASSWORD)) {
        auto tryPassword = [&](const QString &password) {
            QByteArray secret = password.toUtf8();
            const int rc = ssh_userauth_password(m_session, nullptr, secret.constData());
            secret.fill('\0');
            return rc;
        };
        if (saved && !savedRefused) {
            const int rc = tryPassword(*saved);
            if (rc == SSH_AUTH_SUCCESS)
                return true;
            if (rc == SSH_AUTH_ERROR)
                return failed();
            learn();
            refused = true;
        }
        const QString prompt =
            QStringLiteral("%1@%2's password:").arg(m_config.username, m_config.host);
        PasswordPrompter prompter = m_config.passwordPrompter;
        for (int i = 0; prompter && i < kPasswordPrompts && offered(SSH_AUTH_METHOD_PASSWORD);
             ++i) {
            const std::optional<std::optional<QString>> typed =
                askOnInterface<std::optional<QString>>(
                    [prompter, prompt, refused]() { return prompter(prompt, refused); }, *m_shared);
            if (m_shared->stopping)
                return closed();
            if (!typed)
                return closed();
            if (!*typed)
                return fail(QStringLiteral("The login was cancelled."));
            const int rc = tryPassword(**typed);
            if (rc == SSH_AUTH_SUCCESS)
                return true;
            if (rc == SSH_AUTH_ERROR)
                return failed();
            learn();
            refused = true;
        }
    }
    if (m_shared->stopping)
        return closed();
    // "none" only for a server that nothing else was tried on: after refused attempts a
    // server may hold its answer back for a long time, or never give one.
    if (methods < 0) {
        const int rc = ssh_userauth_none(m_session, nullptr);
        if (rc == SSH_AUTH_SUCCESS)
            return true;
        if (rc == SSH_AUTH_ERROR)
            return failed();
    }
    return fail(QStringLiteral("All authentication methods failed"));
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

void SshWorker::resumeReading() {
    schedulePump();
}

void SshWorker::schedulePump() {
    if (m_pumpScheduled || m_ended)
        return;
    m_pumpScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_pumpScheduled = false;
        pump();
    });
}

void SshWorker::pump() {
    if (m_ended || !m_session)
        return;
    ssh_event_dopoll(m_event, 0);
    if (!m_listeners.empty())
        acceptForwards();
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        auto next = std::next(it);
        service(it->first, it->second);
        it = next;
    }
    if (!transportAlive()) {
        endTransport(QStringLiteral("The server closed the connection."));
        return;
    }
    // Window that came in while serving a later channel lets held bytes go now.
    for (auto &[id, channel] : m_channels) {
        if (!channel.pending.empty() && ssh_channel_window_size(channel.channel) > 0) {
            schedulePump();
            break;
        }
    }
    advanceOpenings();
    releaseHeldOpenings();
    watchWritable();
}

void SshWorker::advanceOpenings() {
    // A step may take in the packet that answers another channel's step, and the socket then
    // has nothing more to tell: go round again until a round took in no packet.
    for (int round = 0; round < 16; ++round) {
        if (m_openings == 0)
            return;
        const uint64_t before = m_received->in_packets;
        for (auto it = m_channels.begin(); it != m_channels.end();) {
            const auto next = std::next(it);
            if (it->second.opening != Opening::Done)
                advanceExec(it->first, it->second);
            it = next;
        }
        if (m_received->in_packets == before)
            break;
    }
    // An answer taken in by a call outside the pump (a blocking write, say) tells nobody: while
    // a command opens, look again shortly.
    if (m_openings > 0 && !m_openingCheck) {
        m_openingCheck = true;
        QTimer::singleShot(2, this, [this] {
            m_openingCheck = false;
            pump();
        });
    }
}

void SshWorker::watchWritable() {
    if (m_writable && m_session)
        m_writable->setEnabled((ssh_get_poll_flags(m_session) & SSH_WRITE_PENDING) != 0);
}

void SshWorker::acceptForwards() {
    int open = 0;
    for (const auto &[id, channel] : m_channels)
        open += channel.forwarded ? 1 : 0;
    for (int i = 0; i < 64; ++i) {
        int port = 0;
        char *originator = nullptr;
        int originatorPort = 0;
        ssh_channel channel =
            ssh_channel_open_forward_port(m_session, 0, &port, &originator, &originatorPort);
        if (!channel)
            return;
        const QString origin = QString::fromUtf8(originator);
        ssh_string_free_char(originator);
        int listenerId = 0;
        for (const auto &[id, listener] : m_listeners)
            if (listener.port == port)
                listenerId = id;
        // A channel for no listener of ours, or one past the limit, is closed at once: a server
        // that opens connections without end costs neither descriptors nor memory.
        const bool overLimit = listenerId != 0 && open >= m_forwardedLimit;
        if (overLimit && !m_forwardRefusalLogged) {
            m_forwardRefusalLogged = true; // once: the server decides how often this happens
            qCWarning(lcSsh) << "refusing forwarded connections from" << origin << "to port" << port
                             << ":" << open << "are open already";
        }
        if (listenerId == 0 || overLimit) {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
            continue;
        }
        ++open;
        const int id = m_shared->nextId++;
        watch(channel);
        Channel &entry = m_channels[id];
        entry.channel = channel;
        entry.held = true;
        entry.forwarded = true;
        emit forwardIncoming(listenerId, id, origin, originatorPort);
    }
}

bool SshWorker::service(int id, Channel &channel) {
    if (channel.held)
        return true;
    if (channel.opening != Opening::Done)
        return true; // advanceOpenings() takes it on
    if (channel.bridge)
        return serviceBridge(id, channel);
    char buffer[kReadChunk];
    bool announce = false;
    bool held = false; // bytes left unread because the client has not taken the earlier ones
    for (int stream = 0; stream < 2; ++stream) {
        for (int i = 0; i < 256; ++i) {
            if (!channel.exec) {
                std::lock_guard lock(m_shared->inboxMutex);
                if (m_shared->inboxBytes >= SharedState::kInboxLimit) {
                    m_shared->throttled = true;
                    held = true;
                    break;
                }
                // Its consumer is behind: the bytes stay with the server until it catches up.
                if (m_shared->paused.count(id)) {
                    held = true;
                    break;
                }
            }
            const int n =
                ssh_channel_read_nonblocking(channel.channel, buffer, sizeof buffer, stream);
            if (n <= 0)
                break;
            if (channel.exec) {
                (stream ? channel.result.errorOutput : channel.result.output) +=
                    QByteArray(buffer, n);
                if (channel.result.output.size() + channel.result.errorOutput.size() >
                    m_config.execOutputLimit) {
                    failExec(id, QStringLiteral("The command gave more than %1 bytes of output.")
                                     .arg(m_config.execOutputLimit));
                    return false;
                }
                continue;
            }
            std::lock_guard lock(m_shared->inboxMutex);
            SharedState::Inbox &box = m_shared->inbox[id];
            (stream ? box.errorOutput : box.output).append(buffer, n);
            m_shared->inboxBytes += n;
            if (!m_shared->deliveryPosted) {
                m_shared->deliveryPosted = true;
                announce = true;
            }
        }
    }
    if (announce)
        emit channelDataReady();
    flush(id, channel);
    if (held)
        return true; // the end of the channel waits until its last bytes have been read
    if (!channel.remoteEof && ssh_channel_is_eof(channel.channel)) {
        channel.remoteEof = true;
        if (!channel.exec)
            emit channelEof(id);
    }
    // When the whole connection has gone, the transport's end reports it, as a failure.
    if (ssh_channel_is_closed(channel.channel) && transportAlive()) {
        endChannel(m_channels.find(id), true);
        return false;
    }
    return true;
}

void SshWorker::flush(int id, Channel &channel) {
    qint64 written = 0;
    while (!channel.pending.empty()) {
        const QByteArray &front = channel.pending.front();
        const uint32_t window = ssh_channel_window_size(channel.channel);
        if (window == 0)
            break;
        const qsizetype left = front.size() - channel.pendingOffset;
        const int size =
            int(std::min<qsizetype>({qsizetype(window), left, qsizetype(kMaxWriteChunk)}));
        const int n = ssh_channel_write(channel.channel, front.constData() + channel.pendingOffset,
                                        uint32_t(size));
        if (n <= 0)
            break;
        channel.pendingOffset += n;
        channel.pendingBytes -= n;
        written += n;
        if (channel.pendingOffset >= front.size()) {
            channel.pending.pop_front();
            channel.pendingOffset = 0;
        }
    }
    // A bridge's writes are nobody's business on the interface thread.
    if (written > 0 && !channel.bridge)
        emit channelWritten(id, written);
    // The answer to a command's opening may have come in during the writes, with nothing
    // left on the socket to tell: the next pump looks.
    if (written > 0 && m_openings > 0)
        schedulePump();
    if (channel.pending.empty() && channel.eofRequested && !channel.eofSent) {
        channel.eofSent = true;
        // Nothing goes on a channel the server has closed: our close follows when it is freed.
        if (!ssh_channel_is_closed(channel.channel))
            ssh_channel_send_eof(channel.channel);
    }
}

void SshWorker::endChannel(std::map<int, Channel>::iterator it, bool notify) {
    if (it == m_channels.end())
        return;
    Channel &channel = it->second;
    const bool opened = channel.opening == Opening::Done;
    if (!opened)
        --m_openings;
    if (channel.exec) {
        if (m_ended) {
            channel.exec->finish(fail(QStringLiteral("The SSH connection was closed.")));
        } else {
            // libssh waits for an exit status until the server closes the channel: only a
            // closed one is asked (the reply of any other has failed already).
            if (opened && ssh_channel_is_closed(channel.channel))
                channel.result.exitStatus = ssh_channel_get_exit_status(channel.channel);
            channel.exec->finish(std::move(channel.result));
        }
    }
    const int id = it->first;
    const bool stream = !channel.exec;
    // The server closed a command's channel: its exit status came before (a channel we close
    // ourselves has none worth waiting for).
    if (notify && stream && channel.command && !m_ended && ssh_channel_is_closed(channel.channel))
        emit channelExited(id, ssh_channel_get_exit_status(channel.channel));
    // Freeing sends our close when the channel is still open or the server closed it first.
    ssh_channel_free(channel.channel);
    m_channels.erase(it);
    if (notify && stream)
        emit channelClosed(id);
}

void SshWorker::endTransport(const QString &reason) {
    if (m_ended)
        return;
    qCInfo(lcSsh) << "connection to" << endpoint(m_config) << "ended:" << reason;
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

void SshWorker::openShell(int id, int columns, int rows, ReplyPtr<bool> reply) {
    if (holdOpening([this, id, columns, rows, reply] { openShell(id, columns, rows, reply); }))
        return;
    QString why;
    if (!usable(&why)) {
        reply->finish(fail(why));
        return;
    }
    ssh_channel channel = ssh_channel_new(m_session);
    const char *step = "open a session channel";
    bool ok = channel && ssh_channel_open_session(channel) == SSH_OK;
    // Nothing goes on a channel the server has closed already.
    bool closed = false;
    if (ok) {
        step = "get a terminal";
        closed = ssh_channel_is_closed(channel);
        ok = !closed &&
             ssh_channel_request_pty_size(channel, "xterm-256color", columns, rows) == SSH_OK;
    }
    if (ok) {
        step = "start a shell";
        closed = ssh_channel_is_closed(channel);
        ok = !closed && ssh_channel_request_shell(channel) == SSH_OK;
    }
    if (!ok) {
        const QString error =
            closed ? QStringLiteral("the server closed the channel first") : sessionError();
        if (channel)
            ssh_channel_free(channel);
        reply->finish(fail(QStringLiteral("Could not %1: %2").arg(QLatin1String(step), error)));
        endIfSilent();
        pump();
        return;
    }
    watch(channel);
    m_channels[id].channel = channel;
    reply->finish(true);
    schedulePump();
}

void SshWorker::openSubsystem(int id, const QString &name, ReplyPtr<bool> reply) {
    if (holdOpening([this, id, name, reply] { openSubsystem(id, name, reply); }))
        return;
    const QByteArray bytes = name.toUtf8();
    openRequested(
        id, false, std::move(reply),
        [&bytes](ssh_channel channel) {
            return ssh_channel_request_subsystem(channel, bytes.constData());
        },
        QStringLiteral("The server refused the %1 subsystem: ").arg(name));
}

void SshWorker::openCommand(int id, const QString &command, ReplyPtr<bool> reply) {
    if (holdOpening([this, id, command, reply] { openCommand(id, command, reply); }))
        return;
    const QByteArray bytes = command.toUtf8();
    openRequested(
        id, true, std::move(reply),
        [&bytes](ssh_channel channel) { return ssh_channel_request_exec(channel, bytes.constData()); },
        QStringLiteral("Could not run the command: "));
}

void SshWorker::openRequested(int id, bool command, ReplyPtr<bool> reply,
                              const std::function<int(ssh_channel)> &request,
                              const QString &refusal) {
    QString why;
    if (!usable(&why)) {
        reply->finish(fail(why));
        return;
    }
    ssh_channel channel = ssh_channel_new(m_session);
    bool closed = false;
    if (!channel || ssh_channel_open_session(channel) != SSH_OK ||
        (closed = ssh_channel_is_closed(channel)) || request(channel) != SSH_OK) {
        const QString error =
            closed ? QStringLiteral("the server closed the channel first") : sessionError();
        if (channel)
            ssh_channel_free(channel);
        reply->finish(fail(refusal + error));
        endIfSilent();
        schedulePump();
        return;
    }
    watch(channel);
    Channel &entry = m_channels[id];
    entry.channel = channel;
    entry.command = command;
    reply->finish(true);
    schedulePump();
}

void SshWorker::openExec(const QString &command, std::chrono::milliseconds limit,
                         ReplyPtr<SshExecResult> reply) {
    if (holdOpening([this, command, limit, reply] { openExec(command, limit, reply); }))
        return;
    QString why;
    if (!usable(&why)) {
        reply->finish(fail(why));
        return;
    }
    ssh_channel channel = ssh_channel_new(m_session);
    if (!channel) {
        reply->finish(fail(QStringLiteral("Could not run the command: %1").arg(sessionError())));
        return;
    }
    // Opened without waiting for the server's answers (see advanceExec): a command run now
    // and then (the server monitor's) must not stop the other channels for its round trips.
    const int id = m_shared->nextId++;
    Channel &entry = m_channels[id];
    watch(channel);
    entry.channel = channel;
    entry.exec = std::move(reply);
    entry.eofRequested = true;
    entry.opening = Opening::Session;
    entry.execCommand = command.toUtf8();
    ++m_openings;
    const std::chrono::milliseconds timeout = limit.count() > 0 ? limit : m_config.execTimeout;
    QTimer::singleShot(timeout, this, [this, id, timeout] {
        failExec(id, QStringLiteral("The command did not finish within %1 seconds.")
                         .arg(timeout.count() / 1000.0));
    });
    pump();
}

bool SshWorker::advanceExec(int id, Channel &channel) {
    // Each step sends its request once and then only looks whether the answer has come.
    ssh_set_blocking(m_session, 0);
    int rc = SSH_OK;
    if (channel.opening == Opening::Session) {
        rc = ssh_channel_open_session(channel.channel);
        if (rc == SSH_OK)
            channel.opening = Opening::Request;
    }
    // Nothing goes on a channel the server has closed already: the command is not asked for.
    if (rc == SSH_OK && channel.opening == Opening::Request &&
        ssh_channel_is_closed(channel.channel)) {
        ssh_set_blocking(m_session, 1);
        failExec(id, QStringLiteral("Could not run the command: the server closed the channel "
                                    "first."));
        return false;
    }
    if (rc == SSH_OK && channel.opening == Opening::Request) {
        rc = ssh_channel_request_exec(channel.channel, channel.execCommand.constData());
        if (rc == SSH_OK)
            channel.opening = Opening::Done;
    }
    ssh_set_blocking(m_session, 1);
    if (rc == SSH_AGAIN)
        return true;
    if (rc != SSH_OK) {
        failExec(id, QStringLiteral("Could not run the command: %1").arg(sessionError()));
        return false;
    }
    --m_openings;
    return true;
}

bool SshWorker::holdOpening(const std::function<void()> &open) {
    if (!m_quietOpenings || m_releasing || m_ended || m_shared->stopping)
        return false;
    if (m_held.empty() && quietForOpening(QElapsedTimer()))
        return false;
    HeldOpening held{open, QElapsedTimer()};
    held.waiting.start();
    m_held.push_back(std::move(held));
    QTimer::singleShot(kQuietWait, this, [this] { releaseHeldOpenings(); });
    return true;
}

bool SshWorker::quietForOpening(const QElapsedTimer &waiting) const {
    if (m_openings > 0)
        return false;
    if (waiting.isValid() && waiting.elapsed() >= std::chrono::milliseconds(kQuietWait).count())
        return true;
    // The shell's and SFTP's ends are the user's doing (and end the session): not waited for.
    return std::none_of(m_channels.cbegin(), m_channels.cend(), [](const auto &entry) {
        return entry.second.exec || entry.second.command;
    });
}

void SshWorker::releaseHeldOpenings() {
    while (!m_held.empty() && !m_releasing && !m_ended) {
        if (!quietForOpening(m_held.front().waiting))
            return;
        const std::function<void()> open = std::move(m_held.front().open);
        m_held.pop_front();
        m_releasing = true;
        open();
        m_releasing = false;
    }
}

void SshWorker::failExec(int id, const QString &why) {
    const auto it = m_channels.find(id);
    if (it == m_channels.end() || !it->second.exec)
        return;

    it->second.exec->finish(fail(why));
    endChannel(it, false);
    schedulePump();
}

void SshWorker::openDirect(int id, const QString &host, quint16 port, int socket,
                           ReplyPtr<bool> reply) {
    QString why;
    if (!usable(&why)) {
        if (socket >= 0)
            ::close(socket);
        reply->finish(fail(why));
        return;
    }
    ssh_channel channel = ssh_channel_new(m_session);
    if (!channel || ssh_channel_open_forward(channel, host.toUtf8().constData(), port, "127.0.0.1",
                                             0) != SSH_OK) {
        const QString error = sessionError();
        if (channel)
            ssh_channel_free(channel);
        if (socket >= 0)
            ::close(socket);
        reply->finish(fail(QStringLiteral("The server refused the forward to %1:%2: %3")
                               .arg(host)
                               .arg(port)
                               .arg(error)));
        endIfSilent();
        pump();
        return;
    }
    watch(channel);
    Channel &entry = m_channels[id];
    entry.channel = channel;
    if (socket >= 0)
        bridge(id, entry, socket);
    reply->finish(true);
    schedulePump();
}

void SshWorker::attachSocket(int id, int socket) {
    const auto it = m_channels.find(id);
    if (it == m_channels.end() || it->second.bridge || m_ended) {
        ::close(socket);
        return;
    }
    bridge(id, it->second, socket);
    schedulePump();
}

void SshWorker::setForwardedLimit(int limit) {
    m_forwardedLimit = std::max(0, limit);
}

void SshWorker::releaseChannel(int id) {
    const auto it = m_channels.find(id);
    if (it == m_channels.end())
        return;
    it->second.held = false;
    schedulePump();
}

void SshWorker::bridge(int id, Channel &channel, int fd) {
    channel.held = false;
    auto bridge = std::make_unique<Bridge>();
    bridge->fd = fd;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    bridge->readable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    bridge->writable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
    bridge->writable->setEnabled(false);
    connect(bridge->readable, &QSocketNotifier::activated, this, [this, id] { serviceBridge(id); });
    connect(bridge->writable, &QSocketNotifier::activated, this, [this, id] { serviceBridge(id); });
    channel.bridge = std::move(bridge);
}

void SshWorker::serviceBridge(int id) {
    if (m_ended)
        return;
    const auto it = m_channels.find(id);
    if (it == m_channels.end() || !it->second.bridge)
        return;
    serviceBridge(id, it->second);
    advanceOpenings();
    watchWritable();
}

bool SshWorker::serviceBridge(int id, Channel &channel) {
    Bridge &bridge = *channel.bridge;
    auto broken = [&](int error) {
        qCDebug(lcSsh) << "forwarded connection ended:" << std::strerror(error);
        endChannel(m_channels.find(id), true);
        return false;
    };
    // Towards the server: read while the channel holds little, each piece written at once as
    // far as the window allows.
    while (!bridge.readEnded && channel.pendingBytes < kBridgeBuffer) {
        QByteArray chunk(kBridgeChunk, Qt::Uninitialized);
        const ssize_t n = ::recv(bridge.fd, chunk.data(), size_t(chunk.size()), 0);
        if (n > 0) {
            chunk.truncate(n);
            channel.pending.push_back(std::move(chunk));
            channel.pendingBytes += n;
            flush(id, channel);
            if (n < kBridgeChunk)
                break;
            continue;
        }
        if (n == 0) {
            bridge.readEnded = true;
            channel.eofRequested = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        return broken(errno);
    }
    flush(id, channel);

    // Towards the local peer: read the channel while the socket keeps up; a few MiB at a time,
    // so that the other channels get their turn.
    char buffer[kReadChunk];
    for (int round = 0;; ++round) {
        if (round == 64) {
            schedulePump();
            break;
        }
        if (bridge.outOffset > 0 && bridge.outOffset == bridge.out.size()) {
            bridge.out.truncate(0); // keeps its memory for the next piece
            bridge.outOffset = 0;
        }
        if (!bridge.writeShut && bridge.out.size() - bridge.outOffset < kBridgeBuffer) {
            const int n = ssh_channel_read_nonblocking(channel.channel, buffer, sizeof buffer, 0);
            if (n > 0) {
                if (bridge.outOffset > 0 && bridge.outOffset >= bridge.out.size() / 2) {
                    bridge.out.remove(0, bridge.outOffset);
                    bridge.outOffset = 0;
                }
                bridge.out.append(buffer, n);
            }
        }
        if (bridge.outOffset == bridge.out.size())
            break;
        const ssize_t sent = ::send(bridge.fd, bridge.out.constData() + bridge.outOffset,
                                    size_t(bridge.out.size() - bridge.outOffset), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return broken(errno);
        }
        bridge.outOffset += sent;
    }
    const bool outEmpty = bridge.outOffset == bridge.out.size();
    // A forwarded connection carries no standard error; whatever comes is dropped.
    while (ssh_channel_read_nonblocking(channel.channel, buffer, sizeof buffer, 1) > 0) {
    }

    if (!channel.remoteEof && outEmpty && ssh_channel_is_eof(channel.channel))
        channel.remoteEof = true;
    const bool serverClosed = ssh_channel_is_closed(channel.channel);
    if (outEmpty && !bridge.writeShut && (channel.remoteEof || serverClosed)) {
        bridge.writeShut = true;
        ::shutdown(bridge.fd, SHUT_WR);
    }
    // Both directions ended, or the server closed the channel and everything it sent is out.
    // When the whole connection has gone, the transport's end reports it.
    if ((bridge.readEnded && channel.eofSent && bridge.writeShut) ||
        (serverClosed && bridge.writeShut && transportAlive())) {
        endChannel(m_channels.find(id), true);
        return false;
    }
    bridge.readable->setEnabled(!bridge.readEnded && channel.pendingBytes < kBridgeBuffer);
    bridge.writable->setEnabled(!outEmpty);
    return true;
}

void SshWorker::listenForward(int listenerId, const QString &address, quint16 port,
                              ReplyPtr<int> reply) {
    QString why;
    if (!usable(&why)) {
        reply->finish(fail(why));
        return;
    }
    int bound = 0;
    const QByteArray where = address.toUtf8();
    if (ssh_channel_listen_forward(m_session, where.isEmpty() ? nullptr : where.constData(), port,
                                   &bound) != SSH_OK) {
        reply->finish(fail(QStringLiteral("The server refused to listen on %1:%2: %3")
                               .arg(address)
                               .arg(port)
                               .arg(sessionError())));
        endIfSilent();
        pump();
        return;
    }
    if (bound == 0)
        bound = port;
    m_listeners[listenerId] = Listener{address, bound};
    reply->finish(bound);
    pump();
}

void SshWorker::cancelForward(int listenerId) {
    auto it = m_listeners.find(listenerId);
    if (it == m_listeners.end())
        return;
    const Listener listener = it->second;
    m_listeners.erase(it);
    if (!m_ended && m_session) {
        const QByteArray where = listener.address.toUtf8();
        ssh_channel_cancel_forward(m_session, where.isEmpty() ? nullptr : where.constData(),
                                   listener.port);
        pump();
    }
}

void SshWorker::write(int id, const QByteArray &data) {
    auto it = m_channels.find(id);
    if (it == m_channels.end() || it->second.eofRequested)
        return;
    it->second.pending.push_back(data);
    it->second.pendingBytes += data.size();
    flush(id, it->second);
    schedulePump();
}

void SshWorker::sendEof(int id) {
    auto it = m_channels.find(id);
    if (it == m_channels.end())
        return;
    it->second.eofRequested = true;
    flush(id, it->second);
    schedulePump();
}

void SshWorker::closeChannel(int id) {
    endChannel(m_channels.find(id), false);
    schedulePump();
}

void SshWorker::windowChange(int id, int columns, int rows) {
    auto it = m_channels.find(id);
    if (it == m_channels.end() || m_ended || ssh_channel_is_closed(it->second.channel))
        return;
    ssh_channel_change_pty_size(it->second.channel, columns, rows);
    schedulePump();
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
