/*
 * Exercises the hosts page through its widgets and the HostsLogic state behind them: the empty
 * state, group and keyword filtering, ping text and scheduling, deletion, batch connecting, group
 * removal, search persistence and the ssh config import. Each test starts from a fresh test store
 * with the record services and an IndexLogic registered, saves hosts through HostServiceLogic, and
 * only then, or sometimes before, opens the page in a shown window. Assertions read the table
 * model, labels and combo box, and compare them with values taken from HostsLogic state, so a
 * change to either side shows here.
 */
#include "hosts/HostsPage.h"

#include "AsyncWait.h"
#include "DiskFull.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/LottieView.h"
#include "common/NewDialog.h"
#include "common/ToastHost.h"
#include "hosts/HostsLogic.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/RecordServices.h"
#include "nav/IndexLogic.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

// Shared fixture: at most one page window per test, kept in m_window so TearDown can remove it.
class HostList : public testing::Test {
protected:
    // The store must exist before the record services are registered; IndexLogic is registered
    // too, because the batch-connect test reads its route.
    void SetUp() override {
        test::initTestStore();
        registerRecordServices();
        Registry::instance().putNew<IndexLogic>();
    }
    // Deleting the window also deletes the page, which is its child; delete on nullptr is a no-op
    // for tests that never open one. Clearing the term opener drops any lambda that captured a
    // test's local variables by reference before those variables go out of scope.
    void TearDown() override {
        delete m_window;
        HostsLogic::setTermOpener({});
    }
    // The page fills the window and is shown, so visibility checks, header section positions and
    // the rows counted as on screen all have real geometry to work with.
    HostsPage *open() {
        m_window = new QWidget;
        m_window->resize(1100, 700);
        auto *page = new HostsPage(m_window);
        page->resize(m_window->size());
        m_window->show();
        return page;
    }
    // Each host gets a random UUID id, so two hosts with the same name or address are still
    // separate records; EXPECT rather than ASSERT lets the helper return the host even if saving
    // fails.
    HostModelPtr addHost(const QString &name, const QString &ip,
                         const QString &group = QStringLiteral("default"),
                         std::optional<QString> remark = std::nullopt) {
        auto host = std::make_shared<HostModel>();
        host->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        host->name = name;
        host->ipAddress = ip;
        host->groupId = group;
        host->username = QStringLiteral("root");
        host->remark = remark;
        EXPECT_TRUE(hosts().addHost(host).ok());
        return host;
    }
    HostServiceLogic &hosts() { return Registry::instance().find<HostServiceLogic>(); }
    HostsLogic &logic() { return Registry::instance().putNew<HostsLogic>(); }
    // Reads names in the model's own row order, so the result reflects the page's filtering as it
    // stands.
    QStringList names(HostsPage *page) {
        QStringList out;
        for (int row = 0; row < page->model()->rowCount(); ++row)
            out << page->model()->hostAt(row)->name;
        return out;
    }
    QWidget *m_window = nullptr;
};

} // namespace

TEST_F(HostList, EmptyStateOnlyWhenNoHostIsSaved) {
    HostsPage *page = open();
    // With no host saved the count reads 0 and the stack shows the empty state.
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("当前共 0 台主机"));
    auto *body = page->findChild<QStackedWidget *>();
    EXPECT_EQ(body->currentWidget(), page->emptyState());
    // The animation plays: it is read, 300 x 300, and moves on while shown.
    LottieView *animation = page->emptyAnimation();
    ASSERT_TRUE(animation->isLoaded());
    EXPECT_EQ(animation->size(), QSize(300, 300));
    EXPECT_GT(animation->frameCount(), 1u);
    // The frame is taken once, then polled for up to 2 s, to prove the animation advances rather
    // than only loads.
    const size_t first = animation->frame();
    EXPECT_TRUE(
        test::waitUntil([&] { return animation->frame() != first; }, std::chrono::seconds(2)));
    const QImage shot = animation->grab().toImage();
    // (150, 150) is the centre of the 300 x 300 view.
    EXPECT_NE(shot.pixelColor(150, 150).alpha(), 0); // something is drawn in the middle
    // Saved after the page is open, the host appears without reopening, so the page follows
    // service changes.
    addHost(QStringLiteral("web"), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("当前共 1 台主机"));
    EXPECT_EQ(body->currentWidget(), page->table());
    // The controller keeps the raw text; the keyword is trimmed, "  nothing matches  " becoming
    // "nothing matches".
    page->searchField()->setText(QStringLiteral("  nothing matches  "));
    EXPECT_EQ(logic().state().searchController.value(), QStringLiteral("  nothing matches  "));
    EXPECT_EQ(logic().state().keyword.value(), QStringLiteral("nothing matches"));
    EXPECT_EQ(page->model()->rowCount(), 0);
    // A search with no result keeps the table; the empty state is only for a list with no hosts at
    // all.
    EXPECT_EQ(body->currentWidget(), page->table()); // the header stays
}

TEST_F(HostList, GroupFilterAndKeyword) {
    auto group = std::make_shared<GroupModel>();
    group->id = QStringLiteral("g1");
    group->name = QStringLiteral("生产");
    group->color = QStringLiteral("FF4CAF50");
    ASSERT_TRUE(Registry::instance().find<GroupServiceLogic>().addGroup(group).ok());
    addHost(QStringLiteral("web"), QStringLiteral("127.0.0.2"), QStringLiteral("g1"));
    addHost(QStringLiteral("db"), QStringLiteral("127.0.0.3"), QStringLiteral("g1"),
            QStringLiteral("primary"));
    addHost(QStringLiteral("cache"), QStringLiteral("127.0.0.4"));
    HostsPage *page = open();
    // Two entries: the all-groups entry plus g1; the "default" group used by cache gets none.
    ASSERT_EQ(page->groupFilter()->count(), 2);
    EXPECT_EQ(page->groupFilter()->itemText(0), QStringLiteral("全部分组"));
    EXPECT_EQ(page->model()->rowCount(), 3);
    // setCurrentIndex alone does not emit activated, so the test emits it by hand to drive the
    // filter.
    page->groupFilter()->setCurrentIndex(1);
    Q_EMIT page->groupFilter()->activated(1);
    EXPECT_EQ(logic().state().filterGroupId.value(), QStringLiteral("g1"));
    EXPECT_EQ(page->model()->rowCount(), 2);
    // "prim" matches db only through its remark; web is in g1 too but matches neither by name nor
    // by remark.
    page->searchField()->setText(QStringLiteral("prim"));
    EXPECT_EQ(names(page), QStringList{QStringLiteral("db")});
    // The group column shows the group; a missing group shows "默认".
    EXPECT_EQ(page->model()->index(0, HostTableModel::Group).data().toString(),
              QStringLiteral("生产"));
    // The filter is reset through state with the id "all", not through the combo.
    logic().state().filterGroupId.set(QStringLiteral("all"));
    page->searchField()->clear();
    // The row is looked up by name because the test does not rely on row order.
    const int cacheRow = names(page).indexOf(QStringLiteral("cache"));
    EXPECT_EQ(page->model()->index(cacheRow, HostTableModel::Group).data().toString(),
              QStringLiteral("默认"));
    EXPECT_EQ(page->model()->index(cacheRow, HostTableModel::Remark).data().toString(),
              QStringLiteral("-"));
    EXPECT_EQ(page->model()->index(cacheRow, HostTableModel::LastConnection).data().toString(),
              QStringLiteral("-"));
}

// Boundaries traced: -1 and 0 give "-" in the normal colour, 1 to 60 green, 61 to 100 orange, 101
// and up red.
TEST_F(HostList, PingTextsColoursAndParsing) {
    const QColor normal(Qt::white);
    struct Case {
        int ms;
        const char *text;
        QColor colour;
    } cases[] = {{-1, "-", normal},
                 {0, "-", normal},
                 {1, "1 ms", QColor(0x4C, 0xAF, 0x50)},
                 {60, "60 ms", QColor(0x4C, 0xAF, 0x50)},
                 {61, "61 ms", QColor(0xFF, 0x98, 0x00)},
                 {100, "100 ms", QColor(0xFF, 0x98, 0x00)},
                 {101, "101 ms", QColor(0xF4, 0x43, 0x36)}};
    for (const auto &c : cases) {
        EXPECT_EQ(HostTableModel::pingText(c.ms), QString::fromLatin1(c.text)) << c.ms;
        EXPECT_EQ(HostTableModel::pingColor(c.ms, normal), c.colour) << c.ms;
    }
    // 61.9 parses to 61, and 0.088 to 0, so the fraction is dropped rather than rounded; the
    // summary line has "time 0ms" with no "=", which gives -1.
    EXPECT_EQ(HostsLogic::parsePingOutput(
                  QStringLiteral("64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=61.9 ms\n")),
              61);
    EXPECT_EQ(HostsLogic::parsePingOutput(QStringLiteral("time=0.088 ms")), 0);
    EXPECT_EQ(HostsLogic::parsePingOutput(QStringLiteral(
                  "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n")),
              -1);
}

TEST_F(HostList, HostsWithOneAddressShareOnePing) {
    addHost(QStringLiteral("a"), QStringLiteral("127.0.0.1"));
    addHost(QStringLiteral("b"), QStringLiteral("127.0.0.1"));
    HostsPage *page = open();
    ASSERT_TRUE(test::waitUntil(
        [&] { return logic().state().pingMap.value().contains(QStringLiteral("127.0.0.1")); },
        std::chrono::seconds(10)));
    EXPECT_EQ(logic().state().pingMap.value().size(), 1);
    EXPECT_GE(logic().state().pingMap.value().value(QStringLiteral("127.0.0.1")), 0);
    // An address that looks like an option is never handed to ping.
    EXPECT_EQ(QCoro::waitFor(logic().getPing(QStringLiteral("-f"))), -1);
    // A click on the header's "Ping" clears the pings, and the rows on screen ping again.
    QHeaderView *header = page->table()->horizontalHeader();
    // x is the middle of the Ping section in viewport coordinates, where the click is delivered.
    const int x = header->sectionViewportPosition(HostTableModel::Ping) +
                  header->sectionSize(HostTableModel::Ping) / 2;
    bool cleared = false;
    // The subscriber latches any moment the map is empty, because the rows may ping again and
    // refill it before the click returns.
    logic().state().pingMap.subscribe(
        page, [&] { cleared = cleared || logic().state().pingMap.value().isEmpty(); });
    test::clickInLoop(header->viewport(), Qt::LeftButton, QPoint(x, header->height() / 2));
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(test::waitUntil(
        [&] { return logic().state().pingMap.value().contains(QStringLiteral("127.0.0.1")); },
        std::chrono::seconds(10)));
}

TEST_F(HostList, OnlyRowsOnScreenPing) {
    constexpr int kHosts = 200;
    for (int i = 0; i < kHosts; ++i)
        addHost(QStringLiteral("h%1").arg(i, 3, 10, QLatin1Char('0')),
                QStringLiteral("127.0.%1.%2").arg(1 + i / 200).arg(1 + i % 200));
    HostsPage *page = open();
    auto *table = page->findChild<QTableView *>(QStringLiteral("hostTable"));
    ASSERT_TRUE(table);
    auto asked = [&] {
        int n = 0;
        for (int i = 0; i < kHosts; ++i) {
            const QString address = QStringLiteral("127.0.%1.%2").arg(1 + i / 200).arg(1 + i % 200);
            // An address counts once it has a result or a ping in flight.
            n += logic().state().pingMap.value().contains(address) || logic().isPinging(address);
        }
        return n;
    };
    ASSERT_TRUE(test::waitUntil([&] { return asked() > 0; }));
    // Rows from the top visible row to the one at the viewport's last pixel, both included.
    const int onScreen = table->rowAt(table->viewport()->height() - 1) - table->rowAt(0) + 1;
    // The extra one allows for a partly visible row at the edge.
    EXPECT_LE(asked(), onScreen + 1);
    EXPECT_LT(asked(), kHosts / 4);
    // Scrolled to the end, the rows that come into view ping too.
    const int before = asked();
    table->scrollToBottom();
    EXPECT_TRUE(test::waitUntil([&] { return asked() > before; }));
    EXPECT_LE(asked(), before + onScreen + 1);
}

TEST_F(HostList, DeleteAsksAndRemovesTheHost) {
    HostModelPtr host = addHost(QStringLiteral("gone"), QStringLiteral("127.0.0.9"));
    HostsPage *page = open();
    // A ToastHost on the window lets the failed delete's toast be found through visibleToasts.
    auto *toasts = new ToastHost(m_window);
    // The question names the host; a delete that cannot be stored says so and keeps the host.
    page->confirmDelete(host->id);
    // QPointer goes null once the dialog is destroyed, which is how the cancel is checked later.
    QPointer<NewDialog> asking = m_window->findChild<NewDialog *>();
    ASSERT_TRUE(asking);
    EXPECT_EQ(asking->findChild<QLabel *>(QStringLiteral("deleteQuestion"))->text(),
              QStringLiteral("是否确定删除主机 gone (127.0.0.9) ?"));
    {
        // The DiskFull guard lives only for this click, so the later deletes store normally.
        test::DiskFull full;
        test::clickInLoop(asking->findChild<QPushButton *>(QStringLiteral("deleteConfirm")));
    }
    EXPECT_TRUE(hosts().getHostById(host->id));
    ASSERT_EQ(toasts->visibleToasts().size(), 1);
    EXPECT_EQ(
        toasts->visibleToasts().first()->findChild<QLabel *>(QStringLiteral("toastTitle"))->text(),
        QStringLiteral("删除失败"));
    // After the failure the dialog is still open and answers to Cancel.
    ASSERT_TRUE(asking);
    test::clickInLoop(asking->findChild<QPushButton *>(QStringLiteral("deleteCancel")));
    EXPECT_FALSE(asking);

    page->confirmDelete(host->id);
    auto *dialog = m_window->findChild<NewDialog *>();
    ASSERT_TRUE(dialog);
    test::clickInLoop(dialog->findChild<QPushButton *>(QStringLiteral("deleteCancel")));
    // The events are run after the click before the host is checked.
    test::runEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(hosts().getHostById(host->id));
    page->confirmDelete(host->id);
    dialog = m_window->findChild<NewDialog *>();
    test::clickInLoop(dialog->findChild<QPushButton *>(QStringLiteral("deleteConfirm")));
    test::runEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(hosts().getHostById(host->id));
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("当前共 0 台主机"));
}

TEST_F(HostList, TickedHostsOpenTogetherSkippingDeletedOnes) {
    HostModelPtr a = addHost(QStringLiteral("a"), QStringLiteral("127.0.0.1"));
    HostModelPtr b = addHost(QStringLiteral("b"), QStringLiteral("127.0.0.1"));
    HostModelPtr c = addHost(QStringLiteral("c"), QStringLiteral("127.0.0.1"));
    HostsPage *page = open();
    QStringList opened;
    // Every host must open in pane 0; the ids are collected in the order they arrive.
    HostsLogic::setTermOpener([&](const QString &id, int pane) {
        EXPECT_EQ(pane, 0);
        opened << id;
    });
    EXPECT_FALSE(page->batchButton()->isVisible());
    // Ticked in the order c, a, b; once a is deleted the opener sees c then b, so the ticking
    // order is kept and deleted hosts are skipped.
    logic().setSelected(c->id, true);
    logic().setSelected(a->id, true);
    logic().setSelected(b->id, true);
    EXPECT_TRUE(page->batchButton()->isVisible());
    EXPECT_EQ(page->batchButton()->toolTip(), QStringLiteral("批量连接"));
    ASSERT_TRUE(hosts().deleteHost(a->id).ok());
    test::clickInLoop(page->batchButton());
    EXPECT_EQ(opened, (QStringList{c->id, b->id}));
    // After opening, the selection is empty, the button hides and the route turns to "/term".
    EXPECT_TRUE(logic().state().selectedHosts.value().isEmpty());
    EXPECT_FALSE(page->batchButton()->isVisible());
    EXPECT_EQ(Registry::instance().find<IndexLogic>().state().route.value(),
              QStringLiteral("/term"));
}

namespace {

// Opens the drop-down with a click, moves to the item with the arrow keys and takes it with Enter.
void chooseInCombo(QComboBox *combo, const QString &text) {
    // A missing item fails the test before any click is made.
    const int row = combo->findText(text);
    ASSERT_GE(row, 0) << text.toStdString();
    test::clickInLoop(combo);
    QAbstractItemView *list = combo->view();
    ASSERT_TRUE(test::waitUntil([&] { return list->isVisible(); }, std::chrono::seconds(5)));
    // The step count is bounded by the item count, so the loop ends even if a key does not move
    // the current row.
    for (int step = 0; step < combo->count() && list->currentIndex().row() != row; ++step)
        test::keyInLoop(list->currentIndex().row() < row ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(list->currentIndex().row(), row);
    test::keyInLoop(Qt::Key_Return);
}

} // namespace

TEST_F(HostList, DeletingTheFilteredGroupShowsEveryHostAgain) {
    auto group = std::make_shared<GroupModel>();
    group->id = QStringLiteral("g1");
    group->name = QStringLiteral("测试");
    group->color = QStringLiteral("FF2196F3");
    ASSERT_TRUE(Registry::instance().find<GroupServiceLogic>().addGroup(group).ok());
    addHost(QStringLiteral("in"), QStringLiteral("127.0.0.2"), QStringLiteral("g1"));
    addHost(QStringLiteral("out"), QStringLiteral("127.0.0.3"));
    HostsPage *page = open();
    chooseInCombo(page->groupFilter(), QStringLiteral("测试"));
    EXPECT_EQ(names(page), QStringList{QStringLiteral("in")});
    // Two hosts saved, one matching the chosen group.
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("当前共 2 台主机，匹配 1 台"));
    ASSERT_TRUE(
        Registry::instance().find<GroupServiceLogic>().deleteGroup(QStringLiteral("g1")).ok());
    // Deleting the group being filtered puts the filter back on all groups, in both the combo and
    // the state.
    EXPECT_EQ(page->groupFilter()->currentText(), QStringLiteral("全部分组"));
    EXPECT_EQ(logic().state().filterGroupId.value(), QStringLiteral("all"));
    EXPECT_EQ(page->model()->rowCount(), 2);
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("当前共 2 台主机"));
}

TEST_F(HostList, TheSearchTextComesBackWithThePageAndAnEmptyResultSaysSo) {
    addHost(QStringLiteral("alpha"), QStringLiteral("127.0.0.2"));
    addHost(QStringLiteral("beta"), QStringLiteral("127.0.0.3"));
    HostsPage *page = open();
    test::clickInLoop(page->searchField());
    test::typeInLoop(QStringLiteral("alp"));
    EXPECT_EQ(names(page), QStringList{QStringLiteral("alpha")});
    EXPECT_FALSE(page->noMatchLabel()->isVisible());
    // Typed text is appended to "alp", giving "alpzzz".
    test::typeInLoop(QStringLiteral("zzz"));
    EXPECT_EQ(page->model()->rowCount(), 0);
    EXPECT_TRUE(page->noMatchLabel()->isVisible());
    EXPECT_EQ(page->noMatchLabel()->text(), QStringLiteral("无匹配主机"));
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("当前共 2 台主机，匹配 0 台"));

    // Away and back: the field shows the text that still filters the table.
    delete m_window;
    m_window = nullptr;
    page = open();
    // The text comes back from HostsLogic state, not from the destroyed widget.
    EXPECT_EQ(page->searchField()->text(), QStringLiteral("alpzzz"));
    EXPECT_EQ(page->model()->rowCount(), 0);
    EXPECT_TRUE(page->noMatchLabel()->isVisible());
    test::clickInLoop(page->searchField());
    // Three backspaces take "alpzzz" back to "alp".
    for (int i = 0; i < 3; ++i)
        test::keyInLoop(Qt::Key_Backspace);
    EXPECT_EQ(names(page), QStringList{QStringLiteral("alpha")});
    EXPECT_FALSE(page->noMatchLabel()->isVisible());
}

// The button takes the concrete hosts of ~/.ssh/config into a group of their own, once.
TEST_F(HostList, TheSshConfigsHostsAreImportedOnce) {
    // The config is written under the test home, where the import reads it.
    const QString ssh = test::currentHome() + QStringLiteral("/.ssh");
    ASSERT_TRUE(QDir().mkpath(ssh + QStringLiteral("/conf.d")));
    auto write = [](const QString &path, const QByteArray &text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    // Only concrete names count: "*.internal" and "!skip" are patterns. db is not added because a
    // host with that address exists. web takes User deploy from the first block and Port 2202 from
    // the second; the Include brings extra, which takes User everyone from "Host *" and the
    // default port 22.
    write(ssh + QStringLiteral("/config"), "Host web db *.internal !skip\n    User deploy\n"
                                           "Host web\n    Port 2202\nInclude conf.d/*\n"
                                           "Host *\n    User everyone\n");
    write(ssh + QStringLiteral("/conf.d/more"), "Host extra\n    HostName 10.1.2.3\n");
    addHost(QStringLiteral("已有"), QStringLiteral("db")); // already in the list by its address
    HostsPage *page = open();
    // The button is found by its object name.
    QPushButton *import = page->findChild<QPushButton *>(QStringLiteral("导入SSH配置"));
    ASSERT_TRUE(import);
    test::clickInLoop(import);
    QStringList shown = names(page);
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("extra"), QStringLiteral("web"),
                                  QStringLiteral("已有")}));
    GroupModelPtr group;
    for (const GroupModelPtr &g : Registry::instance().find<GroupServiceLogic>().allGroups())
        if (g->name == QStringLiteral("SSH 配置"))
            group = g;
    ASSERT_TRUE(group);
    for (const HostModelPtr &host : hosts().state().hosts.value()) {
        if (host->name == QStringLiteral("web")) {
            EXPECT_EQ(host->groupId, group->id);
            // With no HostName given, the address is the host's own name.
            EXPECT_EQ(host->ipAddress, QStringLiteral("web"));
            EXPECT_EQ(host->port, 2202);
            EXPECT_EQ(host->username, QStringLiteral("deploy"));
            EXPECT_FALSE(host->password);
        } else if (host->name == QStringLiteral("extra")) {
            EXPECT_EQ(host->port, 22);
            EXPECT_EQ(host->username, QStringLiteral("everyone"));
        }
    }
    // Again: nothing new, and no second group.
    test::clickInLoop(import);
    EXPECT_EQ(page->model()->rowCount(), 3);
    int groups = 0;
    for (const GroupModelPtr &g : Registry::instance().find<GroupServiceLogic>().allGroups())
        groups += g->name == QStringLiteral("SSH 配置");
    EXPECT_EQ(groups, 1);
}
