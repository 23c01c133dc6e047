#pragma once

#include "SshKey.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vantle::ssh {

// One keyboard-interactive request of the server, passed to the responder as it comes.
struct KeyboardInteractivePrompt {
    QString text;
    bool echo = false;
};
struct KeyboardInteractiveRequest {
    QString name;
    QString instruction;
    QList<KeyboardInteractivePrompt> prompts;
    // The server refused the password given before (the saved one or one typed): the user is
    // asked again and should learn why, as OpenSSH says "Permission denied, please try again."
    bool refused = false;
};
// Answers one text per prompt, in order; nothing when the user cancelled, which ends the login.
using KeyboardInteractiveResponder =
    std::function<QCoro::Task<std::optional<QStringList>>(KeyboardInteractiveRequest)>;
// The host's password, or none to skip the password method.
using PasswordProvider = std::function<std::optional<QString>()>;
// Asks the user for a password, with a prompt such as "user@host's password:", and whether the
// server refused the password given before; none when the user cancelled, which ends the asking.
using PasswordPrompter =
    std::function<QCoro::Task<std::optional<QString>>(QString prompt, bool refused)>;

// A server key that no known_hosts file knows, put to the user.
struct UnknownHostKey {
    QString host;
    quint16 port = 22;
    QString keyType;     // "ssh-ed25519", ...
    QString fingerprint; // "SHA256:..."
};
enum class HostKeyDecision { Refuse, AcceptOnce, AcceptAndRemember };
using HostKeyVerifier = std::function<QCoro::Task<HostKeyDecision>(UnknownHostKey)>;

struct SshClientConfig {
    QString host;
    quint16 port = 22;
    QString username;
    QList<SshIdentity> identities;
    // The SSH agent's socket (what SSH_AUTH_SOCK names); empty: no agent. Its keys are offered
    // after the identities above, as OpenSSH's client does for keys it has no file of.
    QString agentSocket;
    // With identitiesOnly the agent offers only keys whose public half (the SSH wire form) is
    // among identityKeys: the key files the user named, also those that could not be read here.
    bool identitiesOnly = false;
    QList<QByteArray> identityKeys;
    PasswordProvider passwordProvider;
    // Asked when the server offers "password" and there is no saved password or the server
    // refused it: up to kPasswordPrompts times. Without one, only the saved password is tried.
    PasswordPrompter passwordPrompter;
    KeyboardInteractiveResponder keyboardInteractive;
    // Without a verifier an unknown host key is refused: no host is trusted silently.
    HostKeyVerifier hostKeyVerifier;
    std::chrono::milliseconds keepAliveInterval = std::chrono::seconds(10);
    // The program's known_hosts; empty means "known_hosts" in the data folder. The user's
    // ~/.ssh/known_hosts is always consulted too, but never written.
    QString knownHostsFile;
    // Cipher list in OpenSSH's form ("aes128-gcm@openssh.com,..."); empty: libssh's choice.
    QString ciphers;

    // Bounds on what a server can make the client wait for or hold.
    // TCP connection and key exchange together.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
    // A remote command (run) that has not ended by then fails, and so does one whose standard
    // output and error together pass execOutputLimit bytes.
    std::chrono::milliseconds execTimeout = std::chrono::seconds(60);
    qsizetype execOutputLimit = 1024 * 1024;
    // The SFTP version exchange of openSftp.
    std::chrono::milliseconds sftpStartTimeout = std::chrono::seconds(20);
};

// Password prompts after a missing or refused saved password, as OpenSSH's client asks.
inline constexpr int kPasswordPrompts = 3;
// Public keys offered to one server at most (identities and the agent's together), one fewer
// with a saved password: OpenSSH's server ends a connection at MaxAuthTries refusals (6 unless
// set), and after many keys in the agent the password prompts must still all be there.
inline constexpr int kMaxKeyOffers = 3;

// Connections the server may have open at once through our remote forwards (all listeners of
// one client together); more are closed as they come.
inline constexpr int kForwardedChannelLimit = 256;

// What a finished remote command gave: standard output and standard error kept apart.
struct SshExecResult {
    QByteArray output;
    QByteArray errorOutput;
    int exitStatus = -1;
};

} // namespace vantle::ssh
