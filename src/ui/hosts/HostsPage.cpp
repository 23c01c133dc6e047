/*
 * Shows the host list: a toolbar with the group filter, the search field and actions, above a
 * table of the hosts that pass the filter. When no host is stored, an empty-state animation shows
 * instead of the table. The filter, keyword, selection, hover and pings live in HostsLogic's
 * HostsState, so they outlive the page. Changes to the hosts, the filter or the keyword reload the
 * model through refresh. Hover, selection, ping and theme changes only repaint, because
 * HostRowDelegate reads them while painting. Pings start for the rows on screen after each
 * refresh, a scroll pause, a resize or a cleared map.
 */
#include "HostsPage.h"

#include "HostEditor.h"
#include "HostsLogic.h"
#include "account/CloudDownload.h"
#include "common/Icons.h"
#include "common/LottieView.h"
#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "http/HttpService.h"
#include "i18n/Messages.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "openssh/SshConfig.h"
#include "registry/Registry.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle {

namespace {

HostsLogic &hostsLogic() {
    return Registry::instance().putNew<HostsLogic>();
}

// Imports ~/.ssh/config and shows one of three toasts: the error, nothing new, or how many hosts
// went into the import group.
void importUserSshConfig() {
    const Result<int> added = hostsLogic().importSshConfig(SshConfig::load());
    if (!added)
        showToastFlat(QStringLiteral("导入失败"), added.error(), QStringLiteral("error"));
    else if (added.value() == 0)
        showToastFlat(QStringLiteral("导入SSH配置"), QStringLiteral("~/.ssh/config 中没有新的主机"),
                      QStringLiteral("info"));
    else
        showToastFlat(QStringLiteral("导入成功"),
                      QStringLiteral("已从 ~/.ssh/config 导入 %1 台主机到分组“%2”")
                          .arg(added.value())
                          .arg(QString::fromUtf8(HostsLogic::kImportGroupName)),
                      QStringLiteral("success"));
}
HostServiceLogic &hostService() {
    return Registry::instance().putNew<HostServiceLogic>();
}

constexpr int kCheckSize = 16;
constexpr int kActionSize = 28;

// The colour string is read as hexadecimal ARGB by fromRgba, so an eight-digit string takes its
// alpha from the first two digits. Text that isn't hexadecimal falls back to the theme's primary
// colour, and forceOpaque drops the alpha.
QColor groupDotColor(const QString &color, bool forceOpaque) {
    bool ok = false;
    const quint32 value = color.toUInt(&ok, 16);
    if (!ok)
        return Theme::current().primary;
    QColor c = QColor::fromRgba(value);
    if (forceOpaque)
        c.setAlpha(255);
    return c;
}

// A filled, anti-aliased circle of the given size on a transparent square.
QPixmap dotPixmap(const QColor &color, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(0, 0, size, size);
    return pixmap;
}

// Paints the rows: hover and alternating backgrounds, the check box, dots and action icons.
class HostRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        const Theme &theme = Theme::current();
        // The cast holds because this delegate is set only on m_table, whose model is a
        // HostTableModel.
        const auto *model = static_cast<const HostTableModel *>(index.model());
        const HostModelPtr host = model->hostAt(index.row());
        if (!host)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Odd rows are tinted: brightened by 1.35 in a dark theme, darkened to 0.97 in a light
        // one. The hovered host's row is translucent grey instead.
        QColor background = index.row() % 2 == 1
                                ? adjustColorBrightness(theme.background, theme.dark ? 1.35 : 0.97)
                                : theme.background;
        if (hostsLogic().state().hoverId.value() == host->id)
            background = QColor(128, 128, 128, 26);
        painter->fillRect(option.rect, background);
        // onTableClick applies the same 10- and 6-pixel insets to the cell, so the check box and
        // icon hit areas match what is drawn here; change both together.
        const QRect r = option.rect.adjusted(10, 0, -6, 0);
        painter->setPen(theme.text);
        switch (index.column()) {
        case HostTableModel::Name: {
            // A 16-pixel box, centred vertically, at the inset cell's left edge.
            const QRect box(r.left(), r.center().y() - kCheckSize / 2, kCheckSize, kCheckSize);
            const bool checked = hostsLogic().state().selectedHosts.value().contains(host->id);
            painter->setPen(QPen(checked ? theme.primary : QColor(Qt::gray), 1.5));
            painter->setBrush(checked ? theme.primary : Qt::transparent);
            painter->drawRoundedRect(box, 3, 3);
            if (checked) {
                painter->setPen(QPen(Qt::white, 2));
                painter->drawPolyline(
                    QPolygon({box.topLeft() + QPoint(3, 8), box.topLeft() + QPoint(7, 12),
                              box.topLeft() + QPoint(13, 4)}));
            }
            painter->setPen(theme.text);
            // The name starts 10 pixels to the right of the box and is elided to the remaining
            // width.
            const QRect text = r.adjusted(kCheckSize + 10, 0, 0, 0);
            painter->drawText(
                text, Qt::AlignVCenter | Qt::AlignLeft,
                option.fontMetrics.elidedText(host->name, Qt::ElideRight, text.width()));
            break;
        }
        case HostTableModel::Ping: {
            const auto pings = hostsLogic().state().pingMap.value();
            // Pings are keyed by address, so hosts that share an address show the same value; an
            // address with no entry reads as -1.
            const int value = pings.value(host->ipAddress, -1);
            painter->setPen(HostTableModel::pingColor(value, theme.text));
            painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, HostTableModel::pingText(value));
            break;
        }
        case HostTableModel::Group: {
            GroupModelPtr group =
                Registry::instance().putNew<GroupServiceLogic>().getGroupById(host->groupId);
            const QColor dot = group ? groupDotColor(group->color, false) : theme.primary;
            // The 10-pixel dot is centred on the row, and the name starts 18 pixels from the left.
            // A host whose group isn't found gets the primary-colour dot and the fallback name.
            painter->drawPixmap(r.left(), r.center().y() - 5, dotPixmap(dot, 10));
            const QRect text = r.adjusted(18, 0, 0, 0);
            painter->setPen(theme.text);
            painter->drawText(
                text, Qt::AlignVCenter | Qt::AlignLeft,
                option.fontMetrics.elidedText(group ? group->name : QStringLiteral("默认"),
                                              Qt::ElideRight, text.width()));
            break;
        }
        case HostTableModel::Actions: {
            const qreal ratio = painter->device()->devicePixelRatioF();
            // The edit icon sits at x 4 and the close icon one action width (28) plus 4 further,
            // at x 36. Both are 18 pixels wide, so they span 4–22 and 36–54. onTableClick treats x
            // below 28 as edit and x below 60 as delete.
            painter->drawPixmap(r.left() + 4, r.center().y() - 9,
                                iconPixmap(IconName::Edit, theme.text, 18, ratio));
            painter->drawPixmap(
                r.left() + 4 + kActionSize + 4, r.center().y() - 9,
                iconPixmap(IconName::Close, QColor::fromRgba(ToastColors::error), 18, ratio));
            break;
        }
        default: {
            // Every other column draws the model's display text, elided to the inset width.
            const QString text = index.data(Qt::DisplayRole).toString();
            painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft,
                              option.fontMetrics.elidedText(text, Qt::ElideRight, r.width()));
            break;
        }
        }
        painter->restore();
    }
};

} // namespace

// ---- model ----

HostTableModel::HostTableModel(QObject *parent)
    : QAbstractTableModel(parent) {}

void HostTableModel::reload() {
    const HostsState &state = hostsLogic().state();
    // "all" becomes an empty group id before the query; any other value is passed on as the group
    // id.
    const QString group = state.filterGroupId.value() == QLatin1String("all")
                              ? QString()
                              : state.filterGroupId.value();
    // The reset brackets the swap of m_hosts, so the view never reads the new list against the old
    // row count.
    beginResetModel();
    m_hosts = hostService().fetchHostByGroupIdAndKeyword(group, state.keyword.value());
    endResetModel();
}

int HostTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_hosts.size());
}

int HostTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Values below 1 show "-": -1 means no reply, and 0 is a sub-millisecond reply that
// parsePingOutput truncated.
QString HostTableModel::pingText(int value) {
    return value < 1 ? QStringLiteral("-") : QString::number(value) + QStringLiteral(" ms");
}

// Three fixed colours by range: 1–60, 61–100 and above 100 ms. -1 and 0 keep the normal text
// colour.
QColor HostTableModel::pingColor(int value, const QColor &normal) {
    if (value >= 1 && value <= 60)
        return QColor(0x4C, 0xAF, 0x50);
    if (value > 60 && value <= 100)
        return QColor(0xFF, 0x98, 0x00);
    if (value > 100)
        return QColor(0xF4, 0x43, 0x36);
    return normal;
}

QVariant HostTableModel::data(const QModelIndex &index, int role) const {
    if (role == Qt::ToolTipRole) {
        // The texts may come from a restored backup or an imported file: never read as markup.
        const QVariant shown = data(index, Qt::DisplayRole);
        return shown.isValid() && !shown.toString().isEmpty()
                   ? QVariant(plainToolTip(shown.toString()))
                   : QVariant();
    }
    const HostModelPtr host = hostAt(index.row());
    // Only the display role carries text; other roles, and rows with no host, return an invalid
    // variant.
    if (!host || role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Name:
        return host->name;
    case Ip:
        return host->ipAddress;
    case Remark:
        return host->remark.value_or(QStringLiteral("-"));
    case LastConnection:
        // Shown in local time as year-month-day hours:minutes; a host never connected shows "-".
        return host->lastConnection ? host->lastConnection->toLocalTime().toString(
                                          QStringLiteral("yyyy-MM-dd HH:mm"))
                                    : QStringLiteral("-");
    case Ping:
        return pingText(hostsLogic().state().pingMap.value().value(host->ipAddress, -1));
    case Group: {
        GroupModelPtr group =
            Registry::instance().putNew<GroupServiceLogic>().getGroupById(host->groupId);
        return group ? group->name : QStringLiteral("默认");
    }
    default:
        return QString();
    }
}

QVariant HostTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char *const labels[] = {"名称", "IP",       "备注", "最后连接时间",
                                         "Ping", "所属分组", "操作"};
    // section indexes the seven labels directly.
    return QString::fromUtf8(labels[section]);
}

// ---- page ----

HostsPage::HostsPage(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    auto &logic = hostsLogic();
    HostsState &state = logic.state();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 40, 24, 16);
    layout->setSpacing(8);
    auto *title = new QLabel(Messages::translate(QStringLiteral("主机列表")), this);
    title->setObjectName(QStringLiteral("pageTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(24);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("hostCount"));
    m_count->setProperty("hint", true);
    layout->addWidget(m_count);

    auto *tools = new QHBoxLayout;
    tools->setSpacing(10);
    m_groups = new QComboBox(this);
    m_groups->setObjectName(QStringLiteral("groupFilter"));
    m_groups->setMinimumWidth(180);
    tools->addWidget(m_groups);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("hostSearch"));
    m_search->setPlaceholderText(QStringLiteral("可通过任意关键字/IP/备注模糊搜索主机"));
    m_search->addAction(themedIcon(IconName::Search, QColor(Qt::gray), 16),
                        QLineEdit::LeadingPosition);
    tools->addWidget(m_search, 1);
    // Each button's object name is its label, and the click handler compares the label to choose
    // an action; the one label not tested falls to the last branch.
    for (const char *label : {"添加主机", "导入SSH配置", "云端下载", "同步"}) {
        auto *button = new QPushButton(QString::fromUtf8(label), this);
        button->setObjectName(QString::fromUtf8(label));
        tools->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, label] {
            const QString text = QString::fromUtf8(label);
            if (text == QStringLiteral("添加主机"))
                openHostEditor(QString(), this);
            else if (text == QStringLiteral("导入SSH配置"))
                importUserSshConfig();
            else if (text == QStringLiteral("同步"))
                HttpService::autoSync(); // whatever the sync settings
            else
                openCloudDownload(this);
        });
    }
    layout->addLayout(tools);

    m_body = new QStackedWidget(this);
    m_model = new HostTableModel(this);
    m_table = new QTableView(m_body);
    m_table->setObjectName(QStringLiteral("hostTable"));
    m_table->setModel(m_model);
    m_table->setItemDelegate(new HostRowDelegate(m_table));
    m_table->setShowGrid(false);
    // The table has no selection or focus of its own; the tick boxes the delegate draws, held in
    // selectedHosts, serve as the selection.
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    // Without mouse tracking, the viewport would get MouseMove only while a button is held; the
    // event filter turns each move into hoverId.
    m_table->setMouseTracking(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(HostTableModel::kRowHeight);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Every column stretches except the name column, which stays at 200 pixels.
    m_table->horizontalHeader()->setSectionResizeMode(HostTableModel::Name, QHeaderView::Fixed);
    m_table->horizontalHeader()->resizeSection(HostTableModel::Name, 200);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setSectionsClickable(true);
    m_table->setFrameShape(QFrame::NoFrame);
    // The page handles the viewport's mouse events itself; see eventFilter.
    m_table->viewport()->installEventFilter(this);
    // Rows scrolled into view ping once the scrolling pauses: starting ping processes while
    // the list moves would make it stutter.
    m_pingTimer = new QTimer(this);
    m_pingTimer->setSingleShot(true);
    m_pingTimer->setInterval(150);
    connect(m_pingTimer, &QTimer::timeout, this, [this] { pingVisibleRows(); });
    // Each scroll step restarts the single-shot timer, so pingVisibleRows runs 150 ms after the
    // last movement.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, m_pingTimer,
            qOverload<>(&QTimer::start));
    // Clicking the Ping header empties pingMap; the pingMap subscription below then pings the rows
    // on screen again.
    connect(m_table->horizontalHeader(), &QHeaderView::sectionClicked, this, [](int section) {
        if (section == HostTableModel::Ping)
            hostsLogic().clearPings();
    });
    m_body->addWidget(m_table);
    // Hosts are saved but none passes the filter: the header stays and the table says so.
    m_noMatch = new QLabel(QStringLiteral("无匹配主机"), m_table->viewport());
    m_noMatch->setObjectName(QStringLiteral("noMatchingHosts"));
    m_noMatch->setAlignment(Qt::AlignCenter);
    m_noMatch->setProperty("hint", true);
    m_noMatch->hide();

    m_empty = new QWidget(m_body);
    m_empty->setObjectName(QStringLiteral("emptyHosts"));
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    emptyLayout->setSpacing(0);
    // The animation's top margin follows the window's width (see resizeEvent).
    m_emptyAnimation =
        new LottieView(QStringLiteral(":/static/img/not_host.json"), QSize(300, 300), m_empty);
    m_emptyAnimation->setObjectName(QStringLiteral("emptyAnimation"));
    emptyLayout->addWidget(m_emptyAnimation, 0, Qt::AlignHCenter);
    auto *emptyText = new QLabel(QStringLiteral("暂无主机"), m_empty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setProperty("hint", true);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(1);
    m_body->addWidget(m_empty);
    layout->addWidget(m_body, 1);

    m_batch = new QToolButton(this);
    m_batch->setObjectName(QStringLiteral("batchConnect"));
    m_batch->setToolTip(QStringLiteral("批量连接"));
    m_batch->setIcon(themedIcon(IconName::Terminal, Qt::white, 24));
    m_batch->setIconSize(QSize(24, 24));
    m_batch->setFixedSize(52, 52);
    m_batch->hide();
    // Opens every ticked host; placeBatchButton shows this button only while some host is ticked.
    connect(m_batch, &QToolButton::clicked, this, [] { hostsLogic().batchConnect(); });

    auto styleTable = [this] {
        const Theme &theme = Theme::current();
        m_table->setStyleSheet(
            QStringLiteral("QTableView { background: transparent; border: none; }"
                           "QHeaderView { background: transparent; border: none; }"
                           "QHeaderView::section { background: %1; color: %2; border: none;"
                           " border-bottom: 1px solid %3; padding: 10px; font-weight: bold; }")
                .arg(theme.background.name(), theme.text.name(),
                     adjustColorBrightness(theme.background, theme.dark ? 1.8 : 0.88).name()));
        m_table->horizontalHeader()->viewport()->update();
    };
    styleTable();
    // The sheet is rebuilt from the current theme on every theme change.
    mainThemeModel().subscribe(this, styleTable);

    // The filter outlives the page (it is the controller's state): show the kept text, so what
    // the search field says is what filters the table.
    m_search->setText(state.searchController.value());
    // The raw text is kept to restore the field, and the trimmed keyword drives the filter; typing
    // only spaces at either end leaves keyword at the same value.
    connect(m_search, &QLineEdit::textChanged, this, [](const QString &text) {
        HostsState &kept = hostsLogic().state();
        kept.searchController.set(text);
        kept.keyword.set(text.trimmed());
    });
    // activated fires only on a user's choice, so reloadGroups' setCurrentIndex never writes the
    // filter.
    connect(m_groups, &QComboBox::activated, this, [this](int index) {
        hostsLogic().state().filterGroupId.set(m_groups->itemData(index).toString());
    });

    auto repaint = [this] { m_table->viewport()->update(); };
    hostService().state().hosts.subscribe(this, [this] { refresh(); });
    state.filterGroupId.subscribe(this, [this] { refresh(); });
    state.keyword.subscribe(this, [this] { refresh(); });
    // Any change repaints the ping column. Only an emptied map also starts new pings, and they
    // wait for the next turn of the event loop.
    state.pingMap.subscribe(this, [this, repaint] {
        repaint();
        // Cleared by the header's refresh: the rows on screen ping again.
        if (hostsLogic().state().pingMap.value().isEmpty())
            QTimer::singleShot(0, this, [this] { pingVisibleRows(); });
    });
    state.hoverId.subscribe(this, repaint);
    // Ticking repaints the tick boxes and shows or hides the batch button.
    state.selectedHosts.subscribe(this, [this, repaint] {
        repaint();
        placeBatchButton();
    });
    // Rows show group names and dots, so a change to the groups refills the filter and repaints.
    Registry::instance().putNew<GroupServiceLogic>().state().groups.subscribe(this,
                                                                              [this, repaint] {
                                                                                  reloadGroups();
                                                                                  repaint();
                                                                              });
    state.openSync.subscribe(this, [this, &state] {
        // The toast shows only when sync turns on, and at most twice per page, counted in
        // m_syncNotices.
        if (state.openSync.value() && m_syncNotices < 2) {
            ++m_syncNotices;
            showToastFlat(
                QStringLiteral("自动同步已开启"),
                QStringLiteral("主机、笔记、命令等相关信息将会根据设置中的配置自动加密同步"),
                QStringLiteral("success"));
        }
    });
    mainThemeModel().subscribe(this, repaint);

    reloadGroups();
    refresh();
    // openSync becomes true only for a stored Bool that is true; any other kind or value sets
    // false, and a missing item leaves openSync as it was.
    if (ConfigItemPtr open = Registry::instance().putNew<ConfigServiceLogic>().loadConfig(
            QStringLiteral("open_sync")))
        state.openSync.set(open->value.kind() == BoxValue::Kind::Bool && open->value.toBool());
}

void HostsPage::reloadGroups() {
    // The filtered id is read before clear(), which resets the current index.
    const QString current = hostsLogic().state().filterGroupId.value();
    m_groups->clear();
    m_groups->addItem(themedIcon(IconName::Search, Theme::current().text, 12),
                      QStringLiteral("全部分组"), QStringLiteral("all"));
    for (const GroupModelPtr &group :
         Registry::instance().putNew<GroupServiceLogic>().state().groups.value())
        m_groups->addItem(QIcon(dotPixmap(groupDotColor(group->color, true), 12)), group->name,
                          group->id);
    const int index = m_groups->findData(current);
    // An id that is no longer listed selects entry 0, which is "all".
    m_groups->setCurrentIndex(index >= 0 ? index : 0);
    // The filtered group is gone: the table shows every group again, as the drop-down says.
    if (index < 0)
        hostsLogic().state().filterGroupId.set(QStringLiteral("all"));
}

void HostsPage::refresh() {
    m_model->reload();
    // total counts every stored host, whatever the filter. With 10 hosts and a keyword matching 3,
    // the text gives 10 and a match count of 3; with no filter, only the total shows.
    const qsizetype total = hostService().state().hosts.value().size();
    const HostsState &state = hostsLogic().state();
    const bool filtered =
        state.filterGroupId.value() != QLatin1String("all") || !state.keyword.value().isEmpty();
    QString count = QStringLiteral("当前共 %1 台主机").arg(total);
    if (filtered && total > 0)
        count += QStringLiteral("，匹配 %1 台").arg(m_model->rowCount());
    m_count->setText(count);
    // The empty view shows only when no host is stored at all. When hosts exist but none passes
    // the filter, the table stays, with m_noMatch over it.
    m_body->setCurrentWidget(total == 0 ? m_empty : static_cast<QWidget *>(m_table));
    m_noMatch->setVisible(total > 0 && m_model->rowCount() == 0);
    placeNoMatch();
    // Once the table has its layout, the rows on screen ping.
    QTimer::singleShot(0, this, [this] { pingVisibleRows(); });
}

void HostsPage::pingVisibleRows() {
    const int count = m_model->rowCount();
    // Nothing is pinged while the table is hidden, as it is while the empty view is shown.
    if (count == 0 || !m_table->isVisible())
        return;
    // Rows on screen whose address has no ping yet start one; the others wait until they are
    // scrolled into view.
    int first = m_table->rowAt(0);
    // rowAt returns -1 past the last row, so 5 rows in a taller viewport give last = 4.
    int last = m_table->rowAt(m_table->viewport()->height() - 1);
    if (first < 0)
        first = 0;
    if (last < 0)
        last = count - 1;
    const auto pings = hostsLogic().state().pingMap.value();
    for (int row = first; row <= last && row < count; ++row) {
        const HostModelPtr host = m_model->hostAt(row);
        // An address already in pingMap or in flight is skipped, so hosts that share an address
        // ping once. getPing's task isn't awaited; its result reaches the table through pingMap.
        if (!pings.contains(host->ipAddress) && !hostsLogic().isPinging(host->ipAddress))
            hostsLogic().getPing(host->ipAddress);
    }
}

void HostsPage::placeBatchButton() {
    m_batch->setVisible(!hostsLogic().state().selectedHosts.value().isEmpty());
    // Placed 32 pixels from the page's bottom-right corner and restyled with the current primary
    // colour; raise keeps it above the table.
    m_batch->move(width() - m_batch->width() - 32, height() - m_batch->height() - 32);
    m_batch->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 26px; }")
                               .arg(Theme::current().primary.name()));
    m_batch->raise();
}

void HostsPage::placeNoMatch() {
    m_noMatch->setGeometry(0, 0, m_table->viewport()->width(), 80);
}

void HostsPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeNoMatch();
    // The animation's top margin is 4 % of the window's width, e.g. 48 pixels in a 1200-pixel
    // window.
    m_empty->layout()->setContentsMargins(0, int(window()->width() * 0.04), 0, 0);
    placeBatchButton();
    // A resized table may show other rows, so the rows now on screen ping.
    pingVisibleRows();
}

bool HostsPage::eventFilter(QObject *watched, QEvent *event) {
    // Only the table's viewport is handled here; any other watched object goes to the base filter.
    if (watched != m_table->viewport())
        return QWidget::eventFilter(watched, event);
    HostsState &state = hostsLogic().state();
    if (event->type() == QEvent::MouseMove) {
        const QModelIndex index =
            m_table->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint());
        const HostModelPtr host = index.isValid() ? m_model->hostAt(index.row()) : nullptr;
        const QString id = host ? host->id : QString();
        // hoverId is set only when the hovered host changes, so moving within one row causes no
        // repaint.
        if (state.hoverId.value() != id)
            state.hoverId.set(id);
    } else if (event->type() == QEvent::Leave) {
        state.hoverId.set(QString());
    } else if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_table->indexAt(mouse->position().toPoint());
        if (index.isValid() && mouse->button() == Qt::LeftButton)
            onTableClick(index, mouse->position().toPoint());
        // Every mouse release on the viewport is consumed, so the view's own click handling never
        // sees it; moves and leaves pass on.
        return true;
    }
    return false;
}

void HostsPage::onTableClick(const QModelIndex &index, const QPoint &pos) {
    const HostModelPtr host = m_model->hostAt(index.row());
    if (!host)
        return;
    const QRect cell = m_table->visualRect(index).adjusted(10, 0, -6, 0);
    // The tick box's hit area is its 16 pixels plus 6 of slack from the inset cell's left edge; a
    // click there toggles the tick and opens nothing.
    if (index.column() == HostTableModel::Name && pos.x() < cell.left() + kCheckSize + 6) {
        const bool selected = hostsLogic().state().selectedHosts.value().contains(host->id);
        hostsLogic().setSelected(host->id, !selected);
        return;
    }
    if (index.column() == HostTableModel::Actions) {
        const int x = pos.x() - cell.left();
        // x below 28 hits the edit icon and x below 60 (2 * 28 + 4) the close icon; a click
        // further right in this column does nothing.
        if (x < kActionSize) {
            openHostEditor(host->id, this);
            return;
        }
        if (x < 2 * kActionSize + 4) {
            confirmDelete(host->id);
            return;
        }
        return;
    }
    // A click anywhere else in the row opens the host in a terminal.
    hostsLogic().newConnectTerm(host->id);
}

void HostsPage::confirmDelete(const QString &hostId) {
    // A host that has already been deleted opens no dialog.
    const HostModelPtr host = hostService().getHostById(hostId);
    if (!host)
        return;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("deleteHostDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(14);
    auto *title = new QLabel(QStringLiteral("删除主机"), content);
    QFont font = title->font();
    font.setPixelSize(18);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    auto *question = new QLabel(
        QStringLiteral("是否确定删除主机 %1 (%2) ?").arg(host->name, host->ipAddress), content);
    question->setObjectName(QStringLiteral("deleteQuestion"));
    // The name and address are shown as plain text, never read as markup.
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    layout->addWidget(question);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), content);
    cancel->setObjectName(QStringLiteral("deleteCancel"));
    cancel->setProperty("flat", true);
    auto *confirm = new QPushButton(QStringLiteral("确定"), content);
    confirm->setObjectName(QStringLiteral("deleteConfirm"));
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: #E53935; }"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    NewDialog *dialog = showNewDialog(content, 360, this);
    // With no dialog shown, no button handlers are connected.
    if (!dialog)
        return;
    connect(cancel, &QPushButton::clicked, dialog, &NewDialog::close);
    // hostId is captured by value, so confirming deletes the host the dialog was opened for, even
    // after the table reloads.
    connect(confirm, &QPushButton::clicked, dialog, [dialog, hostId] {
        if (auto deleted = hostService().deleteHost(hostId); !deleted) {
            // Still saved: say so, and leave the question open to try again or cancel.
            showToastFlat(QStringLiteral("删除失败"), deleted.error(), QStringLiteral("error"));
            return;
        }
        dialog->close();
    });
}

// Hands the download dialog the clouds list and a getter that refills it through getClouds; logic
// is the Registry's HostsLogic, captured by reference.
NewDialog *openCloudDownload(QWidget *anchor) {
    HostsLogic &logic = Registry::instance().putNew<HostsLogic>();
    return openCloudDownload(
        anchor, CloudBackups{&logic.state().clouds, [&logic] { return logic.getClouds(); }});
}

} // namespace vantle
