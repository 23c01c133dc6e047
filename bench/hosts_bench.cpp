// The host list with many hosts: time per keystroke in the search field, per change of the
// group filter, and per scrolled page, on the real page (offscreen). Beside each figure: the
// host service's own filtering of the same query (the floor), and the 16 ms of a display frame.
// No ping leaves the machine: every address is on loopback.
//
//   hosts_bench [hosts]

#include "hosts/HostsPage.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/RecordServices.h"
#include "nav/IndexLogic.h"
#include "store/HiveHelper.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>

using namespace vantle;

namespace {

// Holds samples in milliseconds. median() sorts the samples in place, so it is not const. With an
// even count it takes the upper middle: [1, 2, 3, 4] gives 3. Empty stats give 0.
struct Stats {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Works from nanoseconds, because elapsed() only gives whole milliseconds and most samples here
// take less than one.
double elapsedMs(const QElapsedTimer &t) {
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    // Set before QApplication is built, so the offscreen platform is chosen and the page paints
    // without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Zero, negative or non-numeric arguments become 1 host.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    QTemporaryDir home;
    // The environment and the store are set up before the services are registered and before any
    // host is added.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    QDir().mkpath(home.path() + "/store");
    (void)HiveHelper::instance().initAt(home.path() + "/store", QByteArray(32, char(9)));
    registerRecordServices();
    Registry::instance().putNew<IndexLogic>();

    auto &groups = Registry::instance().putNew<GroupServiceLogic>();
    QStringList groupIds;
    // Ten groups. Hosts are dealt out in turn by i % 10, so each group holds about a tenth of
    // them.
    for (int g = 0; g < 10; ++g) {
        auto group = std::make_shared<GroupModel>();
        group->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        group->name = QStringLiteral("组%1").arg(g);
        group->color = QStringLiteral("FF2196F3");
        (void)groups.addGroup(group);
        groupIds << group->id;
    }
    auto &hosts = Registry::instance().putNew<HostServiceLogic>();
    QElapsedTimer fill;
    fill.start();
    for (int i = 0; i < count; ++i) {
        auto host = std::make_shared<HostModel>();
        host->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Two hosts in three get "web". For example, host 12 is server-12-db and host 13 is
        // server-13-web.
        host->name = QStringLiteral("server-%1-%2").arg(i).arg(i % 3 ? "web" : "db");
        // For example, i = 300 gives 127.0.1.44.
        host->ipAddress = QStringLiteral("127.%1.%2.%3").arg(i / 65536 % 256).arg(i / 256 % 256).arg(i % 256);
        host->groupId = groupIds[i % groupIds.size()];
        host->username = QStringLiteral("root");
        host->remark = QStringLiteral("机房 %1").arg(i % 17);
        (void)hosts.addHost(host);
    }
    std::printf("%d hosts stored in %.0f ms\n", count, elapsedMs(fill));

    QWidget window;
    window.resize(1200, 800);
    auto *page = new HostsPage(&window);
    page->resize(window.size());
    window.show();
    // Lets the page lay itself out and fill before its children are looked up and timed.
    QApplication::processEvents();
    auto *search = page->findChild<QLineEdit *>(QStringLiteral("hostSearch"));
    auto *filter = page->findChild<QComboBox *>(QStringLiteral("groupFilter"));
    auto *table = page->findChild<QTableView *>(QStringLiteral("hostTable"));
    if (!search || !filter || !table) {
        std::fprintf(stderr, "page parts not found\n");
        return 1;
    }

    // Keystrokes: each one filters and repaints the table.
    Stats keys, keysFloor;
    const QString typed = QStringLiteral("server-12-web");
    // Three rounds of 13 prefixes of the typed text give 39 samples.
    for (int round = 0; round < 3; ++round) {
        search->clear();
        QApplication::processEvents();
        QString text;
        for (const QChar c : typed) {
            text += c;
            QElapsedTimer t;
            t.start();
            search->setText(text);
            // repaint() paints at once, so the sample covers painting whatever the table shows
            // after setText.
            table->viewport()->repaint();
            keys.add(elapsedMs(t));
            QElapsedTimer f;
            f.start();
            (void)hosts.fetchHostByGroupIdAndKeyword(QString(), text);
            keysFloor.add(elapsedMs(f));
        }
    }
    // Starts the next phase from an empty search.
    search->clear();
    QApplication::processEvents();

    // Group filter changes.
    Stats group, groupFloor;
    for (int round = 0; round < 3; ++round) {
        // Every entry, index 0 included, is timed each round, and its item data is passed to the
        // service as the group id.
        for (int i = 0; i < filter->count(); ++i) {
            QElapsedTimer t;
            t.start();
            filter->setCurrentIndex(i);
            table->viewport()->repaint();
            group.add(elapsedMs(t));
            QElapsedTimer f;
            f.start();
            (void)hosts.fetchHostByGroupIdAndKeyword(filter->itemData(i).toString(), QString());
            groupFloor.add(elapsedMs(f));
        }
    }
    filter->setCurrentIndex(0);
    QApplication::processEvents();

    // Scrolling a page at a time through the whole list.
    Stats scroll;
    QScrollBar *bar = table->verticalScrollBar();
    // The step is at least 1, so a page step of 0 cannot stall the loop. With a maximum of 4970
    // and a step of 30, the values run from 0 to 4950, giving 166 samples.
    for (int v = 0; v <= bar->maximum(); v += std::max(1, bar->pageStep())) {
        QElapsedTimer t;
        t.start();
        bar->setValue(v);
        table->viewport()->repaint();
        scroll.add(elapsedMs(t));
        // Queued events are handled outside the timer, so they never add to the next sample.
        QApplication::processEvents();
    }

    std::printf("%-22s %12s %12s %16s\n", "", "median ms", "worst ms", "service alone ms");
    std::printf("%-22s %12.2f %12.2f %16.2f\n", "keystroke", keys.median(), keys.worst(),
                keysFloor.median());
    std::printf("%-22s %12.2f %12.2f %16.2f\n", "group filter", group.median(), group.worst(),
                groupFloor.median());
    std::printf("%-22s %12.2f %12.2f %16s\n", "scrolled page", scroll.median(), scroll.worst(),
                "-");
    // One frame at 60 frames per second, that is 1000 / 60 ms.
    std::printf("display frame: 16.7 ms\n");
    return 0;
}
