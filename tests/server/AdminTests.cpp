/*
 * Tests the server's admin commands against a running server on each store: listing accounts,
 * disabling one and enabling it again, and how each step shows over HTTP. The two helpers read the
 * JSON envelope's success flag and code. The order of steps matters: both accounts sign in before
 * the disable, so the test can check that the disable ends existing tokens, spares the other
 * account's token, and that enabling again does not bring an ended token back.
 */
#include "ServerProcess.h"

#include <gtest/gtest.h>

using namespace vantle::test;

class ServerAdmin : public StoreTest {};
// Instantiates the parameterised tests; GetParam() then yields the store each server is started
// with.
VANTLE_ON_BOTH_STORES(ServerAdmin);

namespace {

// A missing "success" key reads as false, so a malformed envelope counts as a failure.
bool succeeded(const QJsonObject &answer) {
    return answer.value(QStringLiteral("success")).toBool();
}

// A missing "code" gives an empty string, so comparisons with "401" or "403" fail instead of
// passing.
QString answerCode(const QJsonObject &answer) {
    return answer.value(QStringLiteral("code")).toString();
}

} // namespace

TEST_P(ServerAdmin, ADisabledAccountCannotSignInAndItsTokensStopWorking) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    auto client = server.client();
    const QString gina = signedInAccount(server, QStringLiteral("gina"));
    const QString hank = signedInAccount(server, QStringLiteral("hank"));

    QString listed;
    // admin() returns the command's exit status; its output goes to listed and is printed if the
    // status is not 0.
    ASSERT_EQ(server.admin({QStringLiteral("list-accounts")}, {}, &listed), 0)
        << listed.toStdString();
    EXPECT_TRUE(listed.startsWith(QStringLiteral("ID\tNAME\tEMAIL\tCREATED\tSTATUS\tSIGN-INS\n")));
    EXPECT_TRUE(listed.contains(QStringLiteral("\tgina\tgina@example.org\t")));
    // Both accounts signed in once, so an active row with 1 sign-in must appear.
    EXPECT_TRUE(listed.contains(QStringLiteral("\tactive\t1\n"))) << listed.toStdString();
    EXPECT_FALSE(listed.contains(QStringLiteral("scrypt"))); // no password hash

    QString said;
    // The name is given upper-cased, and the command is expected to find "gina" anyway.
    ASSERT_EQ(server.admin({QStringLiteral("disable-account"), QStringLiteral("GINA")}, {}, &said),
              0)
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("ended its 1 sign-ins"))) << said.toStdString();
    EXPECT_EQ(answerCode(envelope(client->Get("/user", tokenHeader(gina)))), QStringLiteral("401"));
    EXPECT_EQ(answerCode(envelope(client->Get("/synV2", tokenHeader(gina)))),
              QStringLiteral("401"));
    EXPECT_TRUE(succeeded(envelope(client->Get("/user", tokenHeader(hank))))); // others go on
    // A disabled account's password sign-in gets 403 with a message, not a token.
    const auto refused = login(server, QStringLiteral("gina"), QStringLiteral("password-1"));
    EXPECT_FALSE(succeeded(refused));
    EXPECT_EQ(answerCode(refused), QStringLiteral("403"));
    EXPECT_TRUE(
        refused.value(QStringLiteral("message")).toString().contains(QStringLiteral("停用")));
    ASSERT_EQ(server.admin({QStringLiteral("list-accounts")}, {}, &listed), 0);
    EXPECT_TRUE(listed.contains(QStringLiteral("\tgina\tgina@example.org\t")));
    EXPECT_TRUE(listed.contains(QStringLiteral("\tdisabled\t0\n"))) << listed.toStdString();

    // An unknown account name makes the command exit with 1.
    EXPECT_EQ(
        server.admin({QStringLiteral("disable-account"), QStringLiteral("nobody")}, {}, &said), 1);
    EXPECT_EQ(server.admin({QStringLiteral("enable-account"), QStringLiteral("gina")}, {}, &said),
              0)
        << said.toStdString();
    // After enabling, a new sign-in gives a working token.
    const auto back = login(server, QStringLiteral("gina"), QStringLiteral("password-1"));
    ASSERT_TRUE(succeeded(back));
    const QString fresh =
        back.value(QStringLiteral("data")).toObject().value(QStringLiteral("token")).toString();
    EXPECT_TRUE(succeeded(envelope(client->Get("/user", tokenHeader(fresh)))));
    // The sign-in that was ended stays ended.
    EXPECT_EQ(answerCode(envelope(client->Get("/user", tokenHeader(gina)))), QStringLiteral("401"));
}
