#pragma once

// The terminal page: the main pane and, once a session has been split off, the right pane,
// each with its tab strip and terminal; the divider between them; the side panel; and the
// quick-connect list where a pane has no session.

#include <QWidget>

class QStackedWidget;
class QVariantAnimation;

namespace vantle {

class ExpandableInputBox;
class TermState;
class TermTabBar;
class TermWidget;

// The hosts opened most recently, newest first, at most 10; a click connects again.
class FastConnection : public QWidget {
    Q_OBJECT
public:
    explicit FastConnection(QWidget *parent = nullptr);
    void refresh();
};

class TermPage : public QWidget {
    Q_OBJECT
public:
    explicit TermPage(QWidget *parent = nullptr);

    TermWidget *mainTerm() const { return m_mainTerm; }
    TermWidget *rightTerm() const { return m_rightTerm; }
    TermTabBar *mainTabs() const { return m_mainTabs; }
    TermTabBar *rightTabs() const { return m_rightTabs; }
    QWidget *sidePanel() const { return m_panel; }
    ExpandableInputBox *broadcastBox() const { return m_broadcast; }
    double leftRatio() const { return m_leftRatio; }
    // Moves the divider by a horizontal drag distance.
    void dragDivider(double distance);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void refreshPanel();

    TermState *m_state;
    TermTabBar *m_mainTabs;
    TermTabBar *m_rightTabs;
    QStackedWidget *m_mainStack;
    QStackedWidget *m_rightStack;
    TermWidget *m_mainTerm;
    TermWidget *m_rightTerm;
    QWidget *m_leftColumn;
    QWidget *m_rightColumn;
    QWidget *m_divider;
    QWidget *m_panel;
    QStackedWidget *m_panelStack;
    QVariantAnimation *m_panelAnimation;
    QWidget *m_bottomBar;
    ExpandableInputBox *m_broadcast;
    double m_leftRatio = 0.5;
    double m_dragStart = 0;
};

} // namespace vantle
