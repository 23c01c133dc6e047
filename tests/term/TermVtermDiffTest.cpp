// Differential test: the same bytes go to our core and to libvterm, and the screens must agree
// (text, and colours and attributes where libvterm keeps them). libvterm is only a reference
// here; it is not part of the program.

#include "TermTestUtil.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vterm.h>

using namespace vantle;

namespace {

class Vterm {
public:
    Vterm(int rows, int columns)
        : m_rows(rows)
        , m_columns(columns) {
        m_vt = vterm_new(rows, columns);
        vterm_set_utf8(m_vt, 1);
        m_screen = vterm_obtain_screen(m_vt);
        vterm_screen_enable_altscreen(m_screen, 1);
        vterm_screen_reset(m_screen, 1);
    }
    ~Vterm() { vterm_free(m_vt); }
    void write(std::string_view bytes) { vterm_input_write(m_vt, bytes.data(), bytes.size()); }
    VTermPos cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
        return pos;
    }
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c;
        vterm_screen_get_cell(m_screen, VTermPos{row, column}, &c);
        return c;
    }
    // libvterm draws DEC graphics y and z as U+2A7D and U+2A7E; xterm (and we) use the plain
    // U+2264 and U+2265 signs.
    QString rowText(int row) const {
        return rawRowText(row)
            .replace(QChar(0x2a7d), QChar(0x2264))
            .replace(QChar(0x2a7e), QChar(0x2265));
    }
    // Writing over one half of a wide character leaves the other half standing in libvterm (a
    // wide first half one column wide, or a lone second half whose text reads as -1); xterm
    // (and we) erase the whole character, so such halves read as blanks here.
    QString rawRowText(int row) const {
        QString out;
        for (int x = 0; x < m_columns; ++x) {
            const VTermScreenCell c = cell(row, x);
            const bool wide = Terminal::charWidth(c.chars[0]) == 2;
            if (c.chars[0] == 0 || c.chars[0] == uint32_t(-1) || (wide && c.width == 1)) {
                out += QLatin1Char(' ');
            } else {
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i)
                    out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c.chars[i]), 1);
            }
            if (wide && c.width == 2)
                ++x;
        }
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        return out;
    }

private:
    int m_rows;
    int m_columns;
    VTerm *m_vt;
    VTermScreen *m_screen;
};

uint32_t argb(const VTermColor &c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return 0;
    if (VTERM_COLOR_IS_INDEXED(&c))
        return Terminal::paletteColor(c.indexed.idx);
    return 0xFF000000u | uint32_t(c.rgb.red) << 16 | uint32_t(c.rgb.green) << 8 | c.rgb.blue;
}

uint32_t attributes(const VTermScreenCell &c) {
    uint32_t a = 0;
    if (c.attrs.bold)
        a |= TermAttr::Bold;
    if (c.attrs.italic)
        a |= TermAttr::Italic;
    if (c.attrs.underline)
        a |= TermAttr::Underline;
    if (c.attrs.reverse)
        a |= TermAttr::Inverse;
    if (c.attrs.strike)
        a |= TermAttr::Strike;
    return a;
}

constexpr uint32_t kComparedAttributes =
    TermAttr::Bold | TermAttr::Italic | TermAttr::Underline | TermAttr::Inverse | TermAttr::Strike;

// The first difference between the two screens, or an empty string.
std::string difference(const Terminal &ours, const Vterm &ref, bool colours) {
    const VTermPos cursor = ref.cursor();
    if (cursor.col != ours.cursorColumn() || cursor.row != ours.cursorRow())
        return "cursor: ours " + std::to_string(ours.cursorColumn()) + "," +
               std::to_string(ours.cursorRow()) + " libvterm " + std::to_string(cursor.col) + "," +
               std::to_string(cursor.row);
    for (int r = 0; r < ours.rows(); ++r) {
        const QString a = ours.lineText(ours.screenTop() + r), b = ref.rowText(r);
        if (a != b)
            return "row " + std::to_string(r) + ": ours [" + a.toStdString() + "] libvterm [" +
                   b.toStdString() + "]";
        if (!colours)
            continue;
        for (int x = 0; x < ours.columns(); ++x) {
            const TermCell c = ours.cell(x, ours.screenTop() + r);
            if (c.attrs & TermAttr::WideTail)
                continue;
            const VTermScreenCell v = ref.cell(r, x);
            // libvterm fills erased cells with the whole pen and loses the default-background
            // flag on the way, so blanks are compared by text only (their background is
            // checked in TerminalTest's EraseUsesTheBackgroundColour).
            if (c.ch == 0)
                continue;
            const uint32_t bg = argb(v.bg, false), fg = argb(v.fg, true);
            if (c.bg != bg || c.fg != fg || (c.attrs & kComparedAttributes) != attributes(v))
                return "cell " + std::to_string(x) + "," + std::to_string(r) + " ours fg " +
                       std::to_string(c.fg) + " bg " + std::to_string(c.bg) + " attrs " +
                       std::to_string(c.attrs) + " libvterm fg " + std::to_string(fg) + " bg " +
                       std::to_string(bg) + " attrs " + std::to_string(attributes(v));
        }
    }
    return {};
}

std::string printable(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b)
            out += "\\e";
        else if (c < 0x20 || c >= 0x7f)
            out += "\\x" + QByteArray(1, char(c)).toHex().toStdString();
        else
            out += char(c);
    }
    return out;
}

// Structured random output: the things programs really send, in random order and with random
// numbers, including out-of-range ones.
std::vector<std::string> randomOutput(std::mt19937 &random, int tokens) {
    auto n = [&](int max) { return int(random() % unsigned(max)); };
    auto num = [&](int max) { return std::to_string(n(max)); };
    auto utf8 = [](char32_t cp) { return QString::fromUcs4(&cp, 1).toUtf8().toStdString(); };
    std::vector<std::string> result;
    bool regionSet = false;
    for (int i = 0; i < tokens; ++i) {
        std::string out;
        const int kind = n(30);
        switch (kind) {
        case 0:
        case 1:
        case 2: {
            const int length = 1 + n(12);
            for (int k = 0; k < length; ++k)
                out += char(0x21 + n(94));
            break;
        }
        case 3:
            out += " ";
            break;
        case 4:
            out += utf8(char32_t(0x4e00 + n(2000)));
            break;
        case 5:
            out += n(2) ? "e\xcc\x81" : "\xc3\xa9";
            break;
        case 6:
            out += n(2) ? "\r\n" : (n(2) ? "\n" : "\r");
            break;
        case 7:
            out += n(2) ? "\t" : "\b";
            break;
        case 8: {
            static const char *sgr[] = {"0",  "1",  "3",  "4",  "7",  "9",  "22",
                                        "23", "24", "27", "29", "39", "49", ""};
            out += std::string("\x1b[") + sgr[n(int(std::size(sgr)))] + "m";
            break;
        }
        case 9:
            out += "\x1b[" + std::to_string(30 + n(8) + (n(2) ? 60 : 0)) + ";" +
                   std::to_string(40 + n(8) + (n(2) ? 60 : 0)) + "m";
            break;
        case 10:
            out += "\x1b[" + std::string(n(2) ? "38" : "48") + ";5;" + num(256) + "m";
            break;
        case 11:
            out += "\x1b[" + std::string(n(2) ? "38" : "48") + ";2;" + num(256) + ";" + num(256) +
                   ";" + num(256) + "m";
            break;
        case 12:
            out += "\x1b[" + num(30) + ";" + num(90) + "H";
            break;
        case 13: {
            // Vertical moves inside a scroll region stop at its margins in DEC terminals (and
            // ours); libvterm 0.1.4 lets them through. With a region set, only horizontal ones.
            static const char moves[] = "ABCDEFGd";
            const char move = moves[n(8)];
            out += "\x1b[" + num(12) + (regionSet && std::strchr("ABEF", move) ? 'G' : move);
            break;
        }
        case 14:
            out += "\x1b[" + num(4) + (n(2) ? "J" : "K");
            break;
        case 15:
            out += "\x1b[" + num(8) + "X";
            break;
        case 16:
            out += "\x1b[" + num(6) + (n(2) ? "@" : "P");
            break;
        case 17:
            out += "\x1b[" + num(5) + (n(2) ? "L" : "M");
            break;
        case 18:
            regionSet = n(3) != 0;
            out += regionSet ? "\x1b[" + num(8) + ";" + num(26) + "r" : std::string("\x1b[r");
            break;
        case 19:
            out += n(2) ? "\x1b"
                          "D"
                        : (n(2) ? "\x1bM"
                                : "\x1b"
                                  "E");
            break;
        case 20:
            out += "\x1b[" + num(5) + (n(2) ? "S" : "T");
            break;
        case 21:
            if (n(4) == 0)
                out += n(2) ? "\x1b[?1049h" : "\x1b[?1049l";
            break;
        case 22:
            out += n(2) ? "\x1b[4h" : "\x1b[4l";
            break;
        case 23:
            out += n(3) ? "\x1b[?7h" : "\x1b[?7l";
            break;
        case 24:
            out += n(2) ? "\x1b"
                          "7"
                        : "\x1b"
                          "8";
            break;
        case 25:
            out += n(3) ? "\x1b[?6l" : "\x1b[?6h";
            break;
        case 26:
            out += n(2) ? "\x1b(0" : "\x1b(B";
            break;
        case 27:
            out += "\x1b]0;title " + num(100) + (n(2) ? "\x07" : "\x1b\\");
            break;
        case 28:
            out += utf8(char32_t(0xff01 + n(90))); // full-width forms
            break;
        default:
            out += "\x1b[" + num(9) + "G";
            break;
        }
        result.push_back(out);
    }
    return result;
}

// ESC 7, ESC 8 and ESC D (a hex escape would take the digit or letter after it along).
const std::string kSaveCursor = std::string("\x1b") + '7';
const std::string kRestoreCursor = std::string("\x1b") + '8';
const std::string kIndex = std::string("\x1b") + 'D';

// Our core and libvterm fed the same pieces, except where libvterm 0.1.4 is known to differ
// from xterm: such a piece is left out (or both are brought into the same state first), and
// each case says why.
class Both {
public:
    Both(int columns, int rows)
        : ours(100, columns, rows)
        , ref(rows, columns) {}

    void feed(const std::string &piece) {
        // A pending wrap with auto-wrap off: the next character overwrites the last column in
        // xterm (and ours), libvterm wraps it. xterm (and we) also set the flag when auto-wrap
        // is off, so that turning it on lets the next character wrap; libvterm overwrites. A
        // cursor-forward before either puts both on the last column with nothing pending.
        const bool prints = uint8_t(piece[0]) >= 0x20 && piece[0] != 0x7f;
        if (ours.wrapPending() && !ours.autoWrapMode() && (prints || piece == "\x1b[?7h"))
            write("\x1b[C");
        if (leftOut(piece))
            return;
        // libvterm keeps a pending wrap across line feeds, index, reverse index, backspaces,
        // cursor restores and the switch to the alternate screen, where xterm-like terminals
        // (and ours) drop it (a restore brings back the saved flag; xterm clears the alternate
        // screen, which resets it). Before such a control meets a pending wrap, a
        // cursor-forward puts both in the same state (on the last column, nothing pending).
        if (ours.wrapPending() && !piece.empty() &&
            (piece[0] == '\n' || piece[0] == '\b' || piece == kIndex || piece == "\x1bM" ||
             piece == "\x1b[?1049h" || piece == kRestoreCursor || piece == "\x1b[?1049l"))
            write("\x1b[C");
        const bool wasAlternate = ours.isAlternateScreen();
        const bool wideToTheEdge = uint8_t(piece[0]) >= 0xe0 &&
                                   ours.cursorColumn() == ours.columns() - 2 && !ours.wrapPending();
        write(piece);
        // A wide character on the last two columns: libvterm leaves the cursor on its first
        // half, xterm (and we) on the last column. A cursor-forward brings both to the last
        // column with nothing pending.
        if (wideToTheEdge)
            write("\x1b[C");
        // After inserting or deleting lines DEC terminals (and ours) go to the first column;
        // libvterm 0.1.4 stays in its column. A carriage return makes them agree again.
        if (piece.size() > 2 && piece[0] == '\x1b' && (piece.back() == 'L' || piece.back() == 'M'))
            write("\r");
        followSaves(piece, wasAlternate);
    }

    Terminal ours;
    Vterm ref;

private:
    void write(std::string_view bytes) {
        ours.writeBytes(bytes);
        ref.write(bytes);
    }

    bool leftOut(const std::string &piece) const {
        const bool atLastColumn = ours.cursorColumn() == ours.columns() - 1 && !ours.wrapPending();
        // A wide character on the last column: libvterm wraps it even with auto-wrap off, where
        // xterm (and we) put it on the last two columns. Programs avoid the case.
        if (uint8_t(piece[0]) >= 0xe0 && atLastColumn)
            return true;
        // In insert mode libvterm moves the rest of the line by one column for a wide character
        // and overwrites the next one; xterm inserts as many blanks as the character is wide.
        if (uint8_t(piece[0]) >= 0xe0 && ours.insertMode())
            return true;
        // A base character and its combining mark written on the last column: once G0 has been
        // designated, libvterm decodes the ASCII base and the mark in separate runs and puts
        // the mark on the next line; xterm (and we) add it to the base character.
        if (piece.size() == 3 && piece.compare(1, 2, "\xcc\x81") == 0 && atLastColumn)
            return true;
        int top = 0, bottom = 0;
        if (piece.back() == 'r' && std::sscanf(piece.c_str(), "\x1b[%d;%d", &top, &bottom) == 2) {
            // An empty region (top at or below bottom): xterm ignores it; libvterm resets the
            // region and homes the cursor. A bottom of 0 is the default (the last row) in
            // xterm, an empty region in libvterm.
            if (bottom == 0 || std::max(top, 1) >= std::min(bottom, ours.rows()))
                return true;
        }
        // Inserting or deleting characters on a row outside the scroll region: libvterm takes
        // the DEC manuals' "no effect outside the scrolling margins" to include the top and
        // bottom margins and does nothing; xterm (and we) check the left and right ones only.
        if (piece.size() > 2 && piece[0] == '\x1b' &&
            (piece.back() == '@' || piece.back() == 'P') &&
            (ours.cursorRow() < ours.scrollTop() || ours.cursorRow() > ours.scrollBottom()))
            return true;
        // Restoring the cursor: libvterm keeps one saved cursor for both screens and saves
        // neither the character sets, origin mode nor a pending wrap; xterm (and we) keep one
        // per screen with all of these (DECSC in the DEC manuals). With origin mode on,
        // libvterm also pulls a cursor restored outside the scroll region back into it at the
        // next control sequence; xterm leaves it where it was saved. Restores that would tell
        // them apart are left out.
        const bool restore = piece == kRestoreCursor || piece == "\x1b[?1049l";
        if (restore) {
            const int slot = piece == kRestoreCursor && ours.isAlternateScreen() ? 1 : 0;
            const Saved &saved = m_saved[slot];
            const bool outside = saved.row < ours.scrollTop() || saved.row > ours.scrollBottom();
            return !(m_lastSaveSlots & (1 << slot)) || saved.graphics != m_graphics ||
                   saved.origin != ours.originMode() || saved.wrapPending ||
                   (saved.origin && outside);
        }
        return false;
    }

    void followSaves(const std::string &piece, bool wasAlternate) {
        if (piece == "\x1b(0" || piece == "\x1b(B") {
            m_graphics = piece == "\x1b(0";
        } else if (piece == kSaveCursor) {
            const int slot = wasAlternate ? 1 : 0;
            m_saved[slot] = {m_graphics, ours.originMode(), ours.cursorRow(), ours.wrapPending()};
            m_lastSaveSlots = 1 << slot;
        } else if (piece == "\x1b[?1049h") {
            // Ours saves the primary screen's cursor and starts the alternate with it.
            if (!wasAlternate)
                m_saved[0] = {m_graphics, ours.originMode(), ours.cursorRow(), ours.wrapPending()};
            m_saved[1] = m_saved[0];
            m_lastSaveSlots = wasAlternate ? 0 : 3;
        } else if (piece == kRestoreCursor) {
            m_graphics = m_saved[wasAlternate ? 1 : 0].graphics;
        } else if (piece == "\x1b[?1049l") {
            m_graphics = m_saved[0].graphics;
        }
    }

    struct Saved {
        bool graphics = false;
        bool origin = false;
        int row = 0;
        bool wrapPending = false;
    };
    bool m_graphics = false; // G0 is DEC special graphics
    Saved m_saved[2];        // as ours keeps them: primary, alternate
    int m_lastSaveSlots = 0; // which of ours hold what libvterm's single saved cursor holds
};

// Feeds the pieces one by one and compares after each: the first difference, with the pieces
// that led to it, or an empty string.
std::string firstDifference(const std::vector<std::string> &pieces, int columns, int rows,
                            bool colours) {
    Both both(columns, rows);
    for (size_t i = 0; i < pieces.size(); ++i) {
        both.feed(pieces[i]);
        const std::string diff = difference(both.ours, both.ref, colours);
        if (!diff.empty()) {
            std::string context;
            for (size_t k = i >= 6 ? i - 6 : 0; k < i; ++k)
                context += printable(pieces[k]) + " ";
            return diff + "\nafter piece " + std::to_string(i) + ": " + context + "[[" +
                   printable(pieces[i]) + "]]";
        }
    }
    return {};
}

TEST(TermVtermDiff, StructuredRandomOutputDrawsTheSameScreen) {
    for (int seed = 1; seed <= 400; ++seed) {
        std::mt19937 random{unsigned(seed)};
        const int columns = 10 + int(random() % 50), rows = 3 + int(random() % 20);
        // libvterm restores black, not the default colours, when nothing was saved: save first.
        std::vector<std::string> pieces = randomOutput(random, 200);
        pieces.insert(pieces.begin(), kSaveCursor);
        EXPECT_EQ(firstDifference(pieces, columns, rows, true), "")
            << "seed " << seed << " size " << columns << "x" << rows;
    }
}

TEST(TermVtermDiff, ScrollsAndLineMovesOfAnyCountDrawTheSameScreen) {
    // Scrolls, inserted and deleted lines with counts up to the largest a parameter takes,
    // inside and outside scroll regions, among the rest of the structured output.
    for (int seed = 1; seed <= 150; ++seed) {
        std::mt19937 random{unsigned(seed)};
        const int columns = 10 + int(random() % 50), rows = 3 + int(random() % 20);
        std::vector<std::string> pieces = randomOutput(random, 150);
        for (int i = 0; i < 40; ++i) {
            const std::string count =
                random() % 3 ? std::to_string(random() % (2 * rows)) : std::string("65535");
            pieces.insert(pieces.begin() + long(random() % pieces.size()),
                          "\x1b[" + count + "STLM"[random() % 4]);
        }
        pieces.insert(pieces.begin(), kSaveCursor);
        EXPECT_EQ(firstDifference(pieces, columns, rows, true), "")
            << "seed " << seed << " size " << columns << "x" << rows;
    }
}

TEST(TermVtermDiff, RandomBytesDrawTheSameText) {
    // Printable text, controls and the bytes of escape sequences, without the sequences whose
    // handling is left open (strings, DCS, mode switches nobody shares).
    // (IL and DL are left to the structured test, which knows where they end.)
    // No space either: CSI with an intermediate followed by parameter bytes is malformed, and
    // libvterm ends it elsewhere than the DEC parser does.
    // No 'b' (REP): libvterm repeats a huge count without a bound and takes minutes.
    const std::string alphabet = "acYZ019;[\x1b\r\n\b\tHJK@ABCDm";
    for (int seed = 1; seed <= 300; ++seed) {
        std::mt19937 random{unsigned(seed)};
        std::vector<std::string> pieces;
        for (int i = 0; i < 600; ++i) {
            char c = alphabet[random() % alphabet.size()];
            // After ESC only the escape sequences both implement; libvterm reads unknown ones
            // (ESC SP, ESC with a digit or a lower-case letter) differently from xterm.
            if (!pieces.empty() && pieces.back() == "\x1b" && !std::strchr("[DMEHc", c))
                c = '[';
            pieces.emplace_back(1, c);
        }
        Both both(30, 10);
        for (const std::string &piece : pieces)
            both.feed(piece);
        const std::string diff = difference(both.ours, both.ref, false);
        EXPECT_EQ(diff, "") << "seed " << seed << "\n" << firstDifference(pieces, 30, 10, false);
    }
}

TEST(TermVtermDiff, RecordedProgramsDrawTheSameText) {
    for (const char *name : {"ls_color", "vim", "less", "tmux", "htop"}) {
        QFile f(QStringLiteral(TERM_REF_DIR "/%1/output.bin").arg(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = f.readAll();
        Terminal ours(100, 80, 24);
        Vterm ref(24, 80);
        ours.writeBytes(std::string_view(bytes.constData(), size_t(bytes.size())));
        ref.write(std::string_view(bytes.constData(), size_t(bytes.size())));
        EXPECT_EQ(difference(ours, ref, true), "") << name;
    }
}

TEST(TermVtermDiff, ColonTrueColourFormWhereLibvtermIsWrong) {
    // 38:2::r:g:b (with the empty colour-space field of ITU T.416) is the form modern programs
    // send. libvterm 0.1.4 reads the empty field as the red value, so its colour is off; ours
    // must be the exact one. The semicolon form agrees in both.
    const std::string bytes = "\x1b[38:2::10:20:30mA\x1b[0;38;2;10;20;30mB";
    Terminal ours(100, 10, 2);
    Vterm ref(2, 10);
    ours.writeBytes(bytes);
    ref.write(bytes);
    EXPECT_EQ(ours.cell(0, 0).fg, 0xFF0A141Eu);
    EXPECT_EQ(ours.cell(1, 0).fg, 0xFF0A141Eu);
    EXPECT_EQ(argb(ref.cell(0, 1).fg, true), 0xFF0A141Eu);
    EXPECT_NE(argb(ref.cell(0, 0).fg, true), 0xFF0A141Eu) << "libvterm reads it right now";
}

} // namespace
