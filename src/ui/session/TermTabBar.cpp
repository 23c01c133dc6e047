/*
 * Shows one pane's tab strip. Each live session in the pane's list in TermState becomes a
 * TermChip, placed by a wrapping FlowLayout, and the strip rebuilds all its chips whenever that
 * list changes. A left click on a chip sets the pane's current key, which repaints every chip. A
 * right click opens a menu that calls TermLogic, and closing the last tab of both panes returns to
 * the hosts page. The plus button opens a quick-connect card that removes itself when a press
 * lands outside it or it loses the focus.
 */
#include "TermTabBar.h"

#include "TermLogic.h"
#include "TermPage.h"
#include "common/Icons.h"
#include "logic/HostServiceLogic.h"
#include "nav/IndexLogic.h"
#include "nav/MenuLogic.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle {

namespace {

// Lays its items out left to right, wrapping onto further lines.
class FlowLayout : public QLayout {
public:
    // Zero margins, so the first item starts exactly at the rectangle's top-left corner.
    explicit FlowLayout(QWidget *parent)
        : QLayout(parent) {
        setContentsMargins(0, 0, 0, 0);
    }
    // takeAt returns null once the list is empty, which ends the loop after every item is deleted.
    ~FlowLayout() override {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // QList::value gives null for an index out of range, which is what callers walking a layout by
    // index expect at the end.
    QLayoutItem *itemAt(int i) const override { return m_items.value(i); }
    QLayoutItem *takeAt(int i) override {
        return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Runs the same placement as setGeometry but moves nothing, so the height reported for a width
    // matches what the layout will really use.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    // The largest single minimum, not a sum, because wrapping may put any item on a line of its
    // own.
    QSize minimumSize() const override {
        QSize s;
        for (QLayoutItem *item : m_items)
            s = s.expandedTo(item->minimumSize());
        return s;
    }
    void setGeometry(const QRect &rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Places each item at its size hint with a 6px gap, and returns the total height used.
    // Example: rect x=0, width 200, three items 80×32. The first goes at x=0 and the second at
    // x=86. For the third, 172+80 > 200, so it wraps to y=32+6=38. The result is 38+32=70.
    int arrange(const QRect &rect, bool apply) const {
        constexpr int kGap = 6;
        int x = rect.x();
        int y = rect.y();
        int line = 0;
        for (QLayoutItem *item : m_items) {
            const QSize hint = item->sizeHint();
            // `line > 0` means something already sits on this line, so an item wider than the rect
            // is still placed instead of leaving an empty line above it.
            if (x + hint.width() > rect.right() + 1 && line > 0) {
                x = rect.x();
                y += line + kGap;
                line = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + kGap;
            line = std::max(line, hint.height());
        }
        // The height from the rect's top to the bottom of the tallest item on the last line; zero
        // when there are no items.
        return y + line - rect.y();
    }
    QList<QLayoutItem *> m_items;
};

// A 30×30 borderless button with an 18px themed icon. On hover its background is the theme's text
// colour at 10% alpha.
QToolButton *iconButton(IconName icon, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(30, 30);
    b->setIcon(themedIcon(icon, Theme::current().text));
    b->setStyleSheet(QStringLiteral("QToolButton{background:transparent;border:none;"
                                    "border-radius:6px;}QToolButton:hover{background:%1;}")
                         .arg(Theme::current().withAlpha(Theme::current().text, 0.1)
                                  .name(QColor::HexArgb)));
    return b;
}

// The floating quick-connect card: removed as soon as it loses the focus.
class QuickConnectOverlay : public QWidget {
public:
    // A child of the window, so it floats above the page. With WA_DeleteOnClose, every close()
    // frees it, and StrongFocus lets it take the focus that focusOutEvent watches.
    explicit QuickConnectOverlay(QWidget *window)
        : QWidget(window) {
        setObjectName(QStringLiteral("quickConnectOverlay"));
        setAttribute(Qt::WA_StyledBackground);
        setAttribute(Qt::WA_DeleteOnClose);
        setFocusPolicy(Qt::StrongFocus);
        const Theme &t = Theme::current();
        setStyleSheet(QStringLiteral("#quickConnectOverlay{background:%1;border-radius:16px;"
                                     "border:1px solid %2;}")
                          .arg(t.withAlpha(t.surface, 0.92).name(QColor::HexArgb),
                               t.withAlpha(t.text, 0.12).name(QColor::HexArgb)));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        auto *list = new FastConnection(this);
        layout->addWidget(list);
        const int w = window->width();
        const int h = window->height();
        // Half the window's height. Example: window height 800 gives a card 400 tall whose top is
        // at 800 − 200 − 400 = 200.
        const int height = h / 2;
        // Its bottom edge lies (h - h/2) / 2 above the window's bottom edge.
        setGeometry((w - 380) / 2, h - (h - height) / 2 - height, 500, height);
        // An application-wide filter sees presses on any widget, not just this one. The destructor
        // removes it again, so no filter outlives the card.
        qApp->installEventFilter(this);
    }
    ~QuickConnectOverlay() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // A press outside the card takes the focus away from it: the card goes.
        if (event->type() == QEvent::MouseButtonPress) {
            auto *w = qobject_cast<QWidget *>(watched);
            if (w && w->window() == window() && w != this && !isAncestorOf(w))
                close();
        }
        // Always false: the press still reaches the widget it was aimed at, and the card only
        // watches.
        return false;
    }
    void focusOutEvent(QFocusEvent *event) override {
        // Focus moving into one of its own children, or into a popup, keeps the card open. Any
        // other loss of focus closes it.
        if (event->reason() != Qt::PopupFocusReason && !isAncestorOf(QApplication::focusWidget()))
            close();
    }
};

} // namespace

// After the session is closed, an empty main pane and an empty right pane together mean the page
// has nothing left to show. It then switches to the hosts page and reopens the side menu at its
// full width.
void closeTermFromTab(const QString &key) {
    auto &logic = Registry::instance().putNew<TermLogic>();
    logic.closeTerm(key);
    if (logic.state().terms.value().isEmpty() && logic.state().rightTerms.value().isEmpty()) {
        goToPage(QStringLiteral("hosts"));
        Registry::instance().putNew<IndexLogic>().state().menuWidth.set(IndexState::kMenuWidth);
    }
}

// Repaints on every status change, since disconnected sessions are drawn with red text. It also
// re-measures and repaints whenever the saved host list changes, because the label is read from
// the saved record.
TermChip::TermChip(TermModel *session, int pane, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_pane(pane) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The red close badge is shown only while the pointer is over the chip
    // (enterEvent/leaveEvent).
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("closeBadge"));
    m_close->setFixedSize(16, 16);
    m_close->setIcon(themedIcon(IconName::Close, Qt::white, 12));
    m_close->setIconSize(QSize(10, 10));
    m_close->setStyleSheet(QStringLiteral(
        "QToolButton{background:#FF3A30;border:none;border-radius:8px;padding:0;}"));
    m_close->hide();
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_session)
            closeTermFromTab(m_session->key);
    });
    if (session)
        session->status.subscribe(this, [this] { update(); });
    Registry::instance().putNew<HostServiceLogic>().state().hosts.subscribe(this, [this] {
        updateGeometry();
        update();
    });
}

QString TermChip::label() const {
    if (!m_session)
        return QString();
    // The saved record, so that a renamed host renames its tabs.
    if (HostModelPtr saved =
            Registry::instance().putNew<HostServiceLogic>().getHostById(m_session->host()->id))
        return saved->name;
    return m_session->host()->name;
}

// The main pane compares nowKey and the right pane compares rightNowKey, so the same session key
// can be selected independently in each pane.
bool TermChip::isSelected() const {
    const TermState &state = Registry::instance().putNew<TermState>();
    return m_session &&
           (m_pane == 0 ? state.nowKey.value() : state.rightNowKey.value()) == m_session->key;
}

bool TermChip::isDisconnected() const {
    return m_session && m_session->status.value() == TermModel::Disconnected;
}

// The width is the label's advance at 13px plus 28, kept between 64 and 220. A 20px label gives
// 64, and a 300px label gives 220; the height is always 32. An empty label is measured as "?".
QSize TermChip::sizeHint() const {
    QFont f = font();
    f.setPixelSize(13);
    const int text = QFontMetrics(f).horizontalAdvance(label().isEmpty() ? QStringLiteral("?")
                                                                         : label());
    return {std::clamp(text + 28, 64, 220), 32};
}

void TermChip::paintEvent(QPaintEvent *) {
    const Theme &t = Theme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The rounded box is inset from the widget. The label is elided to the box width minus 16,
    // matching the 8px padding on each side used when it is drawn.
    const QRectF box = QRectF(rect()).adjusted(1, 4, -5, -1);
    QColor fill = isSelected() ? t.withAlpha(t.primary, 0.22)
                               : t.withAlpha(t.text, m_hover ? 0.10 : 0.05);
    p.setPen(isSelected() ? QPen(t.withAlpha(t.primary, 0.8), 1) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, 8, 8);
    QFont f = font();
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(isDisconnected() ? QColor(0xFF3A30) : t.text);
    const QString text = QFontMetrics(f).elidedText(label(), Qt::ElideRight, int(box.width()) - 16);
    p.drawText(box.adjusted(8, 0, -8, 0), Qt::AlignCenter, text);
}

void TermChip::resizeEvent(QResizeEvent *) {
    // Keeps the badge pinned to the chip's top-right corner at every size.
    m_close->move(width() - m_close->width(), 0);
}

void TermChip::enterEvent(QEnterEvent *) {
    m_hover = true;
    m_close->show();
    m_close->raise();
    update();
}

void TermChip::leaveEvent(QEvent *) {
    m_hover = false;
    m_close->hide();
    update();
}

// Without a session the chip ignores presses. A right press opens the menu, a left press selects
// the tab, and other buttons do nothing.
void TermChip::mousePressEvent(QMouseEvent *event) {
    if (!m_session)
        return;
    if (event->button() == Qt::RightButton) {
        showMenu(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    TermState &state = Registry::instance().putNew<TermState>();
    (m_pane == 0 ? state.nowKey : state.rightNowKey).set(m_session->key);
}

// Every action captures the key by value, so it does not read the chip's session once the menu has
// closed. Only the main pane (0) offers close-others, copy as a new tab, copy IP and split to the
// right; the right pane offers only close.
void TermChip::showMenu(const QPoint &global) {
    auto &logic = Registry::instance().putNew<TermLogic>();
    const QString key = m_session->key;
    QMenu menu(this);
    menu.addAction(QStringLiteral("关闭"), this, [key] { closeTermFromTab(key); });
    if (m_pane == 0) {
        menu.addAction(QStringLiteral("关闭其他标签"), this,
                       [&logic, key] { logic.closeOtherTerms(key); });
        menu.addAction(QStringLiteral("复制为新标签"), this, [&logic, key] { logic.copyTerm(key); });
        menu.addAction(QStringLiteral("复制IP地址"), this, [&logic, key] { logic.copyIp(key); });
        menu.addAction(QStringLiteral("分屏到右侧"), this, [&logic, key] { logic.splitTerm(key); });
    }
    menu.exec(global);
}

// Only the main pane gets the menu toggle. Clicking it sets menuWidth to 0 or to kMenuWidth, and
// the icon follows: a left chevron while the menu is open, a menu icon while it is collapsed.
TermTabBar::TermTabBar(int pane, QWidget *parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_state(&Registry::instance().putNew<TermState>()) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 4);
    row->setSpacing(6);
    if (pane == 0) {
        m_menu = iconButton(IconName::ChevronLeft, this);
        m_menu->setObjectName(QStringLiteral("menuToggle"));
        auto &index = Registry::instance().putNew<IndexLogic>().state();
        auto updateIcon = [this, &index] {
            m_menu->setIcon(themedIcon(index.menuWidth.value() > 0 ? IconName::ChevronLeft
                                                                    : IconName::Menu,
                                       Theme::current().text));
        };
        updateIcon();
        index.menuWidth.subscribe(this, updateIcon);
        connect(m_menu, &QToolButton::clicked, this, [&index] {
            index.menuWidth.set(index.menuWidth.value() > 0 ? 0 : IndexState::kMenuWidth);
        });
        row->addWidget(m_menu, 0, Qt::AlignTop);
    }
    m_plus = iconButton(IconName::Plus, this);
    m_plus->setObjectName(QStringLiteral("quickConnectButton"));
    connect(m_plus, &QToolButton::clicked, this, &TermTabBar::openQuickConnect);
    row->addWidget(m_plus, 0, Qt::AlignTop);
    m_chips = new QWidget(this);
    // Constructing the layout with m_chips as its parent installs it on m_chips, so refresh()
    // later reaches it through m_chips->layout().
    new FlowLayout(m_chips);
    row->addWidget(m_chips, 1);
    // Pane 0 follows terms and nowKey; any other pane follows rightTerms and rightNowKey.
    Reactive<TermList> &list = pane == 0 ? m_state->terms : m_state->rightTerms;
    list.subscribe(this, [this] { refresh(); });
    (pane == 0 ? m_state->nowKey : m_state->rightNowKey).subscribe(this, [this] {
        for (TermChip *chip : chips())
            chip->update();
    });
    refresh();
}

QList<TermChip *> TermTabBar::chips() const {
    // Direct children only. The chips are parented to m_chips, while their close badges belong to
    // the chips themselves and so are not counted.
    return m_chips->findChildren<TermChip *>(Qt::FindDirectChildrenOnly);
}

// A full rebuild: all old chips are removed and deleted, then one new chip is made per session
// still alive. Sessions whose pointer has gone null are skipped.
void TermTabBar::refresh() {
    for (TermChip *chip : chips()) {
        m_chips->layout()->removeWidget(chip);
        delete chip;
    }
    const TermList &list = m_pane == 0 ? m_state->terms.value() : m_state->rightTerms.value();
    for (const QPointer<TermModel> &session : list) {
        if (!session)
            continue;
        auto *chip = new TermChip(session, m_pane, m_chips);
        m_chips->layout()->addWidget(chip);
        chip->show();
    }
    m_chips->updateGeometry();
}

void TermTabBar::openQuickConnect() {
    // Parented to the window rather than to the tab bar, and given the focus right away, so that
    // its later loss of focus can close it.
    auto *overlay = new QuickConnectOverlay(window());
    overlay->show();
    overlay->raise();
    overlay->setFocus(Qt::OtherFocusReason);
}

} // namespace vantle
