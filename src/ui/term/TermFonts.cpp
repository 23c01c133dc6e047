/*
 * Builds the terminal's font list and cell metrics from a text style, and maps each code point to
 * the first listed family that holds it. setStyle must run first: it sizes the per-face tables
 * that loaded, resolve and release index into, and it clears every cached glyph. On a cache miss,
 * glyph in the header calls resolve. resolve walks the families in order through loaded, which
 * opens a family's raw font only when a character first needs it. crowded and release let a caller
 * close fonts that rare characters opened.
 */
#include "TermFonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <cmath>

namespace vantle {

namespace {

// Generic names skip the QFontDatabase check in setStyle, so they are kept even when no installed
// family has that exact name.
bool isGeneric(const QString &family) {
    return family == QLatin1String("monospace") || family == QLatin1String("sans-serif") ||
           family == QLatin1String("serif");
}

QFont makeFont(const QString &family, double pixelSize, TermFonts::Face face) {
    QFont f(family);
    // Rounds to whole pixels, with at least 1: a size of 13.4 gives 13, and 0.3 gives 1.
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    if (family == QLatin1String("monospace"))
        f.setStyleHint(QFont::Monospace);
    else if (family == QLatin1String("sans-serif"))
        f.setStyleHint(QFont::SansSerif);
    // Face is a bit set: BoldItalic (3) sets both Bold (1) and Italic (2).
    f.setBold(face & TermFonts::Bold);
    f.setItalic(face & TermFonts::Italic);
    f.setKerning(false);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

} // namespace

void TermFonts::setStyle(const TermTextStyle &style) {
    m_style = style;
    QStringList wanted;
    if (!style.fontFamily.trimmed().isEmpty())
        wanted << style.fontFamily.trimmed();
    wanted << (style.fallbackFamilies.isEmpty() ? TermTextStyle::standardFallbacks()
                                                : style.fallbackFamilies);
    m_families.clear();
    // Keeps the order, so the style's own family comes first. Drops case-insensitive duplicates,
    // so "menlo" followed by the standard "Menlo" keeps one entry. Drops families this machine
    // lacks.
    for (const QString &family : wanted) {
        if (m_families.contains(family, Qt::CaseInsensitive))
            continue;
        if (isGeneric(family) || QFontDatabase::hasFamily(family))
            m_families << family;
    }
    // Guarantees index 0, which the metrics below and release depend on.
    if (m_families.isEmpty())
        m_families << QStringLiteral("monospace");

    // Resets every face's tables to the new family count. Refilling m_ascii with kUnresolved makes
    // glyph resolve ASCII again against the new fonts.
    for (int face = 0; face < 4; ++face) {
        m_raw[size_t(face)].assign(size_t(m_families.size()), QRawFont());
        m_opened[size_t(face)].assign(size_t(m_families.size()), 0);
        m_fonts[size_t(face)] = makeFont(m_families.first(), style.fontSize, Face(face));
        m_fonts[size_t(face)].setFamilies(m_families);
        for (TermGlyph &g : m_ascii[size_t(face)])
            g = TermGlyph{};
    }
    m_cache.clear();
    m_textFallbacks = 0;

    // The cell: the advance of the first font's "M", and the line height as a multiple of the
    // font size; the baseline centres the font's ascent and descent in it.
    const QRawFont &primary = loaded(Regular, 0);
    // Used when the first font cannot be opened or lacks "M": at 16 px this gives 9.6, which
    // rounds to a cell width of 10.
    double advance = style.fontSize * 0.6;
    if (primary.isValid()) {
        const QList<quint32> m = primary.glyphIndexesForString(QStringLiteral("M"));
        if (!m.isEmpty()) {
            const QList<QPointF> a = primary.advancesForGlyphIndexes(m);
            if (!a.isEmpty() && a.first().x() > 0)
                advance = a.first().x();
        }
    }
    m_cellWidth = std::max(1, int(std::lround(advance)));
    // The line height is floored at 0.5: 16 px × 1.2 = 19.2 rounds to 19.
    m_cellHeight = std::max(1, int(std::lround(style.fontSize * std::max(0.5, style.lineHeight))));
    const double ascent = primary.isValid() ? primary.ascent() : style.fontSize * 0.8;
    const double descent = primary.isValid() ? primary.descent() : style.fontSize * 0.2;
    // With a cell of 19, an ascent of 15 and a descent of 4: (19 − 19) / 2 + 15 = 15.
    m_baseline = int(std::lround((m_cellHeight - (ascent + descent)) / 2 + ascent));
    m_baseline = std::clamp(m_baseline, 1, m_cellHeight);
    // Sits half the descent below the baseline, at least 1 px, and stays inside the cell: 15 + 2 =
    // 17 ≤ 18.
    m_underline = std::min(m_cellHeight - 1, m_baseline + std::max(1, int(descent / 2)));
}

// The opened flag, not the font's validity, marks an attempt. A family that fails to open stays
// invalid and is not tried again on every character.
const QRawFont &TermFonts::loaded(Face face, size_t font) {
    if (!m_opened[face][font]) {
        m_opened[face][font] = 1;
        m_raw[face][font] = QRawFont::fromFont(
            makeFont(m_families.at(qsizetype(font)), m_style.fontSize, face));
    }
    return m_raw[face][font];
}

// Keeps the flag of the retained font at 1, so openedFonts reports at least one after a release.
void TermFonts::release() {
    for (size_t face = 0; face < 4; ++face) {
        for (size_t font = 0; font < m_raw[face].size(); ++font)
            if (face != Regular || font != 0) {
                m_raw[face][font] = QRawFont();
                m_opened[face][font] = 0;
            }
        for (TermGlyph &g : m_ascii[face])
            g = TermGlyph{};
    }
    m_cache = {};
    m_textFallbacks = 0;
}

bool TermFonts::crowded() const {
    constexpr int kEverydayFonts = 4;
    constexpr int kEverydayTextFallbacks = 8;
    constexpr std::size_t kEverydayGlyphs = 4096;
    return openedFonts() > kEverydayFonts || m_textFallbacks > kEverydayTextFallbacks ||
           m_cache.size() > kEverydayGlyphs;
}

// The code point is encoded to UTF-16 here by hand: U+1F600 becomes 0xD83D 0xDE00.
TermGlyph TermFonts::resolve(char32_t cp, Face face) {
    TermGlyph g;
    g.font = TermGlyph::kTextFallback;
    char16_t utf16[2];
    int length = 1;
    if (cp >= 0x10000) {
        utf16[0] = char16_t(0xd800 + ((cp - 0x10000) >> 10));
        utf16[1] = char16_t(0xdc00 + ((cp - 0x10000) & 0x3ff));
        length = 2;
    } else {
        utf16[0] = char16_t(cp);
    }
    for (size_t i = 0; i < m_raw[face].size(); ++i) {
        const QRawFont &f = loaded(face, i);
        if (!f.isValid() || !f.supportsCharacter(uint(cp)))
            continue;
        quint32 index = 0;
        int count = 1;
        // Glyph index 0 is a font's missing-glyph, so it counts as not found and the next family
        // is tried.
        if (!f.glyphIndexesForChars(reinterpret_cast<const QChar *>(utf16), length, &index,
                                    &count) ||
            count < 1 || index == 0)
            continue;
        QPointF advance;
        f.advancesForGlyphIndexes(&index, &advance, 1);
        g.font = int16_t(i);
        g.index = index;
        g.advance = float(advance.x());
        return g;
    }
    // glyph caches this result, so each code point and face counts once until release or setStyle
    // resets the count.
    ++m_textFallbacks;
    return g;
}

} // namespace vantle
