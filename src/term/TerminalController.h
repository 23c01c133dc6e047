#pragma once

#include "Terminal.h"

#include <QObject>
#include <optional>

namespace vantle {

// A selection: two anchors, so it stays on its text while the text scrolls.
struct TermSelection {
    TermAnchor base;   // where the selection started
    TermAnchor extent; // where it ends now (before or after base)
};

// The selection controller of one session: the current selection range or none, set from two
// anchors, extended by a drag, grown to words or lines by double and triple clicks.
class TerminalController : public QObject {
    Q_OBJECT
public:
    explicit TerminalController(Terminal *terminal, QObject *parent = nullptr);

    const std::optional<TermSelection> &selection() const { return m_selection; }
    // The selection as buffer positions in reading order (both ends included), or none when
    // there is none or its text has left the buffer.
    std::optional<std::pair<TermPoint, TermPoint>> range() const;
    void setSelection(const TermAnchor &base, const TermAnchor &extent);
    void clearSelection();
    bool isSelected(TermPoint point) const;

    // A drag: start at a cell, then extend to the cell under the pointer.
    void startSelection(TermPoint point);
    void extendSelection(TermPoint point);
    // Double click: the word under the point; triple click: its whole line (with the lines it
    // wraps into).
    void selectWord(TermPoint point);
    void selectLine(int line);
    // Everything on the screen, scroll-back excluded.
    void selectScreen();

    QString selectedText() const;

signals:
    void selectionChanged();

private:
    static bool isWordChar(const QString &text);

    Terminal *m_terminal;
    std::optional<TermSelection> m_selection;
    TermAnchor m_wordBegin; // while extending a word or line selection: the unit first chosen
    TermAnchor m_wordEnd;
    enum class Unit { Cell, Word, Line } m_unit = Unit::Cell;
};

} // namespace vantle
