/*
 * Colors terminal cells whose text matches the user's highlight rules, without rescanning history
 * it has already scanned. setRules() compiles the rule list, drops rules whose color or pattern
 * does not parse, and bumps a generation counter. apply() keeps Seen state for each terminal,
 * resets it on a new generation or size, and records per screen how far scanning has reached;
 * colorLine() maps each match to cells and recolors them. nextInterval() turns the last pass's
 * duration into a delay, and forget() drops a terminal's entry from the pointer-keyed map.
 */
#include "HighlightApplier.h"

#include "Terminal.h"
#include "logic/HighlightServiceLogic.h"

#include <QElapsedTimer>
#include <algorithm>

namespace vantle {

HighlightApplier::HighlightApplier(HighlightState *state, QObject *parent)
    : QObject(parent) {
    if (!state)
        state = &Registry::instance().putNew<HighlightServiceLogic>().state();
    setRules(state->highlights.value());
    // Every change of the highlight list recompiles the rules, and the new generation forces a
    // full rescan of each terminal.
    state->highlights.subscribe(this, [this, state] { setRules(state->highlights.value()); });
}

void HighlightApplier::setRules(const QList<HighlightModelPtr> &rules) {
    m_rules.clear();
    for (const HighlightModelPtr &rule : rules) {
        const std::optional<quint32> color = parseHighlightColor(rule->color);
        if (!color)
            continue;
        QRegularExpression pattern(rule->regex);
        if (!pattern.isValid())
            continue;
        pattern.optimize();
        m_rules.push_back({std::move(pattern), *color});
    }
    ++m_generation;
}

void HighlightApplier::forget(const Terminal *terminal) {
    m_seen.erase(terminal);
}

int HighlightApplier::apply(Terminal *terminal, bool rightPaneHasSessions) {
    // Nothing is colored while the right pane has sessions; the return value counts scanned lines,
    // so 0 here.
    if (rightPaneHasSessions || !terminal)
        return 0;
    Seen &seen = m_seen[terminal];
    // A new rule list or a new size (growing the screen pulls scroll-back lines onto it, where
    // they can change) makes every line a candidate again.
    if (seen.generation != m_generation || seen.columns != terminal->columns() ||
        seen.rows != terminal->rows()) {
        seen = Seen{};
        seen.generation = m_generation;
        seen.columns = terminal->columns();
        seen.rows = terminal->rows();
    }
    // Normal and alternate screens keep separate scan marks, so switching screens does not lose
    // the other's position.
    const int screen = terminal->isAlternateScreen() ? 1 : 0;
    const int64_t dropped = terminal->droppedLines();
    const int history = terminal->historySize();
    int first = 0;
    if (seen.scannedTop[screen] >= 0)
        first = int(std::clamp<int64_t>(seen.scannedTop[screen] - dropped, 0, history));
    // The mark is stored before the empty-rules check, so rules added later still trigger a full
    // rescan through the new generation.
    seen.scannedTop[screen] = dropped + history;
    if (m_rules.empty()) {
        m_lastPassNs = 0;
        return 0;
    }
    QElapsedTimer clock;
    clock.start();
    const int count = terminal->lineCount();
    for (int line = first; line < count; ++line)
        colorLine(terminal, line);
    m_lastPassNs = clock.nsecsElapsed();
    return count - first;
}

int HighlightApplier::nextInterval() const {
    constexpr double kShare = 0.05;
    constexpr int kFrameMs = 16;
    constexpr int kLongestMs = 1000;
    const double passMs = m_lastPassNs / 1e6;
    // The delay keeps scanning to about 5% of the time: a 4 ms pass gives 4 / 0.05 - 4 = 76 ms,
    // clamped between 16 and 1000 ms.
    return std::clamp(int(passMs / kShare - passMs), kFrameMs, kLongestMs);
}

void HighlightApplier::colorLine(Terminal *terminal, int line) {
    const QString text = terminal->lineText(line, &m_columnOf);
    if (text.isEmpty())
        return;
    for (const CompiledRule &rule : m_rules) {
        auto it = rule.pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            // Empty matches color nothing, and capturedEnd() - 1 would point before the match.
            if (match.capturedLength() == 0)
                continue;
            // Text positions map to the cells that show them; a wide character takes two.
            const int from = m_columnOf[size_t(match.capturedStart())];
            int to = m_columnOf[size_t(match.capturedEnd() - 1)];
            // A wide character's match ends on its first cell, so its second cell is included too.
            if (terminal->cell(to, line).attrs & TermAttr::Wide)
                ++to;
            for (int x = from; x <= to; ++x) {
                const TermCell cell = terminal->cell(x, line);
                // Unchanged cells stay undamaged, so the view does not paint them again.
                if (cell.fg != rule.color || cell.bg != 0)
                    terminal->setCellColors(x, line, rule.color, 0);
            }
        }
    }
}

} // namespace vantle
