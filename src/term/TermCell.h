#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantle {

constexpr uint32_t kTermMaxCodePointMask = (1u << 21) - 1;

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

// Fills n cells with one value. The usual blank (all zero) is a memset; other values copy a
// block of four cells at a time, which compilers turn into wide stores (a plain loop over the
// 12-byte cells with their bit-fields does not vectorise).
inline void fillCells(TermCell *out, size_t n, const TermCell &value) {
    if (value.ch == 0 && value.attrs == 0 && value.fg == 0 && value.bg == 0) {
        std::memset(static_cast<void *>(out), 0, n * sizeof(TermCell));
        return;
    }
    const TermCell block[4] = {value, value, value, value};
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        std::memcpy(static_cast<void *>(out + i), block, sizeof block);
    for (; i < n; ++i)
        out[i] = value;
}

// Stores a cell with the given code point and attributes and the colours of `colors`, as whole
// words: assigning the bit-fields of a copy makes compilers merge partial stores on the stack,
// which stalls the load that follows.
inline void storeCell(TermCell *out, uint32_t ch, uint32_t attrs, const TermCell &colors) {
    const uint32_t first = (attrs << 21) | (ch & kTermMaxCodePointMask);
    auto *w = reinterpret_cast<unsigned char *>(out);
    std::memcpy(w, &first, 4);
    std::memcpy(w + 4, reinterpret_cast<const unsigned char *>(&colors) + 4, 8);
}

// Writes n ASCII characters with one pen: the first word of a cell holds the code point in
// its low 21 bits and the attributes above them.
inline void writeAsciiCells(TermCell *out, const char *s, size_t n, const TermCell &pen) {
    uint32_t words[3];
    std::memcpy(words, &pen, sizeof words);
    const uint32_t head = words[0] & ~uint32_t(kTermMaxCodePointMask);
    auto *w = reinterpret_cast<unsigned char *>(out);
    for (size_t i = 0; i < n; ++i, w += sizeof(TermCell)) {
        const uint32_t first = head | uint8_t(s[i]);
        std::memcpy(w, &first, 4);
        std::memcpy(w + 4, &words[1], 8);
    }
}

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
