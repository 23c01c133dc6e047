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
