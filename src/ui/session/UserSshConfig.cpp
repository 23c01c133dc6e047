/*
 * Reads the user's OpenSSH configuration for an alias and merges it into a connection config that
 * already holds the saved host's values. The resolved entry sets the host name, port, user,
 * keep-alive and IdentitiesOnly. Each key file is then tried in order: the files the entry names,
 * or else the three defaults. A key's .pub line adds a public key blob, and a decodable private
 * key adds identities with any fitting certificate attached.
 */
#include "UserSshConfig.h"

#include "SshKey.h"
#include "openssh/SshConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUserSsh, "vantle.session.sshconfig")

namespace vantle {

namespace {

// Where ssh looks when the configuration names no key file, in its order.
const QStringList kDefaultKeyFiles{QStringLiteral("~/.ssh/id_rsa"),
                                   QStringLiteral("~/.ssh/id_ecdsa"),
                                   QStringLiteral("~/.ssh/id_ed25519")};
// readSmall treats a file above this size as empty, so an oversized key file counts as absent.
constexpr qint64 kMaxKeyFileBytes = 64 * 1024;

// Returns empty when the file cannot be opened or exceeds kMaxKeyFileBytes, and callers treat
// empty as absent.
QByteArray readSmall(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxKeyFileBytes)
        return {};
    return file.readAll();
}

// The wire form of a public key line ("ssh-ed25519 AAAA... comment").
QByteArray publicBlob(const QByteArray &line) {
    // The line is split on single spaces after trimming, and a line with fewer than two fields
    // gives an empty blob.
    const QList<QByteArray> parts = line.trimmed().split(' ');
    return parts.size() >= 2 ? QByteArray::fromBase64(parts.at(1)) : QByteArray();
}

// Uses the home folder's last component when USER is unset or empty.
QString localUser() {
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QDir::home().dirName() : user;
}

} // namespace

void applyUserSshConfig(ssh::SshClientConfig &config, const QString &alias) {
    const SshConfig file = SshConfig::load();
    const SshConfigEntry entry = file.resolve(alias);
    if (!entry.hostName.isEmpty())
        config.host = entry.hostName;
    // Port 22 counts as left open, so a saved 2222 stays while a saved 22 takes the file's Port.
    if (config.port == 22 && entry.port)
        config.port = quint16(*entry.port);
    // The saved user wins, then the file's User, then the local user name.
    if (config.username.isEmpty())
        config.username = entry.user.isEmpty() ? localUser() : entry.user;
    if (entry.serverAliveInterval && *entry.serverAliveInterval > 0)
        config.keepAliveInterval = std::chrono::seconds(*entry.serverAliveInterval);
    // This is set on every call, so a file that says nothing about it leaves it false.
    config.identitiesOnly = entry.identitiesOnly.value_or(false);

    const SshConfigTokens tokens{alias,           config.host, config.port,
                                 config.username, localUser(), QDir::homePath()};
    const QStringList named =
        entry.identityFiles.isEmpty() ? kDefaultKeyFiles : entry.identityFiles;
    QStringList certificates;
    for (const QString &certificate : entry.certificateFiles)
        certificates << SshConfig::expandPath(certificate, tokens);
    for (const QString &name : named) {
        const QString path = SshConfig::expandPath(name, tokens);
        if (!QFileInfo::exists(path))
            continue;
        // The public blob is added before the private key is decoded and whatever the outcome.
        const QByteArray publicLine = readSmall(path + QStringLiteral(".pub"));
        if (!publicLine.isEmpty())
            config.identityKeys << publicBlob(publicLine);
        Result<QList<ssh::SshIdentity>> decoded =
            ssh::decodePrivateKey(QString::fromUtf8(readSmall(path)));
        if (!decoded) {
            // A key with a pass phrase is used through the agent (ssh-add), as it holds it.
            qCInfo(lcUserSsh).noquote() << path << "is not used directly:" << decoded.error();
            continue;
        }
        // Its certificate: the one beside it, or one the configuration names that fits it.
        QList<ssh::SshIdentity> identities = decoded.value();
        // Each identity takes the first candidate that exists and attaches: the "-cert.pub" file
        // beside the key first, then the configured certificates in their order.
        for (ssh::SshIdentity &identity : identities) {
            for (const QString &certificate :
                 QStringList{path + QStringLiteral("-cert.pub")} + certificates) {
                if (QFileInfo::exists(certificate) && identity.attachCertificate(certificate))
                    break;
            }
        }
        config.identities << identities;
    }
    if (!entry.proxyJump.isEmpty() && entry.proxyJump != QLatin1String("none"))
        qCInfo(lcUserSsh).noquote() << alias
                                    << ": ProxyJump in ~/.ssh/config is not used; "
                                       "choose the jump host in the host's settings";
}

} // namespace vantle
