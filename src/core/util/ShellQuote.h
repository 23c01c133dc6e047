#pragma once

#include <QString>

namespace vantle {

// Quotes a text as one single-quoted word of a POSIX shell.
inline QString shellQuote(const QString &text) {
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

} // namespace vantle
