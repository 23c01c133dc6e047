/*
 * Exercises HttpService against a loopback server. It covers the services registered on
 * construction and how the signed-in account's token is attached. It checks how answers, failures
 * and timeouts reach the caller and its callbacks, the size and depth limits, the base URL rules
 * and the exact requests each endpoint group sends. Each test starts from a fresh store and a new
 * service installed as the process-wide instance. Calls go through finish() or test::Pending, so a
 * call that hangs fails the test instead of blocking it. Sign-in state is read from
 * UserServiceLogic in the registry, and the server address is a stored setting read for every
 * request.
 */
#include "http/HttpService.h"
#include "util/BoundedJson.h"

#include "AsyncWait.h"
#include "LoopbackHttpServer.h"
#include "TestHome.h"
#include "http/CommandMarketApi.h"
#include "http/ConfigApi.h"
#include "http/NoticeApi.h"
#include "http/ServerSettings.h"
#include "http/UserApi.h"
#include "logic/CertificateServiceLogic.h"
#include "logic/CommandServiceLogic.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/ForwardServiceLogic.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/NoteGroupsServiceLogic.h"
#include "logic/NotesServiceLogic.h"
#include "logic/UserServiceLogic.h"
#include "nav/IndexLogic.h"
#include "nav/MenuLogic.h"
#include "store/HiveHelper.h"
#include "util/Notifier.h"

#include <QNetworkRequest>
#include <QStringList>
#include <QTcpServer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

using Call = std::function<QCoro::Task<std::optional<Json>>()>;
using Items = QList<std::pair<QString, QString>>;

// Only the token reaches request headers; the fixed id and name let tests see when a fetched
// account has replaced this one.
UserModelPtr account(const QString &token) {
    auto user = std::make_shared<UserModel>();
    user->id = QStringLiteral("u-1");
    user->name = QStringLiteral("ann");
    user->token = token;
    return user;
}

// A void task as one that yields true, so that it can be followed with a bounded wait.
QCoro::Task<bool> completed(QCoro::Task<> task) {
    // Any exception from the awaited task propagates out of this wrapper to whoever waits on it.
    co_await task;
    co_return true;
}

Json parsed(const QByteArray &body) {
    // Json::parse throws on malformed input, so this is used only on bodies the test expects to be
    // JSON.
    return Json::parse(body.toStdString());
}

// Records the callbacks of one call in the order they run.
struct CallbackLog {
    // Holds "success", "error" and "done" in the order they fire, so tests can check both which
    // callbacks ran and their order.
    QStringList events;
    QString error;
    // The lambdas capture this, so the log must outlive every call that was given these callbacks.
    HttpCallbacks callbacks() {
        return {[this](const Json &) { events << QStringLiteral("success"); },
                [this](const QString &message) {
                    events << QStringLiteral("error");
                    error = message;
                },
                [this] { events << QStringLiteral("done"); }};
    }
};

// A loopback port whose listen queue is full: a new connection to it is never established.
class UnconnectablePort {
public:
    // The address has port zero from value-initialisation, so bind takes any free loopback port
    // and getsockname reads the chosen one back.
    UnconnectablePort() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Throwing here fails the test instead of letting it run against port zero.
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(address.sin_port);
        // Fill the accept queue; the kernel then drops further connection requests.
        for (int i = 0; i < 2; ++i) {
            // Non-blocking, so connect returns at once rather than waiting on a queue that accepts
            // nothing.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
            m_fillers.push_back(filler);
        }
    }
    // Fillers are closed before the listener; the port stays unreachable for the whole life of the
    // object.
    ~UnconnectablePort() {
        for (int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

class HttpServiceTest : public testing::Test {
protected:
    // setHttpService makes this instance the one the static endpoint groups and the request hook
    // use.
    void SetUp() override {
        test::initTestStore();
        m_service = std::make_unique<HttpService>();
        setHttpService(m_service.get());
    }

    // The optional prefix becomes the base URL's path, which every request path is then appended
    // to.
    void useServer(const QString &prefix = {}) {
        auto set = ServerSettings::setBaseUrl(m_server.url(prefix));
        // A fatal assertion in a helper only returns from the helper, so the calling test goes on
        // after a failed setup.
        ASSERT_TRUE(set.ok()) << set.error().toStdString();
    }

    // Waits (bounded) for the call and yields its result.
    static std::optional<Json> finish(QCoro::Task<std::optional<Json>> task) {
        // Pending drives the event loop until the task ends or the wait bound passes; on timeout
        // this returns none, so the caller's own check fails too.
        test::Pending<std::optional<Json>> pending(std::move(task));
        EXPECT_TRUE(pending.wait()) << "the call did not finish";
        return pending.done() ? pending.value() : std::nullopt;
    }

    static UserServiceLogic &users() { return Registry::instance().find<UserServiceLogic>(); }

    test::LoopbackHttpServer m_server;
    std::unique_ptr<HttpService> m_service;
};

// Constructing the service registers the logic objects, and it installs a fetcher that refreshes
// the stored account from /user.
TEST_F(HttpServiceTest, ConstructionRegistersServicesAndInstallsTheAccountFetcher) {
    Registry &registry = Registry::instance();
    EXPECT_TRUE(registry.contains<UserServiceLogic>());
    EXPECT_TRUE(registry.contains<ConfigServiceLogic>());
    EXPECT_TRUE(registry.contains<HostServiceLogic>());
    EXPECT_TRUE(registry.contains<GroupServiceLogic>());
    EXPECT_TRUE(registry.contains<CertificateServiceLogic>());
    EXPECT_TRUE(registry.contains<CommandServiceLogic>());
    EXPECT_TRUE(registry.contains<NotesServiceLogic>());
    EXPECT_TRUE(registry.contains<NoteGroupsServiceLogic>());
    EXPECT_TRUE(registry.contains<ForwardServiceLogic>());
    EXPECT_TRUE(registry.contains<MenuLogic>());
    EXPECT_TRUE(registry.contains<IndexLogic>());

    UserServiceLogic *userService = &users();
    IndexLogic *index = &registry.find<IndexLogic>();
    // A second service must reuse the instances already registered, so the pointers taken before
    // it stay the same.
    HttpService second;
    EXPECT_EQ(&users(), userService);
    EXPECT_EQ(&registry.find<IndexLogic>(), index);

    useServer();
    ASSERT_TRUE(users().addUser(account(QStringLiteral("t-7"))).ok());
    m_server.answer("/user", 200,
                    R"({"success":true,"data":{"id":"u-7","name":"bo","token":"t-7","status":1}})");
    // fetchUser sends a GET to /user and replaces the stored account with the answer, here id u-7.
    test::Pending<bool> fetched(completed(users().fetchUser()));
    ASSERT_TRUE(fetched.wait());
    EXPECT_EQ(m_server.last().method, "GET");
    EXPECT_EQ(m_server.last().path, "/user");
    ASSERT_NE(users().state().user.value(), nullptr);
    EXPECT_EQ(users().state().user.value()->id, QStringLiteral("u-7"));

    // The endpoint groups use the process-wide instance; without one they yield none at once.
    m_service.reset();
    EXPECT_EQ(httpService(), nullptr);
    auto task = NoticeApi::getNew();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(QCoro::waitFor(task), std::nullopt);
}

TEST_F(HttpServiceTest, StoredAccountIsRefreshedWhenTheServiceStarts) {
    useServer();
    ASSERT_TRUE(users().addUser(account(QStringLiteral("tok-5"))).ok());
    // A new process on the same data folder.
    m_service.reset();
    Registry::instance().clear();
    HiveHelper::instance().reset();
    test::initTestStore();
    m_server.answer(
        "/user", 200,
        R"({"success":true,"data":{"id":"u-1","name":"renamed","token":"tok-5","status":1}})");

    m_service = std::make_unique<HttpService>();
    // The refresh runs on its own after construction, so the test polls until the renamed account
    // shows up.
    ASSERT_TRUE(test::waitUntil([] {
        const UserModelPtr user = users().state().user.value();
        return user && user->name == QStringLiteral("renamed");
    }));
    EXPECT_EQ(m_server.last().path, "/user");
    EXPECT_EQ(m_server.last().header("itoken"), QByteArray("tok-5"));
}

// The itoken header follows the stored account: absent before sign-in, present after addUser, and
// gone again after deleteUser.
TEST_F(HttpServiceTest, TokenTravelsOnlyWhileAnAccountIsSignedIn) {
    useServer();
    ASSERT_TRUE(finish(m_service->get(QStringLiteral("/notice/new"))));
    EXPECT_FALSE(m_server.last().header("itoken"));

    ASSERT_TRUE(users().addUser(account(QStringLiteral("tok-1"))).ok());
    ASSERT_TRUE(finish(m_service->get(QStringLiteral("/notice/new"))));
    EXPECT_EQ(m_server.last().header("itoken"), QByteArray("tok-1"));

    ASSERT_TRUE(users().deleteUser(users().state().user.value()).ok());
    ASSERT_TRUE(finish(m_service->postJson(QStringLiteral("/command"), Json::object())));
    EXPECT_FALSE(m_server.last().header("itoken"));
}

// The hook sends the token only when scheme, host, port and path prefix all match the base URL.
// "/apix" does not count as under "/api", and localhost, https or another port are each a
// different origin.
TEST_F(HttpServiceTest, RequestHookAddsTheTokenOnlyUnderTheBaseUrl) {
    useServer(QStringLiteral("/api"));
    ASSERT_TRUE(users().addUser(account(QStringLiteral("tok-2"))).ok());
    const QString port = QString::number(m_server.port());
    const QString otherPort = QString::number(quint16(m_server.port() + 1));
    const struct {
        QString url;
        bool carriesToken;
    } cases[] = {
        {m_server.url(QStringLiteral("/api/user")), true},
        {m_server.url(QStringLiteral("/api")), true},
        {m_server.url(QStringLiteral("/api/synV2/one/x?y=1")), true},
        {m_server.url(QStringLiteral("/apix/user")), false},
        {m_server.url(QStringLiteral("/user")), false},
        {QStringLiteral("http://127.0.0.1:") + otherPort + QStringLiteral("/api/user"), false},
        {QStringLiteral("https://127.0.0.1:") + port + QStringLiteral("/api/user"), false},
        {QStringLiteral("http://localhost:") + port + QStringLiteral("/api/user"), false},
        {QStringLiteral("https://downloads.example.com/api/user"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        QNetworkRequest request{QUrl(c.url)};
        // A stale header is set first, so the check proves that the hook strips it from requests
        // that are not under the base URL.
        request.setRawHeader("itoken", "stale");
        HttpService::applyRequestHook(request);
        EXPECT_EQ(request.hasRawHeader("itoken"), c.carriesToken);
        if (c.carriesToken) {
            EXPECT_EQ(request.rawHeader("itoken"), "tok-2");
        }
    }
}

// The second base URL ends in a slash, and the request still arrives as "/api/user", so the join
// makes no double slash.
TEST_F(HttpServiceTest, BaseUrlIsReadForEachRequestWithItsPathPrefix) {
    useServer();
    ASSERT_TRUE(finish(m_service->get(QStringLiteral("/user"))));
    ASSERT_EQ(m_server.requests().size(), 1);

    test::LoopbackHttpServer other;
    ASSERT_TRUE(ServerSettings::setBaseUrl(other.url(QStringLiteral("/api/"))).ok());
    ASSERT_TRUE(finish(m_service->get(QStringLiteral("/user"))));
    EXPECT_EQ(m_server.requests().size(), 1);
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_EQ(other.last().path, "/api/user");
}

TEST_F(HttpServiceTest, NotSignedInAnswerSignsOutAndEndsTheCall) {
    useServer();
    m_server.answer("/notice/new", 200, R"({"success":false,"code":"401","message":"expired"})");
    // The same answer is checked with and without a stored account, since the sign-out must not
    // depend on there being one to delete.
    for (const bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn ? "with a stored account" : "without a stored account");
        if (signedIn) {
            ASSERT_TRUE(users().addUser(account(QStringLiteral("tok-3"))).ok());
        }
        // The route and menu are moved away first, so the later checks show that the answer itself
        // redirected to /login.
        Registry::instance().find<IndexLogic>().navigate(QStringLiteral("/hosts"));
        Registry::instance().find<MenuLogic>().selectMenu(QStringLiteral("hosts"));
        QObject context;
        QStringList toasts;
        QObject::connect(
            &Notifier::instance(), &Notifier::toastRequested, &context,
            [&](const QString &title, const QString &description, const QString &kind, int) {
                toasts << title + QLatin1Char('|') + description + QLatin1Char('|') + kind;
            });
        CallbackLog log;

        test::Pending<std::optional<Json>> pending(
            m_service->get(QStringLiteral("/notice/new"), {}, log.callbacks()));
        ASSERT_TRUE(pending.wait());
        EXPECT_EQ(pending.value(), std::nullopt);
        // A not-signed-in answer ends the call with none and runs no callback at all, not even
        // onDone; the only signal is the toast.
        EXPECT_TRUE(log.events.isEmpty()) << log.events.join(',').toStdString();
        EXPECT_EQ(toasts, QStringList{QStringLiteral("操作失败|未登录，请先进行登录|error")});
        EXPECT_EQ(users().state().user.value(), nullptr);
        auto box = HiveHelper::instance().openBox(QStringLiteral("user"));
        ASSERT_TRUE(box.ok());
        EXPECT_EQ((*box)->length(), 0);
        EXPECT_EQ(Registry::instance().find<IndexState>().route.value(), QStringLiteral("/login"));
        EXPECT_EQ(Registry::instance().find<MenuState>().selected.value(), QStringLiteral("login"));
    }
}

// Only the string code "401" signs out. A numeric 401 without a success field is passed through as
// a normal answer, with success and done, no toast and no redirect.
TEST_F(HttpServiceTest, NumericCodeAndMissingSuccessAreOrdinaryAnswers) {
    useServer();
    const QByteArray body = R"({"code":401,"message":"plain"})";
    m_server.answer("/versions/0", 200, body);
    QObject context;
    int toasts = 0;
    QObject::connect(&Notifier::instance(), &Notifier::toastRequested, &context, [&] { ++toasts; });
    CallbackLog log;
    const auto answer = finish(m_service->get(QStringLiteral("/versions/0"), {}, log.callbacks()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, parsed(body));
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("success"), QStringLiteral("done")}));
    EXPECT_EQ(toasts, 0);
    EXPECT_EQ(Registry::instance().find<IndexState>().route.value(), QStringLiteral("/hosts"));
}

TEST_F(HttpServiceTest, FailedAnswersYieldNoneThenOnErrorAndOnDone) {
    useServer();
    const struct {
        int status;
        QByteArray body;
    } cases[] = {
        {500, R"({"success":false,"message":"boom"})"},
        {404, ""},
        {302, ""},
        {200, "<html>not json</html>"},
        {200, ""},
        // Valid, but nested far deeper than any answer: copied or printed, it would exhaust
        // the stack.
        {200, QByteArray(100000, '[') + QByteArray(100000, ']')},
    };
    // Each case answers with a text/html content type. Every case must produce error then done and
    // a non-empty message, whether it fails on status, empty body, non-JSON or nesting depth.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.toStdString());
        m_server.answer("/friends", c.status, c.body, "text/html");
        CallbackLog log;
        EXPECT_EQ(finish(m_service->get(QStringLiteral("/friends"), {}, log.callbacks())),
                  std::nullopt);
        EXPECT_EQ(log.events, (QStringList{QStringLiteral("error"), QStringLiteral("done")}));
        EXPECT_FALSE(log.error.isEmpty());
    }
}

// Depth counts each opened bracket: kMaxJsonDepth levels still parse, and one more gives a
// discarded value instead of an exception.
TEST(BoundedJson, NestingUpToTheBoundReadsAndDeeperIsNotJson) {
    const auto nested = [](int depth) {
        return std::string(size_t(depth), '[') + "1" + std::string(size_t(depth), ']');
    };
    const struct {
        int depth;
        bool read;
    } cases[] = {{1, true}, {kMaxJsonDepth, true}, {kMaxJsonDepth + 1, false}, {1000000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        const Json value = parseBoundedJson<Json>(nested(c.depth));
        EXPECT_EQ(!value.is_discarded(), c.read);
    }
    // Objects count as levels too, and a bound of one's own applies.
    const std::string three = R"({"a":{"b":{"c":1}}})";
    EXPECT_EQ(parseBoundedJson<Json>(three, 3), Json::parse(three));
    EXPECT_TRUE(parseBoundedJson<Json>(three, 2).is_discarded());
}

TEST_F(HttpServiceTest, FailingCallbacksTakeTheFailurePath) {
    useServer();
    CallbackLog log;
    HttpCallbacks callbacks = log.callbacks();
    // An exception from onSuccess moves the call to the failure path: onError gets the exception's
    // text, then onDone runs, and the result is none.
    callbacks.onSuccess = [](const Json &) { throw std::runtime_error("cannot use it"); };
    EXPECT_EQ(finish(m_service->get(QStringLiteral("/friends"), {}, callbacks)), std::nullopt);
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("error"), QStringLiteral("done")}));
    EXPECT_EQ(log.error, QStringLiteral("cannot use it"));

    // An onError that fails itself still gets onDone, and its failure reaches the caller.
    m_server.answer("/friends", 500, "{}");
    CallbackLog second;
    callbacks = second.callbacks();
    callbacks.onError = [](const QString &) { throw std::runtime_error("handler broke"); };
    test::Pending<std::optional<Json>> pending(
        m_service->get(QStringLiteral("/friends"), {}, callbacks));
    ASSERT_TRUE(pending.wait());
    // Pending keeps the exception, and value() rethrows it.
    ASSERT_TRUE(pending.threw());
    EXPECT_THROW(pending.value(), std::runtime_error);
    // The throwing onError replaces the logging one, so only "done" is recorded, which shows
    // onDone still ran.
    EXPECT_EQ(second.events, QStringList{QStringLiteral("done")});
}

TEST_F(HttpServiceTest, RefusedConnectionYieldsNone) {
    // Listening on port 0 and then closing leaves a port that was just free, so a connect to it is
    // refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    ASSERT_TRUE(ServerSettings::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)).ok());
    // A long connect limit: only the refusal can end the call within the wait.
    m_service->setConnectTimeout(60s);
    CallbackLog log;
    EXPECT_EQ(finish(m_service->get(QStringLiteral("/user"), {}, log.callbacks())), std::nullopt);
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("error"), QStringLiteral("done")}));
}

// With nothing ever accepted, only the 200 ms connect limit can end the call, and its error names
// that limit.
TEST_F(HttpServiceTest, ConnectTimeoutEndsACallThatNeverConnects) {
    UnconnectablePort port;
    ASSERT_TRUE(
        ServerSettings::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port.port())).ok());
    m_service->setConnectTimeout(200ms);
    CallbackLog log;
    EXPECT_EQ(finish(m_service->get(QStringLiteral("/user"), {}, log.callbacks())), std::nullopt);
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("error"), QStringLiteral("done")}));
    EXPECT_TRUE(log.error.contains(QStringLiteral("200 ms"))) << log.error.toStdString();
}

// The connect limit covers only connecting: an accepted request that the server holds stays
// pending 600 ms after a 100 ms limit.
TEST_F(HttpServiceTest, AcceptedRequestWaitsForItsAnswerPastTheConnectTimeout) {
    useServer();
    m_service->setConnectTimeout(100ms);
    m_server.hold("/synV2");
    test::Pending<std::optional<Json>> pending(m_service->get(QStringLiteral("/synV2")));
    ASSERT_TRUE(test::waitUntil([&] { return m_server.requests().size() == 1; }));
    test::runEventsFor(600ms);
    EXPECT_FALSE(pending.done());

    m_server.answer("/synV2", 200, R"({"success":true,"data":[]})");
    m_server.release("/synV2");
    ASSERT_TRUE(pending.wait());
    ASSERT_TRUE(pending.value());
    EXPECT_EQ((*pending.value())["success"], true);
}

TEST_F(HttpServiceTest, QuietTimeoutEndsACallTheServerNeverAnswers) {
    useServer();
    m_service->setConnectTimeout(100ms);
    // The connect limit is kept short so that the server's silence after accepting is what gets
    // timed, and the error names the 400 ms quiet limit.
    m_service->setQuietTimeout(400ms);
    m_server.hold("/synV2");
    CallbackLog log;
    EXPECT_EQ(finish(m_service->postJson(QStringLiteral("/synV2"), Json{{"content", "x"}},
                                         log.callbacks())),
              std::nullopt);
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("error"), QStringLiteral("done")}));
    EXPECT_TRUE(log.error.contains(QStringLiteral("400 ms"))) << log.error.toStdString();
}

// However the server sends, a request has an end and an answer a size limit.
TEST_F(HttpServiceTest, TotalTimeAndAnswerSizeHaveLimits) {
    useServer();
    // The total limit ends even a connected call with no answer yet; the default limit is set back
    // before the size checks.
    m_service->setTotalTimeout(300ms);
    m_server.hold("/synV2");
    CallbackLog slow;
    EXPECT_EQ(finish(m_service->get(QStringLiteral("/synV2"), {}, slow.callbacks())), std::nullopt);
    EXPECT_TRUE(slow.error.contains(QStringLiteral("did not finish"))) << slow.error.toStdString();

    m_service->setTotalTimeout(HttpService::kTotalTimeout);
    // The limit is on the raw answer: a body with 8192 filler bytes is refused, and one with 1024
    // is accepted.
    m_service->setMaxAnswerBytes(4096);
    m_server.answer("/friends", 200, R"({"success":true,"data":")" + QByteArray(8192, 'a') + R"("})");
    CallbackLog large;
    EXPECT_EQ(finish(m_service->get(QStringLiteral("/friends"), {}, large.callbacks())), std::nullopt);
    EXPECT_TRUE(large.error.contains(QStringLiteral("larger than 4096"))) << large.error.toStdString();
    m_server.answer("/friends", 200, R"({"success":true,"data":")" + QByteArray(1024, 'a') + R"("})");
    EXPECT_NE(finish(m_service->get(QStringLiteral("/friends"))), std::nullopt);

    // A backup may be larger than any other answer, up to its own limit.
    m_service->setMaxBackupAnswerBytes(16384);
    m_server.answer("/synV2/one/7", 200,
                    R"({"success":true,"data":{"content":")" + QByteArray(8192, 'a') + R"("}})");
    EXPECT_NE(finish(m_service->syncFromServer(QStringLiteral("7"))), std::nullopt);
    m_server.answer("/synV2/one/7", 200,
                    R"({"success":true,"data":{"content":")" + QByteArray(32768, 'a') + R"("}})");
    EXPECT_EQ(finish(m_service->syncFromServer(QStringLiteral("7"))), std::nullopt);
}

// Both a held GET and a held form post must end as failures when the service is destroyed; the GET
// must also run error then done.
TEST_F(HttpServiceTest, DestroyingTheServiceEndsPendingCallsAsFailures) {
    useServer();
    m_server.hold("/synV2");
    m_server.hold("/user/login");
    CallbackLog log;
    test::Pending<std::optional<Json>> pending(
        m_service->get(QStringLiteral("/synV2"), {}, log.callbacks()));
    test::Pending<std::optional<Json>> form(m_service->postForm({{"name", "ann"}}));
    ASSERT_TRUE(test::waitUntil([&] { return m_server.requests().size() == 2; }));
    EXPECT_FALSE(pending.done());

    // The process-wide pointer is cleared first, so nothing can reach the service while it is
    // being destroyed.
    setHttpService(nullptr);
    m_service.reset(); // the server never answers
    ASSERT_TRUE(pending.wait()) << "the call did not finish";
    EXPECT_EQ(pending.value(), std::nullopt);
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("error"), QStringLiteral("done")}));
    ASSERT_TRUE(form.wait()) << "the form did not finish";
    EXPECT_EQ(form.value(), std::nullopt);
}

// With no base URL stored, the task is already finished when returned, and the GET still runs
// error then done.
TEST_F(HttpServiceTest, WithoutABaseUrlEveryCallFailsAtOnce) {
    CallbackLog log;
    auto task = m_service->get(QStringLiteral("/user"), {}, log.callbacks());
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(QCoro::waitFor(task), std::nullopt);
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("error"), QStringLiteral("done")}));
    auto form = m_service->postForm(Json{{"name", "ann"}});
    ASSERT_TRUE(form.isReady());
    EXPECT_EQ(QCoro::waitFor(form), std::nullopt);
}

// Plain http to a host that is not loopback is refused, and the message printed mentions https but
// never includes the request body.
TEST_F(HttpServiceTest, PlainHttpToAnotherHostIsRefusedBeforeConnecting) {
    ASSERT_TRUE(ServerSettings::setBaseUrl(QStringLiteral("http://192.0.2.10:8080/api")).ok());
    // gtest's stdout capture is how the printed refusal text is checked.
    testing::internal::CaptureStdout();
    auto task = m_service->postJson(QStringLiteral("/synV2"), Json{{"content", "secret"}});
    const std::string printed = testing::internal::GetCapturedStdout();
    // Finished before any event ran: no connection was attempted.
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(QCoro::waitFor(task), std::nullopt);
    EXPECT_NE(printed.find("https"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("secret"), std::string::npos) << printed;
}

// http is accepted only for loopback addresses and localhost in any case, https for any host. A
// scheme is required, a query is refused, and names that only begin like a loopback host are not
// loopback.
TEST(HttpServerSettings, BaseUrlCheck) {
    const struct {
        const char *url;
        bool accepted;
    } cases[] = {
        {"", false},
        {"http://127.0.0.1:8080", true},
        {"http://127.3.4.5/api", true},
        {"http://[::1]:9000/api/", true},
        {"http://localhost:81", true},
        {"http://LOCALHOST", true},
        {"https://cloud.example.com/api", true},
        {"https://10.1.2.3", true},
        {"http://cloud.example.com", false},
        {"http://10.1.2.3:8080", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com", false},
        {"ftp://127.0.0.1", false},
        {"127.0.0.1:8080", false},
        {"https://cloud.example.com/api?x=1", false},
        {"not a url", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ServerSettings::checkBaseUrl(QString::fromUtf8(c.url)).ok(), c.accepted);
    }
}

// The three address settings are not among the defaults: each has no item and reads empty until
// set, then becomes a text item in the same group as syn_pwd.
TEST_F(HttpServiceTest, AddressSettingsExistOnlyOnceSet) {
    auto &configs = Registry::instance().find<ConfigServiceLogic>();
    const struct {
        const char *name;
        Result<void> (*set)(const QString &);
        QString (*get)();
    } settings[] = {
        {ServerSettings::kBaseUrlName, ServerSettings::setBaseUrl, ServerSettings::baseUrl},
        {ServerSettings::kUserAgreementUrlName, ServerSettings::setUserAgreementUrl,
         ServerSettings::userAgreementUrl},
        {ServerSettings::kFeedbackUrlName, ServerSettings::setFeedbackUrl,
         ServerSettings::feedbackUrl},
    };
    for (const auto &s : settings) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(configs.loadConfig(QLatin1String(s.name)), nullptr);
        EXPECT_EQ(s.get(), QString());
        ASSERT_TRUE(s.set(QStringLiteral(" https://a.example.com/x ")).ok());
        // The second set replaces the first, so the getter shows the latest value.
        ASSERT_TRUE(s.set(QStringLiteral("https://b.example.com/y")).ok());
        EXPECT_EQ(s.get(), QStringLiteral("https://b.example.com/y"));
        const ConfigItemPtr item = configs.loadConfig(QLatin1String(s.name));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->group, QStringLiteral("杂项"));
        EXPECT_EQ(item->type, QStringLiteral("text"));
    }
}

// Each endpoint is called once under the "/v2" base path. Its method, path, decoded query items
// and JSON body are compared with the table. The keyword contains reserved characters, so it must
// come back byte for byte after encoding.
TEST_F(HttpServiceTest, EndpointsSendTheirRequestsAsDocumented) {
    useServer(QStringLiteral("/v2"));
    const QString keyword = QStringLiteral("a b+c&d=é/?#%");
    const struct {
        const char *name;
        Call call;
        QByteArray method;
        QByteArray path;
        Items query;
        std::optional<Json> body; // none: an empty body
    } cases[] = {
        {"getUserInfo", [] { return UserApi::getUserInfo(); }, "GET", "/v2/user", {}, {}},
        {"registerUser",
         [] { return UserApi::registerUser("ann", "pw 1", "a@example.com", "1234"); },
         "POST",
         "/v2/user/register/pro",
         {},
         Json{{"name", "ann"}, {"pwd", "pw 1"}, {"email", "a@example.com"}, {"emailCode", "1234"}}},
        {"sendEmailCode",
         [] { return UserApi::sendEmailCode("a+b@example.com"); },
         "GET",
         "/v2/user/email-code",
         {{"email", "a+b@example.com"}},
         {}},
        {"updateEmail",
         [] { return UserApi::updateEmail("a@example.com", "11", "b@example.com", "22"); },
         "POST",
         "/v2/user/update-email",
         {},
         Json{{"email", "a@example.com"},
              {"code", "11"},
              {"newEmail", "b@example.com"},
              {"newCode", "22"}}},
        {"updatePwd",
         [] { return UserApi::updatePwd("new pw", "a@example.com", "33"); },
         "POST",
         "/v2/user/update-pwd",
         {},
         Json{{"password", "new pw"}, {"email", "a@example.com"}, {"code", "33"}}},
        {"getFriendsLogo", [] { return UserApi::getFriendsLogo(); }, "GET", "/v2/friends", {}, {}},
        {"getGroupQrcode",
         [] { return UserApi::getGroupQrcode(); },
         "GET",
         "/v2/groups_qrcode",
         {},
         {}},
        {"getClouds", [] { return UserApi::getClouds(); }, "GET", "/v2/synV2", {}, {}},
        {"syncFromServer",
         [] { return httpService()->syncFromServer("b-1"); },
         "GET",
         "/v2/synV2/one/b-1",
         {},
         {}},
        {"syncToServer",
         [] { return httpService()->syncToServer("Q0lQSEVS", R"({"hosts":2,"size":1})"); },
         "POST",
         "/v2/synV2",
         {},
         Json{{"content", "Q0lQSEVS"}, {"numberContent", R"({"hosts":2,"size":1})"}}},
        {"listCommandMarketClass",
         [] { return CommandMarketApi::listCommandMarketClass(); },
         "GET",
         "/v2/command-class/list",
         {},
         {}},
        {"pageCommandMarket",
         [&] { return CommandMarketApi::pageCommandMarket(2, 20, 1, keyword, 7); },
         "GET",
         "/v2/command/page",
         {{"current", "2"}, {"size", "20"}, {"share", "1"}, {"keyword", keyword}, {"classId", "7"}},
         {}},
        {"shareCommandMarket",
         [] { return CommandMarketApi::shareCommandMarket("列出", "ls -la", 1, 3, "c-1"); },
         "POST",
         "/v2/command",
         {},
         Json{{"title", "列出"},
              {"content", "ls -la"},
              {"share", 1},
              {"classId", 3},
              {"syncCommandId", "c-1"}}},
        {"useCommandMarket",
         [] { return CommandMarketApi::useCommandMarket("m-9", "c-2"); },
         "POST",
         "/v2/command/use",
         {},
         Json{{"commandId", "m-9"}, {"syncCommandId", "c-2"}}},
        {"unUseCommandMarket",
         [] { return CommandMarketApi::unUseCommandMarket("c-3"); },
         "POST",
         "/v2/command/unUse/c-3",
         {},
         {}},
        {"removeCommandMarket",
         [] { return CommandMarketApi::removeCommandMarket("c-4"); },
         "POST",
         "/v2/command/delete/c-4",
         {},
         {}},
        {"getNew", [] { return NoticeApi::getNew(); }, "GET", "/v2/notice/new", {}, {}},
        {"getNewVersion",
         [] { return ConfigApi::getNewVersion(); },
         "GET",
         "/v2/versions/0",
         {},
         {}},
    };
    // The server answers paths with no set answer with {"success":true}, as the check below
    // expects, and each call must add exactly one request.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = m_server.requests().size();
        const auto answer = finish(c.call());
        ASSERT_EQ(m_server.requests().size(), before + 1);
        EXPECT_EQ(answer, Json({{"success", true}}));
        const test::RecordedRequest request = m_server.last();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.queryItems(), c.query);
        if (c.body) {
            EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
            EXPECT_EQ(parsed(request.body), *c.body);
        } else {
            EXPECT_TRUE(request.body.isEmpty()) << request.body.toStdString();
        }
    }
}

// Login posts multipart form data, and field values containing &, =, quotes and non-ASCII must
// arrive unchanged.
TEST_F(HttpServiceTest, LoginSendsAMultipartForm) {
    useServer();
    m_server.answer("/user/login", 200, R"({"success":true,"data":{"token":"t-9"}})");
    const auto answer = finish(UserApi::login(QStringLiteral("张三"), QStringLiteral("p&s w=\"d")));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["data"]["token"], "t-9");
    const test::RecordedRequest request = m_server.last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/user/login");
    EXPECT_TRUE(request.header("content-type").value_or("").startsWith("multipart/form-data"));
    const QList<std::pair<QString, QByteArray>> expected = {
        {QStringLiteral("name"), QStringLiteral("张三").toUtf8()},
        {QStringLiteral("pwd"), QByteArray("p&s w=\"d")}};
    EXPECT_EQ(request.formFields(), expected);
}

// Each id must stay a single encoded path segment: slashes, "?", "#", "%" and "../" may not split
// the path or start a query.
TEST_F(HttpServiceTest, IdsStayOnePathSegment) {
    useServer();
    const QString ids[] = {QStringLiteral("a/b"), QStringLiteral("x?y=1"), QStringLiteral("c#d"),
                           QStringLiteral("50%"), QStringLiteral("../up"), QStringLiteral("名 字")};
    for (const QString &id : ids) {
        SCOPED_TRACE(id.toStdString());
        ASSERT_TRUE(finish(CommandMarketApi::removeCommandMarket(id)));
        EXPECT_EQ(m_server.last().pathSegments(),
                  (QStringList{QStringLiteral("command"), QStringLiteral("delete"), id}));
        EXPECT_TRUE(m_server.last().query.isEmpty());
        ASSERT_TRUE(finish(m_service->syncFromServer(id)));
        EXPECT_EQ(m_server.last().pathSegments(),
                  (QStringList{QStringLiteral("synV2"), QStringLiteral("one"), id}));
        EXPECT_TRUE(m_server.last().query.isEmpty());
    }
}

// The start-up ping requests /download/13 and prints the answer body to stdout, which is captured
// here.
TEST_F(HttpServiceTest, StartUpPingPrintsTheAnswer) {
    useServer();
    m_server.answer("/download/13", 200, R"({"success":true,"data":13})");
    testing::internal::CaptureStdout();
    test::Pending<bool> ping(completed(m_service->startUpPing()));
    const bool finished = ping.wait();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(finished);
    EXPECT_EQ(m_server.last().path, "/download/13");
    EXPECT_NE(printed.find(R"({"success":true,"data":13})"), std::string::npos) << printed;
}

} // namespace
