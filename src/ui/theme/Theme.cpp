/*
 * Builds the program's two colour themes, picks one through the process-wide theme switch, and
 * turns a theme into a single Qt style sheet for the common widgets. The derived colours in that
 * sheet (scroll-bar thumb, field outline, focus border, hover shade) come from scaling the HSL
 * lightness of the theme's own colours, so they follow whichever theme is asked. The theme switch
 * and the interface font family are function-local statics made on first use and shared by the
 * whole process. interfaceFont resolves a family name against the fonts actually installed.
 */
#include "Theme.h"

#include <QFontDatabase>

#include <algorithm>

namespace vantle {

// Only lightness changes; hue, saturation and alpha are kept. Example: lightness 0.5 × 1.2 gives
// 0.6, but 0.9 × 1.2 gives 1.08, which is clamped to 1. A factor above 1 therefore leaves white as
// white, which is the case styleSheet checks for its outline.
QColor adjustColorBrightness(const QColor &color, double factor) {
    const QColor hsl = color.toHsl();
    const double lightness = std::clamp(hsl.lightnessF() * factor, 0.0, 1.0);
    QColor out = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), float(lightness),
                                  hsl.alphaF());
    // Returned as an RGB colour so that css() reads RGB components and the outline == background
    // test compares two colours of the same spec.
    return out.toRgb();
}

Theme Theme::darkTheme() {
    Theme t;
    t.dark = true;
    t.primary = QColor::fromRgba(0xFF2B64F6);
    t.onPrimary = Qt::black;
    t.secondary = QColor::fromRgba(0xFF5BD8B2);
    t.error = QColor::fromRgba(0xFFCF6679);
    t.background = QColor::fromRgba(0xFF141718);
    t.surface = QColor::fromRgba(0xFF121212);
    t.text = Qt::white;
    return t;
}

Theme Theme::lightTheme() {
    Theme t;
    t.dark = false;
    t.primary = QColor::fromRgba(0xFF2B64F6);
    t.onPrimary = Qt::white;
    t.secondary = QColor::fromRgba(0xFF5BD8B2);
    t.error = QColor::fromRgba(0xFFB00020);
    t.background = Qt::white;
    t.surface = Qt::white;
    t.text = Qt::black;
    return t;
}

// Both themes are built once, on the first call, and kept for the life of the process. A caller
// that holds the returned reference keeps the theme that was in force when it asked. Any switch
// value other than 1 gives the light theme.
const Theme &Theme::current() {
    static const Theme dark = darkTheme();
    static const Theme light = lightTheme();
    return mainThemeModel().value() == 1 ? dark : light;
}

// The alpha is replaced, not multiplied: a colour that is already translucent comes back with
// exactly the given opacity.
QColor Theme::withAlpha(const QColor &color, double opacity) const {
    QColor c = color;
    c.setAlphaF(float(opacity));
    return c;
}

namespace {
// Example: withAlpha(primary, 0.4) is written as rgba(r,g,b,0.400), where alpha has three decimals
// and the components are 0..255.
QString css(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}
} // namespace

QColor Theme::hint() const {
    // Qt's grey (160) on the light dialog panel (about 214) reads at 1.8:1 only.
    return dark ? QColor(0xA8, 0xAD, 0xB3) : QColor(0x47, 0x4B, 0x50);
}

// The sheet is one string with one rule group appended per widget kind. Each multi-argument arg()
// fills %1, %2, … in a single pass, so a colour's text cannot be mistaken for a placeholder.
QString Theme::styleSheet() const {
    // The thumb is lightened on the dark background and slightly darkened on the light one, so it
    // stands apart from the grey, translucent track in both themes.
    const QColor thumb = adjustColorBrightness(background, dark ? 1.8 : 0.9);
    const QColor track = withAlpha(QColor(Qt::gray), 0.2);
    QColor outline = adjustColorBrightness(background, 1.2);
    // On white, lightening changes nothing and the field would have no edge at all.
    if (outline == background)
        outline = adjustColorBrightness(background, 0.85);
    const QColor focused = adjustColorBrightness(background, 1.8);
    const QColor grey = hint();
    QString s;
    // The selectors reach only widgets named page or window, scroll areas, and a scroll area's
    // viewport and content widget. Other plain widgets keep their own background.
    s += QStringLiteral("QWidget#page, QWidget#window, QScrollArea, QScrollArea > QWidget > QWidget"
                        " { background: %1; color: %2; }\n")
             .arg(css(background), css(text));
    s += QStringLiteral("QLabel { color: %1; background: transparent; }\n").arg(css(text));
    // Labels carrying the dynamic property hint=true take the hint colour. Property selectors are
    // matched when a widget is polished, so callers set the property before the label is shown.
    s += QStringLiteral("QLabel[hint=\"true\"] { color: %1; }\n").arg(css(grey));
    s += QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                        " border-radius: 6px; padding: 6px 14px; }\n"
                        "QPushButton:hover { background: %2; }\n"
                        "QPushButton:disabled { background: %3; }\n")
             .arg(css(primary), css(adjustColorBrightness(primary, 1.1)),
                  css(withAlpha(primary, 0.4)));
    s += QStringLiteral("QPushButton[flat=\"true\"] { background: transparent; color: %1; }\n"
                        "QPushButton[flat=\"true\"]:hover { background: %2; }\n")
             .arg(css(secondary), css(withAlpha(secondary, 0.12)));
    s += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {"
                        " background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                        " padding: 6px 8px; selection-background-color: %4; }\n"
                        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus,"
                        " QComboBox:focus { border: 2px solid %5; }\n"
                        "QLineEdit[error=\"true\"] { border: 2px solid red; }\n")
             .arg(css(background), css(text), css(outline), css(primary), css(focused));
    // The drop-down arrow image is picked by theme: the white one on dark, the black one on light.
    s += QStringLiteral("QComboBox::drop-down { border: none; width: 24px; }\n"
                        "QComboBox::down-arrow { image: url(:/static/img/svg/chevron_down_%1.svg);"
                        " width: 14px; height: 14px; }\n")
             .arg(dark ? QStringLiteral("white") : QStringLiteral("black"));
    s += QStringLiteral("QComboBox QAbstractItemView { background: %1; color: %2;"
                        " selection-background-color: %3; border: 1px solid %4; }\n")
             .arg(css(surface), css(text), css(withAlpha(primary, 0.6)), css(outline));
    s += QStringLiteral(
             "QScrollBar:vertical { width: 6px; background: %1; border-radius: 3px; margin: 0; }\n"
             "QScrollBar:horizontal { height: 6px; background: %1; border-radius: 3px; margin: 0; }\n"
             "QScrollBar::handle { background: %2; border-radius: 3px; min-height: 24px;"
             " min-width: 24px; }\n"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
             "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
             .arg(css(track), css(thumb));
    s += QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; }\n")
             .arg(css(surface), css(text), css(outline));
    return s;
}

// The switch starts at 1, so the dark theme is in force until something stores another value.
Reactive<int> &mainThemeModel() {
    static Reactive<int> model{1};
    return model;
}

Reactive<QString> &interfaceFontFamily() {
    static Reactive<QString> family{QString::fromLatin1(kDefaultFontFamily)};
    return family;
}

QFont interfaceFont(const QString &family, int pointSize) {
    // The named family when it is installed, else the first installed CJK sans font; the rest
    // stay as fallbacks for characters the first one lacks.
    QStringList families{family, QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                         QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Liberation Sans"),
                         QStringLiteral("DejaVu Sans")};
    // Missing families are dropped from the front while more than one remains. If none is
    // installed, the last name is kept anyway. Example: the named family is missing and the first
    // CJK family is installed, so the list starts at that CJK family.
    while (families.size() > 1 && !QFontDatabase::hasFamily(families.first()))
        families.removeFirst();
    QFont font(families.first());
    // The names still in the list stay, in order, as fallbacks for characters the first font
    // lacks.
    font.setFamilies(families);
    font.setPointSize(pointSize);
    return font;
}

} // namespace vantle
