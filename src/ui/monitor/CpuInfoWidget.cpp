/*
 * Builds a scrolling monitor panel for one terminal session: an info table, a problem note, a CPU
 * and memory card, a disk ring with its legend, and a table of the busiest processes. setSession
 * ties a binding object to the session's monitor fields and the host ping map, and every change
 * goes through scheduleRefresh. That marks the panel dirty and, only while it is visible, queues a
 * zero-delay refresh; showEvent catches up on changes that arrived while hidden. refresh reads
 * every field's current value and rebuilds all parts, using empty defaults and placeholders when
 * there is no session.
 */
#include "CpuInfoWidget.h"

#include "MonitorFigures.h"
#include "MonitorWidgets.h"
#include "common/Icons.h"
#include "hosts/HostsLogic.h"
#include "registry/Registry.h"
#include "session/TermModel.h"
#include "theme/Theme.h"
#include "util/Format.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

// Used only for the message logged after the address is copied.
Q_LOGGING_CATEGORY(lcPanel, "vantle.monitor.panel")

namespace {

// Horizontal margin shared by the cards; the problem note adds 10 more on its left.
constexpr int kInset = 20;
// Cap on process rows below the header row.
constexpr int kProcessRows = 8;

// The page background made lighter (dark theme) or darker (light theme) in HSL terms.
QColor headerBackground(const Theme &t) {
    QColor c = t.background.toHsl();
    // Lightness is scaled and clamped, and alpha is forced opaque: a dark theme at 0.5 gives 0.6,
    // a light one at 0.95 gives 0.9025, and a dark one at 0.9 would give 1.08, clamped to 1.0.
    const double factor = t.dark ? 1.2 : 0.95;
    c.setHslF(c.hslHueF(), c.hslSaturationF(), std::clamp(c.lightnessF() * factor, 0.0, 1.0), 1.0);
    return c;
}

} // namespace

CpuInfoWidget::CpuInfoWidget(QWidget *parent)
    : QWidget(parent)
    , m_expandedState(66, false) {
    // refresh reads only entry 0, so this flag alone decides whether the CPU card shows its body
    // or its empty state; the other entries stay false.
    m_expandedState[0] = true;
    setObjectName(QStringLiteral("cpuInfoWidget"));
    // The outer layout holds a resizable scroll area whose content widget carries m_list; with the
    // horizontal bar off, the content follows the panel's width.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("monitorScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("monitorContent"));
    scroll->setWidget(content);
    m_list = new QVBoxLayout(content);
    // Below the window's caption buttons, which sit over the top right corner.
    m_list->setContentsMargins(0, 36, 0, 12);
    m_list->setSpacing(4);

    m_info = new MonitorTable({1, 1}, content);
    m_info->setObjectName(QStringLiteral("monitorInfo"));
    // Row 1, column 1 is the value cell under the IP header built in refresh; clicking it copies
    // the current host's address and does nothing when there is no session.
    m_info->setClickable(1, 1, QStringLiteral("单击复制"));
    connect(m_info, &MonitorTable::cellClicked, this, [this](int row, int column) {
        if (row == 1 && column == 1 && m_session) {
            QGuiApplication::clipboard()->setText(m_session->host()->ipAddress);
            qCInfo(lcPanel) << "已复制";
        }
    });
    m_list->addWidget(m_info);
    // Why some figures cannot be read on this server.
    m_problem = new QLabel(content);
    m_problem->setObjectName(QStringLiteral("monitorProblem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->setContentsMargins(kInset + 10, 4, kInset, 4);
    m_problem->hide();
    m_list->addWidget(m_problem);

    // The CPU card: the chart or its empty state, the bars, the details.
    auto *card = new QWidget(content);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(kInset, 8, kInset, 0);
    cardLayout->setSpacing(0);
    m_cpuEmpty = emptyState(QStringLiteral("CPU信息读取中"));
    m_cpuEmpty->setObjectName(QStringLiteral("cpuEmpty"));
    cardLayout->addWidget(m_cpuEmpty);
    m_cpuBody = new QWidget(card);
    auto *body = new QVBoxLayout(m_cpuBody);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_chart = new UsageChart(m_cpuBody);
    body->addWidget(m_chart);
    body->addSpacing(16);
    auto *bars = new QHBoxLayout;
    bars->setSpacing(8);
    m_cpuBar = new PercentBar(m_cpuBody);
    m_cpuBar->setObjectName(QStringLiteral("cpuBar"));
    m_memoryBar = new PercentBar(m_cpuBody);
    m_memoryBar->setObjectName(QStringLiteral("memoryBar"));
    bars->addWidget(m_cpuBar, 1);
    bars->addWidget(m_memoryBar, 1);
    body->addLayout(bars);
    // Each bar toggles its own details grid; setSession hides both again and clears the flags.
    connect(m_cpuBar, &PercentBar::clicked, this, [this] {
        m_cpuDetailsVisible = !m_cpuDetailsVisible;
        m_cpuDetails->setVisible(m_cpuDetailsVisible);
    });
    connect(m_memoryBar, &PercentBar::clicked, this, [this] {
        m_memoryDetailsVisible = !m_memoryDetailsVisible;
        m_memoryDetails->setVisible(m_memoryDetailsVisible);
    });
    // The label order must match the cpuFigures order in refresh, since values are set by
    // position.
    m_cpuDetails = new DetailGrid(
        {QStringLiteral("内核态"), QStringLiteral("用户态"), QStringLiteral("I/O 等待"),
         QStringLiteral("硬件中断"), QStringLiteral("软件中断"), QStringLiteral("虚拟机"),
         QStringLiteral("虚拟机用户态"), QStringLiteral("虚拟机低优先级")},
        m_cpuBody);
    m_cpuDetails->setObjectName(QStringLiteral("cpuDetails"));
    body->addWidget(m_cpuDetails);
    body->addSpacing(10);
    // Same positional pairing as the CPU grid, with memoryFigures in refresh.
    m_memoryDetails = new DetailGrid({QStringLiteral("总内存"), QStringLiteral("已用内存"),
                                      QStringLiteral("缓存"), QStringLiteral("空闲内存"),
                                      QStringLiteral("总交换分区"), QStringLiteral("已用交换")},
                                     m_cpuBody);
    m_memoryDetails->setObjectName(QStringLiteral("memoryDetails"));
    body->addWidget(m_memoryDetails);
    m_cpuDetails->hide();
    m_memoryDetails->hide();
    cardLayout->addWidget(m_cpuBody);
    m_list->addWidget(card);

    // The disks: the ring of the root file system beside a legend of every one.
    m_diskEmpty = emptyState(QStringLiteral("暂无存储设备信息"));
    m_diskEmpty->setObjectName(QStringLiteral("diskEmpty"));
    m_list->addWidget(m_diskEmpty);
    m_diskBlock = new QWidget(content);
    m_diskBlock->setObjectName(QStringLiteral("diskBlock"));
    m_diskBlock->setMinimumHeight(100);
    auto *disk = new QHBoxLayout(m_diskBlock);
    disk->setContentsMargins(kInset, 10, kInset, 10);
    auto *ringHolder = new QWidget(m_diskBlock);
    auto *ringLayout = new QHBoxLayout(ringHolder);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    m_ring = new AnimatedRingChart(ringHolder);
    // The ring is centred in a holder that shares the row's width evenly with the legend.
    ringLayout->addWidget(m_ring, 0, Qt::AlignCenter);
    disk->addWidget(ringHolder, 1);
    m_legend = new DiskLegend(m_diskBlock);
    m_legend->setObjectName(QStringLiteral("diskLegend"));
    disk->addWidget(m_legend, 1);
    m_list->addWidget(m_diskBlock);
    m_list->addSpacing(10);

    // One entry per column of the process rows built in refresh: name, PID, CPU, memory.
    m_processes = new MonitorTable({4, 3, 2, 2}, content);
    m_processes->setObjectName(QStringLiteral("processTable"));
    m_list->addWidget(m_processes);
    m_list->addStretch(1);

    // A theme change restyles at once and also schedules a refresh, because refresh reads theme
    // colours such as the memory bar's.
    mainThemeModel().subscribe(this, [this] {
        applyTheme();
        scheduleRefresh();
    });
    applyTheme();
    // The first refresh runs before any session is set, so every part starts in its placeholder or
    // empty state.
    refresh();
}

// The icon label gets no pixmap here; applyTheme finds it by its object name and paints it, so
// empty states must exist before applyTheme runs.
QWidget *CpuInfoWidget::emptyState(const QString &text) {
    auto *box = new QWidget(this);
    box->setFixedHeight(200);
    auto *layout = new QVBoxLayout(box);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(12);
    auto *icon = new QLabel(box);
    icon->setObjectName(QStringLiteral("emptyIcon"));
    icon->setAlignment(Qt::AlignCenter);
    auto *label = new QLabel(text, box);
    label->setObjectName(QStringLiteral("emptyText"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    layout->addWidget(label);
    return box;
}

void CpuInfoWidget::applyTheme() {
    const Theme &t = Theme::current();
    const QColor grey(0x9E, 0x9E, 0x9E);
    // The arguments fill the normal text colour, the grey of empty and problem text, and the
    // scrollbar handle as the text colour at 60% alpha in ARGB hex.
    setStyleSheet(
        QStringLiteral("#monitorScroll,#monitorContent{background:transparent;}"
                       "QLabel{color:%1;}"
                       "QLabel#emptyText,QLabel#monitorProblem{color:%2;}"
                       "QScrollBar:vertical{width:4px;background:transparent;}"
                       "QScrollBar::handle:vertical{background:%3;border-radius:2px;}"
                       "QScrollBar::add-line,QScrollBar::sub-line{height:0;}")
            .arg(t.text.name(), grey.name(), t.withAlpha(t.text, 0.6).name(QColor::HexArgb)));
    m_info->setHeaderColor(headerBackground(t));
    m_processes->setHeaderColor(headerBackground(t));
    // Every empty-state icon is redrawn in grey at 48 pixels for the current device pixel ratio.
    for (QLabel *icon : findChildren<QLabel *>(QStringLiteral("emptyIcon")))
        icon->setPixmap(iconPixmap(IconName::Storage, grey, 48, devicePixelRatioF()));
}

void CpuInfoWidget::setSession(TermModel *session) {
    // Returns early only for the same session while its binding still exists; a call with nullptr
    // also creates a binding, so a repeated nullptr returns here.
    if (session == m_session && m_binding)
        return;
    // Every subscription below is given m_binding as its owner; the old binding is deleted before
    // a fresh one is made for the new session.
    delete m_binding.data();
    m_session = session;
    m_binding = new QObject(this);
    if (session) {
        const auto changed = [this] { scheduleRefresh(); };
        session->cpuInfo.subscribe(m_binding, changed);
        session->memoryInfo.subscribe(m_binding, changed);
        session->diskInfo.subscribe(m_binding, changed);
        session->topProcessInfo.subscribe(m_binding, changed);
        session->runTime.subscribe(m_binding, changed);
        session->monitorProblem.subscribe(m_binding, changed);
        // The latency row reads the host list's pings.
        Registry::instance().putNew<HostsLogic>().state().pingMap.subscribe(m_binding, changed);
    }
    // Details start hidden for each session shown.
    m_cpuDetailsVisible = m_memoryDetailsVisible = false;
    m_cpuDetails->hide();
    m_memoryDetails->hide();
    m_dirty = true;
    scheduleRefresh();
}

// Several changes in one event loop turn may queue several single shots, but the first refresh
// clears m_dirty, so the rest do nothing. While hidden, nothing is queued and the flag waits for
// showEvent.
void CpuInfoWidget::scheduleRefresh() {
    m_dirty = true;
    if (isVisible())
        QTimer::singleShot(0, this, [this] {
            if (m_dirty && isVisible())
                refresh();
        });
}

void CpuInfoWidget::showEvent(QShowEvent *) {
    // Refreshes synchronously on show, so a panel hidden through changes is up to date before it
    // paints.
    if (m_dirty)
        refresh();
}

void CpuInfoWidget::refresh() {
    m_dirty = false;
    ++m_refreshes;
    const Theme &t = Theme::current();
    // m_session is a QPointer, so a destroyed session reads as null here and the panel falls back
    // to placeholders.
    TermModel *s = m_session;
    std::optional<int> ping;
    if (s) {
        const auto &pings = Registry::instance().putNew<HostsLogic>().state().pingMap.value();
        // The ping is looked up by the host's IP address; a missing entry leaves ping empty for
        // latencyText.
        if (const auto it = pings.constFind(s->host()->ipAddress); it != pings.constEnd())
            ping = it.value();
    }
    // Header and value rows alternate, giving four rows of two cells; the clickable cell set in
    // the constructor depends on this layout.
    m_info->setRows(
        {{true, {QStringLiteral("用户"), QStringLiteral("IP")}},
         {false, {s ? s->host()->username : QString(), s ? s->host()->ipAddress : QString()}},
         {true, {QStringLiteral("运行时间"), QStringLiteral("延迟")}},
         {false, {s ? s->runTime.value() : QStringLiteral("-"), latencyText(ping)}}});
    const QString problem = s ? s->monitorProblem.value() : QString();
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());

    // CPU card.
    const CpuReport cpu = s ? s->cpuInfo.value() : CpuReport{};
    const MemoryModel memory = s ? s->memoryInfo.value() : MemoryModel{};
    // The chart needs the first CPU entry with a usage history and a memory history; otherwise the
    // empty state shows, and neither shows when the card is not expanded.
    const bool haveCpu = !cpu.cpu.isEmpty() && !cpu.cpu.first().totalHistory.isEmpty() &&
                         !memory.usageHistory.isEmpty();
    const bool expanded = m_expandedState.value(0);
    m_cpuEmpty->setVisible(expanded && !haveCpu);
    m_cpuBody->setVisible(expanded && haveCpu);
    if (haveCpu) {
        const CpuData &sum = cpu.cpu.first();
        m_chart->setSeries(usageSeries(sum.totalHistory, memory.usageHistory));
        // total is a percentage turned into a fraction: 37 gives 0.37 with the text CPU:37%.
        m_cpuBar->setValue(sum.total / 100.0, QStringLiteral("CPU:%1%").arg(sum.total),
                           QColor(0x21, 0x96, 0xF3));
        const int p = memoryPercent(memory);
        m_memoryBar->setValue(
            p / 100.0,
            QStringLiteral("已使用:%1%/%2").arg(p).arg(MemoryModel::formatSize(memory.used)),
            t.secondary);
        // Same order as the labels given to m_cpuDetails in the constructor.
        const int cpuFigures[] = {sum.system,  sum.user,  sum.iowait, sum.irq,
                                  sum.softirq, sum.steal, sum.guest,  sum.guestNice};
        QStringList cpuTexts;
        for (int figure : cpuFigures)
            cpuTexts << QString::number(figure) + QLatin1Char('%');
        m_cpuDetails->setValues(cpuTexts);
        const std::optional<qint64> memoryFigures[] = {memory.total,     memory.used,
                                                       memory.buffCache, memory.free,
                                                       memory.swapTotal, memory.swapUsed};
        QStringList memoryTexts;
        for (const std::optional<qint64> &figure : memoryFigures)
            memoryTexts << MemoryModel::formatSize(figure);
        m_memoryDetails->setValues(memoryTexts);
    }

    // Disks.
    const FileSystemData disks = s ? s->diskInfo.value() : FileSystemData{};
    // The disk block shows only when a root file system is found; the ring draws that root, while
    // the legend lists every entry of fsSize.
    const std::optional<FileSystemInfo> root = disks.getRoot();
    m_diskEmpty->setVisible(!root);
    m_diskBlock->setVisible(bool(root));
    if (root) {
        m_ring->setSegments(diskSegments(*root), root->percent);
        QList<DiskLegend::Line> lines;
        for (const FileSystemInfo &fs : disks.fsSize)
            lines << DiskLegend::Line{fs.mount,
                                      formatKBRounded(fs.size - fs.available) + QLatin1Char('/') +
                                          formatKBRounded(fs.size),
                                      formatKBRounded(fs.size)};
        m_legend->setLines(lines);
    }

    // Processes.
    const QList<TopProcess> processes =
        s ? s->topProcessInfo.value().topProcesses : QList<TopProcess>{};
    // The header row is always first, so the table keeps its headings even with no processes.
    QList<MonitorTable::Row> rows{{true,
                                   {QStringLiteral("进程名"), QStringLiteral("PID"),
                                    QStringLiteral("CPU"), QStringLiteral("内存")}}};
    // Stops at the end of the list or after kProcessRows rows, whichever comes first.
    for (qsizetype i = 0; i < processes.size() && i < kProcessRows; ++i) {
        const TopProcess &p = processes[i];
        rows << MonitorTable::Row{false,
                                  {p.name, QString::number(p.pid),
                                   QString::number(p.cpu, 'f', 1) + QLatin1Char('%'),
                                   processMemoryText(p)}};
    }
    m_processes->setRows(rows);
}

} // namespace vantle
