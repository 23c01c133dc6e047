// The account screens and the restore dialog, driven by clicks and keys in the running loop,
// against the real vantle-server on loopback: sign-in with its checks, registration, password
// reset and e-mail change with codes from the server's log, the code buttons' countdowns, the
// account card with signing out, the service's address, and restoring a backup.

#include "AsyncWait.h"
#include "CloudFixture.h"
#include "LoopbackHttpServer.h"
#include "ServerProcess.h"
#include "TestHome.h"
#include "UserInput.h"
#include "account/AccountPages.h"
#include "account/CloudDownload.h"
#include "account/SyncPasswordDialogs.h"
#include "common/BlurPanel.h"
#include "common/NewDialog.h"
#include "hosts/HostsPage.h"
#include "http/CloudSync.h"
#include "http/HttpService.h"
#include "http/ServerSettings.h"
#include "http/UserApi.h"
#include "logic/AutoSync.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/UserServiceLogic.h"
#include "nav/IndexLogic.h"
#include "registry/Registry.h"
#include "util/Notifier.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <gtest/gtest.h>
#include <signal.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Fixture that adds one shown top-level window on top of the cloud fixture. Each test builds its
// pages and dialogs as children of that window, so deleting it in TearDown removes everything the
// test opened.
class AccountScreens : public CloudFixture {
protected:
    void SetUp() override {
        CloudFixture::SetUp();
        // On a fatal failure in the base setup no window is made; TearDown then deletes a null
        // pointer, which does nothing.
        if (HasFatalFailure())
            return;
        m_window = new QWidget;
        m_window->resize(1100, 820);
        // The window is shown because the field and button helpers match only visible widgets; a
        // page under a hidden parent would never be found.
        m_window->show();
    }
    void TearDown() override {
        // The code countdown test sets an hour per second, and a failed ASSERT there returns
        // before its end. Restoring one second here keeps that setting from reaching later tests.
        EmailCodeButton::setSecondLength(1s);
        delete m_window;
        CloudFixture::TearDown();
    }

    // Makes a login page that fills the window. m_window owns it, so it goes away with the window.
    LoginPage *showLogin() {
        auto *page = new LoginPage(m_window);
        page->setGeometry(m_window->rect());
        page->show();
        return page;
    }
    // Matches on the placeholder among visible edits only, so hidden fields of a page lying under
    // the one on top are skipped. Returns null when nothing matches; type asserts on that, while
    // other callers use the result directly.
    static QLineEdit *field(QWidget *page, const QString &placeholder) {
        for (QLineEdit *edit : page->findChildren<QLineEdit *>())
            if (edit->isVisible() && edit->placeholderText() == placeholder)
                return edit;
        return nullptr;
    }
    // Looks up by object name with no visibility check. Used on the e-mail change page, where each
    // of its two code fields is picked by name.
    static QLineEdit *named(QWidget *page, const QString &name) {
        return page->findChild<QLineEdit *>(name);
    }
    // Matches the exact text among visible buttons only; when several match, the first in
    // findChildren order is returned.
    static QPushButton *button(QWidget *page, const QString &text) {
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    }
    // The validation message belongs to the AccountField that is the edit's direct parent. "<no
    // field>" turns a wrong lookup into a failed comparison instead of a null dereference.
    static QString messageUnder(QLineEdit *edit) {
        auto *owner = qobject_cast<AccountField *>(edit->parentWidget());
        return owner ? owner->message() : QStringLiteral("<no field>");
    }
    static void type(QLineEdit *edit, const QString &text) {
        // ASSERT_TRUE in a void helper returns only from this helper; the calling test goes on,
        // with the failure recorded.
        ASSERT_TRUE(edit);
        clickInLoop(edit);
        typeInLoop(text);
    }
    // Presses a code button and gives the code the server mailed.
    QString requestCode(EmailCodeButton *codeButton, const QString &email) {
        clickInLoop(codeButton);
        // The toasts are printed on failure, so a refused request shows its reason rather than a
        // bare timeout.
        EXPECT_TRUE(waitUntil([&] { return codeButton->counting(); }))
            << m_toasts.join(';').toStdString();
        std::optional<QString> code;
        // The assignment inside the predicate keeps the last lookup's result, so the code survives
        // the wait. If none arrives, an empty string is returned, which callers check with
        // isEmpty.
        waitUntil([&] { return (code = m_server->codeFor(email)).has_value(); });
        return code.value_or(QString());
    }
    // Each call goes through the Registry, so these helpers always read the current services.
    static UserServiceLogic &users() { return Registry::instance().find<UserServiceLogic>(); }
    static QString route() { return Registry::instance().find<IndexLogic>().state().route.value(); }
    static QString syncPassword() {
        const ConfigItemPtr item =
            Registry::instance().find<ConfigServiceLogic>().loadConfig(QStringLiteral("syn_pwd"));
        return item ? item->value.toText() : QStringLiteral("<none>");
    }

    QWidget *m_window = nullptr;
};

} // namespace

// Empty fields give their messages, the agreement must be ticked, a refusal shows the server's
// reason, and a good sign-in stores the account and goes to the host list.
TEST_F(AccountScreens, SignInChecksItsFieldsTheAgreementAndTheAnswer) {
    // The account is made straight through the server's API, so the page's sign-in has a real
    // account to accept.
    ASSERT_TRUE(registerAccount(*m_server, QStringLiteral("ann"), QStringLiteral("ann@example.org"),
                                QStringLiteral("password-1"))
                    .value(QStringLiteral("success"))
                    .toBool());
    LoginPage *page = showLogin();
    // The address field starts with the fixture's server URL, and the password field hides what is
    // typed.
    EXPECT_EQ(field(page, QStringLiteral("服务器地址"))->text(), serverUrl());
    EXPECT_EQ(field(page, QStringLiteral("密码"))->echoMode(), QLineEdit::Password);
    // With both fields empty, the click gives a message under each field and no toast, so these
    // checks run before any request is sent.
    clickInLoop(button(page, QStringLiteral("登录")));
    EXPECT_EQ(messageUnder(field(page, QStringLiteral("用户名/邮箱"))), QStringLiteral("请输入用户名/邮箱"));
    EXPECT_EQ(messageUnder(field(page, QStringLiteral("密码"))), QStringLiteral("请输入密码"));
    EXPECT_TRUE(m_toasts.isEmpty()) << m_toasts.join(';').toStdString();

    type(field(page, QStringLiteral("用户名/邮箱")), QStringLiteral("ann"));
    type(field(page, QStringLiteral("密码")), QStringLiteral("wrong-password"));
    // With the agreement unticked, the refusal toast is already there after the click, with no
    // wait. The password field also shows no message.
    clickInLoop(button(page, QStringLiteral("登录")));
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("登陆失败|请先阅读并同意用户协议")));
    EXPECT_EQ(messageUnder(field(page, QStringLiteral("密码"))), QString());

    clickInLoop(page->findChild<QCheckBox *>(QStringLiteral("agreement")));
    m_toasts.clear();
    clickInLoop(button(page, QStringLiteral("登录")));
    // Once the agreement is ticked, the wrong password reaches the server and the answer comes
    // back later, hence the wait. Only the toast's prefix is checked.
    ASSERT_TRUE(waitUntil([&] { return !m_toasts.isEmpty(); }));
    EXPECT_TRUE(toastSeen(QStringLiteral("登陆失败|"))) << m_toasts.join(';').toStdString();
    EXPECT_FALSE(users().isLogin());

    // The field is cleared first so the new password replaces the old text instead of adding to
    // it; Return then submits the form as the button does.
    field(page, QStringLiteral("密码"))->clear();
    type(field(page, QStringLiteral("密码")), QStringLiteral("password-1"));
    keyInLoop(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([] { return users().isLogin(); })) << m_toasts.join(';').toStdString();
    // A good sign-in stores the user with a non-empty token and moves the route to /hosts.
    EXPECT_EQ(users().state().user.value()->name, QStringLiteral("ann"));
    EXPECT_FALSE(users().state().user.value()->token.value_or(QString()).isEmpty());
    EXPECT_EQ(route(), QStringLiteral("/hosts"));
}

// A new account made on the registration page, then its password and its e-mail changed on the
// pages the sheet of "更多" opens, each with codes the server mailed.
TEST_F(AccountScreens, RegisterThenResetThePasswordAndChangeTheEmail) {
    LoginPage *page = showLogin();
    // The register button opens a form on top of the login page; the wait covers the form becoming
    // visible.
    clickInLoop(button(page, QStringLiteral("注册")));
    ASSERT_TRUE(waitUntil([&] { return page->pageOnTop() && page->pageOnTop()->isVisible(); }));
    QWidget *form = page->pageOnTop();
    type(field(form, QStringLiteral("用户名")), QStringLiteral("bea"));
    type(field(form, QStringLiteral("邮箱")), QStringLiteral("bea@example.org"));
    type(field(form, QStringLiteral("密码")), QStringLiteral("first-pass-1"));
    type(field(form, QStringLiteral("确认密码")), QStringLiteral("other-pass-1"));
    // The mismatched confirmation puts the same message under both password fields. The code field
    // is still empty, so it gets its own message in the same click.
    clickInLoop(button(form, QStringLiteral("注册")));
    EXPECT_EQ(messageUnder(field(form, QStringLiteral("密码"))), QStringLiteral("两次密码不一致，请确认密码"));
    EXPECT_EQ(messageUnder(field(form, QStringLiteral("确认密码"))), QStringLiteral("两次密码不一致，请确认密码"));
    EXPECT_EQ(messageUnder(field(form, QStringLiteral("邮箱验证码"))), QStringLiteral("请输入邮箱验证码"));

    const QString code = requestCode(form->findChild<EmailCodeButton *>(), QStringLiteral("bea@example.org"));
    // On failure the server's output is printed, which shows whether any code was mailed.
    ASSERT_FALSE(code.isEmpty()) << m_server->output().toStdString();
    type(field(form, QStringLiteral("邮箱验证码")), code);
    field(form, QStringLiteral("确认密码"))->clear();
    type(field(form, QStringLiteral("确认密码")), QStringLiteral("first-pass-1"));
    clickInLoop(button(form, QStringLiteral("注册")));
    ASSERT_TRUE(waitUntil([&] { return toastSeen(QStringLiteral("注册")); }));
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("注册成功|恭喜注册成功！可进行登录"))) << m_toasts.join(';').toStdString();
    // Signing in through the API checks, apart from the UI, that the account exists with this
    // password.
    EXPECT_TRUE(login(*m_server, QStringLiteral("bea"), QStringLiteral("first-pass-1")).value("success").toBool());

    // The form's login button closes the form, leaving no page on top.
    clickInLoop(button(form, QStringLiteral("登录")));
    ASSERT_TRUE(waitUntil([&] { return !page->pageOnTop(); }));

    // "更多" → "重置密码".
    clickInLoop(button(page, QStringLiteral("更多")));
    QWidget *sheet = page->findChild<QWidget *>(QStringLiteral("moreSheet"));
    ASSERT_TRUE(sheet && sheet->isVisible());
    clickInLoop(button(sheet, QStringLiteral("重置密码")));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<UpdatePwd *>(page->pageOnTop()) != nullptr; }));
    // Picking an entry from the sheet also removes the sheet.
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("moreSheet")));
    form = page->pageOnTop();
    type(field(form, QStringLiteral("邮箱")), QStringLiteral("bea@example.org"));
    const QString resetCode = requestCode(form->findChild<EmailCodeButton *>(), QStringLiteral("bea@example.org"));
    type(field(form, QStringLiteral("邮箱验证码")), resetCode);
    type(field(form, QStringLiteral("密码")), QStringLiteral("second-pass-2"));
    type(field(form, QStringLiteral("确认密码")), QStringLiteral("second-pass-2"));
    clickInLoop(button(form, QStringLiteral("修改密码")));
    ASSERT_TRUE(waitUntil([&] { return toastSeen(QStringLiteral("修改")); }));
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("修改成功|密码修改成功，可进行登录"))) << m_toasts.join(';').toStdString();
    // The old password is replaced: the API sign-in succeeds with the new one.
    EXPECT_TRUE(login(*m_server, QStringLiteral("bea"), QStringLiteral("second-pass-2")).value("success").toBool());
    clickInLoop(button(form, QStringLiteral("登录")));
    ASSERT_TRUE(waitUntil([&] { return !page->pageOnTop(); }));

    // "更多" → "更换绑定邮箱": a code to each address.
    m_toasts.clear();
    clickInLoop(button(page, QStringLiteral("更多")));
    clickInLoop(button(page->findChild<QWidget *>(QStringLiteral("moreSheet")), QStringLiteral("更换绑定邮箱")));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<UpdateEmail *>(page->pageOnTop()) != nullptr; }));
    form = page->pageOnTop();
    // findChildren order gives the current address's button first and the new address's second, as
    // the two requests below rely on.
    const QList<EmailCodeButton *> codeButtons = form->findChildren<EmailCodeButton *>();
    ASSERT_EQ(codeButtons.size(), 2);
    // With nothing filled in, the click gives messages under the new address and the new code
    // fields.
    clickInLoop(button(form, QStringLiteral("绑定邮箱")));
    EXPECT_EQ(messageUnder(named(form, QStringLiteral("新邮箱验证码"))), QStringLiteral("请输入新邮箱验证码"));
    EXPECT_EQ(messageUnder(field(form, QStringLiteral("更换新邮箱"))), QStringLiteral("请输入新邮箱"));
    type(field(form, QStringLiteral("邮箱")), QStringLiteral("bea@example.org"));
    type(field(form, QStringLiteral("更换新邮箱")), QStringLiteral("bea@example.net"));
    const QString oldCode = requestCode(codeButtons[0], QStringLiteral("bea@example.org"));
    // The two codes go to different addresses, so the server's minute between codes to one address
    // does not refuse the second.
    const QString newCode = requestCode(codeButtons[1], QStringLiteral("bea@example.net"));
    type(named(form, QStringLiteral("邮箱验证码")), oldCode);
    type(named(form, QStringLiteral("新邮箱验证码")), newCode);
    clickInLoop(button(form, QStringLiteral("绑定邮箱")));
    ASSERT_TRUE(waitUntil([&] { return toastSeen(QStringLiteral("修改")); }));
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("修改成功|邮箱修改成功，可进行登录"))) << m_toasts.join(';').toStdString();
    // Signing in with the new address proves the change took effect.
    EXPECT_TRUE(login(*m_server, QStringLiteral("bea@example.net"), QStringLiteral("second-pass-2")).value("success").toBool());
}

// The code button: an empty address asks for one; after a code it counts down from 120, then
// from 60 for the next; a refused request gives the button back at once.
TEST_F(AccountScreens, CodeButtonsCountDownAndRecoverFromARefusal) {
    // With an hour per second the timer never fires on its own; tick() advances the count by hand,
    // so each value can be checked exactly.
    EmailCodeButton::setSecondLength(1h); // ticked by hand below
    LoginPage *page = showLogin();
    // The register form is opened directly with openOnTop instead of through the login page's
    // button.
    page->openOnTop(new Register);
    QWidget *form = page->pageOnTop();
    auto *codeButton = form->findChild<EmailCodeButton *>();
    ASSERT_TRUE(codeButton);
    EXPECT_EQ(codeButton->text(), QStringLiteral("获取验证码"));
    clickInLoop(codeButton);
    // An empty address is refused locally with a toast, and the button stays usable.
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("获取失败|请输入邮箱")));
    EXPECT_TRUE(codeButton->isEnabled());

    type(field(form, QStringLiteral("邮箱")), QStringLiteral("cat@example.org"));
    clickInLoop(codeButton);
    // The button is disabled as soon as it is clicked, before the server answers.
    EXPECT_FALSE(codeButton->isEnabled()); // at once, before the answer
    ASSERT_TRUE(waitUntil([&] { return codeButton->counting(); }));
    EXPECT_EQ(codeButton->text(), QStringLiteral("120 秒后重试"));
    // Starting from "120 秒后重试", the 1st tick shows 119 and the 120th shows 0. The 121st tick, just
    // below, puts back the idle text and enables the button.
    for (int second = 119; second >= 0; --second) {
        codeButton->tick();
        ASSERT_EQ(codeButton->text(), QString::number(second) + QStringLiteral(" 秒后重试"));
    }
    codeButton->tick();
    EXPECT_EQ(codeButton->text(), QStringLiteral("获取验证码"));
    EXPECT_TRUE(codeButton->isEnabled());
    EXPECT_FALSE(codeButton->counting());

    // The server wants a minute between unused codes to one address: refused, button back.
    m_toasts.clear();
    clickInLoop(codeButton);
    // A second request to the same address is refused. The button returns to its idle text without
    // counting.
    ASSERT_TRUE(waitUntil([&] { return !m_toasts.isEmpty(); }));
    EXPECT_TRUE(toastSeen(QStringLiteral("获取失败|"))) << m_toasts.join(';').toStdString();
    EXPECT_EQ(codeButton->text(), QStringLiteral("获取验证码"));
    EXPECT_TRUE(codeButton->isEnabled());

    field(form, QStringLiteral("邮箱"))->clear();
    // A fresh address is accepted, and this second code counts from 60 rather than 120.
    type(field(form, QStringLiteral("邮箱")), QStringLiteral("cat@example.net"));
    clickInLoop(codeButton);
    ASSERT_TRUE(waitUntil([&] { return codeButton->counting(); }));
    EXPECT_EQ(codeButton->text(), QStringLiteral("60 秒后重试"));
}

// The address of the service is checked before it is kept: plain http only to this machine.
TEST_F(AccountScreens, TheServerAddressIsCheckedBeforeItIsKept) {
    LoginPage *page = showLogin();
    QLineEdit *address = field(page, QStringLiteral("服务器地址"));
    const struct {
        QString typed;
        bool kept;
    } cases[] = {
        {QStringLiteral("http://192.0.2.10:8080"), false},
        {QStringLiteral("ftp://127.0.0.1"), false},
        {QStringLiteral("https://cloud.example.org/api"), true},
        {QStringLiteral("http://127.0.0.1:9"), true},
    };
    for (const auto &c : cases) {
        address->clear();
        type(address, c.typed);
        keyInLoop(Qt::Key_Return);
        // "Kept" means both that ServerSettings::baseUrl equals the typed text and that no message
        // shows under the field. A refused address leaves the earlier base URL in place.
        EXPECT_EQ(ServerSettings::baseUrl() == c.typed, c.kept) << c.typed.toStdString();
        EXPECT_EQ(messageUnder(address).isEmpty(), c.kept) << c.typed.toStdString();
    }
}

// The account card shows the account; signing out forgets it and opens the login, and keeps the
// records and the sync password.
TEST_F(AccountScreens, TheAccountCardSignsOutAndKeepsTheLocalData) {
    // The account is stored directly through UserServiceLogic with a token from the server, which
    // signs the app in without the login page.
    const QString token = signedInAccount(*m_server, QStringLiteral("dan"));
    auto user = std::make_shared<UserModel>();
    user->id = QStringLiteral("1");
    user->name = QStringLiteral("dan");
    user->email = QStringLiteral("dan@example.org");
    user->token = token;
    ASSERT_TRUE(users().addUser(user).ok());
    // A sync password and one host are stored so the test can check that signing out leaves both
    // alone.
    ASSERT_TRUE(Registry::instance().find<ConfigServiceLogic>().updateConfig(QStringLiteral("syn_pwd"), BoxValue(QStringLiteral("keep me"))).ok());
    auto host = std::make_shared<HostModel>();
    host->id = QStringLiteral("h1");
    host->name = QStringLiteral("web");
    host->ipAddress = QStringLiteral("10.0.0.2");
    host->groupId = QStringLiteral("default");
    host->username = QStringLiteral("root");
    ASSERT_TRUE(Registry::instance().putNew<HostServiceLogic>().addHost(host).ok());

    // The QPointer becomes null once the dialog is deleted, which is what the wait after signing
    // out looks for.
    QPointer<NewDialog> dialog = openUserInfo(m_window);
    ASSERT_TRUE(dialog);
    auto *card = dialog->findChild<UserInfo *>();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("用户名"))->text(), QStringLiteral("dan"));
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("邮箱"))->text(), QStringLiteral("dan@example.org"));
    clickInLoop(button(card, QStringLiteral("退出登录")));
    ASSERT_TRUE(waitUntil([&] { return !dialog; }));
    EXPECT_FALSE(users().isLogin());
    EXPECT_EQ(route(), QStringLiteral("/login"));
    // After signing out, the route is /login while the sync password and the one host are
    // unchanged.
    EXPECT_EQ(syncPassword(), QStringLiteral("keep me"));
    EXPECT_EQ(Registry::instance().putNew<HostServiceLogic>().allHosts().size(), 1);
}

// The restore dialog lists the backups with their time and counts, restores one with its button
// and stays open, and resets the local sync password.
TEST_F(AccountScreens, TheRestoreDialogListsRestoresAndResetsThePassword) {
    const QString token = signedInAccount(*m_server, QStringLiteral("eve"));
    auto user = std::make_shared<UserModel>();
    user->id = QStringLiteral("1");
    user->name = QStringLiteral("eve");
    user->token = token;
    ASSERT_TRUE(users().addUser(user).ok());
    ASSERT_TRUE(Registry::instance().find<ConfigServiceLogic>().updateConfig(QStringLiteral("syn_pwd"), BoxValue(QStringLiteral("pw"))).ok());

    QPointer<NewDialog> dialog = openCloudDownload(m_window);
    ASSERT_TRUE(dialog);
    // Before any upload, the dialog shows the empty label once its fetch completes.
    ASSERT_TRUE(waitUntil([&] {
        auto *empty = dialog->findChild<QLabel *>(QStringLiteral("cloudEmpty"));
        return empty && empty->isVisible();
    }));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("cloudEmpty"))->text(), QStringLiteral("云端暂无同步数据"));
    // The dialog is closed so that the next opening fetches the list again after the upload.
    dialog->close();

    auto &hosts = Registry::instance().putNew<HostServiceLogic>();
    auto host = std::make_shared<HostModel>();
    host->id = QStringLiteral("h1");
    host->name = QStringLiteral("web");
    host->ipAddress = QStringLiteral("10.0.0.2");
    host->groupId = QStringLiteral("default");
    host->username = QStringLiteral("root");
    ASSERT_TRUE(hosts.addHost(host).ok());
    // Pending drives the coroutine; autoSync uploads the one host, with up to 60 seconds allowed.
    Pending<bool> uploaded([]() -> QCoro::Task<bool> {
        co_await CloudSync::instance().autoSync();
        co_return true;
    }());
    ASSERT_TRUE(uploaded.wait(60s));
    // Deleting the host locally lets the restore be seen bringing it back.
    ASSERT_TRUE(hosts.deleteHost(QStringLiteral("h1")).ok());

    dialog = openCloudDownload(m_window);
    ASSERT_TRUE(waitUntil([&] { return dialog && dialog->findChild<QLabel *>(QStringLiteral("cloudTime")); }));
    QLabel *timeLabel = dialog->findChild<QLabel *>(QStringLiteral("cloudTime"));
    const QString time = timeLabel->text();
    // The label must read the prefix followed by a four-digit year, then two-digit month, day,
    // hour and minute.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^备份时间: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$")).match(time).hasMatch()) << time.toStdString();
    // The cards that hold it: the empty list's cards may still be there, hidden, until the
    // event loop deletes them.
    QWidget *cards = timeLabel;
    // The walk goes up from the time label to its "cloudCards" ancestor. A search over the whole
    // dialog could also pick up the empty list's hidden cards that have not yet been deleted.
    while (cards && cards->objectName() != QStringLiteral("cloudCards"))
        cards = cards->parentWidget();
    ASSERT_TRUE(cards);
    QStringList shown;
    for (QLabel *label : cards->findChildren<QLabel *>())
        shown << label->text();
    // A label reading "1" matches the single uploaded host, and another must give a size ending in
    // " kb".
    EXPECT_TRUE(shown.contains(QStringLiteral("1"))) << shown.join('|').toStdString();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString &t) { return t.endsWith(QStringLiteral(" kb")); }));
    clickInLoop(dialog->findChild<QToolButton *>(QStringLiteral("cloudRestore")));
    // The restore is done when host h1 is back in the local store. The dialog pointer staying
    // non-null shows the dialog was not closed.
    ASSERT_TRUE(waitUntil([&] { return hosts.getHostById(QStringLiteral("h1")) != nullptr; }));
    EXPECT_TRUE(dialog); // stays open

    clickInLoop(button(dialog, QStringLiteral("重置同步密码")));
    QWidget *notice = nullptr;
    // The notice is looked up under the window, because it opens in its own dialog.
    ASSERT_TRUE(waitUntil([&] { return (notice = m_window->findChild<ResetSyncPasswordNotice *>()) != nullptr; }));
    // The whole notice shows, down to its last line, inside the dialog.
    auto *text = notice->findChild<QLabel *>(QStringLiteral("resetSyncPasswordText"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().endsWith(QStringLiteral("\n\n不适用于忘记同步密码的情况！")));
    // Running the events lets the layout settle first. A label at least as tall as heightForWidth
    // shows its whole text.
    runEventsFor(50ms);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
    auto *noticeDialog = m_window->findChild<NewDialog *>(QStringLiteral("resetSyncPasswordDialog"));
    ASSERT_TRUE(noticeDialog);
    // Both rectangles are mapped into the panel's coordinates, so the text and the confirm button
    // must each lie inside the panel.
    const QRect shownText(text->mapTo(noticeDialog->panel(), QPoint(0, 0)), text->size());
    EXPECT_TRUE(noticeDialog->panel()->rect().contains(shownText));
    EXPECT_TRUE(noticeDialog->panel()->rect().contains(
        QRect(button(notice, QStringLiteral("我已知晓,确认重置"))->mapTo(noticeDialog->panel(), QPoint(0, 0)),
              button(notice, QStringLiteral("我已知晓,确认重置"))->size())));
    m_toasts.clear();
    clickInLoop(button(notice, QStringLiteral("我已知晓,确认重置")));
    // The toast and the empty sync password are checked right after the click, with no wait; only
    // the notice's removal is waited for.
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("已重置|本地同步密码已被重置!"))) << m_toasts.join(';').toStdString();
    EXPECT_EQ(syncPassword(), QString());
    EXPECT_TRUE(waitUntil([&] { return !m_window->findChild<ResetSyncPasswordNotice *>(); }));
}

// A sign-in the service calls a success but whose account cannot be read stores nothing and says
// so. (A stand-in server: the real one always sends a readable account.)
TEST_F(AccountScreens, AnUnreadableAccountInASuccessfulSignInIsAnError) {
    LoopbackHttpServer standIn;
    // Pointing the base URL at standIn means the login request is answered with whatever body
    // answer() sets below.
    ASSERT_TRUE(ServerSettings::setBaseUrl(standIn.url()).ok());
    // Starting from /login lets the route check show the page stayed there.
    Registry::instance().find<IndexLogic>().navigate(QStringLiteral("/login"));
    LoginPage *page = showLogin();
    type(field(page, QStringLiteral("用户名/邮箱")), QStringLiteral("ann"));
    type(field(page, QStringLiteral("密码")), QStringLiteral("password-1"));
    clickInLoop(page->findChild<QCheckBox *>(QStringLiteral("agreement")));
    // One body carries data that is not an account, the other has no data at all. Each must give
    // the same toast and leave the app signed out.
    for (const QByteArray &body : {QByteArray(R"({"success":true,"data":"not an account"})"),
                                  QByteArray(R"({"success":true})")}) {
        SCOPED_TRACE(body.toStdString());
        m_toasts.clear();
        standIn.answer("/user/login", 200, body);
        clickInLoop(button(page, QStringLiteral("登录")));
        ASSERT_TRUE(waitUntil([&] { return !m_toasts.isEmpty(); }));
        EXPECT_TRUE(toastSeen(QStringLiteral("登陆失败|云服务返回的账号信息无法读取"))) << m_toasts.join(';').toStdString();
        EXPECT_FALSE(users().isLogin());
        EXPECT_EQ(route(), QStringLiteral("/login"));
    }
}

// Closing with a server that takes the upload and then stays silent (a stopped process) waits
// only for the close-time limit, then says so and lets the program close.
TEST_F(AccountScreens, TheCloseUploadToAStoppedServerEndsWithinItsLimit) {
    const QString token = signedInAccount(*m_server, QStringLiteral("fay"));
    auto user = std::make_shared<UserModel>();
    user->id = QStringLiteral("1");
    user->name = QStringLiteral("fay");
    user->token = token;
    ASSERT_TRUE(users().addUser(user).ok());
    ASSERT_TRUE(Registry::instance().find<ConfigServiceLogic>().updateConfig(QStringLiteral("syn_pwd"), BoxValue(QStringLiteral("pw"))).ok());
    // A signed-in account and a sync password give the close-time upload something to send.
    installCloudSync();
    setCloseUploadLimit(800ms);
    // SIGSTOP freezes the server process so it never answers; only the 800 ms limit can end the
    // upload.
    ASSERT_EQ(::kill(static_cast<pid_t>(m_server->pid()), SIGSTOP), 0);
    // Standard output is captured to find the "did not end in time" line.
    testing::internal::CaptureStdout();
    QElapsedTimer clock;
    clock.start();
    Pending<bool> closed([]() -> QCoro::Task<bool> {
        co_await AutoSync::instance().uploadBeforeClose();
        co_return true;
    }());
    const bool ended = closed.wait(10s);
    const qint64 took = clock.elapsed();
    const std::string out = testing::internal::GetCapturedStdout();
    ::kill(static_cast<pid_t>(m_server->pid()), SIGCONT);
    setCloseUploadLimit(kCloseUploadLimit);
    AutoSync::instance().setCloseUpload({});
    ASSERT_TRUE(ended);
    // 5000 ms is well above the 800 ms limit but well below the 10 s wait, so a hang shows up as a
    // failure here and not as a timeout.
    EXPECT_LT(took, 5000);
    EXPECT_NE(out.find("did not end in time"), std::string::npos) << out;
    // A close that ran out of time must not also report a finished sync.
    EXPECT_FALSE(m_toasts.contains(QStringLiteral("同步完成|全部数据已同步完成")));
}
