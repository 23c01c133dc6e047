/*
 * Tests the server's shared-command endpoints end to end over HTTP. Each test starts its own
 * ServerProcess from the test parameter, adds command classes with the admin "add-class" command,
 * and signs in accounts. It then shares, pages, downloads and deletes commands through the small
 * helpers in the anonymous namespace, which unwrap every answer with envelope and read its
 * "success", "data", "message" and "code" members. Classes must exist before anything is shared,
 * because a share needs a class id read back from the class list, and command ids are read back
 * from a page answer.
 */
#include "ServerProcess.h"

#include <QJsonArray>
#include <algorithm>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <vector>

using namespace vantle::test;

// Each TEST_P below runs once for every parameter of this suite, and GetParam() is handed straight
// to ServerProcess, so every test builds its own server.
class ServerCommands : public StoreTest {};
VANTLE_ON_BOTH_STORES(ServerCommands);

namespace {

// A missing or non-boolean "success" reads as false, so an empty envelope counts as a failure.
bool succeeded(const QJsonObject &answer) {
    return answer.value(QStringLiteral("success")).toBool();
}

// Asks without a token. A failed answer is recorded but not fatal, and the array it gives back is
// then empty.
QJsonArray classList(ServerProcess &server) {
    const auto answer = envelope(server.client()->Get("/command-class/list"));
    EXPECT_TRUE(succeeded(answer));
    return answer.value(QStringLiteral("data")).toArray();
}

// The id of the class with that name, from the class list.
qint64 classId(ServerProcess &server, const QString &name) {
    // Exact name match, and the first entry wins if two classes share a name. toInteger keeps the
    // full 64-bit id.
    for (const QJsonValue &entry : classList(server))
        if (entry.toObject().value(QStringLiteral("name")).toString() == name)
            return entry.toObject().value(QStringLiteral("id")).toInteger();
    // ADD_FAILURE is not fatal, so the test goes on with -1 rather than stopping here.
    ADD_FAILURE() << "no class " << name.toStdString();
    return -1;
}

// Always shares (share 1) into the given class. syncId is the sharer's local id, and sharing the
// same one again from the same account replaces the command, as the tests below show.
QJsonObject share(ServerProcess &server, const QString &token, const QString &title,
                  const QString &content, qint64 classId, const QString &syncId) {
    return envelope(server.client()->Post("/command", tokenHeader(token),
                                          json({{"title", title},
                                                {"content", content},
                                                {"share", 1},
                                                {"classId", classId},
                                                {"syncCommandId", syncId}}),
                                          "application/json"));
}

// The page answer's data; the token may be empty for a visitor.
QJsonObject page(ServerProcess &server, const QString &token, const QString &keyword,
                 qint64 classId, int current = 1, int size = 20) {
    // Every parameter goes as a string. The tests use class 0 for all classes and class 1 for the
    // signed-in account's own commands.
    const httplib::Params params{{"current", std::to_string(current)},
                                 {"size", std::to_string(size)},
                                 {"share", "1"},
                                 {"keyword", keyword.toStdString()},
                                 {"classId", std::to_string(classId)}};
    const auto answer = envelope(server.client()->Get(
        "/command/page", params, token.isEmpty() ? httplib::Headers{} : tokenHeader(token)));
    // A failed page is only an EXPECT, so the caller then gets an empty object whose "total" reads
    // as 0.
    EXPECT_TRUE(succeeded(answer))
        << answer.value(QStringLiteral("message")).toString().toStdString();
    return answer.value(QStringLiteral("data")).toObject();
}

// Sorted, so that comparisons do not depend on the order the server returns records in.
QStringList titles(const QJsonObject &data) {
    QStringList list;
    for (const QJsonValue &entry : data.value(QStringLiteral("records")).toArray())
        list << entry.toObject().value(QStringLiteral("title")).toString();
    list.sort();
    return list;
}

// Returns an empty object when there are no records, so callers never call at(0) on an empty
// array.
QJsonObject onlyRecord(const QJsonObject &data) {
    const QJsonArray records = data.value(QStringLiteral("records")).toArray();
    EXPECT_EQ(records.size(), 1);
    return records.isEmpty() ? QJsonObject{} : records.at(0).toObject();
}

// The body defaults to empty for path-only endpoints such as /command/unUse/… and
// /command/delete/….
QJsonObject post(ServerProcess &server, const QString &token, const std::string &path,
                 const std::string &body = {}) {
    return envelope(server.client()->Post(path, tokenHeader(token), body, "application/json"));
}

} // namespace

// "add-class" takes a name and an optional sort. A non-numeric sort ("first") or a blank name
// makes the admin command exit non-zero and adds nothing.
TEST_P(ServerCommands, ClassesComeInTheirOrderAfterTheClientsOwnFilters) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    EXPECT_TRUE(classList(server).isEmpty());
    EXPECT_EQ(
        server.admin({QStringLiteral("add-class"), QStringLiteral("Files"), QStringLiteral("2")}),
        0);
    EXPECT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("网络")}), 0);
    EXPECT_NE(
        server.admin({QStringLiteral("add-class"), QStringLiteral("Bad"), QStringLiteral("first")}),
        0);
    EXPECT_NE(server.admin({QStringLiteral("add-class"), QStringLiteral(" ")}), 0);

    // Only the two valid classes remain. "网络", added without a sort, comes before "Files", which
    // was added with sort 2.
    const QJsonArray list = classList(server);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("网络"));
    EXPECT_EQ(list.at(1).toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("Files"));
    QList<qint64> ids;
    for (const QJsonValue &entry : list) {
        const QJsonObject object = entry.toObject();
        // Each class must carry all six members, and its id must be a JSON number, not a string.
        for (const char *member : {"id", "name", "userId", "sort", "createTime", "updateTime"})
            EXPECT_TRUE(object.contains(QLatin1String(member))) << member;
        EXPECT_TRUE(object.value(QStringLiteral("id")).isDouble());
        ids << object.value(QStringLiteral("id")).toInteger();
    }
    // 0 and 1 are the client's "all" and "shared by me".
    EXPECT_GE(std::min(ids.at(0), ids.at(1)), 2);
    // The two ids must also differ from each other.
    EXPECT_NE(ids.at(0), ids.at(1));
}

// Six commands from two accounts in two classes. Their titles hold %, _, quotes and CJK text, so
// the later keyword searches can show that these characters are matched literally.
TEST_P(ServerCommands, PagesFilterByClassAndTakeKeywordsLiterally) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("Files")}), 0);
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("Network")}), 0);
    const qint64 files = classId(server, QStringLiteral("Files"));
    const qint64 network = classId(server, QStringLiteral("Network"));
    const QString kim = signedInAccount(server, QStringLiteral("kim"));
    const QString lou = signedInAccount(server, QStringLiteral("lou"));

    // byKim picks the sharer's token, and network picks the Network class over Files.
    const struct {
        const char *title;
        const char *content;
        bool byKim;
        bool network;
    } commands[] = {
        {"100% disk", "df -h", true, false},
        {"a_b copy", "cp a b", true, false},
        {"it's \"quoted\"", "echo 'x'", false, false},
        {"plain listing", "ls -la", false, true},
        {"查看进程", "ps -ef | grep {[$进程名称]}", false, true},
        {"aXb", "abc 100 disk", true, true},
    };
    // n numbers the sync ids local-1 to local-6, so local-1 is kim's "100% disk", which is
    // replaced near the end of the test.
    int n = 0;
    for (const auto &command : commands) {
        const auto answer =
            share(server, command.byKim ? kim : lou, QString::fromUtf8(command.title),
                  QString::fromUtf8(command.content), command.network ? network : files,
                  QStringLiteral("local-%1").arg(++n));
        ASSERT_TRUE(succeeded(answer))
            << answer.value(QStringLiteral("message")).toString().toStdString();
    }

    // A visitor (empty token) with no keyword and class 0 sees all six commands.
    const QJsonObject all = page(server, {}, {}, 0);
    EXPECT_EQ(all.value(QStringLiteral("total")).toInt(), 6);
    EXPECT_EQ(all.value(QStringLiteral("records")).toArray().size(), 6);
    // Checks the JSON type of every member. Ids come back as strings, counts and flags as numbers,
    // and like/use/myself as booleans.
    for (const QJsonValue &entry : all.value(QStringLiteral("records")).toArray()) {
        const QJsonObject record = entry.toObject();
        for (const char *member : {"id", "syncCommandId", "title", "remark", "content",
                                   "createTime", "updateTime", "commandClassName", "userName"})
            EXPECT_TRUE(record.value(QLatin1String(member)).isString()) << member;
        for (const char *member :
             {"parentId", "userId", "classId", "share", "score", "useNum", "likeNum", "deleted"})
            EXPECT_TRUE(record.value(QLatin1String(member)).isDouble()) << member;
        for (const char *member : {"like", "use", "myself"})
            EXPECT_TRUE(record.value(QLatin1String(member)).isBool()) << member;
        // A visitor neither owns nor has downloaded anything.
        EXPECT_FALSE(record.value(QStringLiteral("myself")).toBool());
        EXPECT_FALSE(record.value(QStringLiteral("use")).toBool());
    }

    // Pages of two: three full pages, then nothing, with the total on every page.
    QStringList seen;
    // With six records and size 2, pages 1 to 3 hold two records each and page 4 holds none. The
    // sorted union equals the full list, so no record is repeated or skipped across pages.
    for (int current = 1; current <= 4; ++current) {
        const QJsonObject data = page(server, {}, {}, 0, current, 2);
        EXPECT_EQ(data.value(QStringLiteral("total")).toInt(), 6);
        EXPECT_EQ(data.value(QStringLiteral("records")).toArray().size(), current <= 3 ? 2 : 0);
        seen << titles(data);
    }
    seen.sort();
    EXPECT_EQ(seen, titles(all));

    // Only the three commands shared into Network appear here, whoever shared them.
    const QJsonObject inNetwork = page(server, {}, {}, network);
    EXPECT_EQ(titles(inNetwork),
              (QStringList{QStringLiteral("aXb"), QStringLiteral("plain listing"),
                           QStringLiteral("查看进程")}));
    for (const QJsonValue &entry : inNetwork.value(QStringLiteral("records")).toArray()) {
        EXPECT_EQ(entry.toObject().value(QStringLiteral("commandClassName")).toString(),
                  QStringLiteral("Network"));
        // Others see a sharer's name only in part: it is also what the sharer signs in with.
        const QString sharer = entry.toObject().value(QStringLiteral("userName")).toString();
        // Both sharers' names are three letters, and each must come back as four characters ending
        // in "***", which leaves one character visible.
        EXPECT_TRUE(sharer.size() == 4 && sharer.endsWith(QStringLiteral("***")))
            << sharer.toStdString();
    }
    // Class 1 is the signed-in account's own commands.
    const QJsonObject kims = page(server, kim, {}, 1);
    // With kim's own token, class 1 lists exactly kim's three commands, marked myself and showing
    // kim's full name.
    EXPECT_EQ(titles(kims), (QStringList{QStringLiteral("100% disk"), QStringLiteral("aXb"),
                                         QStringLiteral("a_b copy")}));
    for (const QJsonValue &entry : kims.value(QStringLiteral("records")).toArray()) {
        EXPECT_TRUE(entry.toObject().value(QStringLiteral("myself")).toBool());
        EXPECT_EQ(entry.toObject().value(QStringLiteral("userName")).toString(),
                  QStringLiteral("kim"));
    }
    // A visitor has no account, so class 1 yields nothing.
    EXPECT_EQ(page(server, {}, {}, 1).value(QStringLiteral("total")).toInt(), 0);

    // '%', '_' and quotes are plain characters of the search text, not patterns or SQL.
    const struct {
        // The search text, sent as UTF-8.
        const char *keyword;
        // Titles expected to match, in any order.
        QStringList expected;
    } searches[] = {
        {"%", {QStringLiteral("100% disk")}},
        {"0% d", {QStringLiteral("100% disk")}},
        {"_", {QStringLiteral("a_b copy")}},
        {"a_b", {QStringLiteral("a_b copy")}},
        {"'", {QStringLiteral("it's \"quoted\"")}},
        {"\"quoted\"", {QStringLiteral("it's \"quoted\"")}},
        {"' OR '1'='1", {}},
        {"!", {}},
        {"PLAIN", {QStringLiteral("plain listing")}},
        {"进程", {QStringLiteral("查看进程")}},
        {"disk", {QStringLiteral("100% disk"), QStringLiteral("aXb")}},
    };
    // Worked cases from the table: "_" finds only "a_b copy" and not "aXb", which an unescaped
    // LIKE wildcard would also match. "PLAIN" finds "plain listing", so matching ignores case.
    // "disk" finds "aXb" through its content "abc 100 disk", so content is searched as well as
    // titles.
    for (const auto &search : searches) {
        const QJsonObject data = page(server, {}, QString::fromUtf8(search.keyword), 0);
        QStringList expected = search.expected;
        expected.sort();
        EXPECT_EQ(titles(data), expected) << search.keyword;
        // The total equals the match count, and every match fits on one page of 20.
        EXPECT_EQ(data.value(QStringLiteral("total")).toInt(), expected.size()) << search.keyword;
    }
    // The keyword and the class combine.
    EXPECT_EQ(titles(page(server, {}, QStringLiteral("disk"), files)),
              QStringList{QStringLiteral("100% disk")});

    // Sharing the same local command again replaces it rather than adding a second one.
    ASSERT_TRUE(succeeded(share(server, kim, QStringLiteral("100% disk, human"),
                                QStringLiteral("df -h ."), files, QStringLiteral("local-1"))));
    // Resharing local-1 with a new title and content leaves the total at six.
    EXPECT_EQ(page(server, {}, {}, 0).value(QStringLiteral("total")).toInt(), 6);
    // Only the replacement matches "human", and it carries the new content.
    EXPECT_EQ(onlyRecord(page(server, {}, QStringLiteral("human"), 0))
                  .value(QStringLiteral("content"))
                  .toString(),
              QStringLiteral("df -h ."));

    // Page 0 is refused, since pages count from 1.
    const auto badPage = envelope(server.client()->Get("/command/page?current=0&size=20"));
    EXPECT_FALSE(succeeded(badPage));
    // A non-numeric size still gets a parseable envelope, and that envelope reports failure.
    EXPECT_FALSE(envelope(server.client()->Get("/command/page?size=x")).isEmpty());
    EXPECT_FALSE(succeeded(envelope(server.client()->Get("/command/page?size=x"))));
    // Every bad input above is turned away without a database statement failing.
    EXPECT_FALSE(server.output().contains(QStringLiteral("statement failed")))
        << server.output().toStdString();
}

// mia shares one command; ned downloads it twice, ola once, and ned then takes his download back.
TEST_P(ServerCommands, DownloadsAreCountedOncePerAccountAndTakenBack) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("Files")}), 0);
    const qint64 files = classId(server, QStringLiteral("Files"));
    const QString owner = signedInAccount(server, QStringLiteral("mia"));
    const QString ned = signedInAccount(server, QStringLiteral("ned"));
    const QString ola = signedInAccount(server, QStringLiteral("ola"));
    ASSERT_TRUE(succeeded(share(server, owner, QStringLiteral("free"), QStringLiteral("free -m"),
                                files, QStringLiteral("mia-local"))));
    // The command's id is read as a string from a visitor's page and reused for every download.
    const QString id = onlyRecord(page(server, {}, {}, 0)).value(QStringLiteral("id")).toString();

    // Downloads the shared command as the given account, naming syncId as that account's local
    // copy.
    auto use = [&](const QString &token, const QString &syncId) {
        return post(server, token, "/command/use",
                    json({{"commandId", id}, {"syncCommandId", syncId}}));
    };
    // The single record as the given account sees it, with its own use and myself flags.
    auto seenBy = [&](const QString &token) { return onlyRecord(page(server, token, {}, 0)); };

    // An unknown token is refused.
    EXPECT_FALSE(succeeded(post(server, QStringLiteral("not-a-token"), "/command/use",
                                json({{"commandId", id}, {"syncCommandId", "x"}}))));
    // Two downloads by the same account under different copy ids count once: useNum stays at 1.
    ASSERT_TRUE(succeeded(use(ned, QStringLiteral("ned-copy-1"))));
    ASSERT_TRUE(succeeded(use(ned, QStringLiteral("ned-copy-2"))));
    EXPECT_EQ(seenBy(ned).value(QStringLiteral("useNum")).toInt(), 1);
    EXPECT_TRUE(seenBy(ned).value(QStringLiteral("use")).toBool());
    EXPECT_FALSE(seenBy(ned).value(QStringLiteral("myself")).toBool());
    // The owner has not downloaded its own command but sees it as its own, with its original sync
    // id.
    EXPECT_FALSE(seenBy(owner).value(QStringLiteral("use")).toBool());
    EXPECT_TRUE(seenBy(owner).value(QStringLiteral("myself")).toBool());
    EXPECT_EQ(seenBy(owner).value(QStringLiteral("syncCommandId")).toString(),
              QStringLiteral("mia-local"));

    // A second account raises useNum to 2.
    ASSERT_TRUE(succeeded(use(ola, QStringLiteral("ola-copy"))));
    EXPECT_EQ(seenBy(ola).value(QStringLiteral("useNum")).toInt(), 2);
    // A command id that does not exist is refused.
    EXPECT_FALSE(succeeded(post(server, ola, "/command/use",
                                json({{"commandId", "999999"}, {"syncCommandId", "x"}}))));

    // Deleting the local copy takes the download back; its id is that of the newest copy.
    EXPECT_TRUE(succeeded(post(server, ned, "/command/unUse/ned-copy-2")));
    // After ned unUses his newest copy id, his use flag clears and useNum falls back to 1.
    EXPECT_FALSE(seenBy(ned).value(QStringLiteral("use")).toBool());
    EXPECT_EQ(seenBy(ned).value(QStringLiteral("useNum")).toInt(), 1);
    // Another account's copy id takes nothing back from it.
    EXPECT_TRUE(succeeded(post(server, ned, "/command/unUse/ola-copy")));
    // ned's request naming ola's copy id still reports success, but ola's count and use flag are
    // untouched.
    EXPECT_EQ(seenBy(ola).value(QStringLiteral("useNum")).toInt(), 1);
    EXPECT_TRUE(seenBy(ola).value(QStringLiteral("use")).toBool());
    // Every statement ran as written on this store.
    EXPECT_FALSE(server.output().contains(QStringLiteral("statement failed")))
        << server.output().toStdString();
}

// quin downloads pat's command first, so quin holds a copy id of its own before trying to delete
// pat's.
TEST_P(ServerCommands, OnlyTheSharerDeletesACommand) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("Files")}), 0);
    const qint64 files = classId(server, QStringLiteral("Files"));
    const QString owner = signedInAccount(server, QStringLiteral("pat"));
    const QString other = signedInAccount(server, QStringLiteral("quin"));
    ASSERT_TRUE(succeeded(share(server, owner, QStringLiteral("uptime"), QStringLiteral("uptime"),
                                files, QStringLiteral("pat-local"))));
    const QString id = onlyRecord(page(server, {}, {}, 0)).value(QStringLiteral("id")).toString();
    ASSERT_TRUE(succeeded(post(server, other, "/command/use",
                               json({{"commandId", id}, {"syncCommandId", "quin-copy"}}))));

    // quin is refused both by pat's sync id and by the server id, each time with the same message.
    for (const std::string &path :
         {std::string("/command/delete/pat-local"), "/command/delete/" + id.toStdString()}) {
        const auto refused = post(server, other, path);
        EXPECT_FALSE(succeeded(refused)) << path;
        EXPECT_TRUE(refused.value(QStringLiteral("message"))
                        .toString()
                        .contains(QStringLiteral("Only the account that shared")))
            << path;
    }
    // An unknown sync id, or no token at all, is also refused.
    EXPECT_FALSE(succeeded(post(server, owner, "/command/delete/nothing-here")));
    EXPECT_FALSE(succeeded(
        envelope(server.client()->Post("/command/delete/pat-local", "", "application/json"))));
    // After all the refusals the command is still there.
    EXPECT_EQ(page(server, {}, {}, 0).value(QStringLiteral("total")).toInt(), 1);

    // The owner deletes by its own sync id. A second delete of the same id then fails.
    const auto removed = post(server, owner, "/command/delete/pat-local");
    EXPECT_TRUE(succeeded(removed))
        << removed.value(QStringLiteral("message")).toString().toStdString();
    EXPECT_EQ(page(server, {}, {}, 0).value(QStringLiteral("total")).toInt(), 0);
    EXPECT_FALSE(succeeded(post(server, owner, "/command/delete/pat-local")));
}

// Every malformed share is refused with a message, and none leaves anything stored.
TEST_P(ServerCommands, MalformedSharesAreRefusedAndStoreNothing) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("Files")}), 0);
    const qint64 files = classId(server, QStringLiteral("Files"));
    const QString token = signedInAccount(server, QStringLiteral("rae"));

    // A well-formed share sent without a token is refused.
    EXPECT_FALSE(succeeded(envelope(server.client()->Post("/command",
                                                          json({{"title", "t"},
                                                                {"content", "c"},
                                                                {"share", 1},
                                                                {"classId", files},
                                                                {"syncCommandId", "s"}}),
                                                          "application/json"))));
    // 0 and 1 are only the client's filters, not stored classes, and files + 100 was never added.
    // All three are refused with a message naming the command class.
    for (const qint64 unknown : {qint64(0), qint64(1), files + 100}) {
        const auto answer =
            share(server, token, QStringLiteral("t"), QStringLiteral("c"), unknown, "s");
        EXPECT_FALSE(succeeded(answer)) << unknown;
        EXPECT_TRUE(answer.value(QStringLiteral("message"))
                        .toString()
                        .contains(QStringLiteral("命令分类")));
    }
    // A blank title, an empty content or an empty sync id is each refused.
    EXPECT_FALSE(succeeded(share(server, token, QStringLiteral(" "), QStringLiteral("c"), files,
                                 QStringLiteral("s"))));
    EXPECT_FALSE(succeeded(
        share(server, token, QStringLiteral("t"), QString(), files, QStringLiteral("s"))));
    EXPECT_FALSE(succeeded(
        share(server, token, QStringLiteral("t"), QStringLiteral("c"), files, QString())));
    // These bodies are empty, cut short, an array, missing classId, with a numeric title, and with
    // share 7.
    const std::string bodies[] = {"",
                                  "{",
                                  "[]",
                                  "{\"title\":\"t\",\"content\":\"c\",\"share\":1,"
                                  "\"syncCommandId\":\"s\"}",
                                  "{\"title\":1,\"content\":\"c\",\"share\":1,\"classId\":2,"
                                  "\"syncCommandId\":\"s\"}",
                                  "{\"title\":\"t\",\"content\":\"c\",\"share\":7,\"classId\":2,"
                                  "\"syncCommandId\":\"s\"}"};
    for (const std::string &body : bodies) {
        const auto answer = post(server, token, "/command", body);
        EXPECT_FALSE(succeeded(answer)) << body;
        // Each refusal carries a non-empty message.
        EXPECT_FALSE(answer.value(QStringLiteral("message")).toString().isEmpty()) << body;
    }
    // The account owns nothing after all the refusals.
    EXPECT_EQ(page(server, token, {}, 0).value(QStringLiteral("total")).toInt(), 0);
    // Text full of SQL is stored and given back as it was.
    const QString sql = QStringLiteral("'); DROP TABLE commands; --");
    // The same SQL-like text as title, content and sync id is stored and read back unchanged.
    ASSERT_TRUE(succeeded(share(server, token, sql, sql, files, sql)));
    const QJsonObject stored = onlyRecord(page(server, token, {}, 0));
    EXPECT_EQ(stored.value(QStringLiteral("title")).toString(), sql);
    EXPECT_EQ(stored.value(QStringLiteral("content")).toString(), sql);
    EXPECT_EQ(stored.value(QStringLiteral("syncCommandId")).toString(), sql);
}

// With --max-shared-commands 3, a fourth new sync id is refused, while replacing an existing one
// at the limit still works.
TEST_P(ServerCommands, AnAccountSharesAtMostTheLimitAndMayStillReplaceItsCommands) {
    ServerProcess server(GetParam(),
                         {QStringLiteral("--max-shared-commands"), QStringLiteral("3")});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("Files")}), 0);
    const qint64 files = classId(server, QStringLiteral("Files"));
    const QString sal = signedInAccount(server, QStringLiteral("sal"));
    const QString ted = signedInAccount(server, QStringLiteral("ted"));
    constexpr qint64 kSharedByMe = 1; // the class filter of the account's own commands
    auto shareAs = [&](const QString &token, const QString &syncId, const QString &title) {
        return share(server, token, title, QStringLiteral("ls"), files, syncId);
    };

    // Three shares reach the limit, and the refusal of "d" names the limit 3 in its message.
    for (const QString &id : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        ASSERT_TRUE(succeeded(shareAs(sal, id, id)));
    const auto refused = shareAs(sal, QStringLiteral("d"), QStringLiteral("d"));
    EXPECT_FALSE(succeeded(refused));
    EXPECT_TRUE(refused.value(QStringLiteral("message")).toString().contains(QStringLiteral("3")))
        << refused.value(QStringLiteral("message")).toString().toStdString();
    // Sharing a command again replaces it, at the limit too; the limit is per account.
    EXPECT_TRUE(succeeded(shareAs(sal, QStringLiteral("b"), QStringLiteral("b2"))));
    // Sync id "a" from ted is separate from sal's "a", and ted's own count is 0.
    EXPECT_TRUE(succeeded(shareAs(ted, QStringLiteral("a"), QStringLiteral("ted's"))));
    // sal's own list shows the replaced "b" under its new title b2.
    EXPECT_EQ(titles(page(server, sal, {}, kSharedByMe)),
              (QStringList{QStringLiteral("a"), QStringLiteral("b2"), QStringLiteral("c")}));

    // After a delete there is room for one more, also when several arrive at once.
    ASSERT_TRUE(succeeded(post(server, sal, "/command/delete/a")));
    // After the delete sal holds two commands. Four shares released together by the latch race for
    // the one free place: exactly one may succeed, leaving a total of 3.
    constexpr int kTogether = 4;
    std::vector<char> stored(kTogether, 0); // not vector<bool>: written from threads
    std::latch ready(kTogether);
    std::vector<std::thread> sharers;
    for (int i = 0; i < kTogether; ++i)
        sharers.emplace_back([&, i] {
            const QString id = QStringLiteral("new%1").arg(i);
            ready.arrive_and_wait();
            // Each thread writes only its own element, so no lock is needed. The joins below make
            // the writes visible before they are counted.
            stored[size_t(i)] = succeeded(shareAs(sal, id, id));
        });
    for (std::thread &sharer : sharers)
        sharer.join();
    // A true result is stored as char 1, so counting 1 counts the successes.
    EXPECT_EQ(std::count(stored.begin(), stored.end(), 1), 1);
    EXPECT_EQ(page(server, sal, {}, kSharedByMe).value(QStringLiteral("total")).toInt(), 3);
}

// Anyone may search, so a search stops at its time and says so; the service goes on answering.
TEST_P(ServerCommands, ASearchThatRunsTooLongIsStopped) {
    // --search-ms 1 gives a search one millisecond before it is stopped.
    ServerProcess server(GetParam(), {QStringLiteral("--search-ms"), QStringLiteral("1")});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    ASSERT_EQ(server.admin({QStringLiteral("add-class"), QStringLiteral("Files")}), 0);
    const qint64 files = classId(server, QStringLiteral("Files"));
    const QString sal = signedInAccount(server, QStringLiteral("sal"));
    // Enough text that comparing it takes far longer than a millisecond.
    QString text;
    // Appends base-36 numbers until the text reaches 60000 characters.
    for (int i = 0; text.size() < 60000; ++i)
        text += QString::number(i * 7919, 36) + QLatin1Char(' ');
    // 150 commands, each content prefixed with its index, so no two are equal.
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(succeeded(share(server, sal, QStringLiteral("c%1").arg(i),
                                    QString::number(i) + text, files, QString::number(i))));
    // A visitor's keyword that matches nothing makes the search compare all the stored text.
    const httplib::Params params{{"current", "1"},
                                 {"size", "20"},
                                 {"share", "1"},
                                 {"keyword", "no such words"},
                                 {"classId", "0"}};
    const auto stopped =
        envelope(server.client()->Get("/command/page", params, httplib::Headers{}));
    EXPECT_FALSE(succeeded(stopped));
    // The code comes back as the string "503", not a number.
    EXPECT_EQ(stopped.value(QStringLiteral("code")).toString(), QStringLiteral("503"));
    EXPECT_EQ(stopped.value(QStringLiteral("message")).toString(),
              QStringLiteral("搜索用时过长，请换一个更具体的关键字再试。"));
    // The same connections serve everything else as before.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(classList(server).size(), 1) << i;
    // Sharing still works after the stopped search.
    EXPECT_TRUE(succeeded(share(server, sal, QStringLiteral("after"), QStringLiteral("ls"), files,
                                QStringLiteral("after"))));
}
