#pragma once

// The character set of a terminal session, chosen by the host's encoding label: a streaming
// decoder for what the server sends (a character split across chunks is kept until its last
// byte arrives) and an encoder for what the user types.

#include <QByteArray>
#include <QString>
#include <memory>

namespace vantle {

class TermCharset {
public:
    // The character set of a label of encodings(); an unknown or empty label gives UTF-8.
    static std::unique_ptr<TermCharset> forLabel(const QString &label);
    // The converter name of a label ("GBK", "ISO-8859-1", ...); "UTF-8" for an unknown one.
    static QString charsetName(const QString &label);

    virtual ~TermCharset() = default;
    virtual QString decode(const char *bytes, qsizetype length) = 0;
    QString decode(const QByteArray &bytes) { return decode(bytes.constData(), bytes.size()); }
    // A character the set cannot represent becomes its substitute (usually "?" or 0x1a).
    virtual QByteArray encode(const QString &text) = 0;
    const QString &name() const { return m_name; }

protected:
    QString m_name;
};

} // namespace vantle
