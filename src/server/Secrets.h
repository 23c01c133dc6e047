#pragma once

// Passwords, tokens and e-mail codes. Passwords are kept only as slow salted scrypt hashes,
// tokens and codes only as hashes; comparisons take the same time whatever the input.

#include <QByteArray>
#include <QString>
#include <optional>

namespace vantle::server::Secrets {

QByteArray randomBytes(int count);
// 256 random bits as base64url text: what a client gets as its token.
QString newToken();
// A uniformly drawn six-digit code.
QString newEmailCode();
QString sha256Hex(const QByteArray &bytes);

// The server's own key, which tokens and e-mail codes are hashed with (HMAC-SHA256), so that
// the store alone does not suffice to test a guess against them. Kept in a file readable by
// the service's user only, made on first use: 32 random bytes as hex.
std::optional<QString> loadServerKey(const QString &path);
// HMAC-SHA256 of bytes under the server's key, as hex; the key must have been loaded.
QString keyedHex(const QByteArray &bytes);
// HMAC-SHA256 of a fixed text: tells whether two instances hold the same key.
QString serverKeyCheck();
bool equalConstantTime(const QByteArray &a, const QByteArray &b);

// "scrypt$LOGN$R$P$SALT$HASH" with base64 salt and hash.
std::optional<QString> hashPassword(const QString &password);
bool verifyPassword(const QString &password, const QString &stored);
// Spends the time of one verification; used when no account matched so that the answer
// does not reveal whether a name exists.
void spendVerificationTime(const QString &password);

} // namespace vantle::server::Secrets
