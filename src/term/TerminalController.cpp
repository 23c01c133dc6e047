/*
 * Keeps one session's text selection as two anchors on the Terminal, so it stays on its text while
 * that text scrolls, and resolves them back to buffer positions on each query. A drag calls
 * startSelection once, then extendSelection for each move. Double and triple clicks call
 * selectWord or selectLine, which record the chosen unit in m_wordBegin, m_wordEnd and m_unit, so
 * later extendSelection calls grow by whole words or lines. setSelection, and so startSelection,
 * resets the unit to cells.
 */
#include "TerminalController.h"

namespace vantle {

TerminalController::TerminalController(Terminal *terminal, QObject *parent)
    : QObject(parent)
    , m_terminal(terminal) {}

std::optional<std::pair<TermPoint, TermPoint>> TerminalController::range() const {
    if (!m_selection)
        return std::nullopt;
    const auto a = m_terminal->resolve(m_selection->base);
    const auto b = m_terminal->resolve(m_selection->extent);
    if (!a || !b)
        return std::nullopt;
    return *b < *a ? std::pair{*b, *a} : std::pair{*a, *b};
}

void TerminalController::setSelection(const TermAnchor &base, const TermAnchor &extent) {
    m_selection = TermSelection{base, extent};
    m_unit = Unit::Cell;
    emit selectionChanged();
}

void TerminalController::clearSelection() {
    if (!m_selection)
        return;
    m_selection.reset();
    emit selectionChanged();
}

bool TerminalController::isSelected(TermPoint point) const {
    const auto r = range();
    // Both ends count as selected, so a point equal to either end is inside.
    return r && !(point < r->first) && !(r->second < point);
}

void TerminalController::startSelection(TermPoint point) {
    const TermAnchor a = m_terminal->anchor(point.column, point.line);
    setSelection(a, a);
}

void TerminalController::extendSelection(TermPoint point) {
    if (!m_selection) {
        startSelection(point);
        return;
    }
    if (m_unit == Unit::Cell) {
        m_selection->extent = m_terminal->anchor(point.column, point.line);
        emit selectionChanged();
        return;
    }
    // Word or line selections grow by whole units, keeping the unit first chosen.
    const auto first = m_terminal->resolve(m_wordBegin);
    const auto last = m_terminal->resolve(m_wordEnd);
    if (!first || !last)
        return;
    TermPoint from = *first, to = *last;
    if (point < from) {
        from = point;
        if (m_unit == Unit::Line)
            from.column = 0;
    } else if (*last < point) {
        to = point;
        if (m_unit == Unit::Line)
            to.column = m_terminal->columns() - 1;
    }
    m_selection = TermSelection{m_terminal->anchor(from.column, from.line),
                                m_terminal->anchor(to.column, to.line)};
    emit selectionChanged();
}

bool TerminalController::isWordChar(const QString &text) {
    // An empty cell or a space never belongs to a word. A cluster longer than one character always
    // does.
    if (text.isEmpty() || text == QLatin1String(" "))
        return false;
    static const QString kDelimiters = QStringLiteral(" \t()[]{}<>'\"`,;|");
    return !(text.size() == 1 && kDelimiters.contains(text[0]));
}

void TerminalController::selectWord(TermPoint point) {
    if (point.line < 0 || point.line >= m_terminal->lineCount())
        return;
    const int width = int(m_terminal->line(point.line).cells.size());
    if (width == 0)
        return;
    point.column = std::clamp(point.column, 0, width - 1);
    auto text = [&](int x) { return m_terminal->cellText(m_terminal->cell(x, point.line)); };
    auto isTail = [&](int x) {
        return (m_terminal->cell(x, point.line).attrs & TermAttr::WideTail) != 0;
    };
    // A click on the right half of a wide character counts as a click on its first half.
    if (isTail(point.column) && point.column > 0)
        --point.column;
    int from = point.column, to = point.column;
    // When the clicked character is not a word character, only that cell is selected.
    if (isWordChar(text(point.column))) {
        while (from > 0 && (isTail(from - 1) || isWordChar(text(from - 1))))
            --from;
        while (to < width - 1 && (isTail(to + 1) || isWordChar(text(to + 1))))
            ++to;
    }
    // Takes in the right half of a wide character at the end, so it is not cut in two.
    if (to + 1 < width && isTail(to + 1))
        ++to;
    m_wordBegin = m_terminal->anchor(from, point.line);
    m_wordEnd = m_terminal->anchor(to, point.line);
    m_selection = TermSelection{m_wordBegin, m_wordEnd};
    m_unit = Unit::Word;
    emit selectionChanged();
}

void TerminalController::selectLine(int line) {
    if (line < 0 || line >= m_terminal->lineCount())
        return;
    int first = line, last = line;
    // A line marked wrapped continues into the next one, so the walk goes back while the line
    // before is wrapped.
    while (first > 0 && m_terminal->line(first - 1).wrapped)
        --first;
    while (last < m_terminal->lineCount() - 1 && m_terminal->line(last).wrapped)
        ++last;
    m_wordBegin = m_terminal->anchor(0, first);
    m_wordEnd = m_terminal->anchor(m_terminal->columns() - 1, last);
    m_selection = TermSelection{m_wordBegin, m_wordEnd};
    m_unit = Unit::Line;
    emit selectionChanged();
}

void TerminalController::selectScreen() {
    const int top = m_terminal->lineCount() - m_terminal->rows();
    setSelection(m_terminal->anchor(0, top),
                 m_terminal->anchor(m_terminal->columns() - 1, m_terminal->lineCount() - 1));
}

QString TerminalController::selectedText() const {
    const auto r = range();
    if (!r)
        return {};
    return m_terminal->rangeText(r->first, r->second);
}

} // namespace vantle
