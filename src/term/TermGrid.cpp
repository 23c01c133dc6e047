#include "TermGrid.h"

#include <algorithm>

namespace vantle {

namespace {
constexpr TermCell kEmpty{0, 0, 0, 0};
}

TermGrid::TermGrid(int columns, int rows, int historyCapacity)
    : m_columns(columns)
    , m_rows(rows)
    , m_historyCapacity(std::max(0, historyCapacity)) {
    m_lines.resize(size_t(m_historyCapacity + m_rows));
    for (int r = 0; r < m_rows; ++r)
        row(r);
}

void TermGrid::fit(TermLine &line) const {
    const size_t old = line.cells.size();
    line.cells.resize(size_t(m_columns), kEmpty);
    // A wide character cut in half by the new width leaves a blank, not half a glyph.
    if (old > size_t(m_columns) && m_columns > 0 && (line.cells.back().attrs & TermAttr::Wide))
        line.cells.back() = kEmpty;
    line.damaged = true;
}

void TermGrid::clearRow(int r, const TermCell &blank) {
    TermLine &l = row(r);
    fillCells(l.cells.data(), l.cells.size(), blank);
    l.wrapped = false;
    l.damaged = true;
}

void TermGrid::scrollUp(int top, int bottom, int n, const TermCell &blank, bool toHistory) {
    const int height = bottom - top + 1;
    if (height <= 0 || n <= 0)
        return;
    n = std::min(n, height);
    if (toHistory && top == 0 && bottom == m_rows - 1 && m_historyCapacity > 0) {
        for (int i = 0; i < n; ++i) {
            // The top row stays where it is and becomes the newest scroll-back line; the slot
            // after the screen (free, or the oldest scroll-back line) becomes the bottom row.
            if (m_history < m_historyCapacity) {
                ++m_history;
            } else {
                m_start = physical(1);
                ++m_dropped;
            }
            clearRow(m_rows - 1, blank);
        }
        m_scrolled += n;
        return;
    }
    // A region: rotate the line objects (no cells move) and blank the lines that came in.
    rotateRows(top, bottom, n);
    for (int r = top; r <= bottom; ++r) {
        if (r > bottom - n)
            clearRow(r, blank);
        else
            row(r).damaged = true;
    }
}

void TermGrid::scrollDown(int top, int bottom, int n, const TermCell &blank) {
    const int height = bottom - top + 1;
    if (height <= 0 || n <= 0)
        return;
    n = std::min(n, height);
    rotateRows(top, bottom, height - n);
    for (int r = top; r <= bottom; ++r) {
        if (r < top + n)
            clearRow(r, blank);
        else
            row(r).damaged = true;
    }
}

// Rows top..bottom turned up by n (row top + n becomes row top) with three reversals: each
// line object moves at most twice, whatever n is.
void TermGrid::rotateRows(int top, int bottom, int n) {
    auto reverse = [this](int from, int to) {
        for (; from < to; ++from, --to)
            std::swap(m_lines[physical(m_history + from)], m_lines[physical(m_history + to)]);
    };
    if (n <= 0 || n > bottom - top)
        return;
    reverse(top, top + n - 1);
    reverse(top + n, bottom);
    reverse(top, bottom);
}

void TermGrid::clearHistory() {
    for (int i = 0; i < m_history; ++i)
        line(i) = TermLine{};
    m_start = physical(m_history);
    m_dropped += m_history;
    m_history = 0;
}

void TermGrid::markAllDamaged() {
    for (int r = 0; r < m_rows; ++r)
        row(r).damaged = true;
}

// Shrinking keeps the rows around the cursor: rows above it go to the scroll-back (the lines
// below the cursor are dropped first, as they usually are empty). Growing pulls lines back
// from the scroll-back. *rowShift tells how far the content moved down (negative: up).
void TermGrid::resize(int columns, int rows, int cursorRow, int *rowShift) {
    std::vector<TermLine> lines;
    const int total = m_history + m_rows;
    // Trailing screen rows below the cursor that are blank can go when the screen shrinks.
    int keepRows = m_rows;
    if (rows < m_rows) {
        int dropBelow = std::min(m_rows - rows, m_rows - 1 - cursorRow);
        for (int i = 0; i < dropBelow; ++i) {
            const TermLine &l = line(total - 1 - i);
            const bool blank = std::all_of(l.cells.begin(), l.cells.end(), [](const TermCell &c) {
                return c.ch == 0 || c.ch == ' ';
            });
            if (!blank)
                break;
            --keepRows;
        }
    }
    const int keep = m_history + keepRows;
    lines.reserve(size_t(keep));
    for (int i = 0; i < keep; ++i)
        lines.push_back(std::move(line(i)));

    const int oldHistory = m_history;
    const int newHistory = std::clamp(keep - rows, 0, m_historyCapacity);
    const int first = std::max(0, keep - rows - newHistory); // lines that no longer fit anywhere
    *rowShift = oldHistory - first - newHistory;
    adopt(columns, rows, lines, first, keep, newHistory);
}

void TermGrid::adopt(int columns, int rows, std::vector<TermLine> &lines, int first, int end,
                     int history) {
    m_columns = columns;
    m_rows = rows;
    m_lines.assign(size_t(m_historyCapacity + rows), TermLine{});
    m_start = 0;
    m_dropped += first;
    m_history = history;
    for (int i = first; i < end; ++i)
        m_lines[size_t(i - first)] = std::move(lines[size_t(i)]);
    markAllDamaged();
    m_scrolled = 0;
}

namespace {

// A cell that only takes room at the end of a line: no text, nothing drawn.
bool isEmptyTail(const TermCell &c) {
    constexpr uint32_t drawn = TermAttr::Inverse | TermAttr::Underline | TermAttr::Strike;
    return (c.ch == 0 || c.ch == ' ') && c.bg == 0 && !(c.attrs & (drawn | TermAttr::WideTail));
}

} // namespace

TermGrid::Cursor TermGrid::reflow(int columns, int rows, Cursor cursor) {
    const int total = m_history + m_rows;
    // The text ends at the cursor's row or at the last screen row with anything on it; the
    // blank rows after it are the screen's free space, not text.
    int last = m_history + cursor.row;
    for (int r = m_rows - 1; r > cursor.row; --r) {
        const TermLine &l = line(m_history + r);
        if (!std::all_of(l.cells.begin(), l.cells.end(), isEmptyTail)) {
            last = m_history + r;
            break;
        }
    }
    last = std::min(last, total - 1);

    std::vector<TermLine> out;
    out.reserve(size_t(last + 1) + size_t(rows));
    std::vector<TermCell> text;
    int cursorLine = 0;
    int cursorColumn = 0;
    for (int i = 0; i <= last;) {
        // One logical line: the physical lines joined where they were wrapped.
        text.clear();
        int cursorOffset = -1;
        int j = i;
        for (;; ++j) {
            const TermLine &l = line(j);
            if (j == m_history + cursor.row)
                cursorOffset = int(text.size()) + cursor.column;
            auto end = l.cells.end();
            // A wide character that did not fit left a blank at the end of the line before.
            if (l.wrapped && j < last && !l.cells.empty() && l.cells.back().ch == 0 &&
                !line(j + 1).cells.empty() && (line(j + 1).cells.front().attrs & TermAttr::Wide))
                --end;
            text.insert(text.end(), l.cells.begin(), end);
            if (!l.wrapped || j == last)
                break;
        }
        size_t length = text.size();
        while (length > 0 && isEmptyTail(text[length - 1]))
            --length;
        // A wide character cut off at the old right edge left no tail: drop its half.
        if (length > 0 && (text[length - 1].attrs & TermAttr::Wide))
            text[length - 1] = TermCell{};
        if (cursorOffset >= 0)
            length = std::max(length, size_t(cursorOffset));
        text.resize(length);

        // Wrapped again at the new width; a wide character never splits across two lines.
        size_t at = 0;
        do {
            TermLine piece;
            size_t take = std::min(size_t(columns), length - at);
            if (take == size_t(columns) && at + take < length &&
                (text[at + take - 1].attrs & TermAttr::Wide))
                --take;
            piece.cells.assign(text.begin() + long(at), text.begin() + long(at + take));
            if (cursorOffset >= 0 && size_t(cursorOffset) >= at &&
                (size_t(cursorOffset) < at + take || at + take >= length)) {
                cursorLine = int(out.size());
                cursorColumn = int(size_t(cursorOffset) - at);
                cursorOffset = -1;
            }
            piece.cells.resize(size_t(columns), TermCell{});
            at += take;
            piece.wrapped = at < length;
            out.push_back(std::move(piece));
        } while (at < length);
        i = j + 1;
    }
    // The screen is the last rows of the text, keeping the cursor on it.
    int top = std::max(0, int(out.size()) - rows);
    top = std::min(top, cursorLine);
    const int shown = std::min(int(out.size()) - top, rows);
    const int history = std::min(top, m_historyCapacity);
    const int first = top - history;

    adopt(columns, rows, out, first, top + shown, history);
    return {cursorLine - top, cursorColumn};
}

size_t TermGrid::memoryBytes() const {
    size_t bytes = m_lines.capacity() * sizeof(TermLine);
    for (const TermLine &l : m_lines)
        bytes += l.cells.capacity() * sizeof(TermCell);
    return bytes;
}

} // namespace vantle
