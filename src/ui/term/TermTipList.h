#pragma once

// The floating list of command tips over a terminal: 200 px wide, one 48 px item per tip
// (command above, description below in grey), rounded, in the page background at 80 %
// opacity, with a thin scroll bar. It takes no pointer input: the terminal's keys drive it.

#include "ShortcutCommand.h"

#include <QWidget>
#include <vector>

class QVariantAnimation;

namespace vantle {

class TermTipList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 200;
    static constexpr int kItemHeight = 48;

    explicit TermTipList(QWidget *parent);

    void setTips(std::vector<ShortcutCommand *> tips);
    const std::vector<ShortcutCommand *> &tips() const { return m_tips; }
    void setSelectedIndex(int index);
    // Scrolls over 200 ms so that the selected item is at the top (as far as the list goes).
    void scrollToSelected();
    double scrollOffset() const { return m_offset; }

    // Where the list goes for a caret rectangle, both in the parent's coordinates.
    static QPoint placement(const QRect &caret, int tipCount);
    static int heightFor(int tipCount);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double maxOffset() const;

    std::vector<ShortcutCommand *> m_tips;
    int m_selected = -1;
    double m_offset = 0;
    QVariantAnimation *m_scroll;
};

} // namespace vantle
