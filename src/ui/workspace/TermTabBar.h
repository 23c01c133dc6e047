#pragma once

#include <QPointer>
#include <QWidget>

class QToolButton;

namespace vantle {

class TermModel;
class TermState;

// One session's tab: the host's name (red while disconnected), a close badge while the
// pointer is over it, and the pane's menu on a right click.
class TermChip : public QWidget {
    Q_OBJECT
public:
    TermChip(TermModel *session, int pane, QWidget *parent = nullptr);
    TermModel *session() const { return m_session; }
    QString label() const;
    bool isSelected() const;
    bool isDisconnected() const;
    QToolButton *closeBadge() const { return m_close; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showMenu(const QPoint &global);
    QPointer<TermModel> m_session;
    int m_pane;
    QToolButton *m_close;
    bool m_hover = false;
};

// The tab strip of a pane: the menu toggle (main pane), "+" for the quick-connect card, and a
// chip per session, wrapping onto further lines.
class TermTabBar : public QWidget {
    Q_OBJECT
public:
    explicit TermTabBar(int pane, QWidget *parent = nullptr);
    QList<TermChip *> chips() const;
    QToolButton *plusButton() const { return m_plus; }
    QToolButton *menuButton() const { return m_menu; }
    void refresh();
    // The floating quick-connect card, open until it loses the focus, a host is picked or
    // Escape is pressed.
    void openQuickConnect();
    // The card while it is open, else nullptr.
    QWidget *quickConnect() const { return m_quickConnect; }

private:
    void applyTheme();

    int m_pane;
    TermState *m_state;
    QToolButton *m_menu = nullptr;
    QToolButton *m_plus;
    QWidget *m_chips;
    // The chips shown now; replaced chips are deleted later, as one of them may be running the
    // event handler (its menu, its close badge) that replaced it.
    QList<QPointer<TermChip>> m_chipList;
    QPointer<QWidget> m_quickConnect;
};

// After a tab's close badge: when no session is left in either pane, back to the host list.
void closeTermFromTab(const QString &key);

} // namespace vantle
