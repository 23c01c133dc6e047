// The terminal workspace as a user drives it: tabs and their menus, the quick-connect card, the
// terminal's own menu, the shell's keys and the bindings, the disconnected card, the theme; and
// the program's own window opening a host from the host list. Sessions run against a private
// OpenSSH server on 127.0.0.1; every click, key and menu choice is delivered from inside the
// running event loop.

#include "AsyncWait.h"
#include "SessionFixture.h"
#include "SshdFixture.h"
#include "StartUp.h"
#include "TestHome.h"
#include "UserInput.h"
#include "ai/AiLogic.h"
#include "hosts/HostsLogic.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/RecordServices.h"
#include "monitor/CpuInfoWidget.h"
#include "monitor/MonitorWidgets.h"
#include "monitor/SupervisoryControl.h"
#include "nav/IndexLogic.h"
#include "session/SessionDialogs.h"
#include "session/TermLogic.h"
#include "workspace/TermPage.h"
#include "workspace/TermTabBar.h"
#include "workspace/TermWidget.h"
#include "shell/HomePage.h"
#include "shell/IndexPage.h"
#include "store/HiveHelper.h"
#include "term/ExpandableInputBox.h"
#include "term/ShortcutLogic.h"
#include "term/TermTipList.h"
#include "theme/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class Workspace : public SessionFixture {
protected:
    static void hover(QWidget *w) {
        inLoop([w] {
            QEnterEvent enter(w->rect().center(), w->mapTo(w->window(), w->rect().center()),
                              w->mapToGlobal(w->rect().center()));
            QApplication::sendEvent(w, &enter);
        });
    }
    // Picks a menu item by its text from the menu a right click on widget opens.
    static bool pickFromMenu(QWidget *widget, const QString &item) {
        pickMenuItemWhenShown(item);
        clickInLoop(widget, Qt::RightButton);
        return menuItemPicked();
    }
    // The items of the menu a right click on widget opens; then the item named pick is picked.
    static QStringList listMenuAndPick(QWidget *widget, const QString &pick) {
        QStringList listed;
        QPointer<QTimer> poll = new QTimer(qApp);
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, poll, [&listed, &poll, pick] {
            const QStringList items = shownMenuItems();
            if (items.isEmpty())
                return;
            listed = items;
            poll->stop();
            pickMenuItemWhenShown(pick);
        });
        poll->start();
        clickInLoop(widget, Qt::RightButton);
        delete poll.data();
        return listed;
    }
    static bool cardOpen(TermTabBar *tabs) {
        return tabs->quickConnect() && tabs->quickConnect()->isVisible();
    }
    static int darkPixels(const QImage &image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 128 && qGray(image.pixel(x, y)) < 100)
                    ++n;
        return n;
    }
};

TEST_F(Workspace, TabMenuItemsAndTheCloseBadgeChangeTheTabsTheyAreOn) {
    startServer();
    TermPage *page = openPage();
    HostModelPtr host = addHost({.name = QStringLiteral("菜单主机")});
    TermModel *first = logic().createTerm(host, 0);
    ASSERT_TRUE(waitForPrompt(first));
    TermTabBar *tabs = page->mainTabs();

    // The main pane's menu lists its five items.
    QStringList listed = listMenuAndPick(tabs->chips().first(), QStringLiteral("复制IP地址"));
    EXPECT_EQ(listed,
              QStringList({"关闭", "关闭其他标签", "复制为新标签", "复制IP地址", "分屏到右侧"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "127.0.0.1");

    ASSERT_TRUE(pickFromMenu(tabs->chips().first(), QStringLiteral("复制为新标签")));
    ASSERT_EQ(state().terms.value().size(), 2);
    TermModel *copy = state().terms.value().last();
    EXPECT_NE(copy->key, first->key);
    EXPECT_EQ(copy->host()->id, host->id);
    ASSERT_EQ(tabs->chips().size(), 2);
    EXPECT_TRUE(pickFromMenu(tabs->chips().last(), QStringLiteral("复制为新标签")));
    ASSERT_EQ(state().terms.value().size(), 3);

    ASSERT_TRUE(pickFromMenu(tabs->chips().first(), QStringLiteral("分屏到右侧")));
    ASSERT_EQ(state().rightTerms.value().size(), 1);
    ASSERT_EQ(page->rightTabs()->chips().size(), 1);
    // The right pane's menu only closes.
    listed = listMenuAndPick(page->rightTabs()->chips().first(), QStringLiteral("关闭"));
    EXPECT_EQ(listed, QStringList({"关闭"}));
    EXPECT_TRUE(state().rightTerms.value().isEmpty());
    EXPECT_TRUE(page->rightTabs()->chips().isEmpty());

    // "关闭其他标签" on the second tab keeps only that one.
    const QString kept = state().terms.value()[1]->key;
    ASSERT_TRUE(pickFromMenu(tabs->chips()[1], QStringLiteral("关闭其他标签")));
    ASSERT_EQ(state().terms.value().size(), 1);
    EXPECT_EQ(state().terms.value().first()->key, kept);
    EXPECT_EQ(state().nowKey.value(), kept);
    ASSERT_EQ(tabs->chips().size(), 1);

    // "关闭" on a tab, then the close badge of the last one: back to the host list.
    ASSERT_TRUE(pickFromMenu(tabs->chips().first(), QStringLiteral("复制为新标签")));
    ASSERT_EQ(tabs->chips().size(), 2);
    ASSERT_TRUE(pickFromMenu(tabs->chips().first(), QStringLiteral("关闭")));
    ASSERT_EQ(state().terms.value().size(), 1);
    TermChip *last = tabs->chips().first();
    EXPECT_TRUE(last->closeBadge()->isHidden());
    hover(last);
    ASSERT_TRUE(last->closeBadge()->isVisible());
    clickInLoop(last->closeBadge());
    EXPECT_TRUE(state().terms.value().isEmpty());
    EXPECT_TRUE(tabs->chips().isEmpty());
    EXPECT_EQ(Registry::instance().putNew<IndexState>().route.value(), "/hosts");
}

// A tab opened for an address that is not a saved host (an ssh:// address) stays unsaved when it
// is copied or split: neither the host nor the password typed into it reaches the host list.
TEST_F(Workspace, CopiesOfAnUnsavedAddressStoreNeitherTheHostNorItsTypedPassword) {
    startServer({.extraConfig = {QStringLiteral("AuthenticationMethods password")}});
    TermPage *page = openPage();
    auto host = std::make_shared<HostModel>();
    host->id = QStringLiteral("address-") + QUuid::createUuid().toString(QUuid::Id128);
    host->name = QStringLiteral("%1@127.0.0.1:%2").arg(SshdFixture::kUser).arg(m_server->port());
    host->ipAddress = QStringLiteral("127.0.0.1");
    host->port = m_server->port();
    host->username = QString::fromLatin1(SshdFixture::kUser);
    host->groupId = QStringLiteral("default");
    TermModel *first = logic().createTerm(host, 0, false);
    auto *dialog = waitForWindow<PromptDialog>(20s);
    ASSERT_TRUE(dialog);
    clickInLoop(dialog->field());
    typeInLoop(QLatin1String(SshdFixture::kPassword));
    keyInLoop(Qt::Key_Return);
    ASSERT_TRUE(waitForPrompt(first)) << text(first).toStdString();

    TermTabBar *tabs = page->mainTabs();
    ASSERT_TRUE(pickFromMenu(tabs->chips().first(), QStringLiteral("复制为新标签")));
    ASSERT_TRUE(pickFromMenu(tabs->chips().first(), QStringLiteral("分屏到右侧")));
    ASSERT_EQ(state().terms.value().size(), 2);
    ASSERT_EQ(state().rightTerms.value().size(), 1);
    for (TermModel *copy : {state().terms.value().last().data(),
                            state().rightTerms.value().first().data()}) {
        EXPECT_FALSE(copy->remembered);
        EXPECT_TRUE(waitForPrompt(copy)) << text(copy).toStdString();
    }
    EXPECT_FALSE(hosts().getHostById(host->id));
    EXPECT_TRUE(hosts().state().hosts.value().isEmpty());
}

TEST_F(Workspace, QuickConnectCardOpensClosesAndHandsTheKeysToTheNewTerminal) {
    startServer();
    mainThemeModel().set(2); // light: the card must hide what lies under it
    TermPage *page = openPage();
    HostModelPtr older = addHost({.name = QStringLiteral("较早主机")});
    HostModelPtr newer = addHost({.name = QStringLiteral("最近主机")});
    TermModel *first = logic().createTerm(older, 0);
    ASSERT_TRUE(waitForPrompt(first));
    TermModel *second = logic().createTerm(newer, 0);
    ASSERT_TRUE(waitForPrompt(second));
    TermTabBar *tabs = page->mainTabs();
    TermView *view = page->mainTerm()->view();
    ASSERT_EQ(QApplication::focusWidget(), view);
    // The whole screen in reverse video: dark cells under the card.
    ASSERT_TRUE(typeLine(second, QStringLiteral("clear; printf '\\033[7m'; seq -f %0250g 40")));
    ASSERT_TRUE(waitUntil([&] { return countLines(second, QStringLiteral("^0{50}")) >= 20; }));

    clickInLoop(tabs->plusButton());
    QWidget *card = tabs->quickConnect();
    ASSERT_TRUE(card && card->isVisible());
    EXPECT_TRUE(card->hasFocus());
    auto *list = card->findChild<FastConnection *>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->shownIds(), QStringList({newer->id, older->id}));
    // Opaque: an empty spot of the card is the card's colour, not the dark cells behind it.
    runEventsFor(100ms);
    const QImage shot = m_window->grab().toImage();
    shot.save(QDir::tempPath() + "/vantle-quick-connect-light.png");
    const QPoint spot = card->geometry().bottomLeft() + QPoint(card->width() / 2, -30);
    EXPECT_EQ(shot.pixelColor(spot), Theme::current().surface) << spot.x() << "," << spot.y();

    // Escape closes it and the keys go to the terminal again.
    keyInLoop(Qt::Key_Escape);
    EXPECT_FALSE(cardOpen(tabs));
    EXPECT_EQ(QApplication::focusWidget(), view);

    // While it is open the rows stay where they are, whatever changes meanwhile.
    clickInLoop(tabs->plusButton());
    card = tabs->quickConnect();
    ASSERT_TRUE(card);
    list = card->findChild<FastConnection *>();
    auto touched = std::make_shared<HostModel>(*older);
    touched->lastConnection = QDateTime::currentDateTime().addSecs(60); // now the newest
    ASSERT_TRUE(hosts().updateHost(touched).ok());
    EXPECT_EQ(list->shownIds(), QStringList({newer->id, older->id}));
    EXPECT_TRUE(cardOpen(tabs));

    // Picking the second row (older) opens it, closes the card and the typed keys reach it.
    runEventsFor(20ms); // new rows show, replaced ones are gone
    QList<QWidget *> rows = list->findChildren<QWidget *>(QStringLiteral("fastConnectionRow"));
    ASSERT_EQ(rows.size(), 2);
    ASSERT_TRUE(rows[1]->findChild<QLabel *>("fastTitle"));
    EXPECT_EQ(rows[1]->findChild<QLabel *>("fastTitle")->text(), older->name);
    clickInLoop(rows[1]);
    EXPECT_FALSE(cardOpen(tabs));
    ASSERT_EQ(state().terms.value().size(), 3);
    TermModel *picked = state().mainSession();
    EXPECT_EQ(picked->host()->id, older->id);
    EXPECT_EQ(QApplication::focusWidget(), page->mainTerm()->view());
    ASSERT_TRUE(waitForPrompt(picked));
    ASSERT_TRUE(typeLine(picked, QStringLiteral("echo picked-$((6*7))")));
    EXPECT_TRUE(waitUntil([&] { return showsLine(picked, "^picked-42$"); }))
        << lines(picked).join('\n').toStdString();

    // The arrow of a row does the same.
    clickInLoop(tabs->plusButton());
    card = tabs->quickConnect();
    ASSERT_TRUE(card);
    auto *arrow = card->findChild<QToolButton *>(QStringLiteral("fastArrow"));
    ASSERT_TRUE(arrow);
    clickInLoop(arrow);
    EXPECT_FALSE(cardOpen(tabs));
    EXPECT_EQ(state().terms.value().size(), 4);
    EXPECT_EQ(QApplication::focusWidget(), page->mainTerm()->view());
}

TEST_F(Workspace, TerminalMenuSelectsCopiesPastesAndAsks) {
    startServer();
    TermPage *page = openPage();
    TermModel *term = logic().createTerm(addHost({.name = QStringLiteral("右键主机")}), 0);
    ASSERT_TRUE(waitForPrompt(term));
    TermView *view = page->mainTerm()->view();
    ASSERT_TRUE(typeLine(term, QStringLiteral("echo menu-$((2+3))")));
    ASSERT_TRUE(waitUntil([&] { return showsLine(term, "^menu-5$"); }));

    ASSERT_TRUE(pickFromMenu(view, QStringLiteral("全选")));
    const QString selected = term->terminalController()->selectedText();
    EXPECT_TRUE(selected.contains("menu-5")) << selected.toStdString();

    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(pickFromMenu(view, QStringLiteral("复制")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);

    QStringList asked;
    auto &ai = Registry::instance().putNew<AiLogic>();
    ai.state().question.subscribe(m_window, [&] { asked << ai.state().question.value(); });
    ASSERT_TRUE(pickFromMenu(view, QStringLiteral("问问小V助手")));
    EXPECT_EQ(asked, QStringList({selected, QString()}));

    term->terminalController()->clearSelection();
    QGuiApplication::clipboard()->setText(QStringLiteral("echo pasted-$((3+4))\r\n"));
    ASSERT_TRUE(pickFromMenu(view, QStringLiteral("粘贴")));
    // The pasted line is in the shell; Enter runs it.
    ASSERT_TRUE(waitUntil(
        [&] { return showsLine(term, QRegularExpression::escape("echo pasted-$((3+4))")); }));
    // The closed menu gives the keyboard back to the terminal before the user's Enter.
    if (!waitUntil([&] { return QApplication::focusWidget() == view; }, 3s) &&
        !QApplication::activeWindow()) {
        // Under load the offscreen platform can leave no window active after the popup closed,
        // where a desktop gives the window back its activation.
        QApplication::setActiveWindow(m_window);
    }
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view; }))
        << "focus: "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "none")
        << ", active window: "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                         : "none");
    keyInLoop(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return showsLine(term, "^pasted-7$"); }))
        << lines(term).join('\n').toStdString();
    EXPECT_EQ(state().terms.value().size(), 1);
}

TEST_F(Workspace, ShellKeysReachTheShellAndTheBindingsUseCtrlShift) {
    startServer();
    TermPage *page = openPage();
    HostModelPtr host = addHost({.name = QStringLiteral("按键主机")});
    TermModel *term = logic().createTerm(host, 0);
    ASSERT_TRUE(waitForPrompt(term));
    ASSERT_EQ(QApplication::focusWidget(), page->mainTerm()->view());

    // Ctrl+W deletes the word before the cursor.
    ASSERT_TRUE(typeEchoed(term, QStringLiteral("echo kept dropped")));
    keyInLoop(Qt::Key_W, Qt::ControlModifier);
    keyInLoop(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return showsLine(term, "^kept$"); }))
        << lines(term).join('\n').toStdString();
    // Ctrl+A goes to the start of the line.
    ASSERT_TRUE(typeEchoed(term, QStringLiteral("cho start-$((1+1))")));
    keyInLoop(Qt::Key_A, Qt::ControlModifier);
    typeInLoop(QStringLiteral("e"));
    keyInLoop(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return showsLine(term, "^start-2$"); }))
        << lines(term).join('\n').toStdString();
    // Ctrl+R searches the history.
    ASSERT_TRUE(typeLine(term, QStringLiteral("echo found-$((40+1))")));
    ASSERT_TRUE(waitUntil([&] { return countLines(term, "^found-41$") == 1; }));
    keyInLoop(Qt::Key_R, Qt::ControlModifier);
    typeInLoop(QStringLiteral("found-"));
    ASSERT_TRUE(waitUntil([&] { return showsLine(term, "reverse-i-search"); }))
        << lines(term).join('\n').toStdString();
    keyInLoop(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return countLines(term, "^found-41$") == 2; }))
        << lines(term).join('\n').toStdString();
    // Ctrl+N is the shell's too: no new tab.
    keyInLoop(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(state().terms.value().size(), 1);

    // The program's actions: Ctrl+Shift+N copies the tab, Ctrl+Tab and Ctrl+Shift+Tab switch,
    // Ctrl+Shift+W closes.
    keyInLoop(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(state().terms.value().size(), 2);
    const QString copyKey = state().nowKey.value();
    keyInLoop(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(state().nowKey.value(), term->key);
    keyInLoop(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(state().nowKey.value(), copyKey);
    keyInLoop(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(state().terms.value().size(), 1);
    EXPECT_EQ(state().mainSession(), term);

    // A leading blank offers tips too, and a tip continues what was typed after it.
    auto &configs = Registry::instance().find<ConfigServiceLogic>();
    ASSERT_TRUE(configs.updateConfig(QStringLiteral("term_command_tips"), true).ok());
    TermWidget *widget = page->mainTerm();
    waitUntil([&] { return QApplication::focusWidget() == widget->view(); }, 2s);
    typeInLoop(QStringLiteral(" "));
    EXPECT_TRUE(widget->tipList());
    EXPECT_EQ(widget->filteredCommands().size(), defaultShortcutCommands().size());
    typeInLoop(QStringLiteral("ls -"));
    ASSERT_TRUE(widget->tipList());
    ASSERT_FALSE(widget->filteredCommands().empty());
    const QString tip = widget->filteredCommands().front()->command;
    EXPECT_TRUE(tip.startsWith("ls -")) << tip.toStdString();
    keyInLoop(Qt::Key_Down);
    keyInLoop(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return lastLine(term).endsWith(" " + tip); }))
        << lastLine(term).toStdString();
    keyInLoop(Qt::Key_U, Qt::ControlModifier);
}

TEST_F(Workspace, FontShortcutsResizeTheOpenTerminalAtOnce) {
    startServer();
    TermPage *page = openPage();
    TermModel *term = logic().createTerm(addHost({.name = QStringLiteral("字体主机")}), 0);
    ASSERT_TRUE(waitForPrompt(term));
    TermView *view = page->mainTerm()->view();
    const double before = view->textStyle().fontSize;
    const int columns = term->terminal()->columns();
    keyInLoop(Qt::Key_Equal, Qt::ControlModifier);
    keyInLoop(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(view->textStyle().fontSize, before + 2);
    EXPECT_LT(term->terminal()->columns(), columns);
    keyInLoop(Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(view->textStyle().fontSize, before + 1);
    EXPECT_EQ(page->mainTerm()->fontSize(), before + 1);
}

TEST_F(Workspace, DisconnectedCardPulsesOnlyWhileItIsShown) {
    // A port nobody listens on: the session fails at once.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int closedPort = probe.serverPort();
    probe.close();
    TermPage *page = openPage();
    TermModel *term =
        logic().createTerm(addHost({.name = QStringLiteral("断开主机"), .port = closedPort}), 0);
    ASSERT_TRUE(waitUntil([&] { return term->status.value() == TermModel::Disconnected; }, 20s));
    auto *icon = page->mainTerm()->findChild<PulsingIcon *>(QStringLiteral("disconnectedIcon"));
    ASSERT_TRUE(icon);
    ASSERT_TRUE(waitUntil([&] { return icon->isVisible(); }));
    EXPECT_TRUE(icon->isPulsing());
    EXPECT_TRUE(waitUntil([&] { return icon->opacity() < 0.5; }, 3s));
    EXPECT_TRUE(waitUntil([&] { return icon->opacity() > 0.9; }, 3s));
    page->hide();
    EXPECT_FALSE(icon->isPulsing());
    page->show();
    EXPECT_TRUE(icon->isPulsing());
    logic().closeTerm(term->key);
    EXPECT_FALSE(icon->isPulsing());
}

TEST_F(Workspace, ATermPageFollowsALiveThemeSwitch) {
    startServer();
    TermPage *page = openPage();
    TermModel *term = logic().createTerm(addHost({.name = QStringLiteral("主题主机")}), 0);
    ASSERT_TRUE(waitForPrompt(term));
    state().panelIndex.set(0);
    state().panelWidth.set(TermLogic::kPanelWidth);
    ASSERT_TRUE(waitUntil([&] { return page->sidePanel()->width() == TermLogic::kPanelWidth; }));
    QWidget *broadcast = page->broadcastBox()->findChild<QWidget *>("broadcastIcon");
    // The monitor panel's first header cell, and the status bar's reconnect button.
    MonitorTable *monitor = page->monitorPanel()->infoTable();
    QWidget *reconnect = page->statusBar()->button(QStringLiteral("重连终端"));
    ASSERT_TRUE(broadcast && monitor && reconnect);

    mainThemeModel().set(2);
    runEventsFor(100ms);
    m_window->grab().save(QDir::tempPath() + "/vantle-term-page-light.png");
    // Dark strokes on the light page where the dark theme drew white ones.
    EXPECT_GT(darkPixels(page->mainTabs()->plusButton()->grab().toImage()), 5);
    EXPECT_GT(darkPixels(page->mainTabs()->menuButton()->grab().toImage()), 5);
    EXPECT_GT(darkPixels(broadcast->grab().toImage()), 5);
    EXPECT_EQ(monitor->cellText(0, 0), QStringLiteral("用户"));
    EXPECT_GT(darkPixels(monitor->grab(monitor->cellRect(0, 0)).toImage()), 5);
    EXPECT_GT(darkPixels(reconnect->grab().toImage()), 5);
    mainThemeModel().set(1);
    runEventsFor(100ms);
    EXPECT_EQ(darkPixels(page->mainTabs()->plusButton()->grab().toImage()), 0);
}

// The program's own window, built by its start-up: a click on a row of the host list opens the
// host in a tab of the terminal page, and what the user types reaches the shell.
TEST_F(Workspace, ProgramWindowOpensAHostFromTheListAndTypesIntoItsShell) {
    startServer();
    Registry::instance().clear();
    HiveHelper::instance().reset();
    StartedProgram started = QCoro::waitFor(startUp());
    HomePage *home = started.window;
    ASSERT_TRUE(home);
    // The size the window has on a desktop screen (the offscreen test screen is 800 x 800).
    home->fitToScreen(QRect(0, 0, 1920, 1040));
    home->resize(1300, 800);
    QApplication::setActiveWindow(home);
    addHost({.name = QStringLiteral("列表主机")});
    auto *table = home->findChild<QTableView *>(QStringLiteral("hostTable"));
    ASSERT_TRUE(table);
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 1; }));
    const QRect cell = table->visualRect(table->model()->index(0, 1));
    ASSERT_TRUE(cell.isValid());
    clickInLoop(table->viewport(), Qt::LeftButton, cell.center());

    ASSERT_TRUE(waitUntil(
        [&] { return qobject_cast<TermPage *>(home->indexPage()->currentPage()) != nullptr; }));
    auto *page = qobject_cast<TermPage *>(home->indexPage()->currentPage());
    TermModel *term = logic().state().mainSession();
    ASSERT_TRUE(term);
    ASSERT_TRUE(waitForPrompt(term)) << lines(term).join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == page->mainTerm()->view(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "no focus");
    ASSERT_TRUE(typeLine(term, QStringLiteral("echo from-the-list-$((5*5))")));
    EXPECT_TRUE(waitUntil([&] { return showsLine(term, "^from-the-list-25$"); }))
        << lines(term).join('\n').toStdString();

    // The scroll bar's thumb can be dragged: the window's resize edge leaves it alone.
    ASSERT_TRUE(typeLine(term, QStringLiteral("seq 1 300")));
    ASSERT_TRUE(waitUntil([&] { return showsLine(term, "^300$"); }));
    TermView *view = page->mainTerm()->view();
    auto *bar = view->findChild<QScrollBar *>();
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && bar->value() == bar->maximum(); }));
    const QPoint thumb(bar->width() / 2, bar->height() - 4);
    inLoop([&] {
        QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
        for (int y = thumb.y(); y >= 0; y -= 10)
            QTest::mouseMove(bar, QPoint(thumb.x(), y));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(thumb.x(), 0));
    });
    view->flushFrame();
    EXPECT_EQ(view->scrollOffset(), term->terminal()->historySize());

    // The whole window in the light theme, for a look.
    mainThemeModel().set(2);
    runEventsFor(200ms);
    home->grab().save(QDir::tempPath() + "/vantle-program-light.png");
    EXPECT_GT(darkPixels(page->mainTabs()->plusButton()->grab().toImage()), 5);
}

} // namespace
