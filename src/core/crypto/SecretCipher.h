#pragma once

// Encryption of secret record fields at rest (passwords, private keys, pass phrases, tokens).
// AES-256-GCM with a fresh 96-bit nonce per value; the stored text is the marker prefix
// followed by Base64 of nonce, cipher text and tag. Text without the prefix was written by an
// earlier version in plain form and is read as it is. Every value written is encrypted, one
// that happens to begin with the prefix included.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace vantle {

class SecretCipher {
public:
    static constexpr int kKeySize = 32;
    static const QString &prefix();

    // The cipher the stored layouts use; set once the store key is known.
    static SecretCipher *current();
    // Replaces the current cipher. New values are encrypted with key; reading also tries the
    // older keys (a key file left from a start without a secret service, say).
    static void install(const QByteArray &key, const QList<QByteArray> &olderKeys = {});
    static void uninstall();

    explicit SecretCipher(const QByteArray &key, const QList<QByteArray> &olderKeys = {});
    ~SecretCipher();

    QString encrypt(const QString &plain) const;
    // Plain text for an encrypted value; nothing when it cannot be decrypted with this key.
    std::optional<QString> decrypt(const QString &stored) const;
    // Whether stored opens with this key alone (not the older ones).
    static std::optional<QString> decryptWith(const QByteArray &key, const QString &stored);
    static bool isEncrypted(const QString &stored) { return stored.startsWith(prefix()); }

    static QByteArray randomKey();

private:
    QByteArray m_key;
    QList<QByteArray> m_olderKeys;
};

// What the stored layouts call: throws BoxFormatError when no key is installed, so a secret
// is never written in plain text.
QString secretToStore(const QString &plain);
// The plain value, or nothing when the stored value cannot be decrypted with the keys at hand
// (the caller keeps the stored text so that a later save does not lose it).
std::optional<QString> secretFromStore(const QString &stored);

} // namespace vantle
