/*
 * Runs a server process over HTTP through the account life cycle and the refusals around it:
 * registering, signing in, reading the user record, changing the password and address with
 * e-mailed codes, rate limits, missing tokens, malformed bodies and SQL-like text. Each test
 * starts its own ServerProcess from the fixture parameter and checks started() first, attaching
 * the server's output so a failed start shows why. Answers are read as JSON envelopes with
 * success, message, code and data members. Several checks read the server's output for text that
 * must not appear in it.
 */
#include "ServerProcess.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace vantle::test;

// An empty subclass of StoreTest gives these parameterised tests their own fixture name.
class ServerAccounts : public StoreTest {};
VANTLE_ON_BOTH_STORES(ServerAccounts);

namespace {

// A missing or non-boolean success member reads as false, so it counts as a failure.
bool succeeded(const QJsonObject &answer) {
    return answer.value(QStringLiteral("success")).toBool();
}

// A missing message reads as an empty string.
QString message(const QJsonObject &answer) {
    return answer.value(QStringLiteral("message")).toString();
}

} // namespace

TEST_P(ServerAccounts, FullAccountCycle) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    auto client = server.client();

    ASSERT_TRUE(succeeded(registerAccount(server, QStringLiteral("alice"),
                                          QStringLiteral("alice@example.org"),
                                          QStringLiteral("first-password"))));
    // The same name or address cannot register twice.
    const auto again =
        registerAccount(server, QStringLiteral("ALICE"), QStringLiteral("other@example.org"),
                        QStringLiteral("first-password"));
    // ALICE differs from alice only in case and the address is new, so this refusal shows that
    // names are compared without regard to case.
    EXPECT_FALSE(succeeded(again));
    EXPECT_TRUE(message(again).contains(QStringLiteral("已被占用")));

    const auto signedIn = login(server, QStringLiteral("alice"), QStringLiteral("first-password"));
    ASSERT_TRUE(succeeded(signedIn)) << message(signedIn).toStdString();
    // Sorting both lists makes the comparison about the set of members, so a missing or extra
    // member fails whatever order the keys come in.
    const QJsonObject record = signedIn.value(QStringLiteral("data")).toObject();
    const QStringList members{"id",    "name",   "pwd",      "token",      "email", "createAt",
                              "regIp", "source", "personId", "shareToken", "status"};
    QStringList keys = record.keys();
    keys.sort();
    QStringList expected = members;
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(record.value(QStringLiteral("pwd")).isNull()); // never a password or its hash
    // The types are pinned, not only present: id is a JSON string and status a JSON number.
    EXPECT_TRUE(record.value(QStringLiteral("id")).isString());
    EXPECT_TRUE(record.value(QStringLiteral("status")).isDouble());
    EXPECT_EQ(record.value(QStringLiteral("name")).toString(), QStringLiteral("alice"));
    EXPECT_EQ(record.value(QStringLiteral("email")).toString(),
              QStringLiteral("alice@example.org"));
    // createAt must be a four-digit year, month and day, T, a time to the second and a trailing Z,
    // with no fraction or numeric offset.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(record.value(QStringLiteral("createAt")).toString())
                    .hasMatch());
    const QString token = record.value(QStringLiteral("token")).toString();
    // The token must be at least 43 characters. The 401 test below sends an all-A token of that
    // length, so that one is refused for its value, not its length.
    EXPECT_GE(token.size(), 43);

    // The same token on GET /user must return the record member for member, as sign-in gave it.
    const auto user = envelope(client->Get("/user", tokenHeader(token)));
    ASSERT_TRUE(succeeded(user));
    EXPECT_EQ(user.value(QStringLiteral("data")).toObject(), record);
    // Neither the password nor the token appears in the service's log.
    EXPECT_FALSE(server.output().contains(QStringLiteral("first-password")));
    EXPECT_FALSE(server.output().contains(token));

    QString code;
    ASSERT_TRUE(requestCode(server, QStringLiteral("alice@example.org"), &code));
    // The wrong code is 111111 when the real one happens to be 000000 and 000000 otherwise, so it
    // can never match by chance.
    const auto wrongCode = envelope(
        client->Post("/user/update-pwd",
                     json({{"password", "second-password"},
                           {"email", "alice@example.org"},
                           {"code", code == QStringLiteral("000000") ? "111111" : "000000"}}),
                     "application/json"));
    EXPECT_FALSE(succeeded(wrongCode));
    EXPECT_TRUE(message(wrongCode).contains(QStringLiteral("错误")));
    // The wrong code tried first did not spend the right one: it still changes the password here.
    const auto changed = envelope(client->Post(
        "/user/update-pwd",
        json({{"password", "second-password"}, {"email", "alice@example.org"}, {"code", code}}),
        "application/json"));
    ASSERT_TRUE(succeeded(changed)) << message(changed).toStdString();
    // A code works once.
    EXPECT_FALSE(succeeded(envelope(client->Post(
        "/user/update-pwd",
        json({{"password", "third-password"}, {"email", "alice@example.org"}, {"code", code}}),
        "application/json"))));
    // A new password ends the old sign-in.
    EXPECT_EQ(envelope(client->Get("/user", tokenHeader(token))).value(QStringLiteral("code")),
              QStringLiteral("401"));
    EXPECT_FALSE(
        succeeded(login(server, QStringLiteral("alice"), QStringLiteral("first-password"))));
    // With the new password the address signs in as well as the name did.
    const auto withNewPassword =
        login(server, QStringLiteral("alice@example.org"), QStringLiteral("second-password"));
    EXPECT_TRUE(succeeded(withNewPassword));
    // This token from the new sign-in is the one the address change below must end.
    const QString earlier = withNewPassword.value(QStringLiteral("data"))
                                .toObject()
                                .value(QStringLiteral("token"))
                                .toString();

    // Moving the address needs a code for both the old address and the new. Requesting them back
    // to back works because the wait applies per address.
    QString oldCode, newCode;
    ASSERT_TRUE(requestCode(server, QStringLiteral("alice@example.org"), &oldCode));
    ASSERT_TRUE(requestCode(server, QStringLiteral("alice@example.net"), &newCode));
    const auto moved = envelope(client->Post("/user/update-email",
                                             json({{"email", "alice@example.org"},
                                                   {"code", oldCode},
                                                   {"newEmail", "alice@example.net"},
                                                   {"newCode", newCode}}),
                                             "application/json"));
    ASSERT_TRUE(succeeded(moved)) << message(moved).toStdString();
    // A new address ends the account's other sign-ins.
    EXPECT_EQ(envelope(client->Get("/user", tokenHeader(earlier))).value(QStringLiteral("code")),
              QStringLiteral("401"));
    // After the move the new address names the account and the record reports it. The old address
    // no longer signs in.
    const auto byNewAddress =
        login(server, QStringLiteral("alice@example.net"), QStringLiteral("second-password"));
    ASSERT_TRUE(succeeded(byNewAddress));
    EXPECT_EQ(byNewAddress.value(QStringLiteral("data")).toObject().value(QStringLiteral("email")),
              QStringLiteral("alice@example.net"));
    EXPECT_FALSE(succeeded(
        login(server, QStringLiteral("alice@example.org"), QStringLiteral("second-password"))));
}

// Four protected paths times five token variants gives 20 requests, each of which must be refused.
TEST_P(ServerAccounts, ProtectedPathsAnswer401WithoutAValidToken) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    auto client = server.client();
    const struct {
        const char *method;
        const char *path;
    } paths[] = {{"GET", "/user"}, {"GET", "/synV2"}, {"GET", "/synV2/one/1"}, {"POST", "/synV2"}};
    // The variants are no header, an empty header, junk, a 43-character string shaped like a real
    // token, and an SQL fragment.
    const std::optional<std::string> tokens[] = {std::nullopt, std::string(),
                                                 std::string("garbage"), std::string(43, 'A'),
                                                 std::string("' OR '1'='1")};
    for (const auto &path : paths) {
        for (const auto &token : tokens) {
            httplib::Headers headers;
            // nullopt leaves the itoken header out altogether, whereas the empty string sends it
            // with no value.
            if (token)
                headers.emplace("itoken", *token);
            // POST carries a content body, so a refusal cannot be put down to a missing body.
            const auto result =
                std::string(path.method) == "GET"
                    ? client->Get(path.path, headers)
                    : client->Post(path.path, headers,
                                   json({{"content", "x"}, {"numberContent", "{}"}}),
                                   "application/json");
            ASSERT_TRUE(result) << path.path;
            // The HTTP status stays 200 even when refused; the 401 is in the envelope's code
            // member, compared as a string.
            EXPECT_EQ(result->status, 200) << path.path;
            const auto answer = envelope(result);
            EXPECT_FALSE(succeeded(answer)) << path.path;
            EXPECT_EQ(answer.value(QStringLiteral("code")).toString(), QStringLiteral("401"))
                << path.path << " token " << token.value_or("(none)");
            EXPECT_FALSE(message(answer).isEmpty());
        }
    }
}

TEST_P(ServerAccounts, LoginIsRateLimitedPerName) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_TRUE(
        succeeded(registerAccount(server, QStringLiteral("bob"), QStringLiteral("bob@example.org"),
                                  QStringLiteral("right-password"))));
    // All ten wrong guesses are still checked and told the password is wrong. The eleventh
    // attempt, below, is the first one refused.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto answer = login(server, QStringLiteral("bob"), QStringLiteral("wrong-password"));
        ASSERT_FALSE(succeeded(answer));
        EXPECT_TRUE(message(answer).contains(QStringLiteral("密码错误"))) << attempt;
    }
    // Even the right password is refused now, with a message that says why.
    const auto limited = login(server, QStringLiteral("bob"), QStringLiteral("right-password"));
    EXPECT_FALSE(succeeded(limited));
    EXPECT_TRUE(message(limited).contains(QStringLiteral("失败次数过多")))
        << message(limited).toStdString();
    EXPECT_EQ(limited.value(QStringLiteral("code")).toString(), QStringLiteral("429"));
}

// Failed sign-ins limit the client that made them, not the account: guesses sent together from
// one address are checked no more often than the limit, after which that address is refused
// even the right password, while the owner elsewhere still signs in. An IPv6 client counts by
// its /64.
TEST_P(ServerAccounts, FailedSignInsLimitTheirClientNotTheAccount) {
    // The test relies on --trust-proxy so that the X-Forwarded-For header sent by loginFrom stands
    // for the client's address, letting one process act as several clients.
    ServerProcess server(GetParam(), {QStringLiteral("--trust-proxy")});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    for (const char *name : {"carol", "dave"})
        ASSERT_TRUE(succeeded(registerAccount(server, QLatin1String(name),
                                              QLatin1String(name) + QStringLiteral("@example.org"),
                                              QStringLiteral("right-password"))));
    const auto loginFrom = [&](const char *address, const char *name, const char *pwd) {
        // Sign-in here reads name and pwd as form fields. The malformed cases below show that a
        // JSON body to /user/login is refused for lacking "name".
        const httplib::MultipartFormDataItems form{{"name", name, "", ""}, {"pwd", pwd, "", ""}};
        return envelope(server.client()->Post("/user/login", {{"X-Forwarded-For", address}}, form));
    };
    std::atomic<int> checked{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> guesses;
    // Thirty guesses from one address arrive at once, so the count of failures must hold under
    // concurrent requests.
    for (int i = 0; i < 30; ++i)
        guesses.emplace_back([&] {
            const QJsonObject answer = loginFrom("10.0.0.1", "carol", "wrong-password");
            if (message(answer).contains(QStringLiteral("密码错误")))
                ++checked;
            else if (answer.value(QStringLiteral("code")).toString() == QStringLiteral("429"))
                ++refused;
        });
    for (std::thread &guess : guesses)
        guess.join();
    // At most ten of the thirty reached the password check, even though they came together.
    EXPECT_LE(checked.load(), 10);
    // Every answer was one of the two kinds. An error or any other message would bring the sum
    // below 30.
    EXPECT_EQ(checked + refused, 30);
    // The limited address is refused even the right password, with 429.
    EXPECT_EQ(loginFrom("10.0.0.1", "carol", "right-password").value(QStringLiteral("code")).toString(),
              QStringLiteral("429"));
    // Another IPv4 address signs carol in, so the limit is on the client, not the account.
    EXPECT_TRUE(succeeded(loginFrom("10.0.0.2", "carol", "right-password")));

    // Ten failures from 2001:db8:5::1 fill the limit for the prefix 2001:db8:5::/64.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(succeeded(loginFrom("2001:db8:5::1", "dave", "wrong-password")));
    // 2001:db8:5::2 shares the first 64 bits, 2001:0db8:0005:0000, so it counts as the same client
    // and is refused the right password.
    EXPECT_FALSE(succeeded(loginFrom("2001:db8:5::2", "dave", "right-password")));
    // 2001:db8:6::1 differs in the third group, inside the first 64 bits, so it is another client
    // and signs in.
    EXPECT_TRUE(succeeded(loginFrom("2001:db8:6::1", "dave", "right-password")));
}

TEST_P(ServerAccounts, EmailCodesAreRateLimited) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    QString code;
    ASSERT_TRUE(requestCode(server, QStringLiteral("carol@example.org"), &code));
    // A code is exactly six digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{6}$")).match(code).hasMatch());
    // A second request for the same address straight after the first is refused, with a message
    // asking the user to wait.
    const auto second = envelope(server.client()->Get(
        "/user/email-code", httplib::Params{{"email", "carol@example.org"}}, httplib::Headers{}));
    EXPECT_FALSE(succeeded(second));
    EXPECT_TRUE(message(second).contains(QStringLiteral("等待")));
    // Another address is not held up.
    EXPECT_TRUE(requestCode(server, QStringLiteral("dave@example.org"), &code));
}

TEST_P(ServerAccounts, WithoutMailSetUpCodeRequestsExplainIt) {
    // The third argument false starts the server in the setup this test names as having no mail.
    ServerProcess server(GetParam(), {}, false);
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const auto answer = envelope(server.client()->Get(
        "/user/email-code", httplib::Params{{"email", "erin@example.org"}}, httplib::Headers{}));
    EXPECT_FALSE(succeeded(answer));
    EXPECT_TRUE(message(answer).contains(QStringLiteral("未配置邮件")));
    // No "e-mail code for" line appears in the output, so no code was written there in place of a
    // mail.
    EXPECT_FALSE(server.output().contains(QStringLiteral("e-mail code for")));
}

// Each body is malformed in one way only and must be refused with a message naming that fault.
// Every register body carries the real code, so only the intended fault differs.
TEST_P(ServerAccounts, MalformedRequestsAreRefusedAndStoreNothing) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    auto client = server.client();
    QString code;
    ASSERT_TRUE(requestCode(server, QStringLiteral("frank@example.org"), &code));
    // The code is held as a std::string so it can be concatenated into the raw JSON bodies.
    const std::string valid = code.toStdString();
    const struct {
        const char *path;
        std::string body;
        const char *says;
    } cases[] = {
        {"/user/register/pro", "", "not valid JSON"},
        {"/user/register/pro", "{\"name\": \"frank\",", "not valid JSON"},
        {"/user/register/pro", "[\"frank\"]", "JSON object"},
        {"/user/register/pro",
         "{\"pwd\":\"password-1\",\"email\":\"frank@example.org\","
         "\"emailCode\":\"" +
             valid + "\"}",
         "\"name\""},
        {"/user/register/pro",
         "{\"name\":5,\"pwd\":\"password-1\","
         "\"email\":\"frank@example.org\",\"emailCode\":\"" +
             valid + "\"}",
         "\"name\""},
        {"/user/register/pro",
         "{\"name\":\"frank\",\"pwd\":null,"
         "\"email\":\"frank@example.org\",\"emailCode\":\"" +
             valid + "\"}",
         "\"pwd\""},
        {"/user/register/pro",
         "{\"name\":\"frank\",\"pwd\":\"short\","
         "\"email\":\"frank@example.org\",\"emailCode\":\"" +
             valid + "\"}",
         "至少需要 8"},
        {"/user/register/pro",
         "{\"name\":\"frank\",\"pwd\":\"password-1\","
         "\"email\":\"not-an-address\",\"emailCode\":\"" +
             valid + "\"}",
         "邮箱地址无效"},
        {"/user/register/pro",
         "{\"name\":\"fr@nk\",\"pwd\":\"password-1\","
         "\"email\":\"frank@example.org\",\"emailCode\":\"" +
             valid + "\"}",
         "\"@\""},
        {"/user/update-pwd", "{\"password\":\"password-2\"}", "\"email\""},
        {"/user/update-email", "{\"email\":[],\"code\":\"1\"}", "\"email\""},
        {"/user/login", "{\"name\":\"frank\",\"pwd\":\"password-1\"}", "\"name\""},
    };
    for (const auto &c : cases) {
        const auto result = client->Post(c.path, c.body, "application/json");
        ASSERT_TRUE(result) << c.path;
        // A refusal still comes with HTTP 200; only the envelope reports the failure.
        EXPECT_EQ(result->status, 200);
        const auto answer = envelope(result);
        EXPECT_FALSE(succeeded(answer)) << c.path << " " << c.body;
        EXPECT_TRUE(message(answer).contains(QString::fromUtf8(c.says)))
            << c.body << " -> " << message(answer).toStdString();
    }
    // Nothing was stored and the code is still unused: the proper request succeeds now.
    const auto registered = envelope(client->Post("/user/register/pro",
                                                  json({{"name", "frank"},
                                                        {"pwd", "password-1"},
                                                        {"email", "frank@example.org"},
                                                        {"emailCode", code}}),
                                                  "application/json"));
    EXPECT_TRUE(succeeded(registered)) << message(registered).toStdString();
}

TEST_P(ServerAccounts, SqlMetacharactersAreStoredAsText) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    // The name holds a single quote, a double quote, a statement separator and a comment marker.
    // The password holds an always-true clause.
    const QString name = QStringLiteral("o'hara\"; DROP TABLE accounts;--");
    const QString password = QStringLiteral("pa' OR '1'='1");
    ASSERT_TRUE(
        succeeded(registerAccount(server, name, QStringLiteral("ohara@example.org"), password)));
    const auto signedIn = login(server, name, password);
    ASSERT_TRUE(succeeded(signedIn)) << message(signedIn).toStdString();
    // The name comes back exactly as registered, neither escaped nor cut at the quote.
    EXPECT_EQ(signedIn.value(QStringLiteral("data")).toObject().value(QStringLiteral("name")),
              name);
    // A password made of SQL does not open another account.
    EXPECT_FALSE(succeeded(login(server, QStringLiteral("x' OR '1'='1"), password)));
    // The tables are intact: another account still registers.
    EXPECT_TRUE(succeeded(registerAccount(server, QStringLiteral("plain"),
                                          QStringLiteral("plain@example.org"),
                                          QStringLiteral("password-1"))));
}
