#include "SshKey.h"

#include "SshLibrary.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>
#include <libssh/libssh.h>

namespace vantle::ssh {

namespace {

constexpr char kOpenSshBegin[] = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr char kOpenSshEnd[] = "-----END OPENSSH PRIVATE KEY-----";

// Whether the key text is protected by a pass phrase, read from its own headers: PEM keys say
// so in "Proc-Type" or the PKCS#8 label, OpenSSH keys name their cipher.
bool isEncrypted(const QByteArray &text) {
    if (text.contains("ENCRYPTED"))
        return true;
    const qsizetype begin = text.indexOf(kOpenSshBegin);
    const qsizetype end = text.indexOf(kOpenSshEnd);
    if (begin < 0 || end < begin)
        return false;
    const qsizetype from = begin + qsizetype(sizeof(kOpenSshBegin) - 1);
    const QByteArray body = QByteArray::fromBase64(text.mid(from, end - from).simplified());
    static const QByteArray magic("openssh-key-v1", 15); // with its terminating zero
    if (!body.startsWith(magic) || body.size() < magic.size() + 4)
        return false;
    const quint32 length = qFromBigEndian<quint32>(body.constData() + magic.size());
    const QByteArray cipher = body.mid(magic.size() + 4, qsizetype(length));
    return cipher != "none";
}

} // namespace

SshIdentity::SshIdentity(ssh_key_struct *key)
    : m_key(key, [](ssh_key_struct *k) { ssh_key_free(k); }) {}

QString SshIdentity::type() const {
    if (!m_key)
        return {};
    return QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(m_key.get())));
}

Result<QList<SshIdentity>> decodePrivateKey(const QString &text,
                                            const std::optional<QString> &passphrase) {
    Internal::initLibrary();
    const QByteArray bytes = text.trimmed().toUtf8();
    if (bytes.isEmpty())
        return fail(QStringLiteral("The private key is empty."));
    const bool encrypted = isEncrypted(bytes);
    const bool hasPassphrase = passphrase.has_value() && !passphrase->isEmpty();
    if (encrypted && !hasPassphrase)
        return fail(QStringLiteral("The private key is protected by a pass phrase, "
                                   "but none was given."));
    QByteArray secret = hasPassphrase ? passphrase->toUtf8() : QByteArray();
    ssh_key key = nullptr;
    // libssh tells a wrong pass phrase only through this return code.
    const int rc = ssh_pki_import_privkey_base64(
        bytes.constData(), hasPassphrase ? secret.constData() : nullptr, nullptr, nullptr, &key);
    secret.fill('\0');
    if (rc != SSH_OK || key == nullptr) {
        if (key)
            ssh_key_free(key);
        if (encrypted)
            return fail(QStringLiteral("The pass phrase of the private key is wrong."));
        return fail(QStringLiteral("The private key could not be read: it is not an RSA, "
                                   "ECDSA or ed25519 key in PEM or OpenSSH form."));
    }
    return QList<SshIdentity>{SshIdentity(key)};
}

Result<void> SshIdentity::attachCertificate(const QString &path) {
    if (!m_key)
        return fail(QStringLiteral("There is no key for the certificate %1.").arg(path));
    ssh_key certificate = nullptr;
    if (ssh_pki_import_cert_file(QFile::encodeName(path).constData(), &certificate) != SSH_OK ||
        !certificate)
        return fail(QStringLiteral("%1 is not an OpenSSH certificate.").arg(path));
    const int rc = ssh_pki_copy_cert_to_privkey(certificate, m_key.get());
    ssh_key_free(certificate);
    if (rc != SSH_OK)
        return fail(QStringLiteral("The certificate %1 is not for this key.").arg(path));
    return {};
}

} // namespace vantle::ssh
