// The assistant's request as it goes on the wire, and how the conversation reports a service
// that refuses, answers with something else than an event stream, or streams a line without
// end. The service's own answers are the real vantle-server's (see the assistant page's
// tests); a recording server stands in here for what the real one never does: show the raw
// request and refuse with an HTTP error.

#include "ai/AiChat.h"

#include "AsyncWait.h"
#include "LoopbackHttpServer.h"
#include "TestHome.h"
#include "ai/AiLogic.h"
#include "http/EventStream.h"
#include "http/HttpService.h"
#include "http/ServerSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Each test starts from a fresh test store and installs its own HttpService through
// setHttpService. TearDown clears that pointer before destroying the service, so no later call
// reaches a destroyed one.
class AiChatTest : public testing::Test {
protected:
    void SetUp() override {
        initTestStore();
        m_service = std::make_unique<HttpService>();
        setHttpService(m_service.get());
    }
    void TearDown() override {
        setHttpService(nullptr);
        m_service.reset();
    }
    // A reply counts as settled once it is Done or Failed. Callers poll this through waitUntil, so
    // a reply that never leaves its pending state makes the wait time out.
    static bool settled(const AiChat &chat, int index) {
        const auto state = chat.messages().at(index).state;
        return state == AiMessage::State::Done || state == AiMessage::State::Failed;
    }

    std::unique_ptr<HttpService> m_service;
};

} // namespace

TEST_F(AiChatTest, PostsTheQuestionAsJsonWithTheEventStreamHeadersAndNoToken) {
    LoopbackHttpServer server;
    // The server answers only /api/ai, and the base URL set next ends in /api/, so the chat must
    // append its own path to that base.
    server.answer("/api/ai", 200, "data:hi\n\n", "text/event-stream");
    ASSERT_TRUE(ServerSettings::setBaseUrl(server.url(QStringLiteral("/api/"))).ok());
    AiChat chat;
    // The leading spaces and trailing newline are kept on purpose: the checks below expect both
    // the JSON body and the user message to carry the text unchanged.
    const QString question = QStringLiteral("  怎么查看端口？ \n");
    chat.sendMessage(question);
    // Index 2 is the assistant's reply, after the welcome text at 0 and the user's question at 1.
    ASSERT_TRUE(waitUntil([&] { return settled(chat, 2); }));

    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest request = server.last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/ai");
    EXPECT_EQ(request.header("accept").value_or(""), "text/event-stream");
    EXPECT_EQ(request.header("cache-control").value_or(""), "no-cache");
    EXPECT_EQ(request.header("content-type").value_or(""), "application/json; charset=utf-8");
    EXPECT_FALSE(request.header(HttpService::kTokenHeader).has_value());
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body, QJsonObject({{QStringLiteral("question"), question}}));

    ASSERT_EQ(chat.messages().size(), 3);
    EXPECT_EQ(chat.messages().at(0).message, AiChat::welcomeText());
    EXPECT_EQ(chat.messages().at(1).role, QStringLiteral("user"));
    EXPECT_EQ(chat.messages().at(1).message, question);
    EXPECT_EQ(chat.messages().at(2).role, QStringLiteral("ai"));
    EXPECT_EQ(chat.messages().at(2).message, QStringLiteral("hi"));
    EXPECT_EQ(chat.messages().at(2).state, AiMessage::State::Done);
    EXPECT_TRUE(chat.messages().at(2).notice.isEmpty());
}

TEST_F(AiChatTest, AFailureBeforeAnyAnswerIsTriedThreeTimesMoreThenShown) {
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QByteArray contentType;
        QString notice;
    };
    const QList<Case> cases{
        {"an HTTP error", 500, "{\"success\":false}", "application/json",
         QStringLiteral("请求失败：云服务回答 HTTP 500")},
        {"no event stream", 200, "<html>hello</html>", "text/html",
         QStringLiteral("请求失败：云服务的回答不是事件流")},
        {"a line without end", 200, QByteArray(EventStreamReader::kMaxLineBytes + 10, 'x'),
         "text/event-stream", QStringLiteral("请求失败：A line of the answer is longer than")},
    };
    for (const Case &c : cases) {
        LoopbackHttpServer server;
        // Here the base URL is the server's root, so the same request lands on /ai.
        server.answer("/ai", c.status, c.body, c.contentType);
        ASSERT_TRUE(ServerSettings::setBaseUrl(server.url()).ok());
        AiChat chat;
        // A short retry delay keeps the three cases fast. The 200 ms wait below spans several such
        // delays, so any late retry would show in the request count.
        chat.setRetryDelay(50ms);
        chat.sendMessage(QStringLiteral("q"));
        ASSERT_TRUE(waitUntil([&] { return settled(chat, 2); })) << c.name;
        const AiMessage &reply = chat.messages().at(2);
        EXPECT_EQ(reply.state, AiMessage::State::Failed) << c.name;
        EXPECT_TRUE(reply.notice.startsWith(c.notice))
            << c.name << ": " << reply.notice.toStdString();
        // A failed reply keeps no partial text.
        EXPECT_TRUE(reply.message.isEmpty()) << c.name;
        EXPECT_EQ(reply.attempts, 1 + AiChat::kMaxRetries) << c.name;
        runEventsFor(200ms); // nothing more is sent
        EXPECT_EQ(server.requests().size(), 1 + AiChat::kMaxRetries) << c.name;
    }
}

TEST_F(AiChatTest, AnAddressThatMayNotBeUsedSendsNothing) {
    for (const QString &address :
         {QString(), QStringLiteral("http://192.0.2.10:8080"), QStringLiteral("ftp://127.0.0.1")}) {
        // The empty entry sets no address, so the chat uses whatever base URL the fresh test store
        // holds.
        if (!address.isEmpty()) {
            ASSERT_TRUE(ServerSettings::setBaseUrl(address).ok());
        }
        AiChat chat;
        chat.setRetryDelay(10ms);
        chat.sendMessage(QStringLiteral("q"));
        ASSERT_TRUE(waitUntil([&] { return settled(chat, 2); }, 2s));
        EXPECT_EQ(chat.messages().at(2).state, AiMessage::State::Failed);
        // A single attempt shows that the chat gives up on such an address at once instead of
        // retrying it.
        EXPECT_EQ(chat.messages().at(2).attempts, 1) << address.toStdString();
        EXPECT_FALSE(chat.messages().at(2).notice.isEmpty());
    }
}

TEST_F(AiChatTest, AskingHandsTheTextOverOnceAndLeavesTheStateEmpty) {
    auto &ai = Registry::instance().putNew<AiLogic>();
    QStringList asked;
    QStringList queued;
    // Both connections hang on this local context, so they end with the test and the lambdas never
    // outlive the lists they capture.
    QObject context;
    QObject::connect(&ai, &AiLogic::questionAsked, &context,
                     [&](const QString &question) { asked << question; });
    // A listener on a queued connection still gets the text.
    QObject::connect(
        &ai, &AiLogic::questionAsked, &context,
        [&](const QString &question) { queued << question; }, Qt::QueuedConnection);
    ai.ask(QStringLiteral("ls 是什么"));
    // An empty question is still emitted, as the fixed text that the expected list shows in second
    // place.
    ai.ask(QString());
    EXPECT_EQ(ai.state().question.value(), QString());
    EXPECT_EQ(asked, QStringList({QStringLiteral("ls 是什么"), QStringLiteral("你好")}));
    // The queued listener gets its calls only once the event loop runs, and waitUntil provides
    // that.
    ASSERT_TRUE(waitUntil([&] { return queued.size() == 2; }));
    EXPECT_EQ(queued, asked);
}
