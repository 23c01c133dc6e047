// The worker's login: the host key, then the methods the server offers, asking the user on the
// interface thread where one needs an answer.
#include "SshWorker.h"

#include "SshAgent.h"
#include "SshLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <condition_variable>
#include <libssh/libssh.h>
#include <mutex>
#include <unistd.h>

namespace vantle::ssh::Internal {

namespace {

using namespace std::chrono_literals;

constexpr int kMaxKeyboardRounds = 32;
// tryKeyboardInteractive's result when the user cancelled a prompt (no libssh code).
constexpr int kLoginCancelled = -1000;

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

} // namespace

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
        return fail(QStringLiteral("The server of %1 showed no host key.").arg(endpointOf(m_config)));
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
        qCWarning(lcSsh) << "host key changed for" << endpointOf(m_config);
        // The new key first: the file's path that follows can be long.
        return fail(QStringLiteral("The host key of %1 has changed to %2 %3, but %4. Someone "
                                   "may be intercepting the connection; it was refused. If the "
                                   "server's key was changed on purpose, remove the old key from "
                                   "that file.")
                        .arg(endpointOf(m_config), type, fingerprint, known));
    }
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        return fail(QStringLiteral("The host key of %1 could not be checked: %2")
                        .arg(endpointOf(m_config), sessionError()));
    }

    const QString refused = QStringLiteral("The host key of %1 (%2 %3) is not known and was "
                                           "not accepted.")
                                .arg(endpointOf(m_config), type, fingerprint);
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
            qCWarning(lcSsh) << "could not remember the host key of" << endpointOf(m_config) << ":"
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
    // After a refusal: which methods remain, and whether the server is still there (OpenSSH's
    // hangs up after MaxAuthTries refusals, and nothing sent after that would be answered).
    auto learn = [&] {
        methods = ssh_userauth_list(m_session, nullptr);
        return ssh_is_connected(m_session) != 0;
    };
    auto hungUp = [&] {
        return fail(QStringLiteral("The server ended the connection during the login: %1")
                        .arg(sessionError()));
    };
    auto failed = [&] {
        return fail(QStringLiteral("Authentication failed: %1").arg(sessionError()));
    };
    auto closed = [] { return fail(QStringLiteral("The SSH client was closed.")); };
    const std::optional<QString> saved = savedPassword();
    bool savedRefused = false;
    // A password, saved or typed, was refused: the next question says so.
    bool refused = false;

    // OpenSSH's order: keys (the host's own, then the agent's), then the methods that may ask
    // the user.
    // Each refused attempt counts towards the server's limit; the password attempts after the
    // keys (a saved one, then kPasswordPrompts typed) must all still fit in it.
    const int keyLimit = kMaxKeyOffers - (saved ? 1 : 0);
    int keyOffers = 0;
    QList<QByteArray> triedKeys;
    for (const SshIdentity &identity : m_config.identities) {
        if (!offered(SSH_AUTH_METHOD_PUBLICKEY) || identity.isNull() || keyOffers >= keyLimit)
            break;
        ++keyOffers;
        const int rc = ssh_userauth_publickey(m_session, nullptr, identity.key());
        if (rc == SSH_AUTH_SUCCESS)
            return true;
        if (rc == SSH_AUTH_ERROR)
            return failed();
        if (!learn())
            return hungUp();
        char *base64 = nullptr;
        if (ssh_pki_export_pubkey_base64(identity.key(), &base64) == SSH_OK) {
            triedKeys << QByteArray::fromBase64(QByteArray(base64));
            ssh_string_free_char(base64);
        }
    }
    if (!m_config.agentSocket.isEmpty() && offered(SSH_AUTH_METHOD_PUBLICKEY) &&
        keyOffers < keyLimit) {
        Result<QList<AgentKey>> listed = listAgentKeys(m_config.agentSocket, 5s);
        QList<AgentKey> keys;
        if (!listed)
            qCInfo(lcSsh).noquote() << listed.error();
        else
            for (const AgentKey &key : listed.value())
                if (!triedKeys.contains(key.blob) && keys.size() < keyLimit - keyOffers &&
                    (!m_config.identitiesOnly || m_config.identityKeys.contains(key.blob)))
                    keys << key;
        if (!keys.isEmpty()) {
            AgentFilter filter(m_config.agentSocket, keys);
            const int socket = filter.takeClientSocket();
            if (socket >= 0 && ssh_set_agent_socket(m_session, socket) == SSH_OK) {
                const int rc = ssh_userauth_agent(m_session, nullptr);
                qCInfo(lcSsh) << "the agent offered" << keys.size() << "keys, signed"
                              << filter.signatures();
                if (rc == SSH_AUTH_SUCCESS)
                    return true;
                if (m_shared->stopping)
                    return closed();
                if (rc == SSH_AUTH_ERROR)
                    return failed();
                if (!learn())
            return hungUp();
            } else if (socket >= 0) {
                ::close(socket);
            }
        }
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
            if (!learn())
            return hungUp();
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
            if (!learn())
            return hungUp();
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
            if (!learn())
            return hungUp();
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

} // namespace vantle::ssh::Internal
