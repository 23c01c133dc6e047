/*
 * Keeps one process-wide cipher in a function-local static that install replaces and uninstall
 * clears; the stored layouts reach it through secretToStore and secretFromStore. encrypt seals the
 * UTF-8 form of a value with the current key using OpenSSL's AES-256-GCM. decrypt tries the
 * current key and then each older key in order, and any key that fails authentication just yields
 * nothing. A key's bytes are wiped when its cipher is destroyed.
 */
#include "SecretCipher.h"

#include "store/BoxCodec.h"

#include <QLoggingCategory>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

Q_LOGGING_CATEGORY(lcCrypto, "vantle.crypto")

namespace vantle {

namespace {
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Replacing or resetting this pointer destroys the old cipher and wipes its keys, so a pointer
// taken from current() must not outlive the next install or uninstall.
std::unique_ptr<SecretCipher> &currentCipher() {
    static std::unique_ptr<SecretCipher> cipher;
    return cipher;
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;
} // namespace

const QString &SecretCipher::prefix() {
    static const QString p = QStringLiteral("vpsec1:");
    return p;
}

SecretCipher *SecretCipher::current() {
    return currentCipher().get();
}

void SecretCipher::install(const QByteArray &key, const QList<QByteArray> &olderKeys) {
    currentCipher() = std::make_unique<SecretCipher>(key, olderKeys);
}

void SecretCipher::uninstall() {
    currentCipher().reset();
}

// Older keys of the wrong size, equal to the current key, or repeated are dropped, so each
// remaining key is distinct and only tried once.
SecretCipher::SecretCipher(const QByteArray &key, const QList<QByteArray> &olderKeys)
    : m_key(key) {
    Q_ASSERT(key.size() == kKeySize);
    for (const QByteArray &older : olderKeys)
        if (older.size() == kKeySize && older != key && !m_olderKeys.contains(older))
            m_olderKeys.append(older);
}

SecretCipher::~SecretCipher() {
    OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
    for (QByteArray &older : m_olderKeys)
        OPENSSL_cleanse(older.data(), size_t(older.size()));
}

QByteArray SecretCipher::randomKey() {
    QByteArray key(kKeySize, Qt::Uninitialized);
    // Without random bytes no key can be made, and the process stops.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeySize) != 1)
        qFatal("No random bytes available");
    return key;
}

QString SecretCipher::encrypt(const QString &plain) const {
    const QByteArray input = plain.toUtf8();
    // Sized for nonce, cipher text and tag: a 5-byte UTF-8 value needs 12 + 5 + 16 = 33 bytes,
    // which Base64 turns into 44 characters after the prefix.
    QByteArray out(kNonceSize + input.size() + kTagSize, Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    // The nonce is generated straight into the front of the output buffer.
    if (RAND_bytes(nonce, kNonceSize) != 1)
        throw BoxFormatError(QStringLiteral("No random bytes for encryption."));

    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto *body = nonce + kNonceSize;
    const auto *key = reinterpret_cast<const unsigned char *>(m_key.constData());
    // GCM adds no bytes at the final step, so the tag goes right after the cipher text, at offset
    // input.size(). If any step fails, the chain stops and throws.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len,
                          reinterpret_cast<const unsigned char *>(input.constData()),
                          int(input.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + input.size()) != 1)
        throw BoxFormatError(QStringLiteral("Encryption failed."));
    return prefix() + QString::fromLatin1(out.toBase64());
}

std::optional<QString> SecretCipher::decrypt(const QString &stored) const {
    // Text without the prefix is returned as it is, the plain form.
    if (!isEncrypted(stored))
        return stored;
    if (auto plain = decryptWith(m_key, stored))
        return plain;
    for (const QByteArray &older : m_olderKeys)
        if (auto plain = decryptWith(older, stored))
            return plain;
    return std::nullopt;
}

std::optional<QString> SecretCipher::decryptWith(const QByteArray &keyBytes, const QString &stored) {
    if (!isEncrypted(stored) || keyBytes.size() != kKeySize)
        return std::nullopt;
    const QByteArray raw = QByteArray::fromBase64(stored.mid(prefix().size()).toLatin1());
    // Fewer bytes than a nonce plus a tag cannot be a value; exactly 28 bytes decodes to empty
    // text.
    if (raw.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const auto *nonce = reinterpret_cast<const unsigned char *>(raw.constData());
    const int bodySize = int(raw.size()) - kNonceSize - kTagSize;
    QByteArray plain(bodySize, Qt::Uninitialized);
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const auto *key = reinterpret_cast<const unsigned char *>(keyBytes.constData());
    // Copied out because the tag call takes a writable pointer.
    QByteArray tag = raw.right(kTagSize);
    // The final step fails when the tag does not match, meaning the wrong key or altered data, and
    // that result lets decrypt move on to the next key.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &len,
                          nonce + kNonceSize, bodySize) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + len,
                            &len) != 1)
        return std::nullopt;
    return QString::fromUtf8(plain);
}

// Encrypts every value, even one that already starts with the prefix, so it is never mistaken for
// plain text on reading.
QString secretToStore(const QString &plain) {
    const SecretCipher *cipher = SecretCipher::current();
    if (!cipher)
        throw BoxFormatError(QStringLiteral("No store key: a secret field cannot be written."));
    // Values that could not be decrypted never reach here as text (the stored layouts keep
    // their stored form beside the record), so whatever comes is a real value to encrypt.
    return cipher->encrypt(plain);
}

std::optional<QString> secretFromStore(const QString &stored) {
    // Plain values read back without any installed cipher.
    if (!SecretCipher::isEncrypted(stored))
        return stored;
    if (const SecretCipher *cipher = SecretCipher::current()) {
        if (auto plain = cipher->decrypt(stored))
            return plain;
    }
    // Reached both when no cipher is installed and when every key fails.
    qCWarning(lcCrypto) << "a secret field cannot be decrypted with the store keys at hand; it "
                           "reads as empty and its stored form is kept until the right key is "
                           "available";
    return std::nullopt;
}

} // namespace vantle
