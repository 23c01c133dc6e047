/*
 * Builds the terminal page and keeps it in step with the shared TermState. Each pane is a stacked
 * widget: index 0 is a quick-connect card and index 1 is the terminal. Between the panes sits a
 * draggable divider, and at the side is a panel whose width is animated. Subscriptions on the
 * state's lists, keys and panel fields call refresh() or refreshPanel(), which recompute
 * visibility, stretch factors and sessions from the state alone. FastConnection builds its rows
 * from the hosts that have a last connection, and rebuilds all of them on any host or theme
 * change, because the colours are baked into each row's style sheet.
 */
#include "TermPage.h"

#include "session/TermLogic.h"
#include "TermTabBar.h"
#include "TermWidget.h"
#include "commands/CommandPage.h"
#include "hosts/HostsLogic.h"
#include "logic/HostServiceLogic.h"
#include "monitor/CpuInfoWidget.h"
#include "monitor/SupervisoryControl.h"
#include "nav/MenuLogic.h"
#include "sftp/SftpWidget.h"
#include "shell/HomePage.h"
#include "term/ExpandableInputBox.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vantle {

namespace {

// A 36x36 circle filled with the primary colour, with the text centred in the onPrimary colour.
// The theme is read on every paint, so a theme switch only needs a repaint.
class Badge : public QWidget {
public:
    Badge(QString text, QWidget *parent)
        : QWidget(parent)
        , m_text(std::move(text)) {
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Theme &t = Theme::current();
        p.setPen(Qt::NoPen);
        p.setBrush(t.primary);
        // The one-pixel inset keeps the antialiased rim inside the widget's rectangle.
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
        QFont f = font();
        f.setPixelSize(16);
        f.setBold(true);
        p.setFont(f);
        p.setPen(t.onPrimary);
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

// One host in the list. It keeps only the host's id and the title shown, so a click acts on the
// values captured when the row was built.
class FastConnectionRow : public QWidget {
public:
    FastConnectionRow(const HostModelPtr &host, FastConnection *list)
        : QWidget(list)
        , m_list(list)
        , m_id(host->id) {
        setObjectName(QStringLiteral("fastConnectionRow"));
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
        const Theme &t = Theme::current();
        setStyleSheet(QStringLiteral("#fastConnectionRow{border-radius:10px;}"
                                     "#fastConnectionRow:hover{background:%1;}")
                          .arg(t.withAlpha(t.text, 0.06).name(QColor::HexArgb)));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 6, 8);
        row->setSpacing(10);
        // Example: a host named "web" gets the badge "W"; a host with an empty name gets "?".
        const QString first =
            host->name.isEmpty() ? QStringLiteral("?") : host->name.left(1).toUpper();
        row->addWidget(new Badge(first, this));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        // An unnamed host is titled by its IP address. Plain text keeps a host name from being
        // read as rich text.
        auto *title = new QLabel(host->name.isEmpty() ? host->ipAddress : host->name, this);
        title->setObjectName(QStringLiteral("fastTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setStyleSheet(
            QStringLiteral("color:%1;font-size:14px;font-weight:600;").arg(t.text.name()));
        // refresh() builds rows only for hosts that have a last connection, so this is filled
        // there; the empty fallback only guards the optional.
        const QString when =
            host->lastConnection
                ? host->lastConnection->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                : QString();
        auto *line =
            new QLabel(QStringLiteral("IP: %1 | 最后连接: %2").arg(host->ipAddress, when), this);
        line->setObjectName(QStringLiteral("fastLine"));
        line->setTextFormat(Qt::PlainText);
        line->setStyleSheet(QStringLiteral("color:%1;font-size:12px;")
                                .arg(t.withAlpha(t.text, 0.6).name(QColor::HexArgb)));
        texts->addWidget(title);
        texts->addWidget(line);
        row->addLayout(texts, 1);
        auto *arrow = new QToolButton(this);
        arrow->setObjectName(QStringLiteral("fastArrow"));
        arrow->setAutoRaise(true);
        arrow->setText(QStringLiteral("→"));
        arrow->setStyleSheet(QStringLiteral("color:%1;font-size:16px;").arg(t.text.name()));
        // The arrow and a click on the row itself both lead to the same connectHost path.
        connect(arrow, &QToolButton::clicked, this, [this] { connectHost(); });
        row->addWidget(arrow);
        // Taken from the label, so the title is the name, or the IP address when the name is
        // empty.
        m_title = title->text();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // The release must still lie inside the row, so pressing, dragging out and releasing does
        // nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            connectHost();
    }

private:
    void connectHost() { m_list->connectHost(m_id, m_title); }
    FastConnection *m_list;
    QString m_id;
    QString m_title;
};

} // namespace

// Both subscriptions call refresh(), which rebuilds every row from scratch.
FastConnection::FastConnection(QWidget *parent)
    : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    Registry::instance().putNew<HostServiceLogic>().state().hosts.subscribe(this,
                                                                            [this] { refresh(); });
    mainThemeModel().subscribe(this, [this] { refresh(); });
    refresh();
}

// After the notice, which uses the title shown, HostsLogic opens a new terminal for the host by
// its id.
void FastConnection::connectHost(const QString &id, const QString &title) {
    emit picked();
    showBottomNotice(QStringLiteral("连接"), QStringLiteral("正在连接 %1...").arg(title));
    Registry::instance().putNew<HostsLogic>().newConnectTerm(id);
}

void FastConnection::refresh() {
    // A row may be running its click when opening its host changes the list: the old rows go
    // out of sight now and are deleted once control is back in the event loop.
    QLayout *layout = this->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // Deleting the item also drops the stretch spacer added last time, which has no widget; it
        // is added again at the end.
        delete item;
    }
    // Hosts never connected to are left out entirely.
    QList<HostModelPtr> hosts;
    for (const HostModelPtr &h :
         Registry::instance().putNew<HostServiceLogic>().state().hosts.value())
        if (h->lastConnection)
            hosts << h;
    // Newest first; the stable sort keeps hosts with equal times in the order the service holds
    // them.
    std::stable_sort(hosts.begin(), hosts.end(), [](const HostModelPtr &a, const HostModelPtr &b) {
        return *a->lastConnection > *b->lastConnection;
    });
    // Example: m_order = [B, A] and newest-first [C, A, B] give ranks C=2, A=1, B=0, so the list
    // becomes [B, A, C].
    if (m_stableOrder && !m_order.isEmpty()) {
        // Rows already shown keep their order; the others follow, newest first.
        auto rank = [this](const HostModelPtr &h) {
            const qsizetype i = m_order.indexOf(h->id);
            return i < 0 ? m_order.size() : i;
        };
        std::stable_sort(
            hosts.begin(), hosts.end(),
            [&rank](const HostModelPtr &a, const HostModelPtr &b) { return rank(a) < rank(b); });
    }
    const Theme &t = Theme::current();
    // The title is made anew because the loop above removed it along with the rows.
    auto *title = new QLabel(QStringLiteral("快速连接"), this);
    title->setStyleSheet(QStringLiteral("color:%1;font-size:15px;font-weight:600;padding:4px 6px;")
                             .arg(t.text.name()));
    layout->addWidget(title);
    // Rebuilt from the rows actually shown, so it holds at most 10 ids.
    m_order.clear();
    for (qsizetype i = 0; i < std::min<qsizetype>(10, hosts.size()); ++i) {
        layout->addWidget(new FastConnectionRow(hosts[i], this));
        m_order << hosts[i]->id;
    }
    // The stretch pushes the rows to the top of the card.
    static_cast<QVBoxLayout *>(layout)->addStretch(1);
}

TermPage::TermPage(QWidget *parent)
    : QWidget(parent)
    , m_state(&Registry::instance().putNew<TermState>()) {
    Registry::instance().putNew<TermLogic>();
    setObjectName(QStringLiteral("page")); // the theme's page background
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *panes = new QHBoxLayout;
    // The window takes presses along its right edge to resize itself; the terminal's scroll bar
    // would lie in that strip while the side panel is closed, and could not be dragged.
    panes->setContentsMargins(0, 0, HomePage::kResizeEdge, 0);
    panes->setSpacing(0);
    outer->addLayout(panes, 1);

    // Makes a pane's index-0 page: a centred card 380 wide and at least 300 high. Each card is
    // recorded so applyTheme() can restyle it.
    auto quickCard = [this] {
        auto *holder = new QWidget(this);
        auto *l = new QVBoxLayout(holder);
        auto *card = new QWidget(holder);
        card->setObjectName(QStringLiteral("quickConnectCard"));
        card->setAttribute(Qt::WA_StyledBackground);
        m_quickCards << card;
        card->setFixedWidth(380);
        auto *cl = new QVBoxLayout(card);
        cl->setContentsMargins(12, 12, 12, 12);
        cl->addWidget(new FastConnection(card));
        l->addWidget(card, 0, Qt::AlignCenter);
        card->setMinimumHeight(300);
        return holder;
    };

    m_leftColumn = new QWidget(this);
    auto *left = new QVBoxLayout(m_leftColumn);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    // Pane 0 is the main pane and pane 1 the right pane; the tab bar picks its list and current
    // key by this number.
    m_mainTabs = new TermTabBar(0, m_leftColumn);
    left->addWidget(m_mainTabs);
    m_mainStack = new QStackedWidget(m_leftColumn);
    // The order of these two additions matters: refresh() switches to page 0 for the card and page
    // 1 for the terminal.
    m_mainStack->addWidget(quickCard());
    m_mainTerm = new TermWidget(0, m_mainStack);
    m_mainStack->addWidget(m_mainTerm);
    left->addWidget(m_mainStack, 1);
    // The 50/50 stretch holds only until refresh() sets the factors from m_leftRatio.
    panes->addWidget(m_leftColumn, 50);

    m_divider = new QWidget(this);
    m_divider->setObjectName(QStringLiteral("paneDivider"));
    m_divider->setFixedWidth(10);
    m_divider->setCursor(Qt::SplitHCursor);
    // Presses and moves on the divider reach eventFilter(), which turns them into dragDivider()
    // calls.
    m_divider->installEventFilter(this);
    panes->addWidget(m_divider);

    m_rightColumn = new QWidget(this);
    auto *right = new QVBoxLayout(m_rightColumn);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    m_rightTabs = new TermTabBar(1, m_rightColumn);
    right->addWidget(m_rightTabs);
    m_rightStack = new QStackedWidget(m_rightColumn);
    m_rightStack->addWidget(quickCard());
    m_rightTerm = new TermWidget(1, m_rightStack);
    m_rightStack->addWidget(m_rightTerm);
    right->addWidget(m_rightStack, 1);
    panes->addWidget(m_rightColumn, 50);

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("sidePanel"));
    // The panel starts closed; refreshPanel() animates it to the width held in the state.
    m_panel->setFixedWidth(0);
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    // Page order: 0 monitor, 1 file browser holder, 2 commands, 3 placeholder label;
    // refreshPanel() relies on these indices.
    m_panelStack = new QStackedWidget(m_panel);
    panelLayout->addWidget(m_panelStack);
    m_monitorPanel = new CpuInfoWidget(m_panelStack);
    m_panelStack->addWidget(m_monitorPanel);
    // The file browser is made the first time its view is shown.
    m_filesHolder = new QWidget(m_panelStack);
    auto *filesLayout = new QVBoxLayout(m_filesHolder);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    m_panelStack->addWidget(m_filesHolder);
    m_panelStack->addWidget(new CommandPage(m_panelStack));
    {
        auto *label = new QLabel(QStringLiteral("请选择一个视图类型"), m_panelStack);
        label->setObjectName(QStringLiteral("panelLabel"));
        label->setAlignment(Qt::AlignCenter);
        m_panelStack->addWidget(label);
    }
    panes->addWidget(m_panel);
    // The bar under the panes: the broadcast box sends a line to every session.
    m_bottomBar = new QWidget(this);
    m_bottomBar->setObjectName(QStringLiteral("termBottomBar"));
    auto *bar = new QHBoxLayout(m_bottomBar);
    bar->setContentsMargins(10, 4, 10, 6);
    // The target list is computed each time the box sends, from both panes, and sessions already
    // destroyed are skipped.
    m_broadcast = new ExpandableInputBox(
        [this] {
            std::vector<Terminal *> out;
            for (const TermList *list : {&m_state->terms.value(), &m_state->rightTerms.value()})
                for (const QPointer<TermModel> &t : *list)
                    if (t)
                        out.push_back(t->terminal());
            return out;
        },
        m_bottomBar);
    bar->addWidget(m_broadcast);
    bar->addStretch(1);
    m_statusBar = new SupervisoryControl(m_bottomBar);
    bar->addWidget(m_statusBar);
    outer->addWidget(m_bottomBar);

    m_panelAnimation = new QVariantAnimation(this);
    m_panelAnimation->setDuration(300);
    m_panelAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    // Each animation step sets the panel's fixed width, so the panes shrink or grow with it.
    connect(m_panelAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_panel->setFixedWidth(v.toInt()); });

    // A change to either list or either current key leads to one full refresh().
    m_state->terms.subscribe(this, [this] { refresh(); });
    m_state->rightTerms.subscribe(this, [this] { refresh(); });
    m_state->nowKey.subscribe(this, [this] { refresh(); });
    m_state->rightNowKey.subscribe(this, [this] { refresh(); });
    m_state->panelWidth.subscribe(this, [this] { refreshPanel(); });
    m_state->panelIndex.subscribe(this, [this] { refreshPanel(); });
    // Colours set here follow a theme switch at once.
    mainThemeModel().subscribe(this, [this] { applyTheme(); });
    // Run once here so the first layout reflects the state before any change arrives.
    applyTheme();
    refresh();
    refreshPanel();
}

// Colours live in style sheet text, so they have to be written again on a theme switch.
void TermPage::applyTheme() {
    const Theme &t = Theme::current();
    for (QWidget *card : std::as_const(m_quickCards))
        card->setStyleSheet(QStringLiteral("#quickConnectCard{background:%1;border-radius:16px;}")
                                .arg(t.withAlpha(t.surface, 0.7).name(QColor::HexArgb)));
    // The placeholder label is found by its object name rather than by a stored pointer.
    for (QLabel *label : m_panelStack->findChildren<QLabel *>(QStringLiteral("panelLabel")))
        label->setStyleSheet(QStringLiteral("color:%1;").arg(t.text.name()));
}

void TermPage::refresh() {
    const bool hasMain = m_state->mainSession() != nullptr;
    m_mainStack->setCurrentIndex(hasMain ? 1 : 0);
    // The page counts as split whenever the right list has any session, even if none is selected
    // there.
    const bool split = !m_state->rightTerms.value().isEmpty();
    m_divider->setVisible(split);
    m_rightColumn->setVisible(split);
    m_rightStack->setCurrentIndex(m_state->rightSession() ? 1 : 0);
    // The panes layout is found as the first item of the outer layout; the constructor adds it
    // before the bottom bar.
    auto *panes = static_cast<QHBoxLayout *>(layout()->itemAt(0)->layout());
    // Example: a ratio of 0.6 gives stretch factors 60 and 40; the int conversion truncates.
    panes->setStretchFactor(m_leftColumn, int(m_leftRatio * 100));
    panes->setStretchFactor(m_rightColumn, int((1 - m_leftRatio) * 100));
    // The side panel and the broadcast bar show only while the main pane has a session.
    m_panel->setVisible(hasMain);
    m_bottomBar->setVisible(hasMain);
    m_statusBar->setSession(m_state->mainSession());
    m_monitorPanel->setSession(m_state->mainSession());
    // The file browser may not exist yet; it gets its session when it is created.
    if (m_files)
        m_files->setSession(m_state->mainSession());
    // The menu learns whether any terminal is open in either pane.
    Registry::instance().putNew<MenuLogic>().state().terminalOpen.set(
        !m_state->terms.value().isEmpty() || split);
}

// Picks the panel's page, creating the file browser the first time page 1 is asked for, then
// animates the width.
void TermPage::refreshPanel() {
    const int index = m_state->panelIndex.value();
    if (index == 1 && !m_files) {
        m_files = new SftpWidget(m_filesHolder);
        m_filesHolder->layout()->addWidget(m_files);
        m_files->setSession(m_state->mainSession());
    }
    // Any index outside 0..2, such as -1 or 5, shows the placeholder label.
    m_panelStack->setCurrentIndex(index >= 0 && index <= 2 ? index : 3);
    // Stopping and restarting from the current width means a change in mid-slide continues from
    // where the panel is, rather than jumping.
    m_panelAnimation->stop();
    m_panelAnimation->setStartValue(m_panel->width());
    m_panelAnimation->setEndValue(int(m_state->panelWidth.value()));
    m_panelAnimation->start();
}

// Half of the distance, as a fraction of the window width, moves the ratio. Example: a 100 px drag
// in a 1000 px window adds 0.05. The result is held in 0.3..0.7, and the max(1, ...) keeps a
// zero-width window from dividing by zero.
void TermPage::dragDivider(double distance) {
    const double w = std::max(1, window()->width());
    m_leftRatio = std::clamp(m_leftRatio + distance / w * 0.5, 0.3, 0.7);
    refresh();
}

// Global coordinates are used because the divider itself moves during the drag. Each move applies
// only the step since the last event, and the press is consumed so nothing beneath sees it.
bool TermPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_divider) {
        if (event->type() == QEvent::MouseButtonPress) {
            m_dragStart = static_cast<QMouseEvent *>(event)->globalPosition().x();
            return true;
        }
        if (event->type() == QEvent::MouseMove &&
            (static_cast<QMouseEvent *>(event)->buttons() & Qt::LeftButton)) {
            const double x = static_cast<QMouseEvent *>(event)->globalPosition().x();
            dragDivider(x - m_dragStart);
            m_dragStart = x;
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vantle
