// The emulation's control functions: C0 controls, escape and control sequences, modes, graphic
// renditions and operating system commands, each acting on the screen.
#include "Terminal.h"

#include <algorithm>

namespace vantle {

namespace {

// Packs the components with the top byte set and each one clamped to 0..255, e.g. rgb(300, -5, 16)
// gives 0xFFFF0010.
uint32_t rgb(int r, int g, int b) {
    auto c = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

} // namespace

// Handles single control bytes; any byte not listed here is ignored.
void Terminal::execute(uint8_t c) {
    switch (c) {
    case 0x07:
        if (m_bellHook)
            m_bellHook();
        break;
    case 0x08:
        // Moving left cancels a pending wrap, and the cursor never goes left of column 0.
        m_pendingWrap = false;
        if (m_x > 0)
            --m_x;
        break;
    case 0x09:
        tabForward(1);
        break;
    case 0x0a:
    case 0x0b:
    case 0x0c:
        // All three of these bytes index the same way; only new-line mode adds the return to
        // column 0.
        index();
        if (m_newLineMode)
            carriageReturn();
        break;
    case 0x0d:
        carriageReturn();
        break;
    case 0x0e:
        // Selects which slot of m_charsets is GL: these two bytes pick slots 1 and 0, ESC n and
        // ESC o below pick 2 and 3.
        m_gl = 1;
        break;
    case 0x0f:
        m_gl = 0;
        break;
    default:
        break;
    }
}

void Terminal::escDispatch(const TermSequence &seq) {
    const char inter = seq.intermediate();
    // The intermediate picks slot 0 to 3; final '0' stores 1, 'A' stores 2 and any other final
    // stores 0, so ESC ) 0 sets m_charsets[1] to 1.
    if (inter == '(' || inter == ')' || inter == '*' || inter == '+') {
        const int slot = inter == '(' ? 0 : inter == ')' ? 1 : inter == '*' ? 2 : 3;
        m_charsets[slot] = seq.final == '0' ? 1 : seq.final == 'A' ? 2 : 0;
        return;
    }
    if (inter == '#') {
        if (seq.final == '8') { // DECALN: the screen full of E
            // The margins are reset to the whole screen before the fill, and the cells are written
            // with zero colours and attributes rather than blank().
            m_top = 0;
            m_bottom = m_rows - 1;
            for (int r = 0; r < m_rows; ++r) {
                TermLine &line = m_grid->row(r);
                std::fill(line.cells.begin(), line.cells.end(), TermCell{'E', 0, 0, 0});
                line.wrapped = false;
                line.damaged = true;
            }
            moveTo(0, 0);
        }
        return;
    }
    // Any other intermediate makes the sequence a no-op.
    if (inter)
        return;
    switch (seq.final) {
    case '7':
        saveCursor();
        break;
    case '8':
        restoreCursor();
        break;
    case 'D':
        index();
        break;
    case 'E':
        index();
        carriageReturn();
        break;
    case 'H':
        // Sets a tab stop at the cursor column; m_tabs is indexed directly by m_x.
        m_tabs[size_t(m_x)] = true;
        break;
    case 'M':
        reverseIndex();
        break;
    case 'c':
        fullReset();
        break;
    case '=':
        m_keypadApp = true;
        break;
    case '>':
        m_keypadApp = false;
        break;
    case 'n':
        m_gl = 2;
        break;
    case 'o':
        m_gl = 3;
        break;
    default:
        break;
    }
}

// Both ends are clamped to the row before the check, so eraseInLine(5, 200) on 80 columns fills
// cells 5 to 79, while a range that is still reversed after clamping does nothing.
void Terminal::eraseInLine(int from, int to) {
    TermLine &line = m_grid->row(m_y);
    from = std::clamp(from, 0, m_columns - 1);
    to = std::clamp(to, 0, m_columns - 1);
    if (from > to)
        return;
    // clearWideAt is given the half-open range from..to+1, the same cells the fill covers.
    clearWideAt(line, from, to + 1);
    fillCells(line.cells.data() + from, size_t(to + 1 - from), blank());
    // The row's wrapped flag is cleared only when the erase reaches the last column, since only
    // then is the row's end gone.
    if (to == m_columns - 1)
        line.wrapped = false;
    line.damaged = true;
}

// The range is clamped to the screen and may be empty, e.g. eraseRows(0, -1) when the cursor is on
// the top row does nothing.
void Terminal::eraseRows(int from, int to) {
    for (int r = std::max(0, from); r <= std::min(to, m_rows - 1); ++r)
        m_grid->clearRow(r, blank());
}

void Terminal::insertCells(int n) {
    TermLine &line = m_grid->row(m_y);
    // n is at least 1 and at most the cells from the cursor to the edge: with 80 columns, m_x = 78
    // and n = 5, n becomes 2, nothing moves and cells 78 and 79 are blanked.
    n = std::clamp(n, 1, m_columns - m_x);
    clearWideAt(line, m_x, m_x);
    auto begin = line.cells.begin() + m_x;
    // Cells pushed past the right edge are discarded.
    std::move_backward(begin, line.cells.end() - n, line.cells.end());
    std::fill(begin, begin + n, blank());
    // A wide character pushed half over the edge is dropped.
    TermCell &last = line.cells.back();
    if (last.attrs & TermAttr::Wide)
        last = blank();
    line.damaged = true;
}

void Terminal::deleteCells(int n) {
    TermLine &line = m_grid->row(m_y);
    // Same clamp as insertCells; e.g. m_x = 10, n = 3 on 80 columns moves cells 13..79 to 10..76
    // and blanks 77..79.
    n = std::clamp(n, 1, m_columns - m_x);
    clearWideAt(line, m_x, m_x + n);
    auto begin = line.cells.begin() + m_x;
    std::move(begin + n, line.cells.end(), begin);
    std::fill(line.cells.end() - n, line.cells.end(), blank());
    line.damaged = true;
}

void Terminal::csiDispatch(const TermSequence &seq) {
    const char inter = seq.intermediate();
    // Mode set and reset happen only for finals h and l; other finals with the '?' prefix fall
    // through to the checks below, and h or l with an intermediate is dropped.
    if (seq.prefix == '?' ||
        (seq.prefix == 0 && inter == 0 && (seq.final == 'h' || seq.final == 'l'))) {
        if (seq.final == 'h' || seq.final == 'l') {
            if (!inter)
                setMode(seq, seq.final == 'h');
            return;
        }
    }
    if (inter == ' ' && seq.final == 'q') { // DECSCUSR
        const int style = seq.param(0, 0);
        // Style 0 and odd styles blink, even ones are steady; 0 to 2 are block, 3 and 4 underline,
        // 5 and up bar, so 4 gives a steady underline.
        m_cursorBlink = style == 0 || style % 2 == 1;
        m_cursorShape = style <= 2   ? TermCursorShape::Block
                        : style <= 4 ? TermCursorShape::Underline
                                     : TermCursorShape::Bar;
        return;
    }
    if (inter == '!' && seq.final == 'p') {
        softReset();
        return;
    }
    if (seq.prefix == '>' && seq.final == 'c') {
        if (seq.param(0, 0) == 0)
            reply("\x1b[>1;10;0c");
        return;
    }
    if (seq.prefix == '?' && seq.final == 'n') {
        // With origin mode on, the reported row counts from the top margin: m_y = 5, m_top = 3
        // reports row 3.
        if (seq.param(0, 0) == 6)
            reply("\x1b[?" + std::to_string(m_y + 1 - (m_origin ? m_top : 0)) + ";" +
                  std::to_string(m_x + 1) + "R");
        return;
    }
    // From here on only sequences with neither a prefix nor an intermediate are handled.
    if (seq.prefix || inter)
        return;

    const int n = seq.count1(0);
    switch (seq.final) {
    case '@':
        insertCells(n);
        break;
    case 'A':
        // Moving up stops at the top margin when the cursor is at or below it, otherwise at row 0:
        // m_top = 5, m_y = 10, n = 20 gives row 5.
        moveTo(m_x, std::max(m_y - n, m_y >= m_top ? m_top : 0));
        break;
    case 'B':
        // The mirror of the case above: the bottom margin limits only a cursor at or above it.
        moveTo(m_x, std::min(m_y + n, m_y <= m_bottom ? m_bottom : m_rows - 1));
        break;
    case 'C':
    case 'a':
        moveTo(m_x + n, m_y);
        break;
    case 'D':
        moveTo(m_x - n, m_y);
        break;
    case 'E':
        moveTo(0, std::min(m_y + n, m_y <= m_bottom ? m_bottom : m_rows - 1));
        break;
    case 'F':
        moveTo(0, std::max(m_y - n, m_y >= m_top ? m_top : 0));
        break;
    case 'G':
    case '`':
        moveTo(n - 1, m_y);
        break;
    case 'H':
    case 'f':
        // The first parameter is the row and the second the column, while moveToOrigin takes the
        // column first.
        moveToOrigin(seq.count1(1) - 1, n - 1);
        break;
    case 'I':
        tabForward(n);
        break;
    case 'Z':
        tabBackward(n);
        break;
    case 'J': {
        const int mode = seq.param(0, 0);
        // Mode 0 erases from the cursor to the end of the screen, mode 1 from the start through
        // the cursor cell, mode 2 every row; mode 3 clears only the history and leaves the screen.
        if (mode == 0) {
            eraseInLine(m_x, m_columns - 1);
            eraseRows(m_y + 1, m_rows - 1);
        } else if (mode == 1) {
            eraseRows(0, m_y - 1);
            eraseInLine(0, m_x);
        } else if (mode == 2) {
            eraseRows(0, m_rows - 1);
        } else if (mode == 3) {
            m_grid->clearHistory();
        }
        break;
    }
    case 'K': {
        const int mode = seq.param(0, 0);
        if (mode == 0)
            eraseInLine(m_x, m_columns - 1);
        else if (mode == 1)
            eraseInLine(0, m_x);
        else if (mode == 2)
            eraseInLine(0, m_columns - 1);
        break;
    }
    case 'L':
        // Inserting or deleting lines happens only with the cursor inside the scroll region, and
        // affects the rows from the cursor to the bottom margin.
        if (m_y >= m_top && m_y <= m_bottom) {
            m_grid->scrollDown(m_y, m_bottom, n, blank());
            carriageReturn();
        }
        break;
    case 'M':
        if (m_y >= m_top && m_y <= m_bottom) {
            // Deleted lines never go to the scroll-back.
            m_grid->scrollUp(m_y, m_bottom, n, blank(), false);
            carriageReturn();
        }
        break;
    case 'P':
        deleteCells(n);
        break;
    case 'S':
        m_grid->scrollUp(m_top, m_bottom, n, blank());
        break;
    case 'T':
        m_grid->scrollDown(m_top, m_bottom, n, blank());
        break;
    case 'X': {
        const int count = std::min(n, m_columns - m_x);
        // Erasing does not move the cursor: a pending wrap stays pending.
        eraseInLine(m_x, m_x + count - 1);
        break;
    }
    case 'b':
        // Repeating needs a previously printed character; fullReset sets m_lastPrinted back to 0.
        if (m_lastPrinted)
            repeatLast(n);
        break;
    case 'c':
        if (seq.param(0, 0) == 0)
            reply("\x1b[?1;2c");
        break;
    case 'd':
        moveToOrigin(m_x, n - 1);
        break;
    case 'e':
        // Unlike 'B', this relative move down is not limited by the bottom margin here.
        moveTo(m_x, m_y + n);
        break;
    case 'g': {
        const int mode = seq.param(0, 0);
        // Mode 0 clears the stop at the cursor column and mode 3 clears all stops; other modes are
        // ignored.
        if (mode == 0)
            m_tabs[size_t(m_x)] = false;
        else if (mode == 3)
            std::fill(m_tabs.begin(), m_tabs.end(), false);
        break;
    }
    case 'm':
        selectGraphicRendition(seq);
        break;
    case 'n':
        if (seq.param(0, 0) == 5)
            reply("\x1b[0n");
        else if (seq.param(0, 0) == 6)
            reply("\x1b[" + std::to_string(m_y + 1 - (m_origin ? m_top : 0)) + ";" +
                  std::to_string(m_x + 1) + "R");
        break;
    case 'r': {
        // The bottom comes from the second parameter, where 0 or a missing value means the last
        // row, capped at m_rows: with 24 rows, "5;30r" gives top 4, bottom 23.
        const int top = seq.count1(0) - 1;
        const int bottom =
            std::min(seq.param(1, m_rows) == 0 ? m_rows : seq.param(1, m_rows), m_rows) - 1;
        // A region of fewer than two rows is rejected and leaves margins and cursor unchanged.
        if (top < bottom) {
            m_top = top;
            m_bottom = bottom;
            moveToOrigin(0, 0);
        }
        break;
    }
    case 's':
        saveCursor();
        break;
    case 'u':
        restoreCursor();
        break;
    case 't':
        if (seq.param(0, 0) == 18)
            reply("\x1b[8;" + std::to_string(m_rows) + ";" + std::to_string(m_columns) + "t");
        break;
    default:
        break;
    }
}

void Terminal::setMode(const TermSequence &seq, bool on) {
    // Every parameter is applied in order; without the '?' prefix only modes 4 and 20 are
    // recognised.
    for (int i = 0; i < seq.count; ++i) {
        const int mode = seq.params[size_t(i)];
        if (seq.prefix != '?') {
            if (mode == 4)
                m_insert = on;
            else if (mode == 20)
                m_newLineMode = on;
            continue;
        }
        switch (mode) {
        case 1:
            m_cursorKeysApp = on;
            break;
        case 3:
            // 80/132 columns: the width stays the view's, but the screen is cleared, the
            // margins reset and the cursor homed, as programs that switch expect.
            eraseRows(0, m_rows - 1);
            m_top = 0;
            m_bottom = m_rows - 1;
            moveTo(0, 0);
            break;
        case 5:
            // The whole grid is redrawn only when reverse video actually changes.
            if (m_reverseVideo != on)
                m_grid->markAllDamaged();
            m_reverseVideo = on;
            break;
        case 6:
            m_origin = on;
            // The home position goes through moveToOrigin, so with origin mode on it is the top
            // margin.
            moveToOrigin(0, 0);
            break;
        case 7:
            // A pending wrap stays: it is taken or dropped by the next character.
            m_autowrap = on;
            break;
        case 12:
            m_cursorBlink = on;
            break;
        case 25:
            m_cursorVisible = on;
            break;
        case 47:
            // Mode 47 switches screens without clearing; 1047 clears the alternate screen on
            // entering it.
            switchScreen(on, false);
            break;
        case 1047:
            switchScreen(on, on);
            break;
        case 1048:
            on ? saveCursor() : restoreCursor();
            break;
        case 1049:
            // The order matters: saving before the switch stores into the primary slot, and
            // switching back before restoring reads that slot again.
            if (on) {
                saveCursor();
                switchScreen(true, true);
                // The saved cursor of the primary screen is also the start of the alternate.
                m_saved[1] = m_saved[0];
            } else {
                switchScreen(false, false);
                restoreCursor();
            }
            break;
        case 9:
        case 1000:
            // Modes 9 and 1000 share one setting, and turning off any of the tracking modes sets
            // tracking Off, whichever was on.
            m_mouseTracking = on ? TermMouseTracking::Click : TermMouseTracking::Off;
            break;
        case 1002:
            m_mouseTracking = on ? TermMouseTracking::Drag : TermMouseTracking::Off;
            break;
        case 1003:
            m_mouseTracking = on ? TermMouseTracking::Motion : TermMouseTracking::Off;
            break;
        case 1004:
            m_focusEvents = on;
            break;
        case 1006:
            m_mouseSgr = on;
            break;
        case 2004:
            m_bracketedPaste = on;
            break;
        default:
            break;
        }
    }
}

void Terminal::switchScreen(bool alternate, bool clearAlternate) {
    TermGrid *target = alternate ? m_alternate.get() : m_primary.get();
    // The clear happens before the early return, so clearing is done even when the alternate
    // screen is already active.
    if (alternate && clearAlternate) {
        for (int r = 0; r < m_rows; ++r)
            m_alternate->clearRow(r, blank());
    }
    if (target == m_grid)
        return;
    m_grid = target;
    m_grid->markAllDamaged();
    // Its result is discarded here; leaving the screen also drops any pending wrap.
    m_grid->takeScrolled();
    m_pendingWrap = false;
}

void Terminal::saveCursor() {
    // Slot 0 belongs to the primary screen and slot 1 to the alternate, so each screen keeps its
    // own saved cursor.
    SavedCursor &s = m_saved[isAlternateScreen() ? 1 : 0];
    s.x = m_x;
    s.y = m_y;
    s.pen = m_pen;
    s.origin = m_origin;
    s.pendingWrap = m_pendingWrap;
    std::copy(std::begin(m_charsets), std::end(m_charsets), s.charsets);
    s.gl = m_gl;
}

void Terminal::restoreCursor() {
    const SavedCursor &s = m_saved[isAlternateScreen() ? 1 : 0];
    moveTo(s.x, s.y);
    m_pen = s.pen;
    m_origin = s.origin;
    // A saved pending wrap comes back only if the cursor ends up in the last column.
    m_pendingWrap = s.pendingWrap && m_x == m_columns - 1;
    std::copy(std::begin(s.charsets), std::end(s.charsets), m_charsets);
    m_gl = s.gl;
}

// Leaves the screen contents, the cursor position, new-line mode and mouse modes alone, but
// forgets both saved cursors.
void Terminal::softReset() {
    m_insert = false;
    m_origin = false;
    m_autowrap = true;
    m_cursorVisible = true;
    m_cursorKeysApp = false;
    m_keypadApp = false;
    m_top = 0;
    m_bottom = m_rows - 1;
    m_pen = TermCell{0, 0, 0, 0};
    std::fill(std::begin(m_charsets), std::end(m_charsets), uint8_t(0));
    m_gl = 0;
    m_saved[0] = m_saved[1] = SavedCursor{};
    m_pendingWrap = false;
}

void Terminal::fullReset() {
    // Switching to the primary screen first makes the erase below act on it; the alternate
    // screen's contents are not cleared.
    switchScreen(false, false);
    softReset();
    m_newLineMode = false;
    m_bracketedPaste = false;
    m_reverseVideo = false;
    m_focusEvents = false;
    m_mouseTracking = TermMouseTracking::Off;
    m_mouseSgr = false;
    m_cursorShape = TermCursorShape::Block;
    m_cursorBlink = true;
    m_lastPrinted = 0;
    resetTabs();
    eraseRows(0, m_rows - 1);
    moveTo(0, 0);
}

void Terminal::selectGraphicRendition(const TermSequence &seq) {
    // An empty parameter list resets the pen completely.
    if (seq.count == 0) {
        m_pen = TermCell{0, 0, 0, 0};
        return;
    }
    for (int i = 0; i < seq.count; ++i) {
        // Negative parameter values are treated as 0, which resets the pen.
        const int p = std::max(0, seq.params[size_t(i)]);
        // Sub-parameters belong to the parameter before them and are read with it.
        int subCount = 0;
        // Counts the colon sub-parameters after this one: "4:0" gives params 4, 0 with the second
        // flagged, so subCount is 1, sub(0) is 0 and underline is turned off.
        while (i + 1 + subCount < seq.count && seq.sub[size_t(i + 1 + subCount)])
            ++subCount;
        auto sub = [&](int k) { return seq.params[size_t(i + 1 + k)]; };
        switch (p) {
        case 0:
            m_pen.attrs = 0;
            m_pen.fg = m_pen.bg = 0;
            break;
        case 1:
            m_pen.attrs |= TermAttr::Bold;
            break;
        case 2:
            m_pen.attrs |= TermAttr::Dim;
            break;
        case 3:
            m_pen.attrs |= TermAttr::Italic;
            break;
        case 4:
            if (subCount && sub(0) == 0)
                m_pen.attrs &= ~TermAttr::Underline;
            else
                m_pen.attrs |= TermAttr::Underline;
            break;
        case 5:
        case 6:
            m_pen.attrs |= TermAttr::Blink;
            break;
        case 7:
            m_pen.attrs |= TermAttr::Inverse;
            break;
        case 8:
            m_pen.attrs |= TermAttr::Hidden;
            break;
        case 9:
            m_pen.attrs |= TermAttr::Strike;
            break;
        case 21:
            m_pen.attrs |= TermAttr::Underline;
            break;
        case 22:
            m_pen.attrs &= ~(TermAttr::Bold | TermAttr::Dim);
            break;
        case 23:
            m_pen.attrs &= ~TermAttr::Italic;
            break;
        case 24:
            m_pen.attrs &= ~TermAttr::Underline;
            break;
        case 25:
            m_pen.attrs &= ~TermAttr::Blink;
            break;
        case 27:
            m_pen.attrs &= ~TermAttr::Inverse;
            break;
        case 28:
            m_pen.attrs &= ~TermAttr::Hidden;
            break;
        case 29:
            m_pen.attrs &= ~TermAttr::Strike;
            break;
        case 39:
            m_pen.fg = 0;
            break;
        case 49:
            m_pen.bg = 0;
            break;
        case 38:
        case 48:
        case 58: {
            // For 58 the colour is parsed and its parameters consumed, but it is stored nowhere.
            std::optional<uint32_t> color;
            if (subCount) {
                // 38:5:n, 38:2:r:g:b, or 38:2:colour-space:r:g:b (the space is ignored).
                const int kind = sub(0);
                if (kind == 5 && subCount >= 2)
                    color = paletteColor(std::max(0, sub(1)));
                else if (kind == 2 && subCount >= 5)
                    color = rgb(sub(2), sub(3), sub(4));
                else if (kind == 2 && subCount == 4)
                    color = rgb(sub(1), sub(2), sub(3));
                // The sub-parameters are consumed whether or not their form was recognised.
                i += subCount;
            } else {
                // Semicolon forms: "38;5;n" consumes two more parameters, "38;2;r;g;b" four;
                // "38;2;10;20;30" at i = 0 sets rgb(10, 20, 30) and leaves i = 4.
                const int kind = seq.param(i + 1, -1);
                if (kind == 5) {
                    if (i + 2 < seq.count)
                        color = paletteColor(std::max(0, seq.param(i + 2, 0)));
                    // i advances even when the colour parameters are missing, which simply ends
                    // the loop.
                    i += 2;
                } else if (kind == 2) {
                    if (i + 4 < seq.count)
                        color = rgb(seq.param(i + 2, 0), seq.param(i + 3, 0), seq.param(i + 4, 0));
                    i += 4;
                } else {
                    i = seq.count; // unknown form: the rest cannot be read
                }
            }
            if (color && p == 38)
                m_pen.fg = *color;
            else if (color && p == 48)
                m_pen.bg = *color;
            // Skips the i += subCount at the end of the loop, since the sub-parameters were
            // already consumed above.
            continue;
        }
        default:
            // 30-37 and 40-47 pick palette entries 0-7, 90-97 and 100-107 entries 8-15, so 94 sets
            // the foreground to entry 12.
            if (p >= 30 && p <= 37)
                m_pen.fg = paletteColor(p - 30);
            else if (p >= 40 && p <= 47)
                m_pen.bg = paletteColor(p - 40);
            else if (p >= 90 && p <= 97)
                m_pen.fg = paletteColor(p - 90 + 8);
            else if (p >= 100 && p <= 107)
                m_pen.bg = paletteColor(p - 100 + 8);
            break;
        }
        i += subCount;
    }
}

void Terminal::oscDispatch(std::string_view data) {
    // Text before the first ';' is the command number; data without a ';' is ignored.
    const size_t semicolon = data.find(';');
    if (semicolon == std::string_view::npos)
        return;
    const std::string_view number = data.substr(0, semicolon);
    if (number == "0" || number == "2") {
        // Everything after the first ';', further semicolons included, becomes the title: "2;a;b"
        // sets "a;b".
        m_title =
            QString::fromUtf8(data.data() + semicolon + 1, qsizetype(data.size() - semicolon - 1));
        if (m_titleHook)
            m_titleHook(m_title);
    }
}

void Terminal::reply(const std::string &text) {
    // Replies are dropped when no output hook is set.
    if (!m_outputHook)
        return;
    // An answer is only worth something to a remote side that reads: one that asks faster
    // than it takes our bytes loses the surplus answers instead of queuing them without end.
    if (m_outputBacklogHook && m_outputBacklogHook() > kAnswerBacklogLimit)
        return;
    m_outputHook(QString::fromStdString(text));
}

} // namespace vantle
