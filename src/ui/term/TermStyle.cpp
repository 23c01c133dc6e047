/*
 * Supplies the default terminal colours for a dark or light page, and the family list used when a
 * style names no fallbacks.
 */
#include "TermStyle.h"

namespace vantle {

// Only the selection and foreground differ between dark and light. The cursor, the sixteen ANSI
// entries and the search colours are shared, and the background is the page colour passed in.
TermTheme TermTheme::standard(bool dark, const QColor &pageBackground) {
    TermTheme t;
    t.cursor = QColor::fromRgba(0xAAAEAFAD);
    // Half black is lost on a dark page: there the selection is a blue that light text keeps
    // its contrast on.
    t.selection = QColor::fromRgba(dark ? 0xA0335C8A : 0x80000000);
    t.foreground = QColor::fromRgba(dark ? 0xCCFFFFFF : 0xDD000000);
    t.background = pageBackground;
    t.ansi = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC,
              0xFF11A8CD, 0xFFE5E5E5, 0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
              0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};
    t.searchHitBackground = QColor::fromRgba(0xFFFFFF2B);
    t.searchHitBackgroundCurrent = QColor::fromRgba(0xFF31FF26);
    t.searchHitForeground = QColor::fromRgba(0xFF000000);
    return t;
}

// Order matters: the monospace families come first, then the CJK, emoji and symbol faces for
// characters they lack. The generic names at the end always pass setStyle's check.
QStringList TermTextStyle::standardFallbacks() {
    return {"Menlo",
            "Monaco",
            "Consolas",
            "Liberation Mono",
            "Courier New",
            "Noto Sans Mono CJK SC",
            "Noto Sans Mono CJK TC",
            "Noto Sans Mono CJK KR",
            "Noto Sans Mono CJK JP",
            "Noto Sans Mono CJK HK",
            "Noto Color Emoji",
            "Noto Sans Symbols",
            "monospace",
            "sans-serif"};
}

} // namespace vantle
