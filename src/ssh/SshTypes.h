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
};
// Answers one text per prompt, in order; nothing when the user cancelled, which ends the login.
using KeyboardInteractiveResponder =
    std::function<QCoro::Task<std::optional<QStringList>>(KeyboardInteractiveRequest)>;
// The host's password, or none to skip the password method.
using PasswordProvider = std::function<std::optional<QString>()>;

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
    PasswordProvider passwordProvider;
    KeyboardInteractiveResponder keyboardInteractive;
    // Without a verifier an unknown host key is refused: no host is trusted silently.
    HostKeyVerifier hostKeyVerifier;
    std::chrono::milliseconds keepAliveInterval = std::chrono::seconds(10);
    // The program's known_hosts; empty means "known_hosts" in the data folder. The user's
    // ~/.ssh/known_hosts is always consulted too, but never written.
    QString knownHostsFile;
    // Cipher list in OpenSSH's form ("aes128-gcm@openssh.com,..."); empty: libssh's choice.
    QString ciphers;
};

// What a finished remote command gave: standard output and standard error kept apart.
struct SshExecResult {
    QByteArray output;
    QByteArray errorOutput;
    int exitStatus = -1;
};

} // namespace vantle::ssh
