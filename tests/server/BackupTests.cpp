/*
 * Tests the /synV2 backup endpoints: uploading a backup made of content plus numberContent text,
 * listing an account's backups, and fetching one by id. upload() and backups() wrap the POST and
 * GET with an account's token and unwrap the JSON envelope. Each test starts its own server with
 * the options it needs. The tests cover newest-first trimming, keeping accounts apart, size and
 * shape checks, keeping history through bursts under a settable clock, quota and free-space
 * refusals, and concurrent uploads with sign-ins.
 */
#include "ServerProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace vantle::test;

class ServerBackups : public StoreTest {};
VANTLE_ON_BOTH_STORES(ServerBackups);

namespace {

// The default numberContent is a small valid JSON text, for tests that only care about content.
QJsonObject upload(ServerProcess &server, const QString &token, const QString &content,
                   const QString &numberContent = QStringLiteral("{\"hosts\":1,\"size\":0}")) {
    return envelope(server.client()->Post(
        "/synV2", tokenHeader(token),
        json({{"content", content}, {"numberContent", numberContent}}), "application/json"));
}

// Also fails the test if the list itself is refused. A missing "data" gives an empty array.
QJsonArray backups(ServerProcess &server, const QString &token) {
    const auto answer = envelope(server.client()->Get("/synV2", tokenHeader(token)));
    EXPECT_TRUE(answer.value(QStringLiteral("success")).toBool());
    return answer.value(QStringLiteral("data")).toArray();
}

} // namespace

TEST_P(ServerBackups, ListedNewestFirstAndTrimmedToTheNewest) {
    // Only the newest 3 backups are kept, and 5 are uploaded.
    ServerProcess server(GetParam(), {QStringLiteral("--keep-backups"), QStringLiteral("3")});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const QString token = signedInAccount(server, QStringLiteral("gina"));
    // hosts runs from 1 to 5, which lets the list order be checked below.
    for (int i = 1; i <= 5; ++i) {
        const auto answer = upload(server, token, QStringLiteral("c2VjcmV0-%1").arg(i),
                                   QStringLiteral("{\"hosts\":%1,\"size\":0}").arg(i));
        ASSERT_TRUE(answer.value(QStringLiteral("success")).toBool());
    }
    const QJsonArray list = backups(server, token);
    ASSERT_EQ(list.size(), 3);
    // createAt must be UTC to the second, ending in 'Z'.
    const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    // Entry i holds hosts 5 - i, so the list reads 5, 4, 3, newest first.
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
    // The single fetch must equal the list entry with its content filled in.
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
    // The owner's real id, an id that may not exist, and an id with appended text must each be
    // refused to another account with null data.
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
    // 16 characters over the 1 MiB set by --max-backup-mib; the refusal message names the limit.
    const auto tooLarge = upload(server, token, QString(1024 * 1024 + 16, QLatin1Char('A')));
    EXPECT_FALSE(tooLarge.value(QStringLiteral("success")).toBool());
    EXPECT_TRUE(tooLarge.value(QStringLiteral("message"))
                    .toString()
                    .contains(QStringLiteral("1 MiB 的上限")));
    // Far beyond the limit the HTTP server itself refuses the body, still with an envelope.
    const auto huge = server.client()->Post("/synV2", tokenHeader(token),
                                            std::string(3 * 1024 * 1024, 'A'), "application/json");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);
    EXPECT_FALSE(envelope(huge).value(QStringLiteral("success")).toBool());

    // Empty, broken JSON, null, a missing numberContent, a non-string content, a non-string
    // numberContent, and an empty content.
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
    // None of the refused uploads may have stored anything.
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

// History outlives bursts: past an hour's uploads an upload takes the newest backup's place, and
// beyond the newest few the newest backup of each earlier day stays.
TEST_P(ServerBackups, ABurstOfUploadsKeepsTheEarlierDaysBackup) {
    QTemporaryDir clockFolder;
    ASSERT_TRUE(clockFolder.isValid());
    const QString clock = clockFolder.filePath(QStringLiteral("clock"));
    // The clock file holds a count of seconds, so setDays(1) writes 86400 and moves the server's
    // clock one day ahead of setDays(0).
    const auto setDays = [&clock](int days) {
        QFile file(clock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(qint64(days) * 86400));
    };
    setDays(0);
    ServerProcess server(GetParam(), {QStringLiteral("--keep-backups"), QStringLiteral("3"),
                                      QStringLiteral("--uploads-per-hour"), QStringLiteral("30"),
                                      QStringLiteral("--dev-clock"), clock});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const QString token = signedInAccount(server, QStringLiteral("hank"));
    const auto uploadNumbered = [&](int n) {
        const auto answer = upload(server, token, QStringLiteral("Y29udGVudA-%1").arg(n),
                                   QStringLiteral("{\"hosts\":%1,\"size\":0}").arg(n));
        EXPECT_TRUE(answer.value(QStringLiteral("success")).toBool()) << n;
    };
    for (int n = 1; n <= 5; ++n)
        uploadNumbered(n);
    // On day 1, 101 to 130 use up the 30 uploads allowed per hour. 131 is the 31st and replaces
    // 130. The newest three are then 131, 129 and 128, and day 0's newest, 5, is kept beside them.
    setDays(1);
    for (int n = 101; n <= 131; ++n)
        uploadNumbered(n);
    QList<int> kept;
    for (const QJsonValue &entry : backups(server, token))
        kept << QJsonDocument::fromJson(entry.toObject().value(QStringLiteral("numberContent"))
                                            .toString()
                                            .toUtf8())
                    .object()
                    .value(QStringLiteral("hosts"))
                    .toInt();
    // 131 took 130's place; the first day's last backup is still there.
    EXPECT_EQ(kept, (QList<int>{131, 129, 128, 5}));
}

// An account's backups stay within its quota, and the store's disk keeps its free space; each
// refusal says why and stores nothing.
TEST_P(ServerBackups, QuotaAndFreeSpaceRefuseWithAReason) {
    // The quota and the largest single backup are both 1 MiB.
    ServerProcess server(GetParam(), {QStringLiteral("--quota-mib"), QStringLiteral("1"),
                                      QStringLiteral("--max-backup-mib"), QStringLiteral("1")});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const QString token = signedInAccount(server, QStringLiteral("ivy"));
    // Each part is 700 KiB: one fits, but two would make 1400 KiB, over the 1024 KiB quota, so the
    // second gets 507.
    const QString part(700 * 1024, QLatin1Char('A'));
    EXPECT_TRUE(upload(server, token, part).value(QStringLiteral("success")).toBool());
    const QJsonObject over = upload(server, token, part);
    EXPECT_FALSE(over.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(over.value(QStringLiteral("code")).toString(), QStringLiteral("507"));
    EXPECT_TRUE(over.value(QStringLiteral("message")).toString().contains(QStringLiteral("1 MiB")));
    EXPECT_EQ(backups(server, token).size(), 1);

    if (GetParam() == Store::Sqlite) {
        // The store's disk: a floor no disk here has free.
        ServerProcess full(server, {QStringLiteral("--min-free-mib"), QStringLiteral("1048576")});
        ASSERT_TRUE(full.started()) << full.output().toStdString();
        const QJsonObject refused = envelope(full.client()->Post(
            "/synV2", tokenHeader(token), json({{QStringLiteral("content"), QStringLiteral("eA")},
                  {QStringLiteral("numberContent"), QStringLiteral("{}")}}),
            "application/json"));
        EXPECT_EQ(refused.value(QStringLiteral("code")).toString(), QStringLiteral("507"));
        EXPECT_TRUE(refused.value(QStringLiteral("message")).toString().contains(QStringLiteral("存储空间")));
        EXPECT_EQ(backups(server, token).size(), 1);
    }
}

// Uploads, whose store work is one transaction, and sign-ins, whose limits write as they check,
// run together on one store without waiting on each other for ever.
TEST_P(ServerBackups, UploadsAndSignInsTogetherAllFinish) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    std::vector<QString> tokens;
    // Four accounts, mia0 to mia3, each signed in before the threads start.
    for (int i = 0; i < 4; ++i)
        tokens.push_back(signedInAccount(server, QStringLiteral("mia%1").arg(i)));
    std::atomic<int> done{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        // Per account, one thread uploads 6 backups and another signs in twice. i is captured by
        // value, since the loop moves on.
        clients.emplace_back([&, i] {
            for (int n = 0; n < 6; ++n)
                if (upload(server, tokens[size_t(i)], QStringLiteral("Y29udGVudA-%1").arg(n))
                        .value(QStringLiteral("success"))
                        .toBool())
                    ++done;
        });
        clients.emplace_back([&, i] {
            for (int n = 0; n < 2; ++n)
                if (login(server, QStringLiteral("mia%1").arg(i), QStringLiteral("password-1"))
                        .value(QStringLiteral("success"))
                        .toBool())
                    ++done;
        });
    }
    for (std::thread &client : clients)
        client.join();
    // 4 × 6 uploads and 4 × 2 sign-ins must all succeed. A deadlock would hang the joins above,
    // and any failed request lowers this count.
    EXPECT_EQ(done.load(), 4 * 6 + 4 * 2);
}
