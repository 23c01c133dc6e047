/*
 * Draws the tab strip above each terminal pane and handles its clicks. TermTabBar holds a menu
 * toggle (main pane only), a quick-connect button and one TermChip per session, laid out by a
 * wrapping FlowLayout. The chips are rebuilt whenever the pane's session list changes and only
 * repainted when its current key changes. A chip selects its session on a left click and offers a
 * context menu that forwards to TermLogic; closing through a chip goes through closeTermFromTab.
 * The plus button opens a floating QuickConnectOverlay holding a FastConnection list, which closes
 * itself on a pick, on Escape or on a press or focus change outside it.
 */
#include "TermTabBar.h"

#include "session/TermLogic.h"
#include "TermPage.h"
#include "common/Icons.h"
#include "logic/HostServiceLogic.h"
#include "nav/IndexLogic.h"
#include "nav/MenuLogic.h"
#include "theme/Theme.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QPointer>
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
    // The layout adds no margins of its own; spacing comes only from the gap in arrange().
    explicit FlowLayout(QWidget *parent)
        : QLayout(parent) {
        setContentsMargins(0, 0, 0, 0);
    }
    // Only the layout items are deleted here; the widgets belong to their parent.
    ~FlowLayout() override {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // QList::value returns null for an index out of range, as Qt's layout loops expect.
    QLayoutItem *itemAt(int i) const override { return m_items.value(i); }
    QLayoutItem *takeAt(int i) override {
        return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the placement, which lets the bar's height grow with the number of wrapped
    // lines.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    // The minimum is the largest single item, so the layout can narrow down to one item per line.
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
    // Places items left to right and returns the height used. Example: with a width of 200 and
    // items 80x32, items sit at x 0 and 86; the third would end at 252, past 200, so it wraps to y
    // 38 and the height returned is 70.
    int arrange(const QRect &rect, bool apply) const {
        constexpr int kGap = 6;
        int x = rect.x();
        int y = rect.y();
        int line = 0;
        for (QLayoutItem *item : m_items) {
            const QSize hint = item->sizeHint();
            // The line > 0 test keeps the first item of a line from wrapping, even when it is
            // wider than the whole rectangle.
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
        return y + line - rect.y();
    }
    QList<QLayoutItem *> m_items;
};

// A flat 30x30 button with an 18 px icon, shared by the menu toggle and the plus button.
QToolButton *iconButton(QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(30, 30);
    return b;
}

// The colours of a bar button for the theme in force.
void styleIconButton(QToolButton *b, IconName icon) {
    const Theme &t = Theme::current();
    b->setIcon(themedIcon(icon, t.text));
    b->setStyleSheet(QStringLiteral("QToolButton{background:transparent;border:none;"
                                    "border-radius:6px;}QToolButton:hover{background:%1;}")
                         .arg(t.withAlpha(t.text, 0.1).name(QColor::HexArgb)));
}

// The floating quick-connect card: removed as soon as it loses the focus, a host is picked or
// Escape is pressed. It is opaque, so the terminal's text does not show through it.
class QuickConnectOverlay : public QWidget {
public:
    // The focus holder is recorded before the card takes the focus, so Escape can give it back.
    // Parenting to the window makes the card float above the panes.
    explicit QuickConnectOverlay(QWidget *window)
        : QWidget(window)
        , m_previousFocus(QApplication::focusWidget()) {
        setObjectName(QStringLiteral("quickConnectOverlay"));
        setAttribute(Qt::WA_StyledBackground);
        setAttribute(Qt::WA_DeleteOnClose);
        setFocusPolicy(Qt::StrongFocus);
        const Theme &t = Theme::current();
        setStyleSheet(QStringLiteral("#quickConnectOverlay{background:%1;border-radius:16px;"
                                     "border:1px solid %2;}")
                          .arg(t.surface.name(), t.withAlpha(t.text, 0.18).name(QColor::HexArgb)));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        auto *list = new FastConnection(this);
        // Stable order keeps the row under the pointer in place if the host list changes while the
        // card is open.
        list->setStableOrder(true);
        // Close first, so that the new session's terminal is the last to take the focus.
        connect(list, &FastConnection::picked, this, [this] { dismiss(false); });
        layout->addWidget(list);
        const int w = window->width();
        const int h = window->height();
        const int height = h / 2;
        // Its bottom edge lies (h - h/2) / 2 above the window's bottom edge.
        setGeometry((w - 380) / 2, h - (h - height) / 2 - height, 500, height);
        // An application-wide filter sees presses on every widget; the destructor removes it.
        qApp->installEventFilter(this);
    }
    ~QuickConnectOverlay() override { qApp->removeEventFilter(this); }

protected:
    // It always returns false, so the press still reaches the widget that was clicked.
    bool eventFilter(QObject *watched, QEvent *event) override {
        // A press outside the card takes the focus away from it: the card goes.
        if (event->type() == QEvent::MouseButtonPress && isVisible()) {
            auto *w = qobject_cast<QWidget *>(watched);
            // Only presses in this card's own window count here; a press elsewhere is left to
            // focusOutEvent.
            if (w && w->window() == window() && w != this && !isAncestorOf(w))
                dismiss(false);
        }
        return false;
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Escape) {
            dismiss(true);
            return;
        }
        QWidget::keyPressEvent(event);
    }
    // A popup opened from within the card, or focus moving to one of its children, keeps it open.
    void focusOutEvent(QFocusEvent *event) override {
        if (event->reason() != Qt::PopupFocusReason && !isAncestorOf(QApplication::focusWidget()))
            dismiss(false);
    }

private:
    // The visibility check makes a second call do nothing, since the event filter and
    // focusOutEvent can both fire for one press.
    void dismiss(bool restoreFocus) {
        if (!isVisible())
            return;
        // Read before close(), which moves the focus elsewhere.
        const bool hadFocus = hasFocus() || isAncestorOf(QApplication::focusWidget());
        // WA_DeleteOnClose makes close() delete the card as well.
        close();
        // Escape hands the keys back to where they went before the card opened.
        if (restoreFocus && hadFocus && m_previousFocus && m_previousFocus->isVisible())
            m_previousFocus->setFocus(Qt::OtherFocusReason);
    }
    QPointer<QWidget> m_previousFocus;
};

} // namespace

// Once neither pane has a session left, the app returns to the hosts page and opens the menu at
// its full width.
void closeTermFromTab(const QString &key) {
    auto &logic = Registry::instance().putNew<TermLogic>();
    logic.closeTerm(key);
    if (logic.state().terms.value().isEmpty() && logic.state().rightTerms.value().isEmpty()) {
        goToPage(QStringLiteral("hosts"));
        Registry::instance().putNew<IndexLogic>().state().menuWidth.set(IndexState::kMenuWidth);
    }
}

// The red close badge stays hidden until hover. A status change repaints the chip for its
// disconnected colour, and a host change recomputes its size because the label may have changed.
TermChip::TermChip(TermModel *session, int pane, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_pane(pane) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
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

// The name comes from the host service when the host is found there; otherwise the session's own
// copy of the host is used.
QString TermChip::label() const {
    if (!m_session)
        return QString();
    // The saved record, so that a renamed host renames its tabs.
    if (HostModelPtr saved =
            Registry::instance().putNew<HostServiceLogic>().getHostById(m_session->host()->id))
        return saved->name;
    return m_session->host()->name;
}

// Compares with the current key of this chip's own pane.
bool TermChip::isSelected() const {
    const TermState &state = Registry::instance().putNew<TermState>();
    return m_session &&
           (m_pane == 0 ? state.nowKey.value() : state.rightNowKey.value()) == m_session->key;
}

bool TermChip::isDisconnected() const {
    return m_session && m_session->status.value() == TermModel::Disconnected;
}

// The text width plus 28, held to 64..220 at a fixed height of 32. Example: 100 px of text gives
// 128 and 300 px gives 220; an empty label is measured as "?".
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
    // The box leaves 4 px above and 5 px at the right inside the chip.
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
    // Elided to the box width less 16, matching the 8 px padding on each side in drawText.
    const QString text = QFontMetrics(f).elidedText(label(), Qt::ElideRight, int(box.width()) - 16);
    p.drawText(box.adjusted(8, 0, -8, 0), Qt::AlignCenter, text);
}

void TermChip::resizeEvent(QResizeEvent *) {
    // Keeps the badge in the top-right corner as the chip resizes.
    m_close->move(width() - m_close->width(), 0);
}

// raise() puts the badge above anything drawn over the chip.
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

// A right click opens the menu and a left click makes this session the pane's current one; other
// buttons and chips without a session do nothing.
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

// The right pane's menu has only the close action; the other actions stay null there.
void TermChip::showMenu(const QPoint &global) {
    // Copied before exec(), since the chip may be gone when the choice is acted on.
    const QString key = m_session->key;
    // On the heap and guarded: a tab list that changes while the menu is open (an address handed
    // over by a second start of the program) rebuilds the bar and takes this chip, and its menu,
    // away inside exec().
    const QPointer<TermChip> self(this);
    const QPointer<QMenu> menu = new QMenu(this);
    QAction *close = menu->addAction(QStringLiteral("关闭"));
    QAction *others = nullptr;
    QAction *copy = nullptr;
    QAction *copyIp = nullptr;
    QAction *split = nullptr;
    if (m_pane == 0) {
        others = menu->addAction(QStringLiteral("关闭其他标签"));
        copy = menu->addAction(QStringLiteral("复制为新标签"));
        copyIp = menu->addAction(QStringLiteral("复制IP地址"));
        split = menu->addAction(QStringLiteral("分屏到右侧"));
    }
    QAction *chosen = menu->exec(global);
    if (!self || !menu)
        return;
    menu->deleteLater(); // its actions stay valid for the comparisons below
    // The choice runs once the menu's own loop has returned: it changes the tab lists, and the
    // bar replaces its chips (this one included, deleted later) while no handler of the menu
    // is running any more.
    if (!chosen)
        return;
    // A null action never equals the non-null choice, so branches for actions the right pane lacks
    // cannot run.
    auto &logic = Registry::instance().putNew<TermLogic>();
    if (chosen == close)
        closeTermFromTab(key);
    else if (chosen == others)
        logic.closeOtherTerms(key);
    else if (chosen == copy)
        logic.copyTerm(key);
    else if (chosen == copyIp)
        logic.copyIp(key);
    else if (chosen == split)
        logic.splitTerm(key);
}

// Only pane 0 gets the menu toggle, which switches the menu width between 0 and its full width.
// The toggle also listens to that width so its icon follows the menu's state.
TermTabBar::TermTabBar(int pane, QWidget *parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_state(&Registry::instance().putNew<TermState>()) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 4);
    row->setSpacing(6);
    if (pane == 0) {
        m_menu = iconButton(this);
        m_menu->setObjectName(QStringLiteral("menuToggle"));
        auto &index = Registry::instance().putNew<IndexLogic>().state();
        index.menuWidth.subscribe(this, [this] { applyTheme(); });
        connect(m_menu, &QToolButton::clicked, this, [&index] {
            index.menuWidth.set(index.menuWidth.value() > 0 ? 0 : IndexState::kMenuWidth);
        });
        row->addWidget(m_menu, 0, Qt::AlignTop);
    }
    m_plus = iconButton(this);
    m_plus->setObjectName(QStringLiteral("quickConnectButton"));
    connect(m_plus, &QToolButton::clicked, this, &TermTabBar::openQuickConnect);
    row->addWidget(m_plus, 0, Qt::AlignTop);
    // Icons and chips follow a theme switch at once.
    mainThemeModel().subscribe(this, [this] { applyTheme(); });
    applyTheme();
    m_chips = new QWidget(this);
    // Creating the layout with m_chips as its parent installs it on that widget.
    new FlowLayout(m_chips);
    row->addWidget(m_chips, 1);
    Reactive<TermList> &list = pane == 0 ? m_state->terms : m_state->rightTerms;
    list.subscribe(this, [this] { refresh(); });
    (pane == 0 ? m_state->nowKey : m_state->rightNowKey).subscribe(this, [this] {
        for (TermChip *chip : chips())
            chip->update();
    });
    refresh();
}

// Skips chips already destroyed, so callers never see a null pointer.
QList<TermChip *> TermTabBar::chips() const {
    QList<TermChip *> out;
    for (const QPointer<TermChip> &chip : m_chipList)
        if (chip)
            out << chip;
    return out;
}

void TermTabBar::refresh() {
    // The chip whose menu or close badge changed the list may still be in its handler: it is
    // taken out of sight now and deleted once control is back in the event loop.
    for (const QPointer<TermChip> &chip : std::as_const(m_chipList)) {
        if (!chip)
            continue;
        // Removed from the layout so the flow stops placing a chip that is about to go.
        m_chips->layout()->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    m_chipList.clear();
    // Sessions already destroyed get no chip.
    const TermList &list = m_pane == 0 ? m_state->terms.value() : m_state->rightTerms.value();
    for (const QPointer<TermModel> &session : list) {
        if (!session)
            continue;
        auto *chip = new TermChip(session, m_pane, m_chips);
        m_chips->layout()->addWidget(chip);
        m_chipList.append(chip);
        chip->show();
    }
    // Makes the parent ask for the height-for-width again, so the bar can gain or lose a line of
    // chips.
    m_chips->updateGeometry();
}

void TermTabBar::applyTheme() {
    // Only pane 0 creates a menu toggle, so this part applies to the main bar alone.
    if (m_menu) {
        const bool open = Registry::instance().putNew<IndexLogic>().state().menuWidth.value() > 0;
        styleIconButton(m_menu, open ? IconName::ChevronLeft : IconName::Menu);
    }
    styleIconButton(m_plus, IconName::Plus);
    for (TermChip *chip : chips())
        chip->update();
}

// Any card this bar opened earlier is closed first, so the bar keeps a single card.
void TermTabBar::openQuickConnect() {
    if (m_quickConnect)
        m_quickConnect->close();
    auto *overlay = new QuickConnectOverlay(window());
    m_quickConnect = overlay;
    overlay->show();
    overlay->raise();
    // The card needs the focus for Escape and for focusOutEvent to close it.
    overlay->setFocus(Qt::OtherFocusReason);
}

} // namespace vantle
