#pragma once

// Encryption of secret record fields at rest (passwords, private keys, pass phrases, tokens).
// AES-256-GCM with a fresh 96-bit nonce per value; the stored text is the marker prefix
// followed by Base64 of nonce, cipher text and tag. Text without the prefix was written by an
// earlier version in plain form and is read as it is.

#include <QByteArray>
#include <QString>
#include <optional>

namespace vantle {

class SecretCipher {
public:
    static constexpr int kKeySize = 32;
    static const QString &prefix();

    // The cipher the stored layouts use; set once the store key is known.
    static SecretCipher *current();
    static void install(const QByteArray &key); // replaces the current cipher
    static void uninstall();

    explicit SecretCipher(const QByteArray &key);
    ~SecretCipher();

    QString encrypt(const QString &plain) const;
    // Plain text for an encrypted value; nothing when it cannot be decrypted with this key.
    std::optional<QString> decrypt(const QString &stored) const;
    static bool isEncrypted(const QString &stored) { return stored.startsWith(prefix()); }

    static QByteArray randomKey();

private:
    QByteArray m_key;
};

// What the stored layouts call: throws BoxFormatError when no key is installed, so a secret
// is never written in plain text.
QString secretToStore(const QString &plain);
QString secretFromStore(const QString &stored);

} // namespace vantle
