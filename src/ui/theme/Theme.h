#pragma once

// Room ui/theme: the lowest; it includes no other room of the interface.

// The two themes of the program and the process-wide theme switch. 1 selects the dark theme;
// any other value (in practice 2) the light theme.

#include "registry/Reactive.h"

#include <QColor>
#include <QFont>
#include <QString>

namespace vantle {

// The colour with its HSL lightness multiplied by factor, clamped to 0..1.
QColor adjustColorBrightness(const QColor &color, double factor);

struct Theme {
    bool dark = true;
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor error;
    QColor background; // page background, title bar, input fill
    QColor surface;
    QColor text; // text and icons

    static Theme darkTheme();
    static Theme lightTheme();
    // The theme in force for mainThemeModel.
    static const Theme &current();

    QColor withAlpha(const QColor &color, double opacity) const;
    // Secondary text (captions, subtitles, hints, placeholders): readable at 4.5:1 or more on
    // the page and on the lighter or darker dialog panels of each theme.
    QColor hint() const;
    QString styleSheet() const;
};

// The theme switch: 1 dark, else light.
Reactive<int> &mainThemeModel();

// The interface font family; "Alibaba" unless the user names another.
Reactive<QString> &interfaceFontFamily();
inline constexpr const char *kDefaultFontFamily = "Alibaba";
// The font for a family name, falling back to the system's CJK sans fonts when it is missing.
QFont interfaceFont(const QString &family, int pointSize = 10);

namespace ToastColors {
inline constexpr quint32 success = 0xFF32BC32;
inline constexpr quint32 error = 0xFFFF3A30;
inline constexpr quint32 info = 0xFF47AFFF;
inline constexpr quint32 warning = 0xFFFFB600;
} // namespace ToastColors

} // namespace vantle
