#include "ServerProcess.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vantle::test;

class ServerBackups : public StoreTest {};
VANTLE_ON_BOTH_STORES(ServerBackups);

namespace {

QJsonObject upload(ServerProcess &server, const QString &token, const QString &content,
                   const QString &numberContent = QStringLiteral("{\"hosts\":1,\"size\":0}")) {
    return envelope(server.client()->Post(
        "/synV2", tokenHeader(token),
        json({{"content", content}, {"numberContent", numberContent}}), "application/json"));
}

QJsonArray backups(ServerProcess &server, const QString &token) {
    const auto answer = envelope(server.client()->Get("/synV2", tokenHeader(token)));
    EXPECT_TRUE(answer.value(QStringLiteral("success")).toBool());
    return answer.value(QStringLiteral("data")).toArray();
}

} // namespace

TEST_P(ServerBackups, ListedNewestFirstAndTrimmedToTheNewest) {
    ServerProcess server(GetParam(), {QStringLiteral("--keep-backups"), QStringLiteral("3")});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const QString token = signedInAccount(server, QStringLiteral("gina"));
    for (int i = 1; i <= 5; ++i) {
        const auto answer = upload(server, token, QStringLiteral("c2VjcmV0-%1").arg(i),
                                   QStringLiteral("{\"hosts\":%1,\"size\":0}").arg(i));
        ASSERT_TRUE(answer.value(QStringLiteral("success")).toBool());
    }
    const QJsonArray list = backups(server, token);
    ASSERT_EQ(list.size(), 3);
    const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    for (int i = 0; i < 3; ++i) {
        const QJsonObject entry = list.at(i).toObject();
        // The list leaves each backup's content out; /synV2/one/ holds it.
        EXPECT_EQ(entry.value(QStringLiteral("content")).toString(), QString());
        EXPECT_EQ(entry.value(QStringLiteral("numberContent")).toString(),
                  QStringLiteral("{\"hosts\":%1,\"size\":0}").arg(5 - i));
        EXPECT_TRUE(entry.value(QStringLiteral("id")).isString());
        EXPECT_TRUE(entry.value(QStringLiteral("userId")).isDouble());
        EXPECT_TRUE(iso.match(entry.value(QStringLiteral("createAt")).toString()).hasMatch());
    }
    const QString newest = list.at(0).toObject().value(QStringLiteral("id")).toString();
    const auto one =
        envelope(server.client()->Get(("/synV2/one/" + newest).toStdString(), tokenHeader(token)));
    ASSERT_TRUE(one.value(QStringLiteral("success")).toBool());
    QJsonObject whole = list.at(0).toObject();
    whole.insert(QStringLiteral("content"), QStringLiteral("c2VjcmV0-5"));
    EXPECT_EQ(one.value(QStringLiteral("data")).toObject(), whole);
}

TEST_P(ServerBackups, AnotherAccountsBackupIsRefused) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const QString owner = signedInAccount(server, QStringLiteral("hank"));
    const QString other = signedInAccount(server, QStringLiteral("iris"));
    const auto stored = upload(server, owner, QStringLiteral("b3duZXI="));
    ASSERT_TRUE(stored.value(QStringLiteral("success")).toBool());
    const QString id =
        stored.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    for (const QString &path : {QStringLiteral("/synV2/one/") + id, QStringLiteral("/synV2/one/0"),
                                QStringLiteral("/synV2/one/1%20OR%201=1")}) {
        const auto answer = envelope(server.client()->Get(path.toStdString(), tokenHeader(other)));
        EXPECT_FALSE(answer.value(QStringLiteral("success")).toBool()) << path.toStdString();
        EXPECT_TRUE(answer.value(QStringLiteral("data")).isNull());
    }
    EXPECT_TRUE(backups(server, other).isEmpty());
    EXPECT_EQ(backups(server, owner).size(), 1);
}

TEST_P(ServerBackups, OversizedAndMalformedUploadsAreRefusedAndStoreNothing) {
    ServerProcess server(GetParam(), {QStringLiteral("--max-backup-mib"), QStringLiteral("1")});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const QString token = signedInAccount(server, QStringLiteral("jack"));
    const auto tooLarge = upload(server, token, QString(1024 * 1024 + 16, QLatin1Char('A')));
    EXPECT_FALSE(tooLarge.value(QStringLiteral("success")).toBool());
    EXPECT_TRUE(tooLarge.value(QStringLiteral("message"))
                    .toString()
                    .contains(QStringLiteral("limit of 1 MiB")));
    // Far beyond the limit the HTTP server itself refuses the body, still with an envelope.
    const auto huge = server.client()->Post("/synV2", tokenHeader(token),
                                            std::string(3 * 1024 * 1024, 'A'), "application/json");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);
    EXPECT_FALSE(envelope(huge).value(QStringLiteral("success")).toBool());

    const std::string bodies[] = {"",
                                  "{",
                                  "null",
                                  "{\"content\":\"x\"}",
                                  "{\"content\":1,\"numberContent\":\"{}\"}",
                                  "{\"content\":\"x\",\"numberContent\":{}}",
                                  "{\"content\":\"\",\"numberContent\":\"{}\"}"};
    for (const std::string &body : bodies) {
        const auto answer =
            envelope(server.client()->Post("/synV2", tokenHeader(token), body, "application/json"));
        EXPECT_FALSE(answer.value(QStringLiteral("success")).toBool()) << body;
        EXPECT_FALSE(answer.value(QStringLiteral("message")).toString().isEmpty()) << body;
    }
    EXPECT_TRUE(backups(server, token).isEmpty());

    // Text full of SQL is stored and given back as it was.
    const QString sql = QStringLiteral("'); DELETE FROM backups; --");
    ASSERT_TRUE(upload(server, token, sql, sql).value(QStringLiteral("success")).toBool());
    const QJsonArray list = backups(server, token);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).toObject().value(QStringLiteral("numberContent")).toString(), sql);
    const QString id = list.at(0).toObject().value(QStringLiteral("id")).toString();
    const auto one = envelope(server.client()->Get(("/synV2/one/" + id).toStdString(), tokenHeader(token)));
    EXPECT_EQ(one.value(QStringLiteral("data")).toObject().value(QStringLiteral("content")).toString(), sql);
}
