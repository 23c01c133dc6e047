#pragma once

// Room ui/workspace: includes only the rooms below it (account, ai, commands, common, hosts, i18n,
// market, monitor, notes, session, settings, sftp, shell, term, theme, tunnels); none of them
// includes it.

// The terminal page: the main pane and, once a session has been split off, the right pane,
// each with its tab strip and terminal; the divider between them; the side panel; and the
// quick-connect list where a pane has no session.

#include <QWidget>

class QStackedWidget;
class QVariantAnimation;

namespace vantle {

class CpuInfoWidget;
class ExpandableInputBox;
class SftpWidget;
class SupervisoryControl;
class TermState;
class TermTabBar;
class TermWidget;

// The hosts opened most recently, newest first, at most 10; a click connects again.
class FastConnection : public QWidget {
    Q_OBJECT
public:
    explicit FastConnection(QWidget *parent = nullptr);
    void refresh();
    // While set, a refresh keeps the rows already shown in their place (hosts opened since go
    // below them), so that the row under the pointer stays the host it shows.
    void setStableOrder(bool stable) { m_stableOrder = stable; }
    // Ids of the hosts shown, top to bottom.
    const QStringList &shownIds() const { return m_order; }
    // The row's action: tells the holder first (a floating card closes), then opens the host.
    void connectHost(const QString &id, const QString &title);

signals:
    void picked();

private:
    bool m_stableOrder = false;
    QStringList m_order;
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
    SupervisoryControl *statusBar() const { return m_statusBar; }
    CpuInfoWidget *monitorPanel() const { return m_monitorPanel; }
    // The file browser, once its view has been shown.
    SftpWidget *filesPanel() const { return m_files; }
    double leftRatio() const { return m_leftRatio; }
    // Moves the divider by a horizontal drag distance.
    void dragDivider(double distance);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void refreshPanel();
    void applyTheme();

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
    QList<QWidget *> m_quickCards;
    QVariantAnimation *m_panelAnimation;
    QWidget *m_bottomBar;
    ExpandableInputBox *m_broadcast;
    SupervisoryControl *m_statusBar;
    CpuInfoWidget *m_monitorPanel;
    QWidget *m_filesHolder;
    SftpWidget *m_files = nullptr;
    double m_leftRatio = 0.5;
    double m_dragStart = 0;
};

} // namespace vantle
