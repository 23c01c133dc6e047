// Backups between the program's store and the real vantle-server on loopback: upload, list,
// restore onto a changed store, a wrong sync password, a burst of changes, a token that stops
// being valid and a server that goes away.

#include "AsyncWait.h"
#include "CloudFixture.h"
#include "ServerProcess.h"
#include "TestHome.h"
#include "crypto/SyncEncryption.h"
#include "http/CloudSync.h"
#include "http/HttpService.h"
#include "http/ServerSettings.h"
#include "http/UserApi.h"
#include "logic/CloudBackup.h"
#include "logic/CertificateServiceLogic.h"
#include "logic/CommandServiceLogic.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/ForwardServiceLogic.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/NoteGroupsServiceLogic.h"
#include "logic/NotesServiceLogic.h"
#include "logic/UserServiceLogic.h"
#include "registry/Registry.h"
#include "util/Notifier.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QProcess>
#include <gtest/gtest.h>
#include <signal.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

HostModelPtr host(const QString &id, const QString &name) {
    auto h = std::make_shared<HostModel>();
    h->id = id;
    h->name = name;
    h->ipAddress = QStringLiteral("10.0.0.2");
    h->groupId = QStringLiteral("default");
    h->username = QStringLiteral("root");
    return h;
}

// What `openssl enc -d` makes of a backup with the key and IV derived from the sync password.
QByteArray opensslDecrypt(const QString &password, const QString &content) {
    const QByteArray material = QCryptographicHash::hash(
        sync_encryption::utf8(sync_encryption::obfuscatePassword(password)),
        QCryptographicHash::Sha256);
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-128-cbc"),
                   QStringLiteral("-a"), QStringLiteral("-A"), QStringLiteral("-K"),
                   QString::fromLatin1(material.left(16).toHex()), QStringLiteral("-iv"),
                   QString::fromLatin1(material.mid(16).toHex())});
    openssl.write(content.toLatin1());
    openssl.closeWriteChannel();
    return openssl.waitForFinished(10000) ? openssl.readAllStandardOutput() : QByteArray();
}

class CloudSyncTest : public CloudFixture {
protected:
    static UserServiceLogic &users() { return Registry::instance().find<UserServiceLogic>(); }
    static HostServiceLogic &hosts() { return Registry::instance().find<HostServiceLogic>(); }
    static void setSyncPassword(const QString &password) {
        ASSERT_TRUE(Registry::instance()
                        .find<ConfigServiceLogic>()
                        .updateConfig(QStringLiteral("syn_pwd"), BoxValue(password))
                        .ok());
    }
    // The account's snapshots as the server lists them, newest first.
    QJsonArray snapshots() {
        auto client = m_server->client();
        const auto token = users().state().user.value()->token.value_or(QString());
        return envelope(client->Get("/synV2", tokenHeader(token)))
            .value(QStringLiteral("data"))
            .toArray();
    }
    // One snapshot whole, with its content, as a restore fetches it.
    QJsonObject wholeSnapshot(const QString &id) {
        auto client = m_server->client();
        const auto token = users().state().user.value()->token.value_or(QString());
        return envelope(client->Get(("/synV2/one/" + id).toStdString(), tokenHeader(token)))
            .value(QStringLiteral("data"))
            .toObject();
    }
    static bool upload() {
        Pending<bool> done([]() -> QCoro::Task<bool> {
            co_await CloudSync::instance().autoSync();
            co_return true;
        }());
        return done.wait(60s);
    }

};

} // namespace

TEST_F(CloudSyncTest, UploadsAndRestoresOntoAChangedStore) {
    signIn(QStringLiteral("alice"));
    setSyncPassword(QStringLiteral("同步 pass"));
    ASSERT_TRUE(hosts().addHost(host(QStringLiteral("h1"), QStringLiteral("web 主机"))).ok());
    ASSERT_TRUE(upload());
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("同步完成|全部数据已同步完成"))) << m_toasts.join(';').toStdString();

    const QJsonArray listed = snapshots();
    ASSERT_EQ(listed.size(), 1);
    const QJsonObject snapshot = listed.first().toObject();
    EXPECT_EQ(snapshot.value("content").toString(), QString());
    const QJsonObject stored = wholeSnapshot(listed.first().toObject().value("id").toString());
    // The server holds what openssl decrypts to the ordered plain text of the store.
    EXPECT_EQ(opensslDecrypt(QStringLiteral("同步 pass"), stored.value("content").toString()),
              cloud_backup::plainText()->toUtf8());
    EXPECT_TRUE(stored.value("numberContent").toString().startsWith(QStringLiteral("{\"hosts\":1,")));

    // A changed store: the backup's host wins, a host it does not hold stays.
    ASSERT_TRUE(hosts().updateHost(host(QStringLiteral("h1"), QStringLiteral("renamed"))).ok());
    ASSERT_TRUE(hosts().addHost(host(QStringLiteral("h2"), QStringLiteral("only here"))).ok());
    Pending<Result<void>> restored(
        CloudSync::instance().syncFromServer(snapshot.value("id").toString()));
    ASSERT_TRUE(restored.wait(30s));
    ASSERT_TRUE(restored.value().ok()) << restored.value().error().toStdString();
    QStringList names;
    for (const HostModelPtr &h : hosts().allHosts())
        names << h->name;
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("only here"), QStringLiteral("web 主机")}));

    // With a wrong sync password nothing changes and the reason is shown.
    setSyncPassword(QStringLiteral("wrong"));
    ASSERT_TRUE(hosts().updateHost(host(QStringLiteral("h1"), QStringLiteral("local"))).ok());
    Pending<Result<void>> refused(
        CloudSync::instance().syncFromServer(snapshot.value("id").toString()));
    ASSERT_TRUE(refused.wait(30s));
    EXPECT_FALSE(refused.value().ok());
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("同步失败|信息解密失败，请检查同步密码是否正确")));
    EXPECT_EQ(hosts().allHosts().size(), 2);
    for (const HostModelPtr &h : hosts().allHosts())
        if (h->id == QStringLiteral("h1")) {
            EXPECT_EQ(h->name, QStringLiteral("local"));
        }
}

// An upload that would repeat the last one the service took is not sent: unchanged records do
// not push older backups out of the ones the service keeps. A change is sent again.
TEST_F(CloudSyncTest, AnUnchangedStoreIsNotUploadedTwice) {
    signIn(QStringLiteral("erin"));
    setSyncPassword(QStringLiteral("pw"));
    ASSERT_TRUE(hosts().addHost(host(QStringLiteral("e1"), QStringLiteral("one"))).ok());
    ASSERT_TRUE(upload());
    ASSERT_TRUE(upload());
    EXPECT_EQ(snapshots().size(), 1);
    EXPECT_EQ(m_toasts.count(QStringLiteral("同步完成|全部数据已同步完成")), 2)
        << m_toasts.join(';').toStdString();
    ASSERT_TRUE(hosts().addHost(host(QStringLiteral("e2"), QStringLiteral("two"))).ok());
    ASSERT_TRUE(upload());
    EXPECT_EQ(snapshots().size(), 2);
    // Another sync password makes another backup of the same records.
    setSyncPassword(QStringLiteral("pw 2"));
    ASSERT_TRUE(upload());
    EXPECT_EQ(snapshots().size(), 3);
}

// Records last uploaded to one account go to another signed in on the same installation only
// when the user says so; declined, nothing is sent in that run.
TEST_F(CloudSyncTest, AnotherAccountGetsTheRecordsOnlyWhenTheUserSaysSo) {
    signIn(QStringLiteral("frank"));
    setSyncPassword(QStringLiteral("pw"));
    ASSERT_TRUE(hosts().addHost(host(QStringLiteral("f1"), QStringLiteral("frank's"))).ok());
    int asked = 0;
    bool answer = false;
    QStringList names;
    CloudSync::instance().setAccountQuestion(
        [&](QString previous, QString current) -> QCoro::Task<bool> {
            ++asked;
            names = {previous, current};
            co_return answer;
        });
    ASSERT_TRUE(upload());
    EXPECT_EQ(asked, 0); // the first upload of this installation asks nothing
    ASSERT_EQ(snapshots().size(), 1);

    ASSERT_TRUE(users().deleteUser(users().state().user.value()).ok());
    signIn(QStringLiteral("grace"));
    ASSERT_TRUE(upload());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(names, QStringList({QStringLiteral("frank"), QStringLiteral("grace")}));
    EXPECT_EQ(snapshots().size(), 0);
    ASSERT_TRUE(upload()); // declined once: not asked again in this run
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(snapshots().size(), 0);

    CloudSync::instance().setAccountQuestion({});
    ASSERT_TRUE(upload()); // with nobody to ask, nothing goes either
    EXPECT_EQ(snapshots().size(), 0);
    ASSERT_TRUE(users().deleteUser(users().state().user.value()).ok());
    signIn(QStringLiteral("heidi"));
    answer = true;
    CloudSync::instance().setAccountQuestion(
        [&](QString, QString) -> QCoro::Task<bool> {
            ++asked;
            co_return answer;
        });
    ASSERT_TRUE(upload());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(snapshots().size(), 1);
    ASSERT_TRUE(hosts().addHost(host(QStringLiteral("f2"), QStringLiteral("more"))).ok());
    ASSERT_TRUE(upload()); // now the account of the last upload: no question
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(snapshots().size(), 2);
    CloudSync::instance().setAccountQuestion({});
}

// Fifty uploads asked for at once give at most two on the server, and the newest holds the
// last change.
TEST_F(CloudSyncTest, ABurstOfChangesGivesAtMostTwoUploads) {
    signIn(QStringLiteral("bob"));
    setSyncPassword(QStringLiteral("pw"));
    const int before = CloudSync::instance().uploadsDone();
    std::vector<std::unique_ptr<Pending<bool>>> waits;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(hosts().addHost(host(QStringLiteral("b%1").arg(i), QStringLiteral("n"))).ok());
        waits.push_back(std::make_unique<Pending<bool>>([]() -> QCoro::Task<bool> {
            co_await CloudSync::instance().autoSync();
            co_return true;
        }()));
    }
    for (const auto &wait : waits)
        ASSERT_TRUE(wait->wait(60s));
    const int uploads = CloudSync::instance().uploadsDone() - before;
    EXPECT_GE(uploads, 1);
    EXPECT_LE(uploads, 2);
    const QJsonArray listed = snapshots();
    ASSERT_EQ(listed.size(), uploads);
    EXPECT_TRUE(listed.first().toObject().value("numberContent").toString().startsWith(
        QStringLiteral("{\"hosts\":50,")));
}

// A token the server no longer knows signs the user out and ends the upload; a server that has
// gone makes it fail with the reason. Neither hangs, and neither says it was done.
TEST_F(CloudSyncTest, ARefusedTokenOrAGoneServerEndsTheUploadAsFailed) {
    signIn(QStringLiteral("carol"));
    setSyncPassword(QStringLiteral("pw"));
    UserModelPtr user = users().state().user.value();
    auto stale = std::make_shared<UserModel>(*user);
    stale->token = QStringLiteral("not-a-token");
    ASSERT_TRUE(users().addUser(stale).ok());
    ASSERT_TRUE(upload());
    EXPECT_FALSE(users().isLogin());
    EXPECT_FALSE(m_toasts.contains(QStringLiteral("同步完成|全部数据已同步完成")));
    // One word of it, and the sync ends there: no "同步中", no upload.
    EXPECT_EQ(m_toasts.count(QStringLiteral("操作失败|未登录，请先进行登录")), 1)
        << m_toasts.join(';').toStdString();
    EXPECT_FALSE(std::any_of(m_toasts.begin(), m_toasts.end(), [](const QString &t) {
        return t.startsWith(QStringLiteral("同步中|"));
    })) << m_toasts.join(';').toStdString();

    ASSERT_TRUE(users().addUser(user).ok());
    m_server.reset();
    m_toasts.clear();
    ASSERT_TRUE(upload());
    EXPECT_FALSE(m_toasts.contains(QStringLiteral("同步完成|全部数据已同步完成")));
    EXPECT_TRUE(std::any_of(m_toasts.begin(), m_toasts.end(), [](const QString &t) {
        return t.startsWith(QStringLiteral("同步失败|"));
    })) << m_toasts.join(';').toStdString();
}

// A server that takes the upload and then stays silent (a stopped process) fails it once nothing
// moved for the quiet limit: the queue is free again and the next upload goes through.
TEST_F(CloudSyncTest, ASilentServerFailsTheUploadInsteadOfHoldingTheQueue) {
    signIn(QStringLiteral("dave"));
    setSyncPassword(QStringLiteral("pw"));
    m_service->setQuietTimeout(700ms);
    ASSERT_EQ(::kill(static_cast<pid_t>(m_server->pid()), SIGSTOP), 0);
    const bool ended = upload();
    ::kill(static_cast<pid_t>(m_server->pid()), SIGCONT);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(std::any_of(m_toasts.begin(), m_toasts.end(), [](const QString &t) {
        return t.startsWith(QStringLiteral("同步失败|")) && t.contains(QStringLiteral("700 ms"));
    })) << m_toasts.join(';').toStdString();

    m_service->setQuietTimeout(HttpService::kQuietTimeout);
    m_toasts.clear();
    ASSERT_TRUE(upload());
    EXPECT_TRUE(m_toasts.contains(QStringLiteral("同步完成|全部数据已同步完成")))
        << m_toasts.join(';').toStdString();
}

// Everything a user keeps, backed up from one data folder and restored into a fresh one: the
// restored store backs up to the same plain text.
TEST_F(CloudSyncTest, ASecondDataFolderGetsBackEverything) {
    signIn(QStringLiteral("erin"));
    setSyncPassword(QStringLiteral("双 folder"));
    Registry &registry = Registry::instance();
    const QDateTime when = QDateTime::fromString(QStringLiteral("2026-12-01T08:00:00Z"), Qt::ISODate);
    ASSERT_TRUE(hosts().addHost(host(QStringLiteral("h1"), QStringLiteral("web 主机"))).ok());
    auto key = std::make_shared<CertificateModel>();
    key->id = QStringLiteral("k1");
    key->name = QStringLiteral("deploy key");
    key->privateKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
    ASSERT_TRUE(registry.putNew<CertificateServiceLogic>().addCertificate(key).ok());
    auto group = std::make_shared<GroupModel>();
    group->id = QStringLiteral("g1");
    group->name = QStringLiteral("生产");
    group->color = QStringLiteral("FF2B64F6");
    ASSERT_TRUE(registry.putNew<GroupServiceLogic>().addGroup(group).ok());
    auto commandGroup = std::make_shared<CommandGroupModel>();
    commandGroup->id = QStringLiteral("cg1");
    commandGroup->name = QStringLiteral("ops");
    commandGroup->createTime = QStringLiteral("2026-12-01 08:00:00");
    auto &commands = registry.putNew<CommandServiceLogic>();
    ASSERT_TRUE(commands.addCommandGroup(commandGroup).ok());
    auto command = std::make_shared<CommandModel>();
    command->id = QStringLiteral("c1");
    command->name = QStringLiteral("disk");
    command->code = QStringLiteral("df -h {[$挂载点]}");
    command->groupId = QStringLiteral("cg1");
    command->createTime = QStringLiteral("2026-12-01 08:00:00");
    ASSERT_TRUE(commands.addCommand(command).ok());
    auto noteGroup = std::make_shared<NoteGroupModel>();
    noteGroup->id = QStringLiteral("ng1");
    noteGroup->name = QStringLiteral("notes");
    noteGroup->createdAt = noteGroup->updatedAt = when;
    ASSERT_TRUE(registry.putNew<NoteGroupsServiceLogic>().addGroup(noteGroup).ok());
    auto note = std::make_shared<NoteModel>();
    note->id = QStringLiteral("n1");
    note->title = QStringLiteral("笔记 😀");
    note->content = QStringLiteral("# hello");
    note->createdAt = note->updatedAt = when;
    note->groupId = QStringLiteral("ng1");
    ASSERT_TRUE(registry.putNew<NotesServiceLogic>().addNote(note).ok());
    auto rule = std::make_shared<ForwardModel>();
    rule->uuid = QStringLiteral("f1");
    rule->name = QStringLiteral("db");
    rule->hostUUID = QStringLiteral("h1");
    rule->type = QStringLiteral("0");
    rule->localIP = QStringLiteral("127.0.0.1");
    rule->localPort = QStringLiteral("3307");
    rule->remoteHost = QStringLiteral("127.0.0.1");
    rule->remotePort = QStringLiteral("3306");
    ASSERT_TRUE(registry.putNew<ForwardServiceLogic>().addForward(rule).ok());
    const QString before = *cloud_backup::plainText();
    ASSERT_TRUE(upload());
    const QString id = snapshots().first().toObject().value("id").toString();

    // A fresh data folder in a fresh home: nothing but the account and the sync password.
    setHttpService(nullptr);
    m_service.reset();
    tearDownProcessState();
    makeFreshHome();
    initTestStore();
    m_service = std::make_unique<HttpService>();
    setHttpService(m_service.get());
    ASSERT_TRUE(ServerSettings::setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->port())).ok());
    ASSERT_TRUE(Registry::instance().putNew<ForwardServiceLogic>().allForwards().empty());
    Pending<std::optional<Json>> answer(UserApi::login(QStringLiteral("erin"), QStringLiteral("password-1")));
    ASSERT_TRUE(answer.wait() && answer.value());
    const Result<UserModelPtr> user = UserModel::fromJson((*answer.value())["data"]);
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(users().addUser(*user).ok());
    setSyncPassword(QStringLiteral("双 folder"));
    ASSERT_NE(*cloud_backup::plainText(), before);

    Pending<Result<void>> restored(CloudSync::instance().syncFromServer(id));
    ASSERT_TRUE(restored.wait(30s));
    ASSERT_TRUE(restored.value().ok()) << restored.value().error().toStdString();
    EXPECT_EQ(*cloud_backup::plainText(), before);
}
