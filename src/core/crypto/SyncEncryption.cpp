#include "SyncEncryption.h"

#include "util/Notifier.h"

#include <QCryptographicHash>
#include <QStringEncoder>
#include <memory>
#include <openssl/evp.h>

namespace vantle::sync_encryption {

namespace {

// Lets the unique_ptr free the context on every return path of run, the early failures included.
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// The AES block size in bytes, and also the IV's offset in the 32-byte hash, because an AES-128
// key takes exactly the first 16 bytes.
constexpr int kBlock = 16;

// Key (bytes 0-15) and IV (bytes 16-31).
QByteArray keyMaterial(const QString &password) {
    return QCryptographicHash::hash(utf8(obfuscatePassword(password)), QCryptographicHash::Sha256);
}

// Runs AES-128-CBC with PKCS#7 one way over the whole input; nothing when OpenSSL refuses it
// (a padding that does not check on the way back).
std::optional<QByteArray> run(bool encrypt, const QString &password, const QByteArray &input) {
    // material stays alive to the end of run, because key and key + kBlock point into its buffer.
    const QByteArray material = keyMaterial(password);
    const auto *key = reinterpret_cast<const unsigned char *>(material.constData());
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, key + kBlock, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // One spare block covers PKCS#7 padding, which adds 1 to 16 bytes when encrypting: 20 bytes in
    // give 32 out, and 16 in give 32 out. Decryption never grows the data, so the spare block is
    // unused there.
    QByteArray output(input.size() + kBlock, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written,
                         reinterpret_cast<const unsigned char *>(input.constData()),
                         int(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1)
        return std::nullopt;
    // Trims to the bytes OpenSSL reported. When decrypting, this is what drops the padding.
    output.resize(written + last);
    return output;
}

} // namespace

QString obfuscatePassword(const QString &password) {
    QString result;
    result.reserve(password.size() * 2);
    // Walks backwards with a separator between units, so "abc" becomes "c*b*a" with no trailing
    // "*", and an empty password stays empty.
    for (qsizetype i = password.size() - 1; i >= 0; --i) {
        result += password.at(i);
        if (i > 0)
            result += QLatin1Char('*');
    }
    return result;
}

QByteArray utf8(const QString &text) {
    // The stateless encoder writes U+FFFD for a lone surrogate where toUtf8() writes "?".
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

QString encryption(const QString &password, const QString &plainText) {
    const std::optional<QByteArray> cipher = run(true, password, utf8(plainText));
    // An empty result means failure, since even an empty plain text encrypts to one padded block,
    // which is 24 Base64 characters.
    return cipher ? QString::fromLatin1(cipher->toBase64()) : QString();
}

std::optional<QString> tryDecode(const QString &password, const QString &cipherText) {
    const QByteArray::FromBase64Result bytes = QByteArray::fromBase64Encoding(
        cipherText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Anything outside Latin-1 becomes "?", which is no Base64 either.
    if (!bytes || bytes.decoded.isEmpty() || bytes.decoded.size() % kBlock != 0)
        return std::nullopt;
    const std::optional<QByteArray> plain = run(false, password, bytes.decoded);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

QString decode(const QString &password, const QString &cipherText) {
    if (const std::optional<QString> plain = tryDecode(password, cipherText))
        return *plain;
    // Only failures reach this toast. A wrong password usually shows up as a padding that does not
    // check in run.
    showToastFlat(QStringLiteral("同步失败"), QStringLiteral("信息解密失败，请检查同步密码是否正确"),
                  QStringLiteral("warning"));
    return {};
}

} // namespace vantle::sync_encryption
