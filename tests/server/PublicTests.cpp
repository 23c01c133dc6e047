/*
 * Black-box tests that run the real vantle-server as a child process and talk to it over HTTP on
 * 127.0.0.1. The first test changes the store only through "admin" commands, run as separate
 * processes on the same store, and then reads the results back from the public endpoints. The
 * second test serves a files folder and checks that requests which point above that folder are
 * refused.
 */
#include "ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vantle::test;

// An empty fixture; deriving from StoreTest is what lets the next line run every test of this
// suite once on SQLite and once on PostgreSQL.
class ServerPublic : public StoreTest {};
VANTLE_ON_BOTH_STORES(ServerPublic);

TEST_P(ServerPublic, AdminCommandsFeedThePublicEndpoints) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    auto client = server.client();
    // These are the answers before any admin command has run, so the later checks show that the
    // admin commands made the change.
    EXPECT_TRUE(envelope(client->Get("/download/13")).value(QStringLiteral("success")).toBool());
    EXPECT_FALSE(envelope(client->Get("/notice/new")).value(QStringLiteral("success")).toBool());
    EXPECT_TRUE(
        envelope(client->Get("/friends")).value(QStringLiteral("data")).toArray().isEmpty());

    // Sixty-four characters, the length of a SHA-256 digest written in hex.
    const QString sha(64, QLatin1Char('a'));
    EXPECT_EQ(server.admin({QStringLiteral("set-notice"), QStringLiteral("Maintenance"),
                            QStringLiteral("Tonight at ten"), QStringLiteral("https://x.test/n")}),
              0);
    EXPECT_EQ(
        server.admin({QStringLiteral("set-version"), QStringLiteral("14"),
                      QStringLiteral("https://x.test/v14.deb"), sha, QStringLiteral("Faster")}),
        0);
    // This call is expected to fail with a nonzero exit code. Unlike the accepted call above, its
    // address uses http and it has no note.
    EXPECT_NE(server.admin({QStringLiteral("set-version"), QStringLiteral("15"),
                            QStringLiteral("http://x.test/v15.deb"), sha}),
              0);
    // The last argument, "2", comes back as the friend's "sort" value, which is checked further
    // down.
    EXPECT_EQ(server.admin({QStringLiteral("add-friend"), QStringLiteral("Partner"),
                            QStringLiteral("A partner"), QStringLiteral("https://x.test/b.svg"),
                            QStringLiteral("https://x.test/w.svg"),
                            QStringLiteral("https://x.test"), QStringLiteral("2")}),
              0);
    EXPECT_EQ(server.admin({QStringLiteral("add-qrcode"), QStringLiteral("Group"),
                            QStringLiteral("https://x.test/q.png"), QStringLiteral("1")}),
              0);
    // The password is not an argument: it goes to the command on standard input, and the trailing
    // newline ends the typed line.
    EXPECT_EQ(server.admin({QStringLiteral("create-account"), QStringLiteral("admin-made"),
                            QStringLiteral("made@example.org")},
                           "typed-password\n"),
              0);

    const auto notice =
        envelope(client->Get("/notice/new")).value(QStringLiteral("data")).toObject();
    EXPECT_TRUE(notice.value(QStringLiteral("id")).isDouble());
    EXPECT_EQ(notice.value(QStringLiteral("title")).toString(), QStringLiteral("Maintenance"));
    EXPECT_EQ(notice.value(QStringLiteral("content")).toString(), QStringLiteral("Tonight at ten"));
    EXPECT_EQ(notice.value(QStringLiteral("url")).toString(), QStringLiteral("https://x.test/n"));

    // Asked with 0, the answer is expected to be version 14 with the address, note and digest
    // given to set-version above.
    const auto version =
        envelope(client->Get("/versions/0")).value(QStringLiteral("data")).toObject();
    EXPECT_EQ(version.value(QStringLiteral("versNum")).toInt(), 14);
    EXPECT_EQ(version.value(QStringLiteral("downUrl")).toString(),
              QStringLiteral("https://x.test/v14.deb"));
    EXPECT_EQ(version.value(QStringLiteral("note")).toString(), QStringLiteral("Faster"));
    EXPECT_EQ(version.value(QStringLiteral("sha256")).toString(), sha);

    const QJsonArray friends =
        envelope(client->Get("/friends")).value(QStringLiteral("data")).toArray();
    ASSERT_EQ(friends.size(), 1);
    const QJsonObject partner = friends.at(0).toObject();
    for (const char *member :
         {"id", "name", "description", "svgBlack", "svgWhite", "url", "state", "sort"})
        EXPECT_TRUE(partner.contains(QLatin1String(member))) << member;
    EXPECT_EQ(partner.value(QStringLiteral("sort")).toInt(), 2);

    const QJsonArray codes =
        envelope(client->Get("/groups_qrcode")).value(QStringLiteral("data")).toArray();
    ASSERT_EQ(codes.size(), 1);
    for (const char *member : {"id", "name", "url", "type", "state"})
        EXPECT_TRUE(codes.at(0).toObject().contains(QLatin1String(member))) << member;

    // Signing in with the piped password shows that the account really exists, and "source" marks
    // it as made by an admin command.
    const auto signedIn =
        login(server, QStringLiteral("admin-made"), QStringLiteral("typed-password"));
    EXPECT_TRUE(signedIn.value(QStringLiteral("success")).toBool());
    EXPECT_EQ(signedIn.value(QStringLiteral("data")).toObject().value(QStringLiteral("source")),
              QStringLiteral("admin"));
}

// This test is not parameterized, so it runs only on SQLite.
TEST(ServerFiles, ServesItsFolderAndNothingAbove) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("files/sub")));
    QFile installer(folder.filePath(QStringLiteral("files/sub/vantle.deb")));
    ASSERT_TRUE(installer.open(QIODevice::WriteOnly));
    installer.write("installer bytes");
    installer.close();
    QFile secret(folder.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("outside");
    secret.close();

    // Only the "files" subfolder is served, and secret.txt sits one level above it.
    ServerProcess server(Store::Sqlite,
                         {QStringLiteral("--files"), folder.filePath(QStringLiteral("files"))});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    auto client = server.client();
    const auto served = client->Get("/files/sub/vantle.deb");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, "installer bytes");
    // Asked for its size only, as a download may first do.
    const auto head = client->Head("/files/sub/vantle.deb");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    // 15 is the length of "installer bytes": 9 + 1 + 5.
    EXPECT_EQ(head->get_header_value("Content-Length"), "15");
    EXPECT_TRUE(head->body.empty());
    // A link inside the folder to a file outside it, and to a folder outside it.
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("secret.txt")),
                            folder.filePath(QStringLiteral("files/link.txt"))));
    ASSERT_TRUE(QFile::link(folder.path(), folder.filePath(QStringLiteral("files/up"))));
    // These are a plain "..", slashes encoded as %2F, dots encoded as %2E, a file that does not
    // exist, a link to a file outside the folder and a path through a link to a folder outside it.
    // For each one, the test expects neither status 200 nor the outside file's bytes.
    for (const char *path : {"/files/../secret.txt", "/files/sub/..%2F..%2Fsecret.txt",
                             "/files/%2E%2E/secret.txt", "/files/missing.deb", "/files/link.txt",
                             "/files/up/secret.txt"}) {
        const auto refused = client->Get(path);
        ASSERT_TRUE(refused) << path;
        EXPECT_NE(refused->body, "outside") << path;
        EXPECT_NE(refused->status, 200) << path;
    }
}
