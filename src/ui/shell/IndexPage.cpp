/*
 * Lays out the side menu beside a stacked page area and wires both to the IndexLogic state. Menu
 * width and route are observed values. A width change animates the menu container. A route change
 * builds the page through PageRegistry, fades it in and deletes the previous page, except the
 * terminal page, which is built once and kept. The assistant panel floats over both and follows
 * the height on resize.
 */
#include "IndexPage.h"

#include "AssistantPanel.h"
#include "MenuPage.h"
#include "PageRegistry.h"
#include "account/AccountPages.h"
#include "ai/AiLogic.h"
#include "logic/ConfigServiceLogic.h"
#include "nav/IndexLogic.h"
#include "theme/Theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QStackedWidget>

namespace vantle {

IndexPage::IndexPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("indexPage"));
    if (auto *configs = Registry::instance().tryFind<ConfigServiceLogic>()) {
        if (ConfigItemPtr item = configs->loadConfig(QStringLiteral("term_auto_close_menu")))
            m_autoCloseMenu = item->value.kind() == BoxValue::Kind::Bool && item->value.toBool();
    }
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The menu is laid out 250 wide inside a container whose width animates: it slides away.
    m_menuContainer = new QWidget(this);
    m_menuContainer->setObjectName(QStringLiteral("menuContainer"));
    m_menu = new MenuPage(m_menuContainer);
    m_menu->move(0, 0);
    row->addWidget(m_menuContainer);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pageArea"));
    row->addWidget(m_pages, 1);

    // Animating maximumWidth while valueChanged copies each step into minimumWidth pins the
    // container to that width. The fixed-width menu inside is clipped rather than squeezed.
    m_menuAnimation = new QPropertyAnimation(m_menuContainer, "maximumWidth", this);
    m_menuAnimation->setDuration(kMenuAnimationMs);
    m_menuAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_menuAnimation, &QPropertyAnimation::valueChanged, this,
            [this](const QVariant &v) { m_menuContainer->setMinimumWidth(v.toInt()); });

    m_assistant = new AssistantPanel(this);
    connect(m_menu, &MenuPage::assistantRequested, m_assistant, &AssistantPanel::open);
    connect(&Registry::instance().putNew<AiLogic>(), &AiLogic::questionAsked, m_assistant,
            &AssistantPanel::open);
    connect(m_menu, &MenuPage::accountRequested, this, [this] { openUserInfo(this); });

    auto &index = Registry::instance().putNew<IndexLogic>();
    const int width = index.state().menuWidth.value();
    m_menuContainer->setFixedWidth(width);
    // After the user closes the assistant, a menu that is not collapsed is set back to its full
    // width.
    connect(m_assistant, &AssistantPanel::closedByUser, this, [&index] {
        if (index.state().menuWidth.value() != 0)
            index.state().menuWidth.set(IndexState::kMenuWidth);
    });
    index.state().menuWidth.subscribe(
        this, [this, &index] { animateMenuWidth(index.state().menuWidth.value()); });
    index.state().route.subscribe(this, [this, &index] { showRoute(index.state().route.value()); });
    showRoute(index.state().route.value());
}

void IndexPage::animateMenuWidth(int width) {
    m_menuAnimation->stop();
    m_menuAnimation->setStartValue(m_menuContainer->width());
    m_menuAnimation->setEndValue(width);
    m_menuAnimation->start();
}

void IndexPage::showRoute(const QString &route) {
    const QString resolved = PageRegistry::resolve(route);
    QWidget *page = nullptr;
    // The terminal page is reused once built; every other route gets a fresh page.
    if (resolved == QLatin1String("/term") && m_termPage) {
        page = m_termPage;
    } else {
        page = PageRegistry::instance().create(resolved);
        page->setProperty("route", resolved);
        m_pages->addWidget(page);
        if (resolved == QLatin1String("/term")) {
            m_termPage = page;
            // Collapses the menu only on the terminal page's first creation, not on later visits.
            if (m_autoCloseMenu)
                Registry::instance().putNew<IndexLogic>().state().menuWidth.set(0);
        }
    }
    QWidget *previous = m_current;
    m_pages->setCurrentWidget(page);
    m_current = page;
    // Deletes the old page later, unless it is the page just shown or the kept terminal page.
    if (previous && previous != page && previous != m_termPage) {
        m_pages->removeWidget(previous);
        previous->deleteLater();
    }
    auto *fade = new QGraphicsOpacityEffect(page);
    page->setGraphicsEffect(fade);
    auto *animation = new QPropertyAnimation(fade, "opacity", page);
    animation->setDuration(kFadeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Removing the opacity effect after the fade returns the page to normal painting.
    connect(animation, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void IndexPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    m_menu->setFixedHeight(height());
    m_assistant->followWindowSize();
}

} // namespace vantle
