/*
 * Builds the exact text a release signature covers, and checks or makes Ed25519 signatures over it
 * with OpenSSL. verify and sign both go through signedText, so any change there changes what every
 * published signature must cover. Both use the one-shot EVP_DigestVerify and EVP_DigestSign calls
 * with no digest named, because Ed25519 hashes the message itself. Each OpenSSL object is held in
 * a unique_ptr so every early return frees it.
 */
#include "UpdateSignature.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace vantle::update_signature {

QByteArray signedText(qint64 version, const QString &url, const QString &sha256) {
    // The digest is trimmed and lower-cased, so " ABCD\n" and "abcd" sign alike. The URL is taken
    // as given, so any difference in it fails verification. For version 42 the text starts
    // "vantle-update-v1\n42\n".
    return QByteArrayLiteral("vantle-update-v1\n") + QByteArray::number(version) + '\n' +
           url.toUtf8() + '\n' + sha256.trimmed().toLower().toUtf8() + '\n';
}

bool verify(const QString &publicKeyBase64, qint64 version, const QString &url,
            const QString &sha256, const QString &signatureBase64) {
    const auto key = QByteArray::fromBase64Encoding(publicKeyBase64.trimmed().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    const auto signature = QByteArray::fromBase64Encoding(signatureBase64.trimmed().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    // 32 bytes is a raw Ed25519 public key and 64 bytes is a signature. Bad Base64 or any other
    // length gives false before OpenSSL is called.
    if (!key || !signature || key.decoded.size() != 32 || signature.decoded.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(key.decoded.constData()),
                                    size_t(key.decoded.size())),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!publicKey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    const QByteArray text = signedText(version, url, sha256);
    // Only a return of exactly 1 counts as valid. Both 0 (a bad signature) and negative values
    // (errors) give false.
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char *>(signature.decoded.constData()),
                            size_t(signature.decoded.size()),
                            reinterpret_cast<const unsigned char *>(text.constData()),
                            size_t(text.size())) == 1;
}

QString sign(const QByteArray &privateKeyPem, qint64 version, const QString &url,
             const QString &sha256, QString *publicKeyBase64) {
    std::unique_ptr<BIO, decltype(&BIO_free)> input(
        BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())), BIO_free);
    if (!input)
        return {};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(input.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    // A PEM key of any other type is refused, so every signature this produces is one that verify
    // can check.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return {};
    const QByteArray text = signedText(version, url, sha256);
    unsigned char signature[64];
    size_t length = sizeof signature;
    // Succeeds only when exactly 64 bytes are written. Any other outcome gives an empty string,
    // which callers can take as failure.
    if (EVP_DigestSign(context.get(), signature, &length,
                       reinterpret_cast<const unsigned char *>(text.constData()),
                       size_t(text.size())) != 1 ||
        length != sizeof signature)
        return {};
    // The public key is derived from the private one. This lets the key that goes into the
    // settings be printed alongside the signature that matches it.
    if (publicKeyBase64) {
        unsigned char raw[32];
        size_t rawLength = sizeof raw;
        if (EVP_PKEY_get_raw_public_key(key.get(), raw, &rawLength) != 1)
            return {};
        *publicKeyBase64 = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(raw), int(rawLength)).toBase64());
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(signature), int(length)).toBase64());
}

} // namespace vantle::update_signature
