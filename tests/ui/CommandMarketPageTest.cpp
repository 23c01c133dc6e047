// The command market page against the real vantle-server: a card's download, asked for in its
// dialog, stores a local command with its parameters and marks the card downloaded; signed out,
// nothing is stored.

#include "AsyncWait.h"
#include "ServerProcess.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/NewDialog.h"
#include "http/CommandMarketApi.h"
#include "http/HttpService.h"
#include "http/ServerSettings.h"
#include "logic/CommandMarketLogic.h"
#include "logic/CommandServiceLogic.h"
#include "logic/UserServiceLogic.h"
#include "market/CommandMarketPage.h"
#include "registry/Registry.h"
#include "util/Notifier.h"

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <csignal>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

TEST(CommandMarketPage, ADownloadAskedForInItsDialogStoresTheCommand) {
    initTestStore();
    auto service = std::make_unique<HttpService>();
    setHttpService(service.get());
    ServerProcess server(Store::Sqlite);
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_TRUE(ServerSettings::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())).ok());
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("文件")}), 0);
    auto user = std::make_shared<UserModel>();
    user->id = QStringLiteral("1");
    user->name = QStringLiteral("ned");
    user->token = signedInAccount(server, QStringLiteral("ned"));
    auto &users = Registry::instance().putNew<UserServiceLogic>();
    ASSERT_TRUE(users.addUser(user).ok());
    Pending<std::optional<Json>> shared(CommandMarketApi::shareCommandMarket(
        QStringLiteral("备份"), QStringLiteral("tar czf {[$name]}.tgz {[$dir]}"), 1, 2, QStringLiteral("theirs")));
    QStringList toasts;
    QObject context;
    QObject::connect(&Notifier::instance(), &Notifier::toastRequested, &context,
                     [&](const QString &title, const QString &message) { toasts << title + QLatin1Char('|') + message; });

    QWidget window;
    window.resize(1100, 800);
    window.show();
    ASSERT_TRUE(shared.wait() && shared.value() && (*shared.value())["success"] == Json(true));
    auto *page = new CommandMarketPage(&window);
    page->setGeometry(window.rect());
    page->show();
    Registry::instance().putNew<CommandMarketLogic>().loadMoreCommandMarket();
    // The cards are made again whenever the page changes: the button is looked up each time.
    auto download = [&]() -> QPushButton * {
        for (QPushButton *b : page->findChildren<QPushButton *>(QStringLiteral("marketDownload")))
            if (b->isVisible())
                return b;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return download() && !Registry::instance().putNew<CommandMarketLogic>().state().loading.value(); }));
    runEventsFor(100ms);
    ASSERT_TRUE(download());
    EXPECT_EQ(download()->text(), QStringLiteral("下载"));

    // Signed out: the toast, nothing stored.
    ASSERT_TRUE(users.deleteUser(user).ok());
    clickInLoop(download());
    EXPECT_TRUE(toasts.contains(QStringLiteral("下载失败|你还未登录，请登录之后下载命令")));
    auto &commands = Registry::instance().putNew<CommandServiceLogic>();
    EXPECT_TRUE(commands.allCommands().isEmpty());

    ASSERT_TRUE(users.addUser(user).ok());
    const auto confirmDownload = [&] {
        clickInLoop(download());
        QWidget *question = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget *w : window.findChildren<QWidget *>(QStringLiteral("marketQuestion")))
                if (w->isVisible())
                    question = w;
            return question != nullptr;
        }));
        QPushButton *ok = nullptr;
        for (QPushButton *b : question->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("确定"))
                ok = b;
        clickInLoop(ok);
    };

    // A service that takes the request and never answers: the failure, and no copy is left.
    service->setQuietTimeout(500ms);
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGSTOP), 0);
    confirmDownload();
    const bool failed = waitUntil([&] { return toasts.filter(QStringLiteral("下载失败|")).size() == 2; });
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGCONT), 0);
    ASSERT_TRUE(failed) << toasts.join(';').toStdString();
    EXPECT_TRUE(commands.allCommands().isEmpty());
    service->setQuietTimeout(HttpService::kQuietTimeout);
    runEventsFor(300ms);

    confirmDownload();
    ASSERT_TRUE(waitUntil([&] { return toasts.contains(QStringLiteral("下载成功|下载成功，可在快捷命令中查看")); }))
        << toasts.join(';').toStdString();
    ASSERT_EQ(commands.allCommands().size(), 1);
    const CommandModelPtr stored = commands.allCommands().first();
    EXPECT_EQ(stored->name, QStringLiteral("备份"));
    EXPECT_EQ(stored->groupId, QStringLiteral("0"));
    ASSERT_TRUE(stored->codeParams);
    EXPECT_EQ(stored->codeParams->size(), 2);
    EXPECT_TRUE(waitUntil([&] { return download() && download()->text() == QStringLiteral("已下载"); }));
    delete page;
    setHttpService(nullptr);
}

TEST(CommandMarketPage, AServiceThatCannotBeReachedIsSaidAndRetried) {
    initTestStore();
    auto service = std::make_unique<HttpService>();
    setHttpService(service.get());
    ServerProcess server(Store::Sqlite);
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("文件")}), 0);
    // A loopback port where nothing listens.
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    ASSERT_TRUE(ServerSettings::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed)).ok());
    QWidget window;
    window.resize(1100, 800);
    window.show();
    auto *page = new CommandMarketPage(&window);
    page->setGeometry(window.rect());
    page->show();
    auto &market = Registry::instance().putNew<CommandMarketLogic>();
    market.loadMoreCommandMarket();
    QLabel *why = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        why = page->findChild<QLabel *>(QStringLiteral("marketError"));
        return why && why->isVisible();
    }));
    EXPECT_EQ(why->text(), QStringLiteral("无法连接云服务，请检查服务器地址"));

    ASSERT_TRUE(ServerSettings::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())).ok());
    QPushButton *retry = page->findChild<QPushButton *>(QStringLiteral("marketRetry"));
    ASSERT_TRUE(retry);
    clickInLoop(retry);
    ASSERT_TRUE(waitUntil([&] { return market.state().classes.value().size() == 3 && !market.state().loading.value(); }));
    runEventsFor(100ms);
    EXPECT_TRUE(market.state().error.value().isEmpty());
    EXPECT_FALSE(page->findChild<QLabel *>(QStringLiteral("marketError")));
    delete page;
    setHttpService(nullptr);
}
