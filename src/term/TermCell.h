#pragma once

#include <cstdint>

namespace vantle {

// One screen cell: 12 bytes, so that a 1000-line scroll-back at 200 columns stays near 2.4 MB.
// Colours are 32-bit ARGB words; 0 (fully transparent) stands for the theme's default colour.
struct TermCell {
    uint32_t ch : 21;    // code point; 0 for a blank that was never written
    uint32_t attrs : 11; // TermAttr bits
    uint32_t fg;
    uint32_t bg;

    friend bool operator==(const TermCell &a, const TermCell &b) {
        return a.ch == b.ch && a.attrs == b.attrs && a.fg == b.fg && a.bg == b.bg;
    }
};
static_assert(sizeof(TermCell) == 12);

namespace TermAttr {
enum : uint32_t {
    Bold = 1u << 0,
    Dim = 1u << 1,
    Italic = 1u << 2,
    Underline = 1u << 3,
    Blink = 1u << 4,
    Inverse = 1u << 5,
    Hidden = 1u << 6,
    Strike = 1u << 7,
    Wide = 1u << 8,     // first half of a double-width character
    WideTail = 1u << 9, // second half: drawn by the cell before it, ch is 0
    // Text attributes that SGR sets; the width bits belong to the cell, not to the pen.
    PenMask = Bold | Dim | Italic | Underline | Blink | Inverse | Hidden | Strike,
};
} // namespace TermAttr

// Code points at or above this value stand for a base character with combining marks, kept in
// the terminal's cluster table (see Terminal::clusterText).
constexpr uint32_t kTermClusterBase = 0x110000;
constexpr uint32_t kTermMaxCodePoint = (1u << 21) - 1;

} // namespace vantle
