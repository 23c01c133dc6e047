#pragma once

#include <QPointer>
#include <QWidget>

class QPropertyAnimation;
class QStackedWidget;

namespace vantle {

class MenuPage;
class AssistantPanel;

// The navigation frame: the side menu (its width animated, its content clipped) beside the page
// area, which shows the page of the current route with a short fade.
class IndexPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMenuAnimationMs = 300;
    static constexpr int kFadeMs = 100;

    explicit IndexPage(QWidget *parent = nullptr);

    MenuPage *menu() const { return m_menu; }
    QWidget *menuContainer() const { return m_menuContainer; }
    QWidget *currentPage() const { return m_current; }
    AssistantPanel *assistantPanel() const { return m_assistant; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showRoute(const QString &route);
    void animateMenuWidth(int width);

    bool m_autoCloseMenu = false;
    MenuPage *m_menu;
    QWidget *m_menuContainer;
    QStackedWidget *m_pages;
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_termPage; // kept while the program runs
    QPropertyAnimation *m_menuAnimation;
    AssistantPanel *m_assistant;
};

} // namespace vantle
