/*
 * Tests the server's /ai endpoint, which relays a question to an upstream chat service and streams
 * the answer back as server-sent events. A ChatStandIn plays the upstream from a script and
 * reports what it received: the authorization header, the request body and the number of requests.
 * In some scripts it also holds its stream until release(). ask() posts a question the way the
 * client does and collects the raw stream. decodeAsClient() turns that stream back into the text
 * the client would show, and fails the test on any line the client would not accept. The tests
 * cover an unconfigured server, split bytes, line breaks, failing or refusing upstreams,
 * unbuffered relaying, hourly limits, concurrency limits and option checks.
 */
#include "ChatStandIn.h"
#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <vector>

using namespace vantle::test;

class ServerAi : public StoreTest {};
VANTLE_ON_BOTH_STORES(ServerAi);

namespace {

// Given to the server through its environment; the tests check that it arrives in the upstream's
// Authorization header and never appears in the server's output.
const QString kKey = QStringLiteral("sk-test-4f1c9e0b7a2d");

// Reads an answer stream the way the client does: each "data:" line adds what follows the
// colon and a line feed to the event, an empty line delivers the event, and the delivered
// data is appended with its first line feed removed. Any other kind of line would make the
// client ask again, so it fails the test.
QString decodeAsClient(const std::string &stream) {
    QString appended;
    QString data;
    // Splitting on '\n' leaves a final empty element after the stream's closing line feed, which
    // the check below skips.
    const QStringList lines = QString::fromUtf8(stream).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.isEmpty()) {
            if (i == lines.size() - 1)
                break; // after the stream's last line feed
            // Example: lines "data:", "data:x" and "" build "\nx\n", and removing the first line
            // feed appends "x\n".
            const qsizetype firstBreak = data.indexOf(QLatin1Char('\n'));
            if (firstBreak >= 0)
                data.remove(firstBreak, 1);
            appended += data;
            data.clear();
        } else if (line.startsWith(QLatin1String("data:"))) {
            // mid(5) keeps any space after the colon, so "data: x" contributes " x"; the server
            // must not rely on a space being stripped.
            data += line.mid(5) + QLatin1Char('\n');
        } else if (!line.startsWith(QLatin1Char(':'))) {
            ADD_FAILURE() << "a line the client would not take: " << line.toStdString();
        }
    }
    // Leftover data means the stream ended in the middle of an event.
    EXPECT_TRUE(data.isEmpty()) << "an event without its closing empty line";
    return appended;
}

// ok says whether the exchange completed at the transport level. status and the two headers come
// from the response head, and body collects every chunk in order.
struct Answer {
    bool ok = false;
    int status = 0;
    std::string contentType;
    std::string contentEncoding;
    std::string body;
};

// Asks as the client does: JSON with "question", no token unless one is given.
Answer ask(ServerProcess &server, const QString &question, const QString &token = {},
           const std::function<void(const std::string &)> &onData = {}) {
    auto client = server.client();
    httplib::Request request;
    request.method = "POST";
    request.path = "/ai";
    // Qt's network access accepts compressed answers unless told otherwise.
    request.headers = {{"Accept", "text/event-stream"},
                       {"Cache-Control", "no-cache"},
                       {"Accept-Encoding", "gzip, deflate"}};
    // Without a token the question is anonymous, which the limit tests count by address.
    if (!token.isEmpty())
        request.headers.emplace("itoken", token.toStdString());
    request.headers.emplace("Content-Type", "application/json; charset=utf-8");
    request.body = json({{"question", question}});
    Answer answer;
    // Runs once, before any body chunk arrives; returning true lets the body be read.
    request.response_handler = [&answer](const httplib::Response &response) {
        answer.status = response.status;
        answer.contentType = response.get_header_value("Content-Type");
        answer.contentEncoding = response.get_header_value("Content-Encoding");
        return true;
    };
    // Called for each chunk as it arrives. onData sees the whole body so far, which lets a test
    // act while the stream is still open.
    request.content_receiver = [&](const char *data, size_t size, uint64_t, uint64_t) {
        answer.body.append(data, size);
        if (onData)
            onData(answer.body);
        return true;
    };
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    // Blocks until the stream ends or fails; only the transport result goes into ok.
    answer.ok = client->send(request, response, error);
    return answer;
}

} // namespace

TEST_P(ServerAi, WithoutAnUpstreamOneEventSaysSo) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const Answer answer = ask(server, QStringLiteral("你好"));
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.status, 200);
    // rfind with position 0 is a starts-with check, so a charset parameter after the media type is
    // allowed.
    EXPECT_EQ(answer.contentType.rfind("text/event-stream", 0), 0u) << answer.contentType;
    EXPECT_EQ(answer.body, "data:此服务器未配置 AI 助手，请联系服务器管理员。\n\n");
    // Refusals are event streams too, since the client would take anything else for a broken
    // connection and ask again.
    for (const std::string &body :
         {std::string(), std::string("{"), std::string("{\"question\":1}"),
          std::string("{\"question\":\"  \"}")}) {
        // An empty body, broken JSON, a non-string question and a blank question must each get an
        // event stream with a non-empty message.
        const auto refused = server.client()->Post("/ai", body, "application/json");
        ASSERT_TRUE(refused) << body;
        EXPECT_EQ(refused->get_header_value("Content-Type").rfind("text/event-stream", 0), 0u);
        EXPECT_FALSE(decodeAsClient(refused->body).isEmpty()) << body;
    }
}

TEST_P(ServerAi, TextCutAtOddByteBoundariesArrivesWhole) {
    const QStringList deltas{
        QStringLiteral("你好"), QStringLiteral("，世界！这是一个"), QStringLiteral("流式回答。"),
        QStringLiteral("Ünïcödé and 🙂 emoji, "), QStringLiteral("终わり")};
    // The upstream's stream uses "\r\n" line ends and is fed through oddPieces; the relayed text
    // must still equal the deltas joined.
    ChatStandIn standIn({oddPieces(upstreamStream(deltas, true, "\r\n"))});
    // The last argument puts the key into the server's environment.
    ServerProcess server(GetParam(), aiArguments(standIn), true,
                         {{QStringLiteral("VANTLE_AI_KEY"), kKey}});
    ASSERT_TRUE(server.started()) << server.output().toStdString();

    const Answer answer = ask(server, QStringLiteral("用中文打个招呼"));
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(decodeAsClient(answer.body), deltas.join(QString()));

    // The upstream got the question, the model, a streaming request and the key.
    EXPECT_EQ(standIn.authorization(), "Bearer " + kKey.toStdString());
    // The JSON body the upstream received from the server.
    const QJsonObject body = standIn.body();
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("stand-in-model"));
    EXPECT_TRUE(body.value(QStringLiteral("stream")).toBool());
    const QJsonObject message = body.value(QStringLiteral("messages")).toArray().at(0).toObject();
    EXPECT_EQ(message.value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    EXPECT_EQ(message.value(QStringLiteral("content")).toString(),
              QStringLiteral("用中文打个招呼"));
    // The key reaches the upstream only: not the log.
    EXPECT_FALSE(server.output().contains(kKey));
}

TEST_P(ServerAi, LineBreaksAndLeadingSpacesSurviveAsTheClientDecodesThem) {
    // Line feeds, a CR LF, leading spaces, and text that looks like a "data:" field or a comment
    // line would all be misread by the client unless every relayed line is framed as its own data
    // line.
    const QStringList deltas{QStringLiteral("First line"),
                             QStringLiteral("\n"),
                             QStringLiteral("\n\n"),
                             QStringLiteral(" indented, then a break\nand "),
                             QStringLiteral("```bash\nls -la\n```\n"),
                             QStringLiteral("  two spaces"),
                             QStringLiteral("\r\nwindows break"),
                             QStringLiteral("data: not a field\n:colon first"),
                             QStringLiteral("\n")};
    ChatStandIn standIn({oddPieces(upstreamStream(deltas))});
    ServerProcess server(GetParam(), aiArguments(standIn));
    ASSERT_TRUE(server.started()) << server.output().toStdString();

    const Answer answer = ask(server, QStringLiteral("format something"));
    ASSERT_TRUE(answer.ok);
    QString expected = deltas.join(QString());
    // A CR LF in the answer is expected to reach the client as a plain line feed.
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(decodeAsClient(answer.body), expected);
    EXPECT_EQ(standIn.authorization(), ""); // no key set, none sent
}

TEST_P(ServerAi, AnUpstreamFailingHalfWayEndsWithOneEventSayingSo) {
    const QStringList deltas{QStringLiteral("部分"), QStringLiteral("回答")};
    // The upstream sends two pieces and then fails, while the server's own answer must still end
    // cleanly.
    ChatStandIn standIn({oddPieces(upstreamStream(deltas, false)), 200, true});
    ServerProcess server(GetParam(), aiArguments(standIn));
    ASSERT_TRUE(server.started()) << server.output().toStdString();

    const Answer answer = ask(server, QStringLiteral("question"));
    ASSERT_TRUE(answer.ok); // the answer itself ends properly
    const QString decoded = decodeAsClient(answer.body);
    EXPECT_TRUE(decoded.startsWith(QStringLiteral("部分回答\n\n"))) << decoded.toStdString();
    EXPECT_TRUE(decoded.contains(QStringLiteral("AI 服务在回答中途停止"))) << decoded.toStdString();
    // The notice is one event, the last.
    const std::string body = answer.body;
    // Three empty data lines come before the notice. The first line feed is dropped when the event
    // is decoded, so the event adds "\n\nnotice…" after "部分回答", which the startsWith check above
    // expects.
    const size_t notice = body.rfind("data:\ndata:\ndata:\ndata:AI 服务在回答中途停止");
    ASSERT_NE(notice, std::string::npos) << body;
    // The first blank line after the notice's start is the stream's last two bytes, so the notice
    // is a single event and nothing follows it.
    EXPECT_EQ(body.find("\n\n", notice), body.size() - 2);
}

TEST_P(ServerAi, UpstreamRefusalsAndAnUnreachableUpstreamAreReported) {
    // The upstream answers with status 500, which the server reports in the event text.
    ChatStandIn refusing({{}, 500});
    ServerProcess server(GetParam(), aiArguments(refusing));
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const Answer refused = ask(server, QStringLiteral("question"));
    ASSERT_TRUE(refused.ok);
    EXPECT_EQ(decodeAsClient(refused.body),
              QStringLiteral("AI 服务拒绝了这个问题（HTTP 500）。"));

    // gone lives only inside the block, so its address is expected to have nothing listening once
    // the block ends.
    QString unusedUrl;
    {
        ChatStandIn gone(ChatStandIn::Script{});
        unusedUrl = gone.url();
    }
    ServerProcess second(GetParam(), {QStringLiteral("--ai-url"), unusedUrl,
                                      QStringLiteral("--ai-model"), QStringLiteral("m")});
    ASSERT_TRUE(second.started()) << second.output().toStdString();
    const Answer unreachable = ask(second, QStringLiteral("question"));
    ASSERT_TRUE(unreachable.ok);
    EXPECT_EQ(decodeAsClient(unreachable.body),
              QStringLiteral("无法连接 AI 服务。"));
}

TEST_P(ServerAi, TheAnswerIsPassedOnAsItArrives) {
    // The upstream sends "first" and then waits for release() before sending " second".
    ChatStandIn standIn({{upstreamStream({QStringLiteral("first")}, false),
                          upstreamStream({QStringLiteral(" second")}, true)},
                         200,
                         false,
                         true});
    ServerProcess server(GetParam(), aiArguments(standIn));
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    std::atomic<bool> sawFirstWhileHeld{false};
    const Answer answer =
        ask(server, QStringLiteral("question"), {}, [&](const std::string &received) {
            // Releasing only after "first" has reached the client shows that the server passes
            // each piece on without waiting for the rest. release() reports whether the stream was
            // still held.
            if (!sawFirstWhileHeld && received.find("data:first\n\n") != std::string::npos)
                sawFirstWhileHeld = standIn.release();
        });
    ASSERT_TRUE(answer.ok);
    EXPECT_TRUE(sawFirstWhileHeld);
    // ask() offers gzip, but the answer must come uncompressed.
    EXPECT_EQ(answer.contentEncoding, ""); // a compressor would hold the events back
    EXPECT_EQ(decodeAsClient(answer.body), QStringLiteral("first second"));
}

TEST_P(ServerAi, QuestionsAreLimitedPerAccountAndPerAddress) {
    ChatStandIn standIn({{upstreamStream({QStringLiteral("ok")})}});
    // aiArguments with 2 sets the hourly limit the counts below are checked against.
    ServerProcess server(GetParam(), aiArguments(standIn, 2));
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const QString sam = signedInAccount(server, QStringLiteral("sam"));
    const QString tia = signedInAccount(server, QStringLiteral("tia"));
    const QString limited = QStringLiteral("最近一小时内提问过多，请稍后再试。");

    // Two anonymous questions and two from sam all pass; the third of each is limited.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(decodeAsClient(ask(server, QStringLiteral("q")).body), QStringLiteral("ok"));
        EXPECT_EQ(decodeAsClient(ask(server, QStringLiteral("q"), sam).body), QStringLiteral("ok"));
    }
    EXPECT_EQ(decodeAsClient(ask(server, QStringLiteral("q")).body), limited);
    EXPECT_EQ(decodeAsClient(ask(server, QStringLiteral("q"), sam).body), limited);
    // tia's first question passes although the same address has asked six times, so a signed-in
    // question is counted against its account.
    EXPECT_EQ(decodeAsClient(ask(server, QStringLiteral("q"), tia).body), QStringLiteral("ok"));
    // 2 + 2 + 1 questions were relayed; the limited ones never reached the upstream.
    EXPECT_EQ(standIn.requests(), 5);
}

TEST_P(ServerAi, AnswersTakeAtMostTheirShareOfThreadsAndTheRestIsServed) {
    // The test servers run 4 threads, so that 2 answers may be relayed at once.
    ChatStandIn standIn({{upstreamStream({QStringLiteral("first")}, false),
                          upstreamStream({QStringLiteral(" second")}, true)},
                         200,
                         false,
                         true});
    ServerProcess server(GetParam(), aiArguments(standIn));
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const QString busy = QStringLiteral("AI 助手正忙，请稍后再试。");

    std::atomic<int> holding{0};
    std::vector<Answer> held(2);
    std::vector<std::thread> askers;
    for (Answer &answer : held)
        askers.emplace_back([&] {
            bool counted = false;
            answer = ask(server, QStringLiteral("q"), {}, [&](const std::string &received) {
                if (!counted && received.find("data:first\n\n") != std::string::npos) {
                    counted = true;
                    ++holding;
                }
            });
        });
    // Waits up to 8 seconds, in 10 ms rounds, for both relays to be in progress.
    const QDeadlineTimer deadline(8000);
    for (int round = 0; round < 800 && holding < 2 && !deadline.hasExpired(); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(holding, 2);

    // While both answers are held: more questions are turned away, and sign-ins and the
    // other endpoints answer.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(decodeAsClient(ask(server, QStringLiteral("q")).body), busy);
    const auto notice = server.client()->Get("/notice/new");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->status, 200);
    EXPECT_FALSE(signedInAccount(server, QStringLiteral("sam")).isEmpty());
    EXPECT_TRUE(standIn.release()); // all that happened while the two were held

    for (std::thread &asker : askers)
        asker.join();
    for (const Answer &answer : held)
        EXPECT_EQ(decodeAsClient(answer.body), QStringLiteral("first second"));
    EXPECT_EQ(standIn.requests(), 2); // the ones turned away never reached the upstream

    // The places are given back once the answers are done with.
    QString again;
    const QDeadlineTimer later(10000);
    for (int round = 0; round < 50 && again != QStringLiteral("first second"); ++round) {
        again = decodeAsClient(ask(server, QStringLiteral("q")).body);
        if (again == busy && !later.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        else
            break;
    }
    EXPECT_EQ(again, QStringLiteral("first second"));
}

TEST_P(ServerAi, QuestionsAskedTogetherCannotPassTheLimitTogether) {
    constexpr int kLimit = 3;
    constexpr int kAsked = 12;
    ChatStandIn standIn({{upstreamStream({QStringLiteral("ok")})}});
    // Threads enough that every question is relayed at once, limited by the count alone.
    ServerProcess server(GetParam(), aiArguments(standIn, kLimit)
                                         << QStringLiteral("--threads") << QStringLiteral("32"));
    ASSERT_TRUE(server.started()) << server.output().toStdString();

    std::vector<QString> answers(kAsked);
    std::latch ready(kAsked);
    std::vector<std::thread> askers;
    for (QString &answer : answers)
        askers.emplace_back([&] {
            auto client = server.client();
            // The latch releases all twelve threads together, once each has its own client.
            ready.arrive_and_wait(); // all at the same moment
            const auto result = client->Post("/ai", json({{"question", "q"}}), "application/json");
            // A transport failure is recorded as neither answer, so both counts below would miss.
            answer = result ? decodeAsClient(result->body) : QStringLiteral("no answer");
        });
    for (std::thread &asker : askers)
        asker.join();
    const auto answered = std::count(answers.begin(), answers.end(), QStringLiteral("ok"));
    const auto limited = std::count(answers.begin(), answers.end(),
                                    QStringLiteral("最近一小时内提问过多，请稍后再试。"));
    EXPECT_EQ(answered, kLimit);
    EXPECT_EQ(limited, kAsked - kLimit);
    EXPECT_EQ(standIn.requests(), kLimit);
}

TEST(ServerAiOptions, TheUpstreamAddressIsChecked) {
    // Each argument set must keep the server from starting, and its output must name an --ai-
    // option.
    const QList<QStringList> refused{
        // The key would cross the network in the clear.
        {QStringLiteral("--ai-url"), QStringLiteral("http://example.org/v1/chat/completions"),
         QStringLiteral("--ai-model"), QStringLiteral("m")},
        {QStringLiteral("--ai-url"), QStringLiteral("http://127.example.org/v1"),
         QStringLiteral("--ai-model"), QStringLiteral("m")},
        {QStringLiteral("--ai-url"), QStringLiteral("ftp://127.0.0.1/v1"),
         QStringLiteral("--ai-model"), QStringLiteral("m")},
        {QStringLiteral("--ai-url"), QStringLiteral("https://example.org/v1")},
        {QStringLiteral("--ai-model"), QStringLiteral("m")},
        {QStringLiteral("--ai-per-hour"), QStringLiteral("0")},
        {QStringLiteral("--ai-concurrent"), QStringLiteral("0")},
        // Answers would take every thread (the test servers run 4).
        {QStringLiteral("--ai-concurrent"), QStringLiteral("4")},
    };
    for (const QStringList &arguments : refused) {
        // These checks run on the Sqlite store only.
        ServerProcess server(Store::Sqlite, arguments);
        EXPECT_FALSE(server.started()) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(server.output().contains(QStringLiteral("--ai-")))
            << server.output().toStdString();
    }
}
