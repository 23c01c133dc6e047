#include "SshTestSupport.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace vantle::test {
namespace {

using ssh::SshClient;

class SshAuth : public SshTest {};

TEST_F(SshAuth, PasswordLogsIn) {
    startServer();
    auto client = loggedIn(passwordConfig());
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->isClosed());
}

TEST_F(SshAuth, KeyWithPassphraseLogsIn) {
    startServer();
    const auto identities = ssh::decodePrivateKey(m_server->clientPrivateKey(),
                                                  QLatin1String(SshdFixture::kKeyPassphrase));
    ASSERT_TRUE(identities.ok()) << identities.error().toStdString();
    auto config = passwordConfig();
    config.passwordProvider = [] { return std::optional<QString>(); };
    config.identities = *identities;
    auto client = loggedIn(config);
    ASSERT_TRUE(client);
}

TEST_F(SshAuth, KeyboardInteractiveThroughPamAnswersEachRequest) {
    startServer({.usePam = true});
    auto requests = std::make_shared<QList<ssh::KeyboardInteractiveRequest>>();
    auto config = passwordConfig();
    config.passwordProvider = [] { return std::optional<QString>(); };
    config.keyboardInteractive =
        [requests](ssh::KeyboardInteractiveRequest request)
        -> QCoro::Task<std::optional<QStringList>> {
        requests->append(request);
        co_return QStringList(request.prompts.size(), QLatin1String(SshdFixture::kPassword));
    };
    auto client = loggedIn(config);
    ASSERT_TRUE(client);
    // The empty round PAM sends after the password is answered without the responder.
    ASSERT_EQ(requests->size(), 1);
    ASSERT_EQ(requests->first().prompts.size(), 1);
    EXPECT_TRUE(requests->first().prompts.first().text.contains(QLatin1String("Password")));
    EXPECT_FALSE(requests->first().prompts.first().echo);
}

struct RefusalCase {
    const char *name;
    bool usePam;
    QStringList serverConfig;
    const char *password;
};

class SshAuthRefused : public SshTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SshAuthRefused, AllAuthenticationMethodsFailed) {
    const RefusalCase &c = GetParam();
    startServer({.usePam = c.usePam, .extraConfig = c.serverConfig});
    auto config = passwordConfig(QLatin1String(c.password));
    auto asked = std::make_shared<int>(0);
    config.keyboardInteractive =
        [asked, c](ssh::KeyboardInteractiveRequest request)
        -> QCoro::Task<std::optional<QStringList>> {
        ++*asked;
        co_return QStringList(request.prompts.size(), QLatin1String(c.password));
    };
    SshClient client(config);
    const Result<void> connected = awaitTask(client.connectToHost());
    ASSERT_TRUE(connected.ok()) << connected.error().toStdString();
    const Result<void> authenticated = awaitTask(client.authenticate(), std::chrono::seconds(60));
    ASSERT_FALSE(authenticated.ok());
    EXPECT_EQ(authenticated.error(), QStringLiteral("All authentication methods failed"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SshAuthRefused,
    ::testing::Values(RefusalCase{"WrongPassword", false, {}, "not the password"},
                      RefusalCase{"WrongPasswordThroughPam", true, {}, "not the password"},
                      RefusalCase{"OnlyPublicKeyOffered",
                                  false,
                                  {QStringLiteral("AuthenticationMethods publickey")},
                                  SshdFixture::kPassword}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SshAuth, ClosingWhileTheResponderWaitsEndsTheLogin) {
    startServer({.usePam = true});
    auto config = passwordConfig();
    auto asked = std::make_shared<bool>(false);
    config.keyboardInteractive =
        [asked](ssh::KeyboardInteractiveRequest)
        -> QCoro::Task<std::optional<QStringList>> {
        *asked = true;
        // Never answers within the test: the dialog stays open.
        QTimer timer;
        timer.start(std::chrono::minutes(5));
        co_await qCoro(&timer, &QTimer::timeout);
        co_return QStringList();
    };
    auto client = std::make_unique<SshClient>(config);
    ASSERT_TRUE(awaitTask(client->connectToHost()).ok());
    Pending<Result<void>> login(client->authenticate());
    ASSERT_TRUE(waitUntil([&] { return *asked; }));
    client->close();
    ASSERT_TRUE(login.wait());
    EXPECT_FALSE(login.value().ok());
    EXPECT_TRUE(client->isClosed());
}

} // namespace
} // namespace vantle::test
