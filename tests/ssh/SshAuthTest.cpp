/*
 * Drives ssh::SshClient logins against a throwaway sshd from the SshTest fixture: password, key
 * with passphrase, keyboard-interactive through PAM and the agent, and the ways a login is refused
 * or cancelled. Each test calls startServer with the server options it needs, then builds a config
 * from passwordConfig. It replaces the providers, prompters and responders it wants to watch.
 * Those callbacks record what they were asked in heap state shared through shared_ptr captures,
 * and the test reads that state after the login ends. awaitTask and Pending wait on the client's
 * coroutines.
 */
#include "SshTestSupport.h"

#include <QTemporaryDir>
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
    // The server fixture's client key is protected by kKeyPassphrase. Decoding it with that
    // passphrase yields the identities handed to the config.
    const auto identities = ssh::decodePrivateKey(m_server->clientPrivateKey(),
                                                  QLatin1String(SshdFixture::kKeyPassphrase));
    ASSERT_TRUE(identities.ok()) << identities.error().toStdString();
    auto config = passwordConfig();
    // Nothing saved, so the login has to rest on the decoded key in identities.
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
    // Answers every prompt of a request with the right password, one entry per prompt, and records
    // the request so the test can count how many rounds reached the responder.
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
    // The one PAM prompt asks for the password, and what is typed must not be echoed.
    EXPECT_TRUE(requests->first().prompts.first().text.contains(QLatin1String("Password")));
    EXPECT_FALSE(requests->first().prompts.first().echo);
}

TEST_F(SshAuth, KeyboardInteractiveTakesTheSavedPasswordFirst) {
    startServer({.usePam = true});
    auto asked = std::make_shared<int>(0);
    auto config = passwordConfig();
    config.keyboardInteractive = [asked](ssh::KeyboardInteractiveRequest request)
        -> QCoro::Task<std::optional<QStringList>> {
        ++*asked;
        co_return QStringList(request.prompts.size(), QString());
    };
    auto client = loggedIn(config);
    ASSERT_TRUE(client);
    // passwordConfig saves the right password, and the client sends it for the
    // keyboard-interactive prompts before it turns to the responder. So the responder never runs
    // and asked stays 0.
    EXPECT_EQ(*asked, 0);
}

// The saved password missing or refused: the user is asked, as OpenSSH asks, up to three
// times; a cancelled prompt ends the asking.
struct PromptCase {
    const char *name;
    // What passwordProvider returns. nullopt means nothing is saved, so the first prompt carries
    // no refusal.
    std::optional<QString> saved;
    QList<std::optional<QString>> typed; // nullopt: cancelled
    // Whether authenticate should succeed.
    bool logsIn;
    // How many times the prompter must be called.
    int prompts;
};

class SshPasswordPrompt : public SshTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(SshPasswordPrompt, AsksLikeOpenSsh) {
    const PromptCase &c = GetParam();
    startServer({.extraConfig = {QStringLiteral("AuthenticationMethods password")}});
    auto config = passwordConfig();
    const std::optional<QString> saved = c.saved;
    config.passwordProvider = [saved] { return saved; };
    auto prompts = std::make_shared<QStringList>();
    auto refusals = std::make_shared<QList<bool>>();
    const QList<std::optional<QString>> typed = c.typed;
    config.passwordPrompter = [prompts, refusals,
                               typed](QString prompt,
                                      bool refused) -> QCoro::Task<std::optional<QString>> {
        prompts->append(prompt);
        refusals->append(refused);
        // The n-th prompt gets typed[n-1], and prompts past the end of typed get nullopt, a
        // cancel. In ThreeWrongTries only three prompts happen, so its fourth entry, kRight, is
        // never handed out.
        co_return prompts->size() <= typed.size() ? typed.at(prompts->size() - 1)
                                                  : std::optional<QString>();
    };
    SshClient client(config);
    ASSERT_TRUE(awaitTask(client.connectToHost()).ok());
    const Result<void> authenticated = awaitTask(client.authenticate(), std::chrono::seconds(60));
    EXPECT_EQ(authenticated.ok(), c.logsIn) << authenticated.error().toStdString();
    // The login counts as cancelled when the last expected prompt got nullopt. In Cancelled,
    // prompts is 1 and typed[0] is nullopt, so the cancel message is expected. In ThreeWrongTries,
    // typed[2] is kWrong, so the failure message is expected instead. The isEmpty check keeps
    // at(c.prompts - 1) from running with prompts 0 in SavedIsRight.
    const bool cancelled = !c.typed.isEmpty() && c.typed.size() >= c.prompts &&
                           !c.typed.at(c.prompts - 1).has_value();
    if (!c.logsIn) {
        EXPECT_EQ(authenticated.error(), cancelled
                                             ? QStringLiteral("The login was cancelled.")
                                             : QStringLiteral("All authentication methods failed"));
    }
    ASSERT_EQ(prompts->size(), c.prompts);
    for (const QString &prompt : std::as_const(*prompts))
        EXPECT_EQ(prompt, QStringLiteral("%1@127.0.0.1's password:").arg(SshdFixture::kUser));
    // Each prompt after a refused password (the saved one, or one typed) says so; the first
    // prompt of a login without a saved password does not.
    for (int i = 0; i < refusals->size(); ++i)
        EXPECT_EQ(refusals->at(i), i > 0 || c.saved.has_value()) << "prompt " << i;
}

// kRight is the server user's real password; kWrong is any other string.
const QString kRight = QLatin1String(SshdFixture::kPassword);
const QString kWrong = QStringLiteral("not the password");

// In SavedRefusedThenTyped, the wrong saved password costs no prompt, and the wrong typed one and
// then the right one take two. ThreeWrongTries fails after the third prompt even though a right
// answer waits fourth.
INSTANTIATE_TEST_SUITE_P(
    Cases, SshPasswordPrompt,
    ::testing::Values(PromptCase{"SavedIsRight", kRight, {}, true, 0},
                      PromptCase{"NoneSaved", std::nullopt, {kRight}, true, 1},
                      PromptCase{"SavedRefusedThenTyped", kWrong, {kWrong, kRight}, true, 2},
                      PromptCase{"ThreeWrongTries", kWrong, {kWrong, kWrong, kWrong, kRight},
                                 false, 3},
                      PromptCase{"Cancelled", std::nullopt, {std::nullopt, kRight}, false, 1}),
    [](const auto &info) { return std::string(info.param.name); });

struct RefusalCase {
    const char *name;
    bool usePam;
    QStringList serverConfig;
    const char *password;
    int asked; // keyboard-interactive requests put to the user
};

class SshAuthRefused : public SshTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SshAuthRefused, AllAuthenticationMethodsFailed) {
    const RefusalCase &c = GetParam();
    startServer({.usePam = c.usePam, .extraConfig = c.serverConfig});
    // The same password is saved and also given at every keyboard-interactive question, so no
    // answer can succeed where the saved one failed.
    auto config = passwordConfig(QLatin1String(c.password));
    auto asked = std::make_shared<int>(0);
    auto toldRefused = std::make_shared<int>(0);
    config.keyboardInteractive =
        [asked, toldRefused,
         c](ssh::KeyboardInteractiveRequest request) -> QCoro::Task<std::optional<QStringList>> {
        ++*asked;
        *toldRefused += request.refused ? 1 : 0;
        co_return QStringList(request.prompts.size(), QLatin1String(c.password));
    };
    SshClient client(config);
    const Result<void> connected = awaitTask(client.connectToHost());
    ASSERT_TRUE(connected.ok()) << connected.error().toStdString();
    const Result<void> authenticated = awaitTask(client.authenticate(), std::chrono::seconds(60));
    ASSERT_FALSE(authenticated.ok());
    EXPECT_EQ(authenticated.error(), QStringLiteral("All authentication methods failed"));
    EXPECT_EQ(*asked, c.asked);
    // The saved password was refused before the first question: every one says so.
    EXPECT_EQ(*toldRefused, c.asked);
}

// In OnlyPublicKeyOffered, even the right password cannot be used, because the server accepts only
// publickey.
INSTANTIATE_TEST_SUITE_P(
    Cases, SshAuthRefused,
    ::testing::Values(
        // No keyboard-interactive on the server: nothing to ask.
        RefusalCase{"WrongPassword", false, {}, "not the password", 0},
        // The saved password first, then the user three times.
        RefusalCase{"WrongPasswordThroughPam", true, {}, "not the password", 3},
        RefusalCase{"OnlyPublicKeyOffered",
                    false,
                    {QStringLiteral("AuthenticationMethods publickey")},
                    SshdFixture::kPassword,
                    0}),
    [](const auto &info) { return std::string(info.param.name); });

// Closing the client while the keyboard-interactive responder is still suspended must end
// authenticate with an error rather than leave it waiting.
TEST_F(SshAuth, ClosingWhileTheResponderWaitsEndsTheLogin) {
    startServer({.usePam = true});
    auto config = passwordConfig();
    config.passwordProvider = [] { return std::optional<QString>(); }; // nothing saved: asked
    auto asked = std::make_shared<bool>(false);
    config.keyboardInteractive =
        [asked](ssh::KeyboardInteractiveRequest)
        -> QCoro::Task<std::optional<QStringList>> {
        *asked = true;
        // Never answers within the test: the dialog stays open.
        QTimer timer;
        // Five minutes is far longer than the test waits, so only close() can end the login.
        timer.start(std::chrono::minutes(5));
        co_await qCoro(&timer, &QTimer::timeout);
        co_return QStringList();
    };
    auto client = std::make_unique<SshClient>(config);
    ASSERT_TRUE(awaitTask(client->connectToHost()).ok());
    // Pending holds the login task so the test can go on while the task waits on the responder.
    Pending<Result<void>> login(client->authenticate());
    ASSERT_TRUE(waitUntil([&] { return *asked; }));
    client->close();
    // wait() turns true once the task has finished, and its result must be a failure.
    ASSERT_TRUE(login.wait());
    EXPECT_FALSE(login.value().ok());
    EXPECT_TRUE(client->isClosed());
}

// The user's agent, as their own ssh uses it: its keys after the host's own, and never so many
// that the server gives up before the password.
class SshAgentLogin : public SshTest {
protected:
    // Each test gets its own agent and a temporary folder for keys. If either fails to start, the
    // ASSERT stops the test before its body runs.
    void SetUp() override {
        QString error;
        ASSERT_TRUE(m_agent.start(&error)) << error.toStdString();
        ASSERT_TRUE(m_keys.isValid());
    }
    // Adds new keys the server does not know to the agent.
    void addStrangers(int count) {
        // Each key is generated under its own name, stranger0, stranger1 and so on, in the key
        // folder, then loaded into the agent from that path. An empty path from generateKey means
        // generation failed.
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("stranger%1").arg(i);
            ASSERT_FALSE(SshdFixture::generateKey(m_keys.path(), name, QStringLiteral("ed25519"), {})
                             .isEmpty());
            QString error;
            ASSERT_TRUE(m_agent.add(m_keys.path() + QLatin1Char('/') + name, &error))
                << error.toStdString();
        }
    }
    ssh::SshClientConfig agentConfig() {
        ssh::SshClientConfig config = passwordConfig();
        // Nothing saved, so the login must come from keys, or from a prompter that a test sets.
        config.passwordProvider = [] { return std::optional<QString>(); };
        config.agentSocket = m_agent.socketPath();
        return config;
    }

    SshAgentFixture m_agent;
    QTemporaryDir m_keys;
};

TEST_F(SshAgentLogin, TheAgentsKeyLogsInAfterTheHostsOwn) {
    startServer();
    // The host's own key (one the server does not know) first, then the agent's: a stranger,
    // then the key the server knows.
    const QString own =
        SshdFixture::generateKey(m_keys.path(), QStringLiteral("own"), QStringLiteral("ed25519"), {});
    const auto identities = ssh::decodePrivateKey(own);
    ASSERT_TRUE(identities.ok()) << identities.error().toStdString();
    addStrangers(1);
    QString error;
    // addPlainKey gives the path of a key the server accepts. It goes into the agent after the
    // stranger, so the agent offers it last.
    ASSERT_TRUE(m_agent.add(m_server->addPlainKey(m_keys.path()), &error)) << error.toStdString();
    ssh::SshClientConfig config = agentConfig();
    config.identities = *identities;
    EXPECT_TRUE(loggedIn(config));
}

// With eight refused keys in the agent, every one of the kPasswordPrompts prompts must still come.
// The prompter answers wrong until its count reaches kPasswordPrompts. With 3, as the comment
// below assumes, prompts 1 and 2 get "wrong" and prompt 3 gets the right password.
TEST_F(SshAgentLogin, ManyAgentKeysStillLeaveEveryPasswordPrompt) {
    startServer();
    addStrangers(8);
    ssh::SshClientConfig config = agentConfig();
    auto prompts = std::make_shared<int>(0);
    config.passwordPrompter = [prompts](QString, bool) -> QCoro::Task<std::optional<QString>> {
        // Two wrong passwords, then the right one.
        co_return ++*prompts < ssh::kPasswordPrompts ? QStringLiteral("wrong")
                                                : QString::fromLatin1(SshdFixture::kPassword);
    };
    EXPECT_TRUE(loggedIn(config));
    EXPECT_EQ(*prompts, ssh::kPasswordPrompts);
}

// An agent that is not there costs nothing: the password follows.
TEST_F(SshAgentLogin, AMissingAgentIsPassedOver) {
    startServer();
    ssh::SshClientConfig config = passwordConfig();
    // A socket path in the key folder where nothing listens.
    config.agentSocket = m_keys.path() + QStringLiteral("/no-agent.sock");
    EXPECT_TRUE(loggedIn(config));
}

} // namespace
} // namespace vantle::test
