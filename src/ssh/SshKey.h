#pragma once

#include "util/Result.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

struct ssh_key_struct;

namespace vantle::ssh {

// One decoded private key, ready for public-key authentication. Copies share the key.
class SshIdentity {
public:
    SshIdentity() = default;
    explicit SshIdentity(ssh_key_struct *key);

    // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QString type() const;
    bool isNull() const { return !m_key; }
    ssh_key_struct *key() const { return m_key.get(); }
    // Joins an OpenSSH certificate file ("id_ed25519-cert.pub") to the key: the login then
    // presents the certificate. Fails when the file is no certificate or is for another key.
    Result<void> attachCertificate(const QString &path);

private:
    std::shared_ptr<ssh_key_struct> m_key;
};

// Decodes a private key in PEM or OpenSSH text form (RSA, ECDSA, ed25519) with an optional
// pass phrase. Fails with a message that tells a missing pass phrase from a wrong one; runs
// entirely locally, before any connection.
Result<QList<SshIdentity>> decodePrivateKey(const QString &text,
                                            const std::optional<QString> &passphrase = {});

} // namespace vantle::ssh
