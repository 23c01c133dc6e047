// The status bar under the terminal and the monitor panel, on synthetic samples of a session's
// monitor fields: what each figure shows, the empty states, the chart's padding, the disk ring's
// colours, the process rows, the detail toggles and the address copy, and no redraw while the
// panel is hidden.

#include "AsyncWait.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/Widgets.h"
#include "hosts/HostsLogic.h"
#include "logic/RecordServices.h"
#include "monitor/CpuInfoWidget.h"
#include "monitor/MonitorFigures.h"
#include "monitor/MonitorWidgets.h"
#include "monitor/SupervisoryControl.h"
#include "nav/IndexLogic.h"
#include "session/TermModel.h"
#include "util/Format.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class MonitorPanel : public ::testing::Test {
protected:
    void SetUp() override {
        initTestStore();
        registerRecordServices();
        Registry::instance().putNew<IndexLogic>();
        auto host = std::make_shared<HostModel>();
        host->username = QStringLiteral("admin");
        host->ipAddress = QStringLiteral("192.0.2.7");
        m_term = std::make_unique<TermModel>(std::make_unique<Terminal>(100, 80, 24), host,
                                             QStringLiteral("k"));
    }

    static MonitorJson json(const char *text) { return MonitorJson::parse(text); }
    void addCpu(int total) {
        CpuReport report = m_term->cpuInfo.value();
        CpuReport next;
        CpuData sum;
        sum.name = QStringLiteral("cpu");
        sum.total = total;
        sum.user = 7;
        sum.system = 3;
        next.cpu << sum;
        report.merge(next);
        m_term->cpuInfo.set(report);
    }
    void setRoot(qint64 size, qint64 available, const QString &percent) {
        FileSystemData data;
        data.fsSize << FileSystemInfo{
            QStringLiteral("/dev/vda"), QStringLiteral("ext4"), size, available, percent,
            QStringLiteral("/")};
        data.fsSize << FileSystemInfo{
            QStringLiteral("/dev/vdb"), QStringLiteral("ext4"), 2048, 1024,
            QStringLiteral("50%"),      QStringLiteral("/data")};
        m_term->diskInfo.set(data);
    }
    // The info table: user and address, then uptime and latency, under their headers.
    static QString info(CpuInfoWidget *panel, int row, int column) {
        return panel->infoTable()->cellText(row, column);
    }

    std::unique_ptr<TermModel> m_term;
};

TEST_F(MonitorPanel, StatusBarSummarisesTheSession) {
    SupervisoryControl bar;
    bar.setSession(m_term.get());
    EXPECT_EQ(bar.cpuText(), QStringLiteral("-"));
    EXPECT_EQ(bar.memoryText(), QStringLiteral("0 %"));
    EXPECT_EQ(bar.diskText(), QStringLiteral("-"));
    EXPECT_EQ(bar.uploadText(), QStringLiteral("0 B/s"));
    EXPECT_EQ(bar.downloadText(), QStringLiteral("0 B/s"));

    addCpu(12);
    m_term->memoryInfo.set(MemoryModel::fromJson(json(R"({"memory":{"total":1000,"used":333}})")));
    setRoot(1000, 510, QStringLiteral("49%"));
    // The first interface with a name counts, not the busiest one.
    NetworkStatModel network = NetworkStatModel::fromJson(json(
        R"({"networkStat":[{"rxBytes":1,"txBytes":1},{"interface":"eth0","rxBytes":1,"txBytes":1},
                           {"interface":"eth1","rxBytes":1,"txBytes":1}]})"));
    network.networkStat[0].history << NetworkRate{9e9, 9e9};
    network.networkStat[1].history << NetworkRate{100, 100} << NetworkRate{2048.9, 1024};
    network.networkStat[2].history << NetworkRate{5e6, 5e6};
    m_term->networkInfo.set(network);
    EXPECT_EQ(bar.cpuText(), QStringLiteral("12%"));
    EXPECT_EQ(bar.memoryText(), QStringLiteral("33 %"));
    EXPECT_EQ(bar.diskText(), QStringLiteral("49%"));
    EXPECT_EQ(bar.uploadText(), QStringLiteral("1.00 KB/s"));
    EXPECT_EQ(bar.downloadText(), QStringLiteral("2.00 KB/s"));
    for (const char *tip : {"当前暂无文件在编辑", "自定义高亮", "快捷命令", "快捷键", "重连终端"})
        EXPECT_TRUE(bar.button(QString::fromUtf8(tip))) << tip;
    // Without a session the bar shows nothing of the last one.
    bar.setSession(nullptr);
    EXPECT_EQ(bar.cpuText(), QStringLiteral("-"));
}

TEST_F(MonitorPanel, FiguresOfThePanel) {
    // Chart: a CPU history of 3 and a memory history of 5 give x from 0 to 4, CPU padded.
    const UsageSeries series = usageSeries({10, 20, 30}, {1, 2, 3, 4, 5});
    ASSERT_EQ(series.cpu.size(), 5);
    EXPECT_EQ(series.cpu[3], QPointF(3, 0));
    EXPECT_EQ(series.cpu[4], QPointF(4, 0));
    EXPECT_EQ(series.memory[4], QPointF(4, 5));
    // Ring colours by the used share; a full disk has one segment.
    struct RingCase {
        qint64 available;
        QColor color;
        qsizetype segments;
    } rings[] = {{51, QColor::fromRgba(kUsageGreen), 2},
                 {50, QColor::fromRgba(kUsageOrange), 2},
                 {15, QColor::fromRgba(kUsageRed), 2},
                 {0, QColor::fromRgba(kUsageRed), 1}};
    for (const RingCase &c : rings) {
        const QList<ChartSegment> segments =
            diskSegments(FileSystemInfo{{}, {}, 100, c.available, {}, QStringLiteral("/")});
        ASSERT_EQ(segments.size(), c.segments) << c.available;
        EXPECT_EQ(segments[0].color, c.color) << c.available;
        EXPECT_EQ(segments[0].value, double(100 - c.available));
        if (c.segments == 2) {
            EXPECT_EQ(segments[1].color, kRingBlue);
        }
    }
    // A file system of size 0: nothing used, green.
    const QList<ChartSegment> empty = diskSegments(FileSystemInfo{});
    EXPECT_EQ(empty[0].value, 0);
    EXPECT_EQ(empty[0].color, QColor::fromRgba(kUsageGreen));
    TopProcess p;
    p.mem = 2.25;
    EXPECT_EQ(processMemoryText(p), QStringLiteral("2.3%"));
    p.memUsage = 204800;
    EXPECT_EQ(processMemoryText(p), QStringLiteral("204.8M"));
    EXPECT_EQ(latencyText(std::nullopt), QStringLiteral("- ms"));
    EXPECT_EQ(latencyText(-1), QStringLiteral("- ms"));
    EXPECT_EQ(latencyText(0), QStringLiteral("<1 ms"));
    EXPECT_EQ(latencyText(12), QStringLiteral("12 ms"));
}

TEST_F(MonitorPanel, PanelShowsTheSessionAndRedrawsOnlyWhileShown) {
    QWidget window;
    window.resize(320, 900);
    auto *layout = new QVBoxLayout(&window);
    auto *panel = new CpuInfoWidget(&window);
    layout->addWidget(panel);
    window.show();
    QApplication::setActiveWindow(&window);
    Registry::instance().putNew<HostsLogic>().state().pingMap.set(
        {{QStringLiteral("192.0.2.7"), 0}});
    panel->setSession(m_term.get());
    runEventsFor(50ms);
    EXPECT_EQ(panel->infoTable()->rowTexts(0), QStringList({"用户", "IP"}));
    EXPECT_EQ(info(panel, 1, 0), QStringLiteral("admin"));
    EXPECT_EQ(info(panel, 1, 1), QStringLiteral("192.0.2.7"));
    EXPECT_EQ(info(panel, 3, 0), QStringLiteral("-"));
    EXPECT_EQ(info(panel, 3, 1), QStringLiteral("<1 ms"));
    // No data yet: both empty states, only the header of the processes.
    EXPECT_TRUE(panel->findChild<QWidget *>(QStringLiteral("cpuEmpty"))->isVisible());
    EXPECT_TRUE(panel->findChild<QWidget *>(QStringLiteral("diskEmpty"))->isVisible());
    EXPECT_EQ(panel->processTable()->rowCount(), 1);
    EXPECT_EQ(panel->processTable()->height(), MonitorTable::kRowHeight);

    for (int total : {10, 20, 30})
        addCpu(total);
    MemoryModel memory = MemoryModel::fromJson(json(R"({"memory":{"total":1000,"used":250}})"));
    memory.usageHistory = {1, 2, 3, 4, 25};
    m_term->memoryInfo.set(memory);
    setRoot(100, 51, QStringLiteral("49%"));
    TopProcesses top;
    top.topProcesses << TopProcess{42, QStringLiteral("busy"), 99.5, 1.5, 204800, {}, {}};
    m_term->topProcessInfo.set(top);
    m_term->runTime.set(QStringLiteral("3 天 5 小时"));
    auto *problem = panel->findChild<QLabel *>(QStringLiteral("monitorProblem"));
    EXPECT_FALSE(problem->isVisible());
    m_term->monitorProblem.set(QStringLiteral("服务器上没有 bash，CPU 和网络信息无法读取"));
    runEventsFor(50ms);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_FALSE(panel->findChild<QWidget *>(QStringLiteral("cpuEmpty"))->isVisible());
    EXPECT_FALSE(panel->findChild<QWidget *>(QStringLiteral("diskEmpty"))->isVisible());
    EXPECT_EQ(info(panel, 3, 0), QStringLiteral("3 天 5 小时"));
    auto *chart = panel->findChild<UsageChart *>();
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->series().cpu.size(), 5);
    auto *ring = panel->findChild<AnimatedRingChart *>();
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->segments().size(), 2);
    EXPECT_EQ(ring->segments()[0].color, QColor::fromRgba(kUsageGreen));
    EXPECT_TRUE(ring->isAnimating());
    {
        // Used (green) from twelve o'clock clockwise past three; free (blue) at nine.
        const QImage shot = ring->grab().toImage();
        const QSize logical = ring->size();
        const auto at = [&](double x, double y) {
            return shot.pixelColor(int(x * shot.width() / logical.width()),
                                   int(y * shot.height() / logical.height()));
        };
        const double c = logical.width() / 2.0;
        const double r = c - 5;
        const QColor east = at(c + r, c);
        const QColor west = at(c - r, c);
        EXPECT_GT(east.green(), east.red() + 40) << east.name().toStdString();
        EXPECT_GT(east.green(), east.blue() + 40) << east.name().toStdString();
        EXPECT_GT(west.blue(), west.red() + 60) << west.name().toStdString();
    }
    // Every file system in the legend, not only the root.
    const QList<DiskLegend::Line> legend = panel->diskLegend()->lines();
    ASSERT_EQ(legend.size(), 2);
    EXPECT_EQ(legend[1].mount, QStringLiteral("/data"));
    EXPECT_EQ(legend[1].amount, formatKBRounded(1024) + "/" + formatKBRounded(2048));
    MonitorTable *processes = panel->processTable();
    ASSERT_EQ(processes->rowCount(), 2);
    EXPECT_EQ(processes->height(), 2 * MonitorTable::kRowHeight + MonitorTable::kRowGap);
    EXPECT_EQ(processes->rowTexts(1), QStringList({"busy", "42", "99.5%", "204.8M"}));
    auto *cpuBar = panel->findChild<PercentBar *>(QStringLiteral("cpuBar"));
    auto *memoryBar = panel->findChild<PercentBar *>(QStringLiteral("memoryBar"));
    EXPECT_EQ(cpuBar->text(), QStringLiteral("CPU:30%"));
    EXPECT_EQ(memoryBar->text(), QStringLiteral("已使用:25%/250 KB"));

    // The bars open their details; the address goes to the clipboard on a click.
    QWidget *details = panel->findChild<QWidget *>(QStringLiteral("cpuDetails"));
    EXPECT_FALSE(details->isVisible());
    clickInLoop(cpuBar);
    EXPECT_TRUE(details->isVisible());
    EXPECT_TRUE(panel->cpuDetailsVisible());
    EXPECT_EQ(panel->cpuDetails()->values().value(0), QStringLiteral("3%")); // kernel time
    clickInLoop(memoryBar);
    EXPECT_TRUE(panel->findChild<QWidget *>(QStringLiteral("memoryDetails"))->isVisible());
    EXPECT_EQ(panel->memoryDetails()->values().value(0), MemoryModel::formatSize(1000));
    QGuiApplication::clipboard()->clear();
    // A click on the user leaves the clipboard alone; one on the address copies it.
    MonitorTable *table = panel->infoTable();
    clickInLoop(table, Qt::LeftButton, table->cellRect(1, 0).center());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    clickInLoop(table, Qt::LeftButton, table->cellRect(1, 1).center());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("192.0.2.7"));

    // Hidden: new samples cost no redraw until the panel shows again; the ring stops.
    panel->hide();
    runEventsFor(20ms);
    EXPECT_FALSE(ring->isAnimating());
    const int before = panel->refreshes();
    for (int i = 0; i < 5; ++i)
        addCpu(50 + i);
    runEventsFor(50ms);
    EXPECT_EQ(panel->refreshes(), before);
    panel->show();
    runEventsFor(50ms);
    EXPECT_EQ(panel->refreshes(), before + 1);
    EXPECT_EQ(cpuBar->text(), QStringLiteral("CPU:54%"));
}

// A process name or mount point from the server that looks like markup shows in its tooltip as
// the characters it is, not as formatting or a picture.
class TipWatch : public QObject {
public:
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && watched->inherits("QTipLabel")) {
            auto *label = static_cast<QLabel *>(watched);
            text = label->text();
            format = label->textFormat();
        }
        return false;
    }
};

TEST(MonitorTableTips, TextFromTheServerShowsAsItStands) {
    QWidget window;
    window.resize(400, 200);
    auto *table = new MonitorTable({1, 1}, &window);
    table->setGeometry(0, 0, 400, 100);
    const QString name = QStringLiteral("<img src=\"/etc/hosts\"><b>nginx</b>");
    table->setRows({{true, {QStringLiteral("名称"), QStringLiteral("CPU")}},
                    {false, {name, QStringLiteral("1%")}}});
    window.show();
    TipWatch watch;
    qApp->installEventFilter(&watch);
    const QPoint at = table->cellRect(1, 0).center();
    inLoop([&] {
        QHelpEvent help(QEvent::ToolTip, at, table->mapToGlobal(at));
        QCoreApplication::sendEvent(table, &help);
    });
    qApp->removeEventFilter(&watch);
    QToolTip::hideText();
    ASSERT_FALSE(watch.text.isEmpty());
    // What the tip shows, read the way the tip reads it.
    QTextDocument shown;
    if (watch.format == Qt::PlainText ||
        (watch.format == Qt::AutoText && !Qt::mightBeRichText(watch.text)))
        shown.setPlainText(watch.text);
    else
        shown.setHtml(watch.text);
    EXPECT_EQ(shown.toPlainText(), name);
    // Text no tip would read as markup stays exactly as it was.
    EXPECT_EQ(plainToolTip(QStringLiteral("/usr/sbin/sshd -D")),
              QStringLiteral("/usr/sbin/sshd -D"));
    EXPECT_EQ(plainToolTip(QString()), QString());
}

} // namespace
