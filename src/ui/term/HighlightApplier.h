#pragma once

// Colours terminal text that matches the highlight rules.
//
// The rules are compiled once per change of the rule list. A pass over a terminal looks only at
// the lines that can have changed since the previous pass over it: the screen rows and the lines
// that have entered the scroll-back since. Lines that were already in the scroll-back cannot
// change (clearing the terminal removes them), and applying the same rules to the same text
// again gives the same colours, so the result equals a rescan of the whole buffer.

#include "model/HighlightModel.h"

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vantle {

class HighlightState;
class Terminal;

class HighlightApplier : public QObject {
    Q_OBJECT
public:
    // Follows the rule list of the state (by default the registered HighlightServiceLogic's).
    explicit HighlightApplier(HighlightState *state = nullptr, QObject *parent = nullptr);

    // Replaces the rules; the next pass over every terminal looks at its whole buffer. Rules
    // whose colour text is not a colour, or whose pattern is not a valid regular expression,
    // are left out.
    void setRules(const QList<HighlightModelPtr> &rules);
    int ruleCount() const { return int(m_rules.size()); }

    // One pass over the terminal: later rules overwrite earlier ones where they overlap; the
    // background of a match becomes 0 (the terminal's default). Does nothing while the right
    // pane holds sessions. Returns the number of lines looked at.
    int apply(Terminal *terminal, bool rightPaneHasSessions = false);

    // How long to wait after a pass before the next one: one display frame, or longer when
    // passes are costly, so that colouring takes at most 5 % of the time during a flood of
    // output (lines that leave the scroll-back meanwhile are never looked at).
    int nextInterval() const;
    // Drops what is remembered about a terminal (call when its session closes, before the
    // terminal is destroyed, so that a new terminal at the same address starts afresh).
    void forget(const Terminal *terminal);

private:
    struct CompiledRule {
        QRegularExpression pattern;
        uint32_t color;
    };
    // Per terminal: the absolute line number of the screen's top at the last pass, for each
    // of the two screens (-1: never looked at), and the size and rules seen then.
    struct Seen {
        int64_t scannedTop[2] = {-1, -1};
        int columns = 0;
        int rows = 0;
        uint64_t generation = 0;
    };
    void colorLine(Terminal *terminal, int line);

    std::vector<CompiledRule> m_rules;
    uint64_t m_generation = 1;
    std::unordered_map<const Terminal *, Seen> m_seen;
    std::vector<int> m_columnOf;
    qint64 m_lastPassNs = 0;
};

} // namespace vantle
