#pragma once

// The look of a terminal view: colours, text style and padding.

#include <QColor>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace vantle {

struct TermTheme {
    QColor cursor;
    QColor selection;
    QColor foreground;
    QColor background; // the page behind the view; used where a cell shows inverse default colours
    std::array<QRgb, 16> ansi{};
    QColor searchHitBackground;
    QColor searchHitBackgroundCurrent;
    QColor searchHitForeground;

    // The terminal colours of the program's dark or light theme over the given page colour.
    static TermTheme standard(bool dark, const QColor &pageBackground);
};

struct TermTextStyle {
    double fontSize = 16; // pixels
    double lineHeight = 1.2;
    QString fontFamily; // "" leaves the choice to the fallbacks
    QStringList fallbackFamilies;

    static QStringList standardFallbacks();
};

struct TermPadding {
    int left = 20;
    int top = 10;
    int right = 8;
    int bottom = 10;
};

} // namespace vantle
