#include "PostgresCluster.h"
#include "ServerProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <signal.h>

using namespace vantle::test;

class ServerLifecycle : public StoreTest {};
VANTLE_ON_BOTH_STORES(ServerLifecycle);

namespace {

bool succeeded(const QJsonObject &answer) {
    return answer.value(QStringLiteral("success")).toBool();
}

// The server's development clock: it runs ahead by the seconds in the file.
class DevClock final {
public:
    DevClock() { setDays(0); }
    QString path() const { return m_folder.filePath(QStringLiteral("clock")); }
    void setDays(qint64 days) {
        QFile file(path());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::number(days * 86400));
    }

private:
    QTemporaryDir m_folder;
};

} // namespace

TEST_P(ServerLifecycle, SignInsExpireWhenIdleAndHousekeepingRemovesWhatExpired) {
    DevClock clock;
    ServerProcess server(GetParam(), {QStringLiteral("--dev-clock"), clock.path(),
                                      QStringLiteral("--token-idle-days"), QStringLiteral("30")});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    // The run at start is over before anything is stored.
    ASSERT_TRUE(server.waitForOutput(QStringLiteral("housekeeping: removed"), 0));
    auto client = server.client();
    const QString ivy = signedInAccount(server, QStringLiteral("ivy"));
    const QString jack = signedInAccount(server, QStringLiteral("jack"));
    QString unusedCode;
    ASSERT_TRUE(requestCode(server, QStringLiteral("kim@example.org"), &unusedCode));

    // Each use restarts the 30 idle days.
    const struct {
        qint64 day;
        bool works;
    } steps[] = {{29, true}, {58, true}, {89, false}, {90, false}};
    for (const auto &step : steps) {
        clock.setDays(step.day);
        const auto answer = envelope(client->Get("/user", tokenHeader(ivy)));
        EXPECT_EQ(succeeded(answer), step.works) << "day " << step.day;
        if (!step.works) {
            EXPECT_EQ(answer.value(QStringLiteral("code")).toString(), QStringLiteral("401"));
        }
    }

    // Jack's sign-in, unused for 90 days, and every code are removed on the next run.
    const qsizetype mark = server.outputMark();
    ASSERT_EQ(::kill(pid_t(server.pid()), SIGHUP), 0);
    EXPECT_TRUE(server.waitForOutput(
        QStringLiteral("housekeeping: removed 1 expired sign-ins, 3 e-mail codes and 6 rate "
                       "records"),
        mark))
        << server.output().mid(int(mark)).toStdString();
    QString listed;
    ASSERT_EQ(server.admin({QStringLiteral("list-accounts")}, {}, &listed), 0);
    EXPECT_TRUE(listed.contains(QStringLiteral("\tjack\tjack@example.org\t")));
    EXPECT_FALSE(listed.contains(QStringLiteral("\t1\n"))) << listed.toStdString();
    EXPECT_EQ(envelope(client->Get("/user", tokenHeader(jack))).value(QStringLiteral("code")),
              QStringLiteral("401"));
    // Accounts stay; only their expired sign-ins went.
    EXPECT_TRUE(succeeded(login(server, QStringLiteral("jack"), QStringLiteral("password-1"))));
    EXPECT_TRUE(server.output().contains(QStringLiteral("development clock")));
}

TEST_P(ServerLifecycle, TwoInstancesStartingTogetherOnOneStoreMigrateOnceAndBothServe) {
    for (int round = 0; round < 3; ++round) {
        ServerProcess first(GetParam(), {}, ServerProcess::Start::Later);
        ServerProcess second(first, {}, ServerProcess::Start::Later);
        ASSERT_TRUE(first.waitUntilListening()) << first.output().toStdString();
        ASSERT_TRUE(second.waitUntilListening()) << second.output().toStdString();
        const QString both = first.output() + second.output();
        EXPECT_EQ(both.count(QStringLiteral("applied schema change 2")), 1) << both.toStdString();
        const QString name = QStringLiteral("round%1").arg(round);
        ASSERT_TRUE(succeeded(registerAccount(first, name, name + QStringLiteral("@example.org"),
                                              QStringLiteral("password-1"))));
        EXPECT_TRUE(succeeded(login(second, name, QStringLiteral("password-1"))));
    }
}

TEST(ServerDatabasePassword, TheAddressNeedsNoPasswordWhenAFileOrTheEnvironmentGivesIt) {
    QString password;
    QString error;
    const auto url = PostgresCluster::instance().newPasswordDatabase(&password, &error);
    ASSERT_TRUE(url) << error.toStdString();
    QTemporaryDir folder;
    auto file = [&](const QString &name, const QByteArray &content) {
        QFile out(folder.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner); // libpq insists for .pgpass
        return out.fileName();
    };
    const QUrl address(*url);
    const QString right = file(QStringLiteral("right"), password.toUtf8() + "\n");
    const QString wrong = file(QStringLiteral("wrong"), "not-the-password\n");
    const QString pgpass =
        file(QStringLiteral("pgpass"), QStringLiteral("127.0.0.1:%1:%2:%3:%4\n")
                                           .arg(address.port())
                                           .arg(address.path().mid(1), address.userName(), password)
                                           .toUtf8());
    QUrl withPassword = address;
    withPassword.setPassword(password);
    const QStringList plain{QStringLiteral("--database"), *url};
    const QStringList inAddress{QStringLiteral("--database"), withPassword.toString()};
    const QString fileOption = QStringLiteral("--database-password-file");

    struct Case {
        const char *what;
        QStringList arguments;
        QList<std::pair<QString, QString>> environment;
        bool starts;
        QString said;
    };
    const Case cases[] = {
        {"a password file", plain + QStringList{fileOption, right}, {}, true, {}},
        {"PGPASSWORD", plain, {{QStringLiteral("PGPASSWORD"), password}}, true, {}},
        {"a .pgpass file", plain, {{QStringLiteral("PGPASSFILE"), pgpass}}, true, {}},
        {"the address, with a warning",
         inAddress,
         {},
         true,
         QStringLiteral("every local user can read the password")},
        {"no password", plain, {}, false, QStringLiteral("no password supplied")},
        {"a wrong password",
         plain + QStringList{fileOption, wrong},
         {},
         false,
         QStringLiteral("password authentication failed")},
        {"a missing file",
         plain + QStringList{fileOption, folder.filePath(QStringLiteral("no"))},
         {},
         false,
         QStringLiteral("cannot read the database password file")},
        {"the password twice",
         inAddress + QStringList{fileOption, right},
         {},
         false,
         QStringLiteral("given twice")},
        {"a file without an address",
         {fileOption, right},
         {},
         false,
         QStringLiteral("--database-password-file goes with --database")},
    };
    // One store, one server key, whichever data folder each instance has.
    const QStringList sharedKey{QStringLiteral("--server-key"),
                                folder.filePath(QStringLiteral("server.key"))};
    int accounts = 0;
    for (const Case &c : cases) {
        ServerProcess server(Store::Sqlite, c.arguments + sharedKey, true, c.environment);
        EXPECT_EQ(server.started(), c.starts) << c.what << ": " << server.output().toStdString();
        EXPECT_TRUE(server.output().contains(c.said))
            << c.what << ": " << server.output().toStdString();
        EXPECT_FALSE(server.output().contains(password)) << c.what;
        if (server.started()) { // the store is PostgreSQL's, and it serves
            EXPECT_FALSE(
                signedInAccount(server, QStringLiteral("user%1").arg(++accounts)).isEmpty())
                << c.what;
        }
    }
}
