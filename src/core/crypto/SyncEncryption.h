#pragma once

// The cipher of cloud backups. Backups are read back by every installation that knows the sync
// password, so this is a storage format and is followed to the byte, weak as it is: the key and
// the IV are the two halves of SHA-256 over the UTF-8 of the obfuscated password, and the text is
// AES-128-CBC with PKCS#7 padding, as standard Base64 without line breaks.

#include <QByteArray>
#include <QString>
#include <optional>

namespace vantle::sync_encryption {

// The password's UTF-16 code units in reverse order, joined by "*". A character outside the
// Basic Multilingual Plane splits into two lone surrogates, which the UTF-8 step writes as U+FFFD.
QString obfuscatePassword(const QString &password);
// UTF-8 in which every lone surrogate is U+FFFD (EF BF BD), never "?".
QByteArray utf8(const QString &text);

QString encryption(const QString &password, const QString &plainText);
// The plain text, or nothing when the text is not Base64, is not whole blocks, or its padding
// does not check (as after a wrong password).
std::optional<QString> tryDecode(const QString &password, const QString &cipherText);
// As tryDecode, but a failure shows the warning toast and gives "".
QString decode(const QString &password, const QString &cipherText);

} // namespace vantle::sync_encryption
