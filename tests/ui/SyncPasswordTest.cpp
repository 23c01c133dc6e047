// The dialogs of a new sync password, driven by clicks in the running loop: one set for every
// caller that asks at once, and the checks of the two entries.

#include "AsyncWait.h"
#include "TestHome.h"
#include "UserInput.h"
#include "account/SyncPasswordDialogs.h"
#include "common/NewDialog.h"
#include "http/CloudSync.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/RecordServices.h"
#include "logic/UserServiceLogic.h"
#include "registry/Registry.h"
#include "util/Notifier.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Fixture for the sync-password tests. It builds the test store and its services and shows a host
// window so dialogs have somewhere to appear. It signs in one user and collects every toast into
// m_toasts.
class SyncPassword : public testing::Test {
protected:
    // Order matters here: the store is set up before the record services that use it, and
    // CloudSync is installed before any test calls CloudSync::instance(). The user "alice" added
    // below is the signed-in account, and the account-change test expects her name in its
    // question.
    void SetUp() override {
        initTestStore();
        registerRecordServices();
        installCloudSync();
        m_window = new QWidget;
        m_window->resize(900, 600);
        m_window->show();
        m_window->activateWindow();
        auto user = std::make_shared<UserModel>();
        user->id = QStringLiteral("7");
        user->name = QStringLiteral("alice");
        user->token = QStringLiteral("token");
        ASSERT_TRUE(Registry::instance().find<UserServiceLogic>().addUser(user).ok());
        // m_context is the connection's context object, so Qt drops the connection when the
        // fixture is destroyed, and the lambda never runs on a dead fixture. Each toast is kept as
        // "title|message": a toast ("提示", "输入不能为空") becomes "提示|输入不能为空", the form the tests search
        // for.
        QObject::connect(&Notifier::instance(), &Notifier::toastRequested, &m_context,
                         [this](const QString &title, const QString &message) {
                             m_toasts << title + QLatin1Char('|') + message;
                         });
    }
    // Only the window is deleted by hand; m_context is destroyed with the fixture, which ends the
    // toast connection.
    void TearDown() override { delete m_window; }

    // Returns the first push button among the dialog's children whose text matches exactly, or
    // nullptr when none does.
    static QPushButton *button(QWidget *dialog, const QString &text) {
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Counts visible top-level widgets of one class. QObject::inherits compares meta-object class
    // names, which include the namespace, so callers pass "vantle::SyncNoticeDialog".
    static int visible(const char *className) {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += w->isVisible() && w->inherits(className);
        return n;
    }
    // Reads the notice, types the two entries and presses the button.
    void answer(const QString &first, const QString &second, const QString &press) {
        auto *notice = waitForWindow<SyncNoticeDialog>();
        ASSERT_TRUE(notice);
        // Even with two callers waiting, exactly one notice may be visible.
        EXPECT_EQ(visible("vantle::SyncNoticeDialog"), 1);
        clickInLoop(button(notice, QStringLiteral("我已知晓")));
        // The password dialog appears only after the notice is acknowledged, and its first entry
        // masks what is typed.
        auto *dialog = waitForWindow<SyncPasswordDialog>();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->first()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dialog->first()->placeholderText(), QStringLiteral("请输入密码"));
        EXPECT_EQ(dialog->second()->placeholderText(), QStringLiteral("请重复密码"));
        // Clicking each entry before typing moves the focus there, so typeInLoop's keys land in
        // that entry and not in the other one.
        clickInLoop(dialog->first());
        typeInLoop(first);
        clickInLoop(dialog->second());
        typeInLoop(second);
        clickInLoop(button(dialog, press));
    }
    // Reads the saved sync password back. It returns the text of the "syn_pwd" item, or an empty
    // string when the item is missing or holds another kind of value.
    static QString stored() {
        const ConfigItemPtr item =
            Registry::instance().find<ConfigServiceLogic>().loadConfig(QStringLiteral("syn_pwd"));
        return item && item->value.kind() == BoxValue::Kind::Text ? item->value.toText() : QString();
    }

    QWidget *m_window = nullptr;
    QObject m_context;
    // Every toast since SetUp; a step only starts from an empty list where the test clears it.
    QStringList m_toasts;
};

} // namespace

TEST_F(SyncPassword, OneSetOfDialogsForEveryCallerAndBothEntriesChecked) {
    // The "syn_pwd" item exists before anything is answered, so the later checks look only at its
    // text.
    ASSERT_TRUE(Registry::instance().find<ConfigServiceLogic>().loadConfig(QStringLiteral("syn_pwd")));
    // Two callers at once: one notice, one answer for both.
    Pending<QString> first(CloudSync::instance().checkSynPwd());
    Pending<QString> second(CloudSync::instance().checkSynPwd());
    answer(QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("确定"));
    // Both callers finish from the one answer. Mismatched entries ("one" against "two") give each
    // caller an empty result and a toast, and nothing is stored.
    ASSERT_TRUE(first.wait() && second.wait());
    EXPECT_EQ(first.value(), QString());
    EXPECT_EQ(second.value(), QString());
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("提示|两次密码输入不一致")));
    EXPECT_EQ(stored(), QString());

    // Nothing is stored yet, so a new ask shows the notice and the dialog again.
    Pending<QString> cancelled(CloudSync::instance().checkSynPwd());
    // The entries are equal, but "取消" is pressed: the result is empty and the empty-input toast
    // follows. m_toasts still holds the earlier mismatch toast, which is why the check looks for
    // this new text.
    answer(QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("取消"));
    ASSERT_TRUE(cancelled.wait());
    EXPECT_EQ(cancelled.value(), QString());
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("提示|输入不能为空")));
    EXPECT_EQ(stored(), QString());

    // Matching entries with "确定": the text is returned and saved as typed, including its space.
    Pending<QString> set(CloudSync::instance().checkSynPwd());
    answer(QStringLiteral("sync-pw 1"), QStringLiteral("sync-pw 1"), QStringLiteral("确定"));
    ASSERT_TRUE(set.wait());
    EXPECT_EQ(set.value(), QStringLiteral("sync-pw 1"));
    EXPECT_EQ(stored(), QStringLiteral("sync-pw 1"));
    // Set now: asked for nothing.
    Pending<QString> again(CloudSync::instance().checkSynPwd());
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(again.value(), QStringLiteral("sync-pw 1"));
    EXPECT_EQ(visible("vantle::SyncNoticeDialog"), 0);
}

TEST_F(SyncPassword, SignedOutAsksNothing) {
    auto &users = Registry::instance().find<UserServiceLogic>();
    // Removing the signed-in user leaves checkSynPwd with no account to ask for.
    ASSERT_TRUE(users.deleteUser(users.state().user.value()).ok());
    Pending<QString> password(CloudSync::instance().checkSynPwd());
    ASSERT_TRUE(password.wait());
    EXPECT_EQ(password.value(), QString());
    // No dialog is shown; the caller gets an empty result and a toast about signing in first.
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("无法同步|未登录，请先选择登录")));
    EXPECT_EQ(visible("vantle::SyncNoticeDialog"), 0);
}

// Records last uploaded to another account are not sent to the signed-in one without a word: the
// question names both, "取消" sends nothing (nor asks again in this run), "上传" sends.
TEST_F(SyncPassword, AnotherAccountIsAskedAboutBeforeTheUpload) {
    // A sync password is set first, so the password dialogs stay out of this test and the only
    // dialog is the account question.
    ASSERT_TRUE(Registry::instance()
                    .find<ConfigServiceLogic>()
                    .updateConfig(QStringLiteral("syn_pwd"), BoxValue(QStringLiteral("pw")))
                    .ok());
    // The sync state file names "bob" as the last uploader. That account differs from the
    // signed-in "alice", so the question comes up.
    QFile state(dataFolder() + QStringLiteral("/sync_state.json"));
    ASSERT_TRUE(state.open(QIODevice::WriteOnly));
    state.write(R"({"account":"\nother","name":"bob","digest":"00"})");
    state.close();
    // Polls the active window for a visible NewDialog whose content is named
    // "accountChangeQuestion". It returns the last such dialog, or nullptr if none shows before
    // waitUntil gives up. With no active window it searches an empty list.
    const auto question = [] {
        NewDialog *found = nullptr;
        waitUntil([&] {
            for (NewDialog *d : QApplication::activeWindow()
                                    ? QApplication::activeWindow()->findChildren<NewDialog *>()
                                    : QList<NewDialog *>())
                if (d->isVisible() && d->content()->objectName() == "accountChangeQuestion")
                    found = d;
            return found != nullptr;
        });
        return found;
    };
    // Starts one autoSync run wrapped in a coroutine so that a Pending can wait for it. The true
    // it returns only marks that the run has ended.
    const auto sync = [] {
        return std::make_unique<Pending<bool>>([]() -> QCoro::Task<bool> {
            co_await CloudSync::instance().autoSync();
            co_return true;
        }());
    };

    // "上传": the upload goes (and fails here, with no service set up: asked again next time).
    auto accepted = sync();
    NewDialog *asked = question();
    ASSERT_TRUE(asked);
    QStringList texts;
    for (QLabel *label : asked->content()->findChildren<QLabel *>())
        texts << label->text();
    // The question's labels name both accounts, each in quotation marks.
    EXPECT_TRUE(texts.join('\n').contains(QStringLiteral("“bob”")));
    EXPECT_TRUE(texts.join('\n').contains(QStringLiteral("“alice”")));
    clickInLoop(button(asked->content(), QStringLiteral("上传")));
    ASSERT_TRUE(accepted->wait());
    // Exactly one "同步中|" toast means the accepted upload started once. The joined toasts are
    // printed if the count differs.
    EXPECT_EQ(m_toasts.filter(QStringLiteral("同步中|")).size(), 1) << m_toasts.join(';').toStdString();

    // Cleared so that the next checks see only what the declined run and the run after it produce.
    m_toasts.clear();
    auto declined = sync();
    asked = question();
    ASSERT_TRUE(asked);
    clickInLoop(button(asked->content(), QStringLiteral("取消")));
    ASSERT_TRUE(declined->wait());
    EXPECT_TRUE(m_toasts.filter(QStringLiteral("同步中|")).isEmpty()) << m_toasts.join(';').toStdString();
    // No dialog is answered this time: after "取消" the run ends without a question in this session
    // and sends nothing.
    auto again = sync();
    ASSERT_TRUE(again->wait());
    EXPECT_TRUE(m_toasts.filter(QStringLiteral("同步中|")).isEmpty());
}
