// How a session connects when the server is not the friendly default: no SFTP, a password
// that must be asked for, a host that never answers while the user closes the tab.

#include "AsyncWait.h"
#include "SessionFixture.h"
#include "SshdFixture.h"
#include "TestHome.h"
#include "UserInput.h"
#include "logic/HostServiceLogic.h"
#include "logic/RecordServices.h"
#include "nav/IndexLogic.h"
#include "session/SessionDialogs.h"
#include "session/TermLogic.h"
#include "workspace/TermPage.h"
#include "workspace/TermWidget.h"

#include <QApplication>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class TermSessionConnect : public SessionFixture {
protected:
    static QString passwordTitle() {
        return QStringLiteral("%1@127.0.0.1's password:").arg(SshdFixture::kUser);
    }
    // Answers the password dialog as a person does: types into its field, clicks OK. In
    // `refusal`, whether the dialog told that the server refused the password before.
    static bool answerPasswordDialog(const QString &password, bool *refusal = nullptr,
                                     const QString &title = passwordTitle()) {
        auto *dialog = waitForWindow<PromptDialog>(20s);
        if (!dialog)
            return false;
        EXPECT_EQ(dialog->windowTitle(), title);
        const auto *told = dialog->findChild<QLabel *>(QStringLiteral("promptRefusal"));
        if (told) {
            EXPECT_EQ(told->text(), QStringLiteral("密码错误，请重试"));
        }
        if (refusal)
            *refusal = told && told->isVisible();
        clickInLoop(dialog->field());
        typeInLoop(password);
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("确定")) {
                clickInLoop(button);
                return true;
            }
        return false;
    }
};

TEST_F(TermSessionConnect, ServerWithoutSftpStillGivesAWorkingTerminal) {
    startServer({.extraConfig = {}, .sftp = false});
    TermPage *page = openPage();
    TermModel *term = logic().createTerm(
        addHost({.port = m_server->port(), .password = QLatin1String(SshdFixture::kPassword)}), 0);
    ASSERT_TRUE(waitForPrompt(term)) << text(term).toStdString();
    clickInLoop(page->mainTerm()->view());
    typeInLoop(QStringLiteral("echo works-$((40+2))"));
    keyInLoop(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return text(term).contains(QLatin1String("\nworks-42")); }))
        << text(term).toStdString();
    // Only SFTP is missing, and it says why.
    EXPECT_TRUE(waitUntil([&] { return !term->sftpError().isEmpty(); }));
    EXPECT_FALSE(term->sftp());
    EXPECT_TRUE(term->sftpError().contains(QLatin1String("SFTP")))
        << term->sftpError().toStdString();
    EXPECT_EQ(term->status.value(), TermModel::Connected);
}

struct AskCase {
    const char *name;
    std::optional<QString> saved;
};

class TermSessionPassword : public TermSessionConnect,
                            public ::testing::WithParamInterface<AskCase> {};

TEST_P(TermSessionPassword, IsAskedWhenMissingOrRefused) {
    startServer({.extraConfig = {QStringLiteral("AuthenticationMethods password")}});
    openPage();
    HostModelPtr host = addHost({.port = m_server->port(), .password = GetParam().saved});
    TermModel *term = logic().createTerm(host, 0);
    bool refusal = false;
    ASSERT_TRUE(answerPasswordDialog(QLatin1String(SshdFixture::kPassword), &refusal));
    // A saved password the server refused is told, as a typed one is.
    EXPECT_EQ(refusal, GetParam().saved.has_value());
    EXPECT_TRUE(waitForPrompt(term)) << text(term).toStdString();
    EXPECT_EQ(host->password, QLatin1String(SshdFixture::kPassword));
}

INSTANTIATE_TEST_SUITE_P(Cases, TermSessionPassword,
                         ::testing::Values(AskCase{"NoneSaved", std::nullopt},
                                           AskCase{"SavedRefused", QStringLiteral("wrong")}),
                         [](const auto &info) { return std::string(info.param.name); });

// A wrong password typed into the dialog: the dialog comes back saying that the server refused
// it, as OpenSSH says "Permission denied, please try again."; the right one then logs in, and
// the terminal's progress lines are the usual ones.
struct RetryCase {
    const char *name;
    bool usePam; // keyboard-interactive through PAM ("Password: ") instead of "password"
};

class TermSessionRetry : public TermSessionConnect,
                         public ::testing::WithParamInterface<RetryCase> {};

TEST_P(TermSessionRetry, WrongPasswordIsToldThenTheRightOneLogsIn) {
    const bool pam = GetParam().usePam;
    startServer({.usePam = pam,
                 .extraConfig = {pam ? QStringLiteral("AuthenticationMethods keyboard-interactive")
                                     : QStringLiteral("AuthenticationMethods password")}});
    openPage();
    HostModelPtr host = addHost({.port = m_server->port(), .password = std::nullopt});
    TermModel *term = logic().createTerm(host, 0);
    const QString title = pam ? QStringLiteral("Password: ") : passwordTitle();
    bool refusal = true;
    ASSERT_TRUE(answerPasswordDialog(QStringLiteral("not the password"), &refusal, title));
    EXPECT_FALSE(refusal) << "nothing was refused before the first question";
    ASSERT_TRUE(answerPasswordDialog(QLatin1String(SshdFixture::kPassword), &refusal, title));
    EXPECT_TRUE(refusal);
    ASSERT_TRUE(waitForPrompt(term)) << text(term).toStdString();
    EXPECT_EQ(host->password, QLatin1String(SshdFixture::kPassword));
}

INSTANTIATE_TEST_SUITE_P(Methods, TermSessionRetry,
                         ::testing::Values(RetryCase{"Password", false},
                                           RetryCase{"KeyboardInteractive", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TermSessionConnect, ThreeRefusedPasswordsFailAndKeepTheProgressLines) {
    startServer({.extraConfig = {QStringLiteral("AuthenticationMethods password")}});
    openPage();
    TermModel *term = logic().createTerm(
        addHost({.port = m_server->port(), .password = QStringLiteral("wrong")}), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(answerPasswordDialog(QStringLiteral("still wrong %1").arg(i))) << i;
    ASSERT_TRUE(waitUntil([&] { return term->status.value() == TermModel::Disconnected; }, 30s))
        << text(term).toStdString();
    const QString shown = text(term);
    EXPECT_TRUE(shown.contains(QLatin1String("Connecting...\nConnected,Authenticating...\n"
                                             "Authentication Failed: All authentication methods "
                                             "failed")))
        << shown.toStdString();
    // Connecting again starts on a line of its own.
    inLoop([&] { term->reConnect({}); });
    EXPECT_TRUE(waitUntil([&] { return lines(term).count(QStringLiteral("Connecting...")) == 2; }))
        << text(term).toStdString();
}

// Closing the tab of a host that never answers ends its connection attempt at once: the session
// and its client are gone without waiting for any time-out.
TEST_F(TermSessionConnect, ClosingATabWhileTheHostIsSilent) {
    QTcpServer silent; // takes connections and says nothing
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    openPage();
    for (int round = 0; round < 5; ++round) {
        QPointer<TermModel> term =
            logic().createTerm(addHost({.port = silent.serverPort(), .password = std::nullopt}), 0);
        ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
        silent.nextPendingConnection(); // kept open, silent, until the server goes
        QPointer<ssh::SshClient> client = term->client();
        ASSERT_TRUE(client);
        const QString key = term->key;
        inLoop([&] { logic().closeTerm(key); });
        EXPECT_TRUE(waitUntil([&] { return term.isNull() && client.isNull(); }, 5s)) << round;
    }
}

} // namespace
