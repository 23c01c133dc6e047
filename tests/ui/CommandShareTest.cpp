// A saved command shared to the market from the command panel's menu, and a downloaded one
// deleted from it, against the real vantle-server: what the server lists afterwards is checked.

#include "AsyncWait.h"
#include "ServerProcess.h"
#include "TestHome.h"
#include "UserInput.h"
#include "commands/CommandPage.h"
#include "http/CommandMarketApi.h"
#include "http/HttpService.h"
#include "http/ServerSettings.h"
#include "logic/CommandMarketLogic.h"
#include "logic/CommandServiceLogic.h"
#include "logic/UserServiceLogic.h"
#include "registry/Registry.h"
#include "util/Notifier.h"

#include <QComboBox>
#include <httplib.h>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Builds a command with the given id, name and code, group id "0" and a fixed creation time; the
// id is the local one the server later reports as syncCommandId.
CommandModelPtr command(const QString &id, const QString &name, const QString &code) {
    auto c = std::make_shared<CommandModel>();
    c->id = id;
    c->name = name;
    c->code = code;
    c->groupId = QStringLiteral("0");
    c->createTime = QStringLiteral("2026-12-01 08:00:00");
    return c;
}

// First visible commandRow whose commandId property equals id, or nullptr when none is shown yet.
QWidget *commandRow(QWidget *panel, const QString &id) {
    for (QWidget *row : panel->findChildren<QWidget *>(QStringLiteral("commandRow")))
        if (row->isVisible() && row->property("commandId").toString() == id)
            return row;
    return nullptr;
}

// Finds the first descendant of window with that object name, then a visible push button in it
// with exactly that text; nullptr when either is missing, so the call can be polled.
QPushButton *buttonIn(QWidget *window, const QString &dialogName, const QString &text) {
    if (QWidget *dialog = window->findChild<QWidget *>(dialogName))
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
    return nullptr;
}

// The market's only record as this client's account sees it.
Json marketRecord() {
    // Asks the server for the first market page with no search text; a failed call, an answer
    // without a data object, or a records list not holding exactly one entry all give a null Json,
    // which the caller's is_object check rejects.
    Pending<std::optional<Json>> listed(CommandMarketApi::pageCommandMarket(1, 20, 1, QString(), 0));
    if (!listed.wait() || !listed.value() || !(*listed.value())["data"].is_object())
        return Json();
    const Json records = (*listed.value())["data"].value("records", Json::array());
    return records.size() == 1 ? records[0] : Json();
}

} // namespace

TEST(CommandShare, ShareFromTheMenuAndDeleteADownloadedCommand) {
    initTestStore();
    auto service = std::make_unique<HttpService>();
    // The HTTP service stays installed for the whole test and is cleared at the end, after the
    // panel is gone.
    setHttpService(service.get());
    ServerProcess server(Store::Sqlite);
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    // The client is pointed at the local server's port; the admin call adds the one command class
    // the share dialog will offer.
    ASSERT_TRUE(ServerSettings::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())).ok());
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("文件")}), 0);
    auto user = std::make_shared<UserModel>();
    user->id = QStringLiteral("1");
    user->name = QStringLiteral("ned");
    // The first account's token is stored with the user, so later market calls made by the client
    // count as this account's and the shared record reports myself true.
    user->token = signedInAccount(server, QStringLiteral("ned"));
    ASSERT_TRUE(Registry::instance().putNew<UserServiceLogic>().addUser(user).ok());
    auto &commands = Registry::instance().putNew<CommandServiceLogic>();
    ASSERT_TRUE(commands.addCommand(command(QStringLiteral("mine"), QStringLiteral("磁盘"), QStringLiteral("df -h {[$dir]}"))).ok());
    QStringList toasts;
    QObject context;
    // Toasts are collected as "title|message"; context owns the connection, so it ends with the
    // test's scope.
    QObject::connect(&Notifier::instance(), &Notifier::toastRequested, &context,
                     [&](const QString &title, const QString &message) { toasts << title + QLatin1Char('|') + message; });

    QWidget window;
    window.resize(1100, 800);
    window.show();
    auto *panel = new CommandPage(&window);
    panel->resize(320, 700);
    panel->show();
    QWidget *row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = commandRow(panel, QStringLiteral("mine"))) != nullptr; }));
    // The panel starts the market, whose list a share refreshes even if its page was never open.
    auto *market = Registry::instance().tryFind<CommandMarketLogic>();
    ASSERT_TRUE(market);
    // Waits for the market's first load to finish before sharing; its record list must start
    // empty.
    ASSERT_TRUE(waitUntil([&] { return !market->state().loading.value() && market->state().classes.value().size() == 3; }));
    EXPECT_TRUE(market->state().records.value().isEmpty());
    // The row is looked up again rather than reused from before the market loaded.
    ASSERT_TRUE(waitUntil([&] { return (row = commandRow(panel, QStringLiteral("mine"))) != nullptr; }));

    // Share: the menu, the question, the class dialog, the toast.
    pickMenuItemWhenShown(QStringLiteral("分享命令市场"));
    // The menu pick is armed before the right click that opens the menu; menuItemPicked then tells
    // whether it was chosen.
    clickInLoop(row, Qt::RightButton);
    ASSERT_TRUE(menuItemPicked());
    QPushButton *yes = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (yes = buttonIn(&window, QStringLiteral("shareConfirm"), QStringLiteral("确定"))) != nullptr; }));
    clickInLoop(yes);
    QComboBox *classes = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        classes = window.findChild<QComboBox *>(QStringLiteral("shareClass"));
        // The class list is ready once the combo holds one entry, the class the admin call added;
        // its item data is the class id, kept for the raw post later.
        return classes && classes->count() == 1;
    }));
    EXPECT_EQ(classes->itemText(0), QStringLiteral("文件"));
    const qint64 fileClass = classes->itemData(0).toLongLong();
    QPushButton *confirm = buttonIn(&window, QStringLiteral("shareClassDialog"), QStringLiteral("确定"));
    ASSERT_TRUE(confirm);
    clickInLoop(confirm); // no class chosen yet
    // The combo starts with nothing selected, so the first confirm only produces the empty-input
    // toast.
    EXPECT_TRUE(toasts.contains(QStringLiteral("输入不能为空|请选择命令分类")));
    inLoop([&] { classes->setCurrentIndex(0); });
    clickInLoop(confirm);
    ASSERT_TRUE(waitUntil([&] { return toasts.contains(QStringLiteral("分享成功|恭喜你已经成功分享到命令市场")); }))
        << toasts.join(';').toStdString();
    // After the success toast the market state refreshes without its page having been opened: one
    // record, titled by the command's name and marked as this account's.
    EXPECT_TRUE(waitUntil([&] {
        const QList<CommandMarketModel> records = market->state().records.value();
        return !market->state().loading.value() && records.size() == 1 && records[0].title == QStringLiteral("磁盘") &&
               records[0].myself;
    }));
    const Json shared = marketRecord();
    ASSERT_TRUE(shared.is_object()) << shared.dump();
    EXPECT_EQ(shared.value("title", ""), "磁盘");
    // The server keeps the code as shared, placeholder included, and links the record to the local
    // id.
    EXPECT_EQ(shared.value("content", ""), "df -h {[$dir]}");
    EXPECT_EQ(shared.value("syncCommandId", ""), "mine");
    EXPECT_EQ(shared.value("myself", false), true);

    // Another account's command downloaded here, then deleted from the panel: the server takes
    // the download back.
    const QString other = signedInAccount(server, QStringLiteral("ola"));
    // The shared command is removed locally, so that at the end the only local command is the
    // downloaded copy.
    ASSERT_TRUE(commands.deleteCommand(QStringLiteral("mine")).ok());
    httplib::Client raw("127.0.0.1", server.port());
    // The second account shares its own command straight over HTTP, with the itoken header
    // carrying its token and the class id read from the combo.
    const Json body = {{"title", "内存"}, {"content", "free -m"}, {"share", 1}, {"classId", fileClass},
                       {"syncCommandId", "ola-local"}};
    const auto posted = raw.Post("/command", {{"itoken", other.toStdString()}}, body.dump(), "application/json");
    ASSERT_TRUE(posted && posted->status == 200) << (posted ? posted->body : std::string("no answer"));
    Pending<std::optional<Json>> page(CommandMarketApi::pageCommandMarket(1, 20, 1, QStringLiteral("内存"), 0));
    ASSERT_TRUE(page.wait() && page.value());
    const Json records = (*page.value())["data"].value("records", Json::array());
    ASSERT_EQ(records.size(), 1u) << page.value()->dump();
    // The record id may come back as a JSON string or as a number; a number is turned into text
    // with dump().
    const QString marketId = QString::fromStdString(records[0]["id"].is_string() ? records[0]["id"].get<std::string>()
                                                                                  : records[0]["id"].dump());
    ASSERT_TRUE(commands.addCommand(command(QStringLiteral("copy"), QStringLiteral("内存"), QStringLiteral("free -m"))).ok());
    // Marks the market record as used by the local command "copy", which the server then counts as
    // one download.
    Pending<std::optional<Json>> used(CommandMarketApi::useCommandMarket(marketId, QStringLiteral("copy")));
    ASSERT_TRUE(used.wait() && used.value() && (*used.value())["success"] == Json(true));
    // Each call queries the server afresh, so every check reads the current use count and flag.
    auto seen = [&]() -> Json {
        Pending<std::optional<Json>> again(CommandMarketApi::pageCommandMarket(1, 20, 1, QStringLiteral("内存"), 0));
        if (!again.wait() || !again.value())
            return Json();
        const Json list = (*again.value())["data"].value("records", Json::array());
        return list.size() == 1 ? list[0] : Json();
    };
    EXPECT_EQ(seen().value("useNum", 0), 1);
    EXPECT_EQ(seen().value("use", false), true);

    ASSERT_TRUE(waitUntil([&] { return (row = commandRow(panel, QStringLiteral("copy"))) != nullptr; }));
    pickMenuItemWhenShown(QStringLiteral("删除"));
    clickInLoop(row, Qt::RightButton);
    ASSERT_TRUE(menuItemPicked());
    // Deleting through the menu first empties the local store.
    ASSERT_TRUE(waitUntil([&] { return commands.allCommands().isEmpty(); }));
    // The server's record may lag the local delete, so the flag is polled for up to 10 s; the
    // default true means a missing field never passes, as does the -1 default for the count below.
    ASSERT_TRUE(waitUntil([&] { return seen().value("use", true) == false; }, 10s));
    EXPECT_EQ(seen().value("useNum", -1), 0);
    // The panel is deleted while the HTTP service is still installed; setHttpService(nullptr) then
    // leaves no pointer to service before its unique_ptr destroys it.
    delete panel;
    setHttpService(nullptr);
}
