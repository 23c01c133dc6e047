#pragma once

#include <QString>

namespace vantle {

// Quotes a text as one word of a shell command line. Plain runs go in single quotes; a quote or
// a backslash goes in double quotes on its own ("'" and "\\"). POSIX shells read that as the
// text, and so do login shells that take a backslash inside single quotes as an escape, where
// the usual '\'' form would end the quoting early and run the rest of a hostile name.
inline QString shellQuote(const QString &text) {
    QString out;
    out.reserve(text.size() + 2);
    bool open = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('\'') || c == QLatin1Char('\\')) {
            if (open)
                out += QLatin1Char('\'');
            open = false;
            out += c == QLatin1Char('\'') ? QLatin1String("\"'\"") : QLatin1String("\"\\\\\"");
            continue;
        }
        if (!open)
            out += QLatin1Char('\'');
        open = true;
        out += c;
    }
    if (open)
        out += QLatin1Char('\'');
    return out.isEmpty() ? QStringLiteral("''") : out;
}

} // namespace vantle
