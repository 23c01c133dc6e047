/*
 * Helpers shared by the terminal tests: the PrintTo overloads make gtest show QString and
 * QStringList values as readable text in failures, screenText gathers the visible rows starting at
 * screenTop, feed writes bytes and returns the terminal so calls can chain, and snapshot turns the
 * screen into a stable text dump that the replay test compares with stored files.
 */
#pragma once

#include "Terminal.h"

#include <QString>
#include <QStringList>
#include <ostream>
#include <string>

// Readable failures for texts.
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *os) {
    *os << '[' << list.join(QStringLiteral("|")).toStdString() << ']';
}

namespace vantle::test {

// The screen rows' texts, trailing blanks removed.
inline QStringList screenText(const Terminal &t) {
    QStringList rows;
    for (int r = 0; r < t.rows(); ++r)
        rows << t.lineText(t.screenTop() + r);
    return rows;
}

inline Terminal &feed(Terminal &t, std::string_view bytes) {
    t.writeBytes(bytes);
    return t;
}

// A readable dump of the screen: size, cursor, modes, the text and the runs of styled cells.
inline QString snapshot(const Terminal &t) {
    QString out = QStringLiteral("size %1x%2\ncursor %3,%4 %5\nalternate %6\ntitle %7\n")
                      .arg(t.columns())
                      .arg(t.rows())
                      .arg(t.cursorColumn())
                      .arg(t.cursorRow())
                      .arg(t.cursorVisible() ? "visible" : "hidden")
                      .arg(t.isAlternateScreen() ? 1 : 0)
                      .arg(t.title());
    out += QStringLiteral("--- text\n");
    for (const QString &row : screenText(t))
        out += QLatin1Char('|') + row + QStringLiteral("|\n");
    out += QStringLiteral("--- styles (row: first-last fg bg attributes)\n");
    // The style key holds fg and bg as eight hex digits each and the pen bits as two, so cells
    // share a run only when all three match; fg 0xFF0A141E prints as ff0a141e.
    auto style = [](const TermCell &c) {
        return QStringLiteral("%1 %2 %3")
            .arg(c.fg, 8, 16, QLatin1Char('0'))
            .arg(c.bg, 8, 16, QLatin1Char('0'))
            .arg(c.attrs & TermAttr::PenMask, 2, 16, QLatin1Char('0'));
    };
    for (int r = 0; r < t.rows(); ++r) {
        const TermLine &l = t.screenRow(r);
        int x = 0;
        while (x < int(l.cells.size())) {
            const TermCell &c = l.cells[size_t(x)];
            int end = x;
            // The run grows while the next cell has the same key, so it covers columns x through
            // end inclusive.
            while (end + 1 < int(l.cells.size()) && style(l.cells[size_t(end + 1)]) == style(c))
                ++end;
            // Runs whose fg, bg and pen bits are all zero are skipped, so plain default text adds
            // no lines.
            if (c.fg || c.bg || (c.attrs & TermAttr::PenMask))
                out += QStringLiteral("%1: %2-%3 %4\n").arg(r).arg(x).arg(end).arg(style(c));
            // Since end is never below x, each pass moves forward and the loop ends.
            x = end + 1;
        }
    }
    return out;
}

} // namespace vantle::test
