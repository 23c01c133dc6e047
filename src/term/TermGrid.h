#pragma once

#include "TermCell.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantle {

// One line of cells. Lines of the scroll-back keep the width they had when they left the
// screen; screen lines are brought to the screen width when they are touched.
struct TermLine {
    std::vector<TermCell> cells;
    bool wrapped = false; // the text goes on in the next line (auto-wrap, not a line end)
    bool damaged = true;  // changed since the view last painted it
};

// A screen as a ring of lines with the scroll-back above it in the same ring: scrolling the
// whole screen up moves the ring's start, so the top line becomes scroll-back without copying
// a cell, and the oldest scroll-back line is reused as the new bottom line.
class TermGrid {
public:
    TermGrid(int columns, int rows, int historyCapacity);

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    int historySize() const { return m_history; }
    int historyCapacity() const { return m_historyCapacity; }
    int lineCount() const { return m_history + m_rows; }
    // Lines ever dropped off the top of the scroll-back: absolute line numbers, which anchors
    // use, are this plus the index in lineCount().
    int64_t droppedLines() const { return m_dropped; }
    // Whole-screen scrolls since the counter was last taken (for the view to move pixels).
    int takeScrolled() {
        const int n = m_scrolled;
        m_scrolled = 0;
        return n;
    }

    // Line `index` of the whole buffer: 0 is the oldest scroll-back line.
    TermLine &line(int index) { return m_lines[physical(index)]; }
    const TermLine &line(int index) const { return m_lines[physical(index)]; }
    // Row `row` of the screen, at the screen width.
    TermLine &row(int row) {
        TermLine &l = m_lines[physical(m_history + row)];
        if (int(l.cells.size()) != m_columns)
            fit(l);
        return l;
    }

    // Scrolls rows top..bottom (inclusive) up by n; with the whole screen on a grid with
    // scroll-back the lines go there, unless toHistory is false.
    void scrollUp(int top, int bottom, int n, const TermCell &blank, bool toHistory = true);
    void scrollDown(int top, int bottom, int n, const TermCell &blank);
    void clearRow(int row, const TermCell &blank);
    void clearHistory();
    void resize(int columns, int rows, int cursorRow, int *rowShift);
    // A new size whose width differs: the text is joined where it was wrapped and wrapped again
    // at the new width, in the scroll-back and on the screen, and the cursor keeps its place in
    // the text. Returns the cursor's new row and column; the column is `columns` when the
    // cursor is just after text that fills its line.
    struct Cursor {
        int row;
        int column;
    };
    Cursor reflow(int columns, int rows, Cursor cursor);
    void markAllDamaged();

    size_t memoryBytes() const;

private:
    size_t physical(int index) const {
        size_t i = m_start + size_t(index);
        return i >= m_lines.size() ? i - m_lines.size() : i;
    }
    void fit(TermLine &line) const;
    void rotateRows(int top, int bottom, int n);
    // Makes lines[first, end) the buffer of a columns x rows grid whose scroll-back is the first
    // `history` of them; the screen rows after them start empty (fitted when touched).
    void adopt(int columns, int rows, std::vector<TermLine> &lines, int first, int end,
               int history);

    int m_columns;
    int m_rows;
    int m_historyCapacity;
    int m_history = 0;
    size_t m_start = 0; // physical index of buffer line 0
    int64_t m_dropped = 0;
    int m_scrolled = 0;
    std::vector<TermLine> m_lines; // historyCapacity + rows slots
};

} // namespace vantle
