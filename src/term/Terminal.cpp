#include "Terminal.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <unicode/uchar.h>

namespace vantle {

namespace {

constexpr size_t kMaxClusters = 65536;
constexpr size_t kMaxClusterLength = 8;

// The 16 colours of the theme, then the 6x6x6 cube and the grey ramp of xterm.
const std::array<uint32_t, 256> &palette() {
    static const std::array<uint32_t, 256> colors = [] {
        std::array<uint32_t, 256> c{};
        const uint32_t base[16] = {0x000000, 0xCD3131, 0x0DBC79, 0xE5E510, 0x2472C8, 0xBC3FBC,
                                   0x11A8CD, 0xE5E5E5, 0x666666, 0xF14C4C, 0x23D18B, 0xF5F543,
                                   0x3B8EEA, 0xD670D6, 0x29B8DB, 0xFFFFFF};
        for (int i = 0; i < 16; ++i)
            c[size_t(i)] = 0xFF000000u | base[i];
        static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
        for (int i = 0; i < 216; ++i) {
            const uint32_t r = uint32_t(kLevels[i / 36]), g = uint32_t(kLevels[i / 6 % 6]),
                           b = uint32_t(kLevels[i % 6]);
            c[size_t(16 + i)] = 0xFF000000u | r << 16 | g << 8 | b;
        }
        for (int i = 0; i < 24; ++i) {
            const uint32_t v = uint32_t(8 + 10 * i);
            c[size_t(232 + i)] = 0xFF000000u | v << 16 | v << 8 | v;
        }
        return c;
    }();
    return colors;
}

// Widths of the first three planes, one byte each, worked out from the Unicode data a block of
// 256 code points at a time, when a character of the block first shows up: a session that
// prints ASCII and a few scripts never reads the rest of the data.
class WidthTable {
public:
    int8_t width(char32_t cp) {
        const size_t block = cp >> 8;
        if (!m_ready[block].load(std::memory_order_acquire))
            fill(block);
        return m_widths[cp];
    }

private:
    static constexpr size_t kBlocks = 0x30000 >> 8;

    void fill(size_t block) {
        std::lock_guard lock(m_fillLock);
        if (m_ready[block].load(std::memory_order_relaxed))
            return;
        for (UChar32 cp = UChar32(block << 8); cp < UChar32((block + 1) << 8); ++cp)
            m_widths[size_t(cp)] = computeWidth(cp);
        m_ready[block].store(true, std::memory_order_release);
    }

    static int8_t computeWidth(UChar32 cp) {
        if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0))
            return -1;
        const int8_t type = u_charType(cp);
        if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
            (type == U_FORMAT_CHAR && cp != 0xad) || (cp >= 0x1160 && cp <= 0x11ff) || cp == 0x200b)
            return 0;
        const int ea = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
        if (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH ||
            u_hasBinaryProperty(cp, UCHAR_EMOJI_PRESENTATION))
            return 2;
        return 1;
    }

    std::array<int8_t, 0x30000> m_widths{};
    std::array<std::atomic<bool>, kBlocks> m_ready{};
    std::mutex m_fillLock;
};

WidthTable &widthTable() {
    static WidthTable table;
    return table;
}

// DEC special graphics for 0x60..0x7e (line drawing and a few symbols).
constexpr char16_t kDecGraphics[31] = {
    0x25c6, 0x2592, 0x2409, 0x240c, 0x240d, 0x240a, 0x00b0, 0x00b1, 0x2424, 0x240b, 0x2518,
    0x2510, 0x250c, 0x2514, 0x253c, 0x23ba, 0x23bb, 0x2500, 0x23bc, 0x23bd, 0x251c, 0x2524,
    0x2534, 0x252c, 0x2502, 0x2264, 0x2265, 0x03c0, 0x2260, 0x00a3, 0x00b7};

char32_t translate(uint8_t charset, char32_t cp) {
    if (charset == 1 && cp >= 0x60 && cp <= 0x7e)
        return kDecGraphics[cp - 0x60];
    if (charset == 2 && cp == '#')
        return 0xa3;
    return cp;
}

uint32_t rgb(int r, int g, int b) {
    auto c = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

void appendCodePoint(QString &out, char32_t cp) {
    if (cp < 0x10000) {
        out += QChar(char16_t(cp));
    } else {
        const char32_t v = cp - 0x10000;
        out += QChar(char16_t(0xd800 + (v >> 10)));
        out += QChar(char16_t(0xdc00 + (v & 0x3ff)));
    }
}

} // namespace

uint32_t Terminal::paletteColor(int index) {
    return palette()[size_t(std::clamp(index, 0, 255))];
}

int Terminal::charWidth(char32_t cp) {
    if (cp < 0x30000)
        return widthTable().width(cp);
    if (cp >= 0xe0000 && cp <= 0xe0fff)
        return 0;
    if (cp <= 0x3fffd)
        return 2;
    return cp <= 0x10ffff ? 1 : -1;
}

Terminal::Terminal(int historyLines, int columns, int rows)
    : m_parser(this)
    , m_columns(std::clamp(columns, 2, kMaxColumns))
    , m_rows(std::clamp(rows, 1, kMaxRows))
    , m_primary(std::make_unique<TermGrid>(m_columns, m_rows, historyLines))
    , m_alternate(std::make_unique<TermGrid>(m_columns, m_rows, 0))
    , m_grid(m_primary.get()) {
    m_bottom = m_rows - 1;
    resetTabs();
}

Terminal::~Terminal() = default;

// ---------------------------------------------------------------------------------------------
// Output of the remote side

void Terminal::write(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    writeBytes(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void Terminal::writeBytes(std::string_view utf8) {
    if (utf8.empty())
        return;
    m_parser.feed(utf8);
    notifyChanged();
}

void Terminal::notifyChanged() {
    m_changed = true;
    if (m_changedHook)
        m_changedHook();
}

void Terminal::printAscii(const char *s, size_t n) {
    if (m_insert || m_charsets[m_gl] != 0) {
        for (size_t i = 0; i < n; ++i)
            putChar(translate(m_charsets[m_gl], char32_t(uint8_t(s[i]))));
        return;
    }
    m_lastPrinted = char32_t(uint8_t(s[n - 1]));
    TermCell cell = m_pen;
    while (n) {
        if (m_pendingWrap)
            takePendingWrap();
        TermLine &line = m_grid->row(m_y);
        const size_t room = size_t(m_columns - m_x);
        const size_t k = std::min(n, room);
        clearWideAt(line, m_x, m_x + int(k));
        writeAsciiCells(line.cells.data() + m_x, s, k, cell);
        line.damaged = true;
        m_x += int(k);
        s += k;
        n -= k;
        if (m_x >= m_columns) {
            m_x = m_columns - 1;
            m_pendingWrap = true;
            if (!m_autowrap && n) {
                // Without auto-wrap the rest overwrites the last column: only its end shows.
                line.cells[size_t(m_x)].ch = uint8_t(s[n - 1]);
                n = 0;
            }
        }
    }
}

void Terminal::print(const char32_t *cps, size_t n) {
    for (size_t i = 0; i < n; ++i)
        putChar(cps[i] < 0x80 ? translate(m_charsets[m_gl], cps[i]) : cps[i]);
}

void Terminal::putChar(char32_t cp) {
    const int width = charWidth(cp);
    if (width < 0)
        return;
    if (width == 0) {
        combine(cp);
        return;
    }
    if (m_pendingWrap)
        takePendingWrap();
    if (width == 2 && m_x == m_columns - 1) {
        if (!m_autowrap) {
            // No wrapping: the character takes the last two columns.
            m_x = m_columns - 2;
        } else {
            // A wide character does not fit in the last column: it goes to the next line.
            TermLine &line = m_grid->row(m_y);
            clearWideAt(line, m_x, m_x + 1);
            line.cells[size_t(m_x)] = blank();
            wrapLine();
        }
    }
    if (m_insert)
        insertCells(width);
    TermLine &line = m_grid->row(m_y);
    clearWideAt(line, m_x, m_x + width);
    const uint32_t attrs = m_pen.attrs;
    if (width == 2) {
        storeCell(&line.cells[size_t(m_x)], cp, attrs | TermAttr::Wide, m_pen);
        storeCell(&line.cells[size_t(m_x + 1)], 0, (attrs & ~TermAttr::Wide) | TermAttr::WideTail,
                  m_pen);
    } else {
        storeCell(&line.cells[size_t(m_x)], cp, attrs, m_pen);
    }
    line.damaged = true;
    m_lastPrinted = cp;
    m_x += width;
    if (m_x >= m_columns) {
        // The cursor could not move on: the flag is set with auto-wrap off too (as in xterm),
        // so that turning auto-wrap on before the next character wraps it.
        m_x = m_columns - 1;
        m_pendingWrap = true;
    }
}

// REP: the last character again, `count` times, a row at a time. Past a few screens the screen
// only repeats itself row by row, so the count is cut to a few screens plus the same remainder
// of a row: one sequence costs at most a few screens of cells, however large its count.
void Terminal::repeatLast(int count) {
    const char32_t cp = m_lastPrinted;
    const int width = charWidth(cp); // a combining mark is never the last printed character
    if (width <= 0)
        return;
    const int perRow = std::max(1, m_columns / width);
    const int64_t limit = int64_t(perRow) * (m_rows + 2);
    if (count > limit)
        count = int(limit + (count - limit) % perRow);
    TermCell cell = m_pen;
    cell.ch = cp;
    while (count > 0) {
        if (m_pendingWrap)
            takePendingWrap();
        const int room = (m_columns - m_x) / width;
        if (room == 0) {
            // A wide character at the last column: wrapped or squeezed in like any other.
            putChar(cp);
            --count;
            continue;
        }
        const int k = std::min(count, room);
        if (m_insert)
            insertCells(k * width);
        TermLine &line = m_grid->row(m_y);
        clearWideAt(line, m_x, m_x + k * width);
        TermCell *cells = line.cells.data() + m_x;
        if (width == 1) {
            fillCells(cells, size_t(k), cell);
        } else {
            for (int i = 0; i < k; ++i) {
                storeCell(cells + 2 * i, cp, m_pen.attrs | TermAttr::Wide, m_pen);
                storeCell(cells + 2 * i + 1, 0,
                          (m_pen.attrs & ~TermAttr::Wide) | TermAttr::WideTail, m_pen);
            }
        }
        line.damaged = true;
        m_x += k * width;
        count -= k;
        if (m_x >= m_columns) {
            m_x = m_columns - 1;
            m_pendingWrap = true;
            // Without auto-wrap every further character lands on the same last cell.
            if (!m_autowrap && count > 0) {
                putChar(cp);
                count = 0;
            }
        }
    }
}

void Terminal::combine(char32_t mark) {
    // A mark belongs to the character written last: the one before the cursor, or the one under
    // it when the cursor could not move on (a pending wrap, with auto-wrap on or off).
    int x = m_pendingWrap ? m_x : m_x - 1;
    if (x < 0)
        return;
    TermLine &line = m_grid->row(m_y);
    if ((line.cells[size_t(x)].attrs & TermAttr::WideTail) && x > 0)
        --x;
    TermCell &cell = line.cells[size_t(x)];
    if (cell.ch == 0)
        return;
    std::u32string cluster;
    if (cell.ch >= kTermClusterBase)
        cluster = m_clusters[cell.ch - kTermClusterBase];
    else
        cluster.push_back(char32_t(cell.ch));
    if (cluster.size() >= kMaxClusterLength)
        return;
    cluster.push_back(mark);
    const uint32_t code = intern(cluster);
    if (code) {
        cell.ch = code;
        line.damaged = true;
    }
}

uint32_t Terminal::intern(const std::u32string &cluster) {
    const auto found = m_clusterIndex.find(cluster);
    if (found != m_clusterIndex.end())
        return found->second;
    if (m_clusters.size() >= kMaxClusters)
        return 0;
    const uint32_t code = kTermClusterBase + uint32_t(m_clusters.size());
    m_clusters.push_back(cluster);
    m_clusterIndex.emplace(cluster, code);
    return code;
}

// Writing over half of a wide character blanks its other half.
void Terminal::clearWideAt(TermLine &line, int from, int to) {
    TermCell *cells = line.cells.data();
    if (from > 0 && from < m_columns && (cells[from].attrs & TermAttr::WideTail)) {
        cells[from - 1].ch = 0;
        cells[from - 1].attrs &= ~TermAttr::Wide;
    }
    if (to < m_columns && to > 0 && (cells[to].attrs & TermAttr::WideTail)) {
        cells[to].attrs &= ~TermAttr::WideTail;
        cells[to].ch = 0;
    }
}

// The character after a pending wrap goes to the next line when auto-wrap is on at that moment;
// with it off (it may have been switched off since) the character overwrites the last column.
void Terminal::takePendingWrap() {
    if (m_autowrap)
        wrapLine();
    else
        m_pendingWrap = false;
}

void Terminal::wrapLine() {
    m_grid->row(m_y).wrapped = true;
    index();
    m_x = 0;
    m_pendingWrap = false;
}

void Terminal::index() {
    m_pendingWrap = false;
    if (m_y == m_bottom)
        m_grid->scrollUp(m_top, m_bottom, 1, blank());
    else if (m_y < m_rows - 1)
        ++m_y;
}

void Terminal::reverseIndex() {
    m_pendingWrap = false;
    if (m_y == m_top)
        m_grid->scrollDown(m_top, m_bottom, 1, blank());
    else if (m_y > 0)
        --m_y;
}

void Terminal::carriageReturn() {
    m_x = 0;
    m_pendingWrap = false;
}

void Terminal::tabForward(int n) {
    // A tab on a pending wrap stays there: the next character still wraps.
    if (m_pendingWrap)
        return;
    for (int i = 0; i < n && m_x < m_columns - 1; ++i) {
        ++m_x;
        while (m_x < m_columns - 1 && !m_tabs[size_t(m_x)])
            ++m_x;
    }
}

void Terminal::tabBackward(int n) {
    m_pendingWrap = false;
    for (int i = 0; i < n && m_x > 0; ++i) {
        --m_x;
        while (m_x > 0 && !m_tabs[size_t(m_x)])
            --m_x;
    }
}

void Terminal::resetTabs() {
    m_tabs.assign(size_t(m_columns), false);
    for (int x = 8; x < m_columns; x += 8)
        m_tabs[size_t(x)] = true;
}

void Terminal::moveTo(int x, int y) {
    m_x = std::clamp(x, 0, m_columns - 1);
    m_y = std::clamp(y, 0, m_rows - 1);
    m_pendingWrap = false;
}

void Terminal::moveToOrigin(int x, int y) {
    if (m_origin) {
        moveTo(x, std::clamp(y + m_top, m_top, m_bottom));
    } else {
        moveTo(x, y);
    }
}

void Terminal::execute(uint8_t c) {
    switch (c) {
    case 0x07:
        if (m_bellHook)
            m_bellHook();
        break;
    case 0x08:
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
        index();
        if (m_newLineMode)
            carriageReturn();
        break;
    case 0x0d:
        carriageReturn();
        break;
    case 0x0e:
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
    if (inter == '(' || inter == ')' || inter == '*' || inter == '+') {
        const int slot = inter == '(' ? 0 : inter == ')' ? 1 : inter == '*' ? 2 : 3;
        m_charsets[slot] = seq.final == '0' ? 1 : seq.final == 'A' ? 2 : 0;
        return;
    }
    if (inter == '#') {
        if (seq.final == '8') { // DECALN: the screen full of E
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

void Terminal::eraseInLine(int from, int to) {
    TermLine &line = m_grid->row(m_y);
    from = std::clamp(from, 0, m_columns - 1);
    to = std::clamp(to, 0, m_columns - 1);
    if (from > to)
        return;
    clearWideAt(line, from, to + 1);
    fillCells(line.cells.data() + from, size_t(to + 1 - from), blank());
    if (to == m_columns - 1)
        line.wrapped = false;
    line.damaged = true;
}

void Terminal::eraseRows(int from, int to) {
    for (int r = std::max(0, from); r <= std::min(to, m_rows - 1); ++r)
        m_grid->clearRow(r, blank());
}

void Terminal::insertCells(int n) {
    TermLine &line = m_grid->row(m_y);
    n = std::clamp(n, 1, m_columns - m_x);
    clearWideAt(line, m_x, m_x);
    auto begin = line.cells.begin() + m_x;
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
    n = std::clamp(n, 1, m_columns - m_x);
    clearWideAt(line, m_x, m_x + n);
    auto begin = line.cells.begin() + m_x;
    std::move(begin + n, line.cells.end(), begin);
    std::fill(line.cells.end() - n, line.cells.end(), blank());
    line.damaged = true;
}

void Terminal::csiDispatch(const TermSequence &seq) {
    const char inter = seq.intermediate();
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
        if (seq.param(0, 0) == 6)
            reply("\x1b[?" + std::to_string(m_y + 1 - (m_origin ? m_top : 0)) + ";" +
                  std::to_string(m_x + 1) + "R");
        return;
    }
    if (seq.prefix || inter)
        return;

    const int n = seq.count1(0);
    switch (seq.final) {
    case '@':
        insertCells(n);
        break;
    case 'A':
        moveTo(m_x, std::max(m_y - n, m_y >= m_top ? m_top : 0));
        break;
    case 'B':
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
        moveTo(m_x, m_y + n);
        break;
    case 'g': {
        const int mode = seq.param(0, 0);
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
        const int top = seq.count1(0) - 1;
        const int bottom =
            std::min(seq.param(1, m_rows) == 0 ? m_rows : seq.param(1, m_rows), m_rows) - 1;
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
            if (m_reverseVideo != on)
                m_grid->markAllDamaged();
            m_reverseVideo = on;
            break;
        case 6:
            m_origin = on;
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
            switchScreen(on, false);
            break;
        case 1047:
            switchScreen(on, on);
            break;
        case 1048:
            on ? saveCursor() : restoreCursor();
            break;
        case 1049:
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
    if (alternate && clearAlternate) {
        for (int r = 0; r < m_rows; ++r)
            m_alternate->clearRow(r, blank());
    }
    if (target == m_grid)
        return;
    m_grid = target;
    m_grid->markAllDamaged();
    m_grid->takeScrolled();
    m_pendingWrap = false;
}

void Terminal::saveCursor() {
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
    m_pendingWrap = s.pendingWrap && m_x == m_columns - 1;
    std::copy(std::begin(s.charsets), std::end(s.charsets), m_charsets);
    m_gl = s.gl;
}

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
    if (seq.count == 0) {
        m_pen = TermCell{0, 0, 0, 0};
        return;
    }
    for (int i = 0; i < seq.count; ++i) {
        const int p = std::max(0, seq.params[size_t(i)]);
        // Sub-parameters belong to the parameter before them and are read with it.
        int subCount = 0;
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
                i += subCount;
            } else {
                const int kind = seq.param(i + 1, -1);
                if (kind == 5) {
                    if (i + 2 < seq.count)
                        color = paletteColor(std::max(0, seq.param(i + 2, 0)));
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
            continue;
        }
        default:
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
    const size_t semicolon = data.find(';');
    if (semicolon == std::string_view::npos)
        return;
    const std::string_view number = data.substr(0, semicolon);
    if (number == "0" || number == "2") {
        m_title =
            QString::fromUtf8(data.data() + semicolon + 1, qsizetype(data.size() - semicolon - 1));
        if (m_titleHook)
            m_titleHook(m_title);
    }
}

void Terminal::reply(const std::string &text) {
    if (!m_outputHook)
        return;
    // An answer is only worth something to a remote side that reads: one that asks faster
    // than it takes our bytes loses the surplus answers instead of queuing them without end.
    if (m_outputBacklogHook && m_outputBacklogHook() > kAnswerBacklogLimit)
        return;
    m_outputHook(QString::fromStdString(text));
}

// ---------------------------------------------------------------------------------------------
// Size

void Terminal::resize(int columns, int rows, int pixelWidth, int pixelHeight) {
    columns = std::clamp(columns, 2, kMaxColumns);
    rows = std::clamp(rows, 1, kMaxRows);
    if (columns != m_columns || rows != m_rows) {
        int shift = 0;
        int otherShift = 0;
        const bool widthChanged = columns != m_columns;
        bool pendingWrap = false;
        if (!isAlternateScreen()) {
            if (widthChanged) {
                // The shell's text is wrapped again at the new width; the cursor keeps its
                // place in it (just after a full line it waits at the last column).
                const TermGrid::Cursor c =
                    m_primary->reflow(columns, rows, {m_y, m_x + (m_pendingWrap ? 1 : 0)});
                pendingWrap = c.column >= columns;
                m_x = std::min(c.column, columns - 1);
                m_y = c.row;
            } else {
                m_primary->resize(columns, rows, m_y, &shift);
            }
            m_alternate->resize(columns, rows, m_saved[1].y, &otherShift);
        } else {
            // Full-screen programs redraw at the new size; the shell's text behind them is
            // wrapped again like the shell's own screen.
            m_alternate->resize(columns, rows, m_y, &shift);
            if (widthChanged) {
                SavedCursor &saved = m_saved[0];
                const TermGrid::Cursor c = m_primary->reflow(
                    columns, rows, {saved.y, saved.x + (saved.pendingWrap ? 1 : 0)});
                saved.y = c.row;
                saved.x = std::min(c.column, columns - 1);
                saved.pendingWrap = c.column >= columns;
            } else {
                m_primary->resize(columns, rows, m_saved[0].y, &otherShift);
            }
        }
        m_columns = columns;
        m_rows = rows;
        m_top = 0;
        m_bottom = rows - 1;
        std::vector<bool> tabs = m_tabs;
        resetTabs();
        std::copy_n(tabs.begin(), std::min(tabs.size(), m_tabs.size()), m_tabs.begin());
        moveTo(m_x, m_y + shift);
        m_pendingWrap = pendingWrap;
        for (SavedCursor &s : m_saved) {
            s.x = std::clamp(s.x, 0, columns - 1);
            s.y = std::clamp(s.y, 0, rows - 1);
        }
    }
    if (m_resizeHook)
        m_resizeHook(m_columns, m_rows, pixelWidth, pixelHeight);
    notifyChanged();
}

// ---------------------------------------------------------------------------------------------
// Input of the user

void Terminal::textInput(const QString &text) {
    if (!text.isEmpty() && m_outputHook)
        m_outputHook(text);
}

void Terminal::paste(const QString &text) {
    if (!m_outputHook)
        return;
    if (!m_bracketedPaste) {
        m_outputHook(text);
        return;
    }
    // A pasted end marker would let the text out of the brackets and run as typed commands.
    // Removing the markers is not enough (removing one can join the pieces of another around
    // it), so no escape character gets through at all: neither ESC nor its one-character
    // C1 form of the sequence introducer.
    QString body = text;
    body.remove(QChar(0x1b));
    body.remove(QChar(0x9b));
    m_outputHook(QStringLiteral("\x1b[200~") + body + QStringLiteral("\x1b[201~"));
}

bool Terminal::keyInput(const TermKeyEvent &event) {
    const std::string bytes = TermKeyEncoder::encode(event, keyModes());
    if (bytes.empty())
        return false;
    if (m_outputHook)
        m_outputHook(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
    return true;
}

bool Terminal::mouseInput(const TermMouseEvent &event) {
    const std::string bytes = TermMouseEncoder::encode(event, mouseModes());
    if (bytes.empty())
        return false;
    // The classic form carries raw bytes up to 255: they go out as Latin-1 characters.
    if (m_outputHook)
        m_outputHook(QString::fromLatin1(bytes.data(), qsizetype(bytes.size())));
    return true;
}

void Terminal::focusInput(bool focused) {
    if (m_focusEvents)
        reply(focused ? "\x1b[I" : "\x1b[O");
}

// ---------------------------------------------------------------------------------------------
// Buffer of the active screen

void Terminal::clear() {
    m_grid->clearHistory();
    for (int r = 0; r < m_rows; ++r)
        m_grid->clearRow(r, TermCell{0, 0, 0, 0});
    m_pendingWrap = false;
    notifyChanged();
}

void Terminal::setCursor(int column, int row) {
    moveTo(column, row);
    notifyChanged();
}

QString Terminal::cellText(const TermCell &cell) const {
    QString out;
    if (cell.attrs & TermAttr::WideTail)
        return out;
    if (cell.ch >= kTermClusterBase) {
        const size_t index = cell.ch - kTermClusterBase;
        if (index < m_clusters.size())
            for (char32_t cp : m_clusters[index])
                appendCodePoint(out, cp);
    } else {
        appendCodePoint(out, cell.ch ? char32_t(cell.ch) : U' ');
    }
    return out;
}

QString Terminal::lineText(int index) const {
    return lineText(index, nullptr);
}

QString Terminal::lineText(int index, std::vector<int> *columnOf) const {
    QString out;
    if (columnOf)
        columnOf->clear();
    if (index < 0 || index >= lineCount())
        return out;
    const TermLine &l = line(index);
    out.reserve(qsizetype(l.cells.size()));
    for (size_t x = 0; x < l.cells.size(); ++x) {
        const TermCell &c = l.cells[x];
        if (c.attrs & TermAttr::WideTail)
            continue;
        if (c.ch < 0x10000 && c.ch) {
            out += QChar(char16_t(c.ch));
            if (columnOf)
                columnOf->push_back(int(x));
            continue;
        }
        const QString text = cellText(c);
        out += text;
        if (columnOf)
            columnOf->insert(columnOf->end(), size_t(text.size()), int(x));
    }
    qsizetype end = out.size();
    while (end > 0 && out[end - 1] == QLatin1Char(' '))
        --end;
    out.truncate(end);
    if (columnOf)
        columnOf->resize(size_t(end));
    return out;
}

TermCell Terminal::cell(int column, int index) const {
    if (index < 0 || index >= lineCount())
        return TermCell{0, 0, 0, 0};
    const TermLine &l = line(index);
    if (column < 0 || size_t(column) >= l.cells.size())
        return TermCell{0, 0, 0, 0};
    return l.cells[size_t(column)];
}

void Terminal::setCell(int column, int index, const TermCell &value) {
    if (index < 0 || index >= lineCount())
        return;
    TermLine &l = m_grid->line(index);
    if (column < 0 || size_t(column) >= l.cells.size())
        return;
    l.cells[size_t(column)] = value;
    l.damaged = true;
    notifyChanged();
}

void Terminal::setCellColors(int column, int index, uint32_t foreground, uint32_t background) {
    TermCell c = cell(column, index);
    c.fg = foreground;
    c.bg = background;
    setCell(column, index, c);
}

int Terminal::changeTextColorExp(const QString &pattern, uint32_t color, uint32_t background) {
    const QRegularExpression re(pattern);
    if (!re.isValid())
        return -1;
    int matches = 0;
    std::vector<int> columnOf;
    for (int i = 0; i < lineCount(); ++i) {
        const QString text = lineText(i, &columnOf);
        if (text.isEmpty())
            continue;
        auto it = re.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedLength() == 0)
                continue;
            ++matches;
            // Positions in the text map to the cells that show them (wide characters take two).
            const int from = columnOf[size_t(m.capturedStart())];
            int to = columnOf[size_t(m.capturedEnd() - 1)];
            if (cell(to, i).attrs & TermAttr::Wide)
                ++to;
            for (int x = from; x <= to; ++x)
                setCellColors(x, i, color, background);
        }
    }
    return matches;
}

QString Terminal::rangeText(TermPoint begin, TermPoint end) const {
    if (end < begin)
        std::swap(begin, end);
    QString out;
    begin.line = std::max(begin.line, 0);
    end.line = std::min(end.line, lineCount() - 1);
    for (int i = begin.line; i <= end.line; ++i) {
        const TermLine &l = line(i);
        const int from = i == begin.line ? std::max(begin.column, 0) : 0;
        const int to =
            i == end.line ? std::min(end.column, int(l.cells.size()) - 1) : int(l.cells.size()) - 1;
        QString part;
        for (int x = from; x <= to; ++x)
            part += cellText(l.cells[size_t(x)]);
        const bool soft = l.wrapped && i != end.line;
        if (!soft) {
            qsizetype n = part.size();
            while (n > 0 && part[n - 1] == QLatin1Char(' '))
                --n;
            part.truncate(n);
        }
        out += part;
        if (i != end.line && !soft)
            out += QLatin1Char('\n');
    }
    return out;
}

TermAnchor Terminal::anchor(int column, int line) const {
    return TermAnchor{m_grid->droppedLines() + line, column, isAlternateScreen()};
}

std::optional<TermPoint> Terminal::resolve(const TermAnchor &a) const {
    if (a.alternate != isAlternateScreen())
        return std::nullopt;
    const int64_t index = a.absoluteLine - m_grid->droppedLines();
    if (index < 0 || index >= lineCount())
        return std::nullopt;
    return TermPoint{a.column, int(index)};
}

void Terminal::resetDamage() {
    for (int r = 0; r < m_rows; ++r)
        m_grid->row(r).damaged = false;
}

size_t Terminal::memoryBytes() const {
    size_t bytes = sizeof(*this) + m_primary->memoryBytes() + m_alternate->memoryBytes();
    for (const auto &c : m_clusters)
        bytes += c.capacity() * sizeof(char32_t) * 2 + 64;
    return bytes + m_tabs.capacity() / 8;
}

} // namespace vantle
