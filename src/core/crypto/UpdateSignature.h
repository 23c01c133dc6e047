#pragma once

// Published versions are signed offline with the maker's Ed25519 key: the version number, the
// installer's address and its SHA-256, in the text below. The program offers an installer only
// when its version verifies against the public key in its settings, so that whoever answers
// the version request cannot make it download and run anything else.

#include <QByteArray>
#include <QString>

namespace vantle::update_signature {

// "vantle-update-v1\n" VERSION "\n" URL "\n" sha256 in lower case "\n", as UTF-8.
QByteArray signedText(qint64 version, const QString &url, const QString &sha256);
// Whether signatureBase64 is a valid Ed25519 signature of signedText by the key (32 bytes,
// Base64).
bool verify(const QString &publicKeyBase64, qint64 version, const QString &url,
            const QString &sha256, const QString &signatureBase64);
// The signature (Base64) of signedText with an Ed25519 private key in PEM, and its public key
// (Base64) in publicKeyBase64; empty when the key cannot be read or is not Ed25519.
QString sign(const QByteArray &privateKeyPem, qint64 version, const QString &url,
             const QString &sha256, QString *publicKeyBase64 = nullptr);

} // namespace vantle::update_signature
