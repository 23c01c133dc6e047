// The command market page against the real vantle-server: a card's download, asked for in its
// dialog, stores a local command with its parameters and marks the card downloaded; signed out,
// nothing is stored.

#include "AsyncWait.h"
#include "ServerProcess.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/NewDialog.h"
#include "theme/Theme.h"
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
#include <Qsci/qscilexerbash.h>
#include <Qsci/qsciscintilla.h>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <csignal>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// The token comes from signedInAccount on the running server, so the account is one that server
// knows; the id and name are set as given.
UserModelPtr account(ServerProcess &server, const QString &id, const QString &name) {
    auto user = std::make_shared<UserModel>();
    user->id = id;
    user->name = name;
    user->token = signedInAccount(server, name);
    return user;
}

// Returns the first visible card holding a label whose text is exactly title, or null; hidden
// cards are passed over.
QFrame *cardOf(QWidget *page, const QString &title) {
    for (QFrame *card : page->findChildren<QFrame *>(QStringLiteral("marketCard")))
        if (card->isVisible())
            for (QLabel *label : card->findChildren<QLabel *>())
                if (label->text() == title)
                    return card;
    return nullptr;
}

// Only visible cards are counted, so cards that are kept but hidden do not add to the total.
int visibleCards(QWidget *page) {
    int count = 0;
    for (QFrame *card : page->findChildren<QFrame *>(QStringLiteral("marketCard")))
        count += card->isVisible() ? 1 : 0;
    return count;
}

// Whether the card of that title offers "删除"; nullopt when there is no such card.
std::optional<bool> offersRemoval(QWidget *page, const QString &title) {
    QFrame *card = cardOf(page, title);
    if (!card)
        return std::nullopt;
    auto *remove = card->findChild<QPushButton *>(QStringLiteral("marketDelete"));
    // A card with no delete button, or a hidden one, gives false rather than nullopt.
    return remove && remove->isVisible() && remove->text() == QStringLiteral("删除");
}

} // namespace

// Shares a command, then downloads it through the page three times: signed out, which only raises
// a toast; against a stopped server, which fails and stores nothing; and normally, which stores it
// with two parameters and relabels the button.
TEST(CommandMarketPage, ADownloadAskedForInItsDialogStoresTheCommand) {
    initTestStore();
    auto service = std::make_unique<HttpService>();
    // Requests from the page and the APIs go through this service; it is unset at the end, before
    // service is destroyed.
    setHttpService(service.get());
    ServerProcess server(Store::Sqlite);
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_TRUE(ServerSettings::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())).ok());
    // Adds the class 文件 through the server's admin command, which must exit with 0.
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("文件")}), 0);
    auto user = std::make_shared<UserModel>();
    user->id = QStringLiteral("1");
    user->name = QStringLiteral("ned");
    user->token = signedInAccount(server, QStringLiteral("ned"));
    auto &users = Registry::instance().putNew<UserServiceLogic>();
    ASSERT_TRUE(users.addUser(user).ok());
    // The shared content has two {[$...]} placeholders, which match the two codeParams checked on
    // the stored copy.
    Pending<std::optional<Json>> shared(CommandMarketApi::shareCommandMarket(
        QStringLiteral("备份"), QStringLiteral("tar czf {[$name]}.tgz {[$dir]}"), 1, 2, QStringLiteral("theirs")));
    QStringList toasts;
    QObject context;
    // context ties the connection's lifetime to this scope. It is declared after toasts, so it is
    // destroyed first and disconnects the lambda before toasts goes away.
    QObject::connect(&Notifier::instance(), &Notifier::toastRequested, &context,
                     [&](const QString &title, const QString &message) { toasts << title + QLatin1Char('|') + message; });

    QWidget window;
    window.resize(1100, 800);
    window.show();
    // The share must have succeeded before the page is built, so that the first load can list it.
    ASSERT_TRUE(shared.wait() && shared.value() && (*shared.value())["success"] == Json(true));
    auto *page = new CommandMarketPage(&window);
    page->setGeometry(window.rect());
    page->show();
    // Starts the first load; the wait below needs both a visible download button and loading to be
    // over.
    Registry::instance().putNew<CommandMarketLogic>().loadMoreCommandMarket();
    // The cards are made again whenever the page changes: the button is looked up each time.
    auto download = [&]() -> QPushButton * {
        for (QPushButton *b : page->findChildren<QPushButton *>(QStringLiteral("marketDownload")))
            if (b->isVisible())
                return b;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return download() && !Registry::instance().putNew<CommandMarketLogic>().state().loading.value(); }));
    // Lets queued events run for 100ms before the button is read again.
    runEventsFor(100ms);
    ASSERT_TRUE(download());
    EXPECT_EQ(download()->text(), QStringLiteral("下载"));

    // Signed out: the toast, nothing stored. The list is read again for no account first.
    ASSERT_TRUE(users.deleteUser(user).ok());
    ASSERT_TRUE(waitUntil([&] { return download() && !Registry::instance().putNew<CommandMarketLogic>().state().loading.value(); }));
    clickInLoop(download());
    EXPECT_TRUE(toasts.contains(QStringLiteral("下载失败|你还未登录，请登录之后下载命令")));
    auto &commands = Registry::instance().putNew<CommandServiceLogic>();
    EXPECT_TRUE(commands.allCommands().isEmpty());

    ASSERT_TRUE(users.addUser(user).ok());
    ASSERT_TRUE(waitUntil([&] { return download() && !Registry::instance().putNew<CommandMarketLogic>().state().loading.value(); }));
    // Clicks the visible download button, waits for a visible question and clicks its 确定. An
    // ASSERT inside the lambda returns only from the lambda, not from the test.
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
    // SIGSTOP freezes the server so the request gets no answer. SIGCONT is sent before the ASSERT
    // on failed, so the server is resumed whatever the outcome.
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGSTOP), 0);
    confirmDownload();
    // Two failure toasts are expected: one from the earlier signed-out click and one from this
    // stalled request.
    const bool failed = waitUntil([&] { return toasts.filter(QStringLiteral("下载失败|")).size() == 2; });
    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGCONT), 0);
    ASSERT_TRUE(failed) << toasts.join(';').toStdString();
    EXPECT_TRUE(commands.allCommands().isEmpty());
    service->setQuietTimeout(HttpService::kQuietTimeout);
    // Lets the failed request's remaining events run before the next attempt.
    runEventsFor(300ms);

    confirmDownload();
    ASSERT_TRUE(waitUntil([&] { return toasts.contains(QStringLiteral("下载成功|下载成功，可在快捷命令中查看")); }))
        << toasts.join(';').toStdString();
    ASSERT_EQ(commands.allCommands().size(), 1);
    const CommandModelPtr stored = commands.allCommands().first();
    EXPECT_EQ(stored->name, QStringLiteral("备份"));
    // groupId is "0" and there are two parameters, one for each placeholder in the shared content.
    EXPECT_EQ(stored->groupId, QStringLiteral("0"));
    ASSERT_TRUE(stored->codeParams);
    EXPECT_EQ(stored->codeParams->size(), 2);
    EXPECT_TRUE(waitUntil([&] { return download() && download()->text() == QStringLiteral("已下载"); }));
    // The page is deleted before the service is unset and before service goes out of scope.
    delete page;
    setHttpService(nullptr);
}

// With the base URL on a port where nothing listens, the page shows a connection error. Pointed at
// the real server, 重试 clears the error and loads three classes.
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
        // Listening on port 0 lets the system choose a free port; closing the probe at the end of
        // the block leaves nothing listening there.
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
    // The error label is removed entirely, not only hidden.
    EXPECT_FALSE(page->findChild<QLabel *>(QStringLiteral("marketError")));
    delete page;
    setHttpService(nullptr);
}

// 删除 follows whoever is signed in, and the list is loaded again on each account change. A share
// made while the page is hidden shows up once the page is shown again.
TEST(CommandMarketPage, TheListFollowsTheSignedInAccountAndIsReadAgainWhenShown) {
    initTestStore();
    auto service = std::make_unique<HttpService>();
    setHttpService(service.get());
    ServerProcess server(Store::Sqlite);
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_TRUE(ServerSettings::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())).ok());
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("文件")}), 0);
    const UserModelPtr ned = account(server, QStringLiteral("1"), QStringLiteral("ned"));
    const UserModelPtr ola = account(server, QStringLiteral("2"), QStringLiteral("ola"));
    auto &users = Registry::instance().putNew<UserServiceLogic>();
    ASSERT_TRUE(users.addUser(ned).ok());
    Pending<std::optional<Json>> shared(CommandMarketApi::shareCommandMarket(
        QStringLiteral("备份"), QStringLiteral("tar czf a.tgz ."), 1, 2, QStringLiteral("ned-local")));
    ASSERT_TRUE(shared.wait() && shared.value() && (*shared.value())["success"] == Json(true));

    QWidget window;
    window.resize(1100, 800);
    window.show();
    auto *page = new CommandMarketPage(&window);
    page->setGeometry(window.rect());
    page->show();
    auto &market = Registry::instance().putNew<CommandMarketLogic>();
    // Waits until loading is over and the 备份 card's removal offer equals removal, where nullopt
    // would mean that no such card exists.
    const auto settled = [&](const std::optional<bool> &removal) {
        return waitUntil([&] { return !market.state().loading.value() && offersRemoval(page, QStringLiteral("备份")) == removal; });
    };
    ASSERT_TRUE(settled(true));

    // Signed out, then in as another account: the first account's "删除" does not stay.
    struct Step {
        const char *what;
        UserModelPtr signIn; // null: stay signed out
        bool removal;
    };
    // Each step signs out whoever is signed in, then signs in step.signIn if it is set; only ned,
    // who shared 备份, is offered 删除.
    const Step steps[] = {{"signed out", nullptr, false}, {"ola", ola, false}, {"ned again", ned, true}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        if (const UserModelPtr now = users.state().user.value()) {
            ASSERT_TRUE(users.deleteUser(now).ok());
        }
        if (step.signIn) {
            ASSERT_TRUE(users.addUser(step.signIn).ok());
        }
        EXPECT_TRUE(settled(step.removal));
        // Exactly one card after each step: each account change replaces the list rather than
        // adding to it.
        EXPECT_EQ(visibleCards(page), 1);
    }

    // Shared by another account while the page is hidden: showing the page lists it.
    page->hide();
    ASSERT_TRUE(users.deleteUser(ned).ok());
    ASSERT_TRUE(users.addUser(ola).ok());
    // Waits for the reload under ola: one record, not marked as ola's own.
    ASSERT_TRUE(waitUntil([&] {
        const QList<CommandMarketModel> records = market.state().records.value();
        return !market.state().loading.value() && records.size() == 1 && !records[0].myself;
    }));
    Pending<std::optional<Json>> other(CommandMarketApi::shareCommandMarket(
        QStringLiteral("内存"), QStringLiteral("free -m"), 1, 2, QStringLiteral("ola-local")));
    ASSERT_TRUE(other.wait() && other.value() && (*other.value())["success"] == Json(true));
    // While the page is hidden, the new share is not listed after 200ms.
    runEventsFor(200ms);
    EXPECT_FALSE(cardOf(page, QStringLiteral("内存")));
    // Showing the page loads the list again: ola now sees 内存 with 删除 and 备份 without it.
    page->show();
    EXPECT_TRUE(waitUntil([&] { return !market.state().loading.value() && cardOf(page, QStringLiteral("内存")); }));
    EXPECT_EQ(offersRemoval(page, QStringLiteral("内存")), std::optional<bool>(true));
    EXPECT_EQ(offersRemoval(page, QStringLiteral("备份")), std::optional<bool>(false));
    delete page;
    setHttpService(nullptr);
}

// In both theme values the card's preview shows the command read-only in a bash lexer with line
// numbers and folding, with readable contrast, and within a bounded box.
TEST(CommandMarketPage, ThePreviewShowsTheCommandReadOnlyInAShellEditor) {
    initTestStore();
    auto service = std::make_unique<HttpService>();
    setHttpService(service.get());
    ServerProcess server(Store::Sqlite);
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_TRUE(ServerSettings::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())).ok());
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("文件")}), 0);
    auto &users = Registry::instance().putNew<UserServiceLogic>();
    ASSERT_TRUE(users.addUser(account(server, QStringLiteral("1"), QStringLiteral("ned"))).ok());
    const QString content = QStringLiteral("for f in *.log; do\n  gzip \"$f\" # {[$dir]}\ndone");
    Pending<std::optional<Json>> shared(
        CommandMarketApi::shareCommandMarket(QStringLiteral("压缩"), content, 1, 2, QStringLiteral("local")));
    ASSERT_TRUE(shared.wait() && shared.value() && (*shared.value())["success"] == Json(true));
    // The theme value is saved here and restored after the loop.
    const int themeBefore = mainThemeModel().value();

    // 1 is traced as dark and 0 as light; each pass builds its own window and page.
    for (const int themeSwitch : {1, 0}) {
        SCOPED_TRACE(themeSwitch == 1 ? "dark" : "light");
        mainThemeModel().set(themeSwitch);
        QWidget window;
        window.resize(1100, 800);
        window.show();
        auto *page = new CommandMarketPage(&window);
        page->setGeometry(window.rect());
        page->show();
        Registry::instance().putNew<CommandMarketLogic>().loadMoreCommandMarket();
        QFrame *card = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (card = cardOf(page, QStringLiteral("压缩"))) != nullptr; }));
        runEventsFor(100ms);
        // Looked up again after the pause, because the card found first may since have been
        // replaced.
        card = cardOf(page, QStringLiteral("压缩"));
        ASSERT_TRUE(card);
        // Clicks near the card's top-left corner, which opens the preview.
        clickInLoop(card, Qt::LeftButton, QPoint(6, 6));
        QsciScintilla *editor = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            editor = window.findChild<QsciScintilla *>(QStringLiteral("commandPreviewText"));
            return editor && editor->isVisible();
        }));
        EXPECT_EQ(editor->text(), content);
        EXPECT_TRUE(editor->isReadOnly());
        EXPECT_TRUE(editor->marginLineNumbers(0));
        EXPECT_GT(editor->marginWidth(0), 0);
        EXPECT_NE(editor->folding(), QsciScintilla::NoFoldStyle);
        auto *lexer = qobject_cast<QsciLexerBash *>(editor->lexer());
        ASSERT_TRUE(lexer);
        EXPECT_EQ(lexer->font(QsciLexerBash::Default).pointSize(), 16);
        const QColor paper = lexer->paper(QsciLexerBash::Default);
        const QColor ink = lexer->color(QsciLexerBash::Default);
        // Readable on its paper in either theme; in the dark one, the theme's own panel colour.
        EXPECT_GT(std::abs(paper.lightnessF() - ink.lightnessF()), 0.4) << paper.name().toStdString();
        if (themeSwitch == 1) {
            EXPECT_EQ(paper, Theme::current().surface);
        }
        EXPECT_NE(lexer->color(QsciLexerBash::Comment), ink);
        QWidget *box = window.findChild<QWidget *>(QStringLiteral("commandPreview"));
        ASSERT_TRUE(box);
        // The preview box must fit within 600 by 400.
        EXPECT_LE(box->height(), 400);
        EXPECT_LE(box->width(), 600);

        // Typing changes nothing: the preview keeps nothing.
        clickInLoop(editor);
        // Typing and Backspace leave the text equal to content because the editor is read-only.
        typeInLoop(QStringLiteral("rm -rf"));
        keyInLoop(Qt::Key_Backspace);
        EXPECT_EQ(editor->text(), content);
        QPushButton *close = nullptr;
        for (QPushButton *b : box->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("关闭"))
                close = b;
        ASSERT_TRUE(close);
        clickInLoop(close);
        // Closed means the preview editor is either gone or hidden.
        EXPECT_TRUE(waitUntil([&] {
            auto *left = window.findChild<QsciScintilla *>(QStringLiteral("commandPreviewText"));
            return !left || !left->isVisible();
        }));
        delete page;
    }
    // Restores the theme value that was saved before the loop, so the theme left behind is the one
    // the test started with.
    mainThemeModel().set(themeBefore);
    setHttpService(nullptr);
}
