#pragma once

#include "TermStyle.h"

#include <QFont>
#include <QRawFont>
#include <array>
#include <unordered_map>
#include <vector>

namespace vantle {

// Where a character's glyph comes from: a font of the family list and the glyph in it. A
// character that none of them holds is drawn as text, through the toolkit's own fallback.
struct TermGlyph {
    static constexpr int16_t kUnresolved = -2;
    static constexpr int16_t kTextFallback = -1;
    int16_t font = kUnresolved;
    quint32 index = 0;
    float advance = 0;
};

// The fonts of a terminal view in its four faces (regular, bold, italic, bold italic), the cell
// size, and a cache from code point to glyph, so that painting a run costs a table look-up per
// cell and one glyph-run call.
class TermFonts {
public:
    enum Face : uint8_t { Regular = 0, Bold = 1, Italic = 2, BoldItalic = 3 };

    void setStyle(const TermTextStyle &style);
    const TermTextStyle &style() const { return m_style; }

    int cellWidth() const { return m_cellWidth; }
    int cellHeight() const { return m_cellHeight; }
    int baseline() const { return m_baseline; } // from the top of the cell
    int underlinePosition() const { return m_underline; }
    const QFont &font(Face face) const { return m_fonts[face]; }
    const QRawFont &rawFont(Face face, int font) const { return m_raw[face][size_t(font)]; }

    const TermGlyph &glyph(char32_t cp, Face face) {
        if (cp < 128) {
            TermGlyph &g = m_ascii[face][cp];
            if (g.font == TermGlyph::kUnresolved)
                g = resolve(cp, face);
            return g;
        }
        const uint32_t key = uint32_t(cp) | uint32_t(face) << 24;
        auto it = m_cache.find(key);
        if (it == m_cache.end())
            it = m_cache.emplace(key, resolve(cp, face)).first;
        return it->second;
    }

    // How many (family, face) fonts are open: the first family's regular face from the start,
    // every other one once a character has needed it.
    int openedFonts() const {
        int n = 0;
        for (const auto &face : m_opened)
            for (char opened : face)
                n += opened;
        return n;
    }

    // How many characters beyond ASCII have a glyph looked up.
    std::size_t cachedGlyphs() const { return m_cache.size(); }
    // Whether rare characters (random bytes, many scripts) have opened more than everyday text
    // needs: more fallback fonts than a second script and its bold, characters that no listed
    // family has (Qt then opens system fonts for them), or a very large glyph table. A CJK face
    // alone maps megabytes of its file.
    bool crowded() const;
    // Forgets every looked-up glyph and closes every font but the first family's regular face;
    // the next paint opens again only what the screen shows.
    void release();

    // The families of the list that this machine has, in order.
    const QStringList &availableFamilies() const { return m_families; }

private:
    TermGlyph resolve(char32_t cp, Face face);
    // The raw font of a family in a face, opened the first time a character needs it: each
    // fallback (a CJK face alone holds megabytes of tables) costs nothing until then.
    const QRawFont &loaded(Face face, size_t font);

    TermTextStyle m_style;
    QStringList m_families;
    std::array<QFont, 4> m_fonts;
    std::array<std::vector<QRawFont>, 4> m_raw;
    std::array<std::vector<char>, 4> m_opened;
    std::array<std::array<TermGlyph, 128>, 4> m_ascii{};
    std::unordered_map<uint32_t, TermGlyph> m_cache;
    int m_textFallbacks = 0; // glyphs in the cache that no listed family has
    int m_cellWidth = 8;
    int m_cellHeight = 16;
    int m_baseline = 12;
    int m_underline = 14;
};

} // namespace vantle
