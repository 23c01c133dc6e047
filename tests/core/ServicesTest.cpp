/*
 * Tests the record services against a real on-disk store. SetUp gives each test a fresh store and
 * registers the services, which are then looked up through the Registry. restart() tears down the
 * services and open boxes and loads them again from the same data folder, so assertions made after
 * it check what was written to disk, not what sat in memory. The tests cover host and note
 * filtering and ordering, version counters, automatic upload triggers, deletion, the single status
 * record, user sign-in and cloud refresh with a stubbed fetcher, recovery from an undecodable box,
 * and forward-rule port checks.
 */
#include "AsyncWait.h"
#include "TestHome.h"
#include "logic/ActiveStatusServiceLogic.h"
#include "logic/AutoSync.h"
#include "logic/CertificateServiceLogic.h"
#include "logic/CommandServiceLogic.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/ForwardServiceLogic.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/NoteGroupsServiceLogic.h"
#include "logic/NotesServiceLogic.h"
#include "logic/RecordServices.h"
#include "logic/UserServiceLogic.h"
#include "store/HiveHelper.h"
#include "util/Pinyin.h"

#include <QPromise>
#include <QUuid>
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

using namespace vantle;

namespace {

// Fixture that counts uploadStarted emissions in m_uploads, so tests can check how many automatic
// uploads a sequence of changes starts.
class Services : public testing::Test {
protected:
    // The store is initialised before registerRecordServices, so the services start from the store
    // just set up.
    void SetUp() override {
        test::initTestStore();
        registerRecordServices();
        // The connection is made only here, not in restart(), so m_uploads keeps counting across a
        // simulated restart.
        QObject::connect(&AutoSync::instance(), &AutoSync::uploadStarted, [this] { ++m_uploads; });
    }
    // A new process on the same data folder.
    void restart() {
        // Dropping the registered services and resetting HiveHelper discards all in-memory state.
        // The following init and registration can then only see what earlier steps wrote to the
        // data folder.
        Registry::instance().clear();
        HiveHelper::instance().reset();
        test::initTestStore();
        registerRecordServices();
    }
    // Returns the service registered for T. Tests look services up again after restart() instead
    // of reusing a reference taken before it.
    template<typename T>
    T &service() {
        return Registry::instance().find<T>();
    }
    int m_uploads = 0;
};

// Braceless random UUID, so every record built here gets a distinct id.
QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

HostModelPtr host(const QString &name, const QString &group = QStringLiteral("default"),
                  std::optional<qint64> order = std::nullopt,
                  std::optional<QString> remark = std::nullopt) {
    auto h = std::make_shared<HostModel>();
    h->id = newId();
    h->name = name;
    h->ipAddress = QStringLiteral("10.1.1.") + QString::number(name.size());
    h->groupId = group;
    h->username = QStringLiteral("root");
    h->order = order;
    h->remark = remark;
    return h;
}

GroupModelPtr group(const QString &name) {
    auto g = std::make_shared<GroupModel>();
    g->id = newId();
    g->name = name;
    g->color = QStringLiteral("FF112233");
    return g;
}

// plainText is the title plus " body", so a keyword such as "mid bo" can match across title and
// body. createdAt is the same for every note, so only updatedMs sets the order.
NoteModelPtr note(const QString &title, const QString &groupId, qint64 updatedMs) {
    auto n = std::make_shared<NoteModel>();
    n->id = newId();
    n->title = title;
    n->groupId = groupId;
    n->plainText = title + QStringLiteral(" body");
    n->createdAt = QDateTime::fromMSecsSinceEpoch(0);
    n->updatedAt = QDateTime::fromMSecsSinceEpoch(updatedMs);
    return n;
}

QStringList titles(const QList<NoteModelPtr> &notes) {
    QStringList out;
    for (const auto &n : notes)
        out << n->title;
    return out;
}

} // namespace

TEST_F(Services, HostFilterMatchesNameAddressAndRemarkAndSortsByOrder) {
    auto &hosts = service<HostServiceLogic>();
    ASSERT_TRUE(hosts.addHost(host(QStringLiteral("web"), QStringLiteral("g1"), 5)).ok());
    ASSERT_TRUE(hosts
                    .addHost(host(QStringLiteral("db"), QStringLiteral("g1"), std::nullopt,
                                  QStringLiteral("primary storage")))
                    .ok());
    ASSERT_TRUE(hosts.addHost(host(QStringLiteral("cache"), QStringLiteral("g2"), -1)).ok());
    EXPECT_EQ(hosts.state().hosts.value().size(), 3);

    auto names = [](const QList<HostModelPtr> &list) {
        QStringList out;
        for (const auto &h : list)
            out << h->name;
        return out;
    };
    EXPECT_EQ(names(hosts.fetchHostByGroupIdAndKeyword(QString(), QString())),
              (QStringList{QStringLiteral("cache"), QStringLiteral("db"), QStringLiteral("web")}));
    EXPECT_EQ(names(hosts.fetchHostByGroupIdAndKeyword(QStringLiteral("g1"), QString())),
              (QStringList{QStringLiteral("db"), QStringLiteral("web")}));
    EXPECT_EQ(names(hosts.fetchHostByGroupIdAndKeyword(QString(), QStringLiteral("storage"))),
              QStringList{QStringLiteral("db")});
    EXPECT_EQ(names(hosts.fetchHostByGroupIdAndKeyword(QString(), QStringLiteral("10.1.1.5"))),
              (QStringList{QStringLiteral("cache")}));
    EXPECT_TRUE(hosts.fetchHostByGroupIdAndKeyword(QString(), QStringLiteral("WEB")).isEmpty());
}

// Checks how update calls move version counters. Adding then updating a host leaves it at 2. A
// host that was never added keeps its given 7. A group update takes the stored group's version (1
// after adding) plus one, so the copy's 40 becomes 2. Certificates and command groups that were
// never added still go up by one: 5 becomes 6, and 3 becomes 4.
TEST_F(Services, VersionBookkeeping) {
    auto &hosts = service<HostServiceLogic>();
    HostModelPtr h = host(QStringLiteral("a"));
    ASSERT_TRUE(hosts.addHost(h).ok());
    ASSERT_TRUE(hosts.updateHost(h).ok());
    EXPECT_EQ(h->version, 2);
    HostModelPtr unlisted = host(QStringLiteral("b"));
    unlisted->version = 7;
    ASSERT_TRUE(hosts.updateHost(unlisted).ok());
    EXPECT_EQ(unlisted->version, 7);

    auto &groups = service<GroupServiceLogic>();
    GroupModelPtr g = group(QStringLiteral("g"));
    ASSERT_TRUE(groups.addGroup(g).ok());
    auto copy = std::make_shared<GroupModel>(*g);
    copy->version = 40; // the listed group's version counts, not the given one's
    ASSERT_TRUE(groups.updateGroup(copy).ok());
    EXPECT_EQ(copy->version, 2);

    auto &keys = service<CertificateServiceLogic>();
    auto key = std::make_shared<CertificateModel>();
    key->id = newId();
    key->privateKey = QStringLiteral("k");
    key->version = 5;
    ASSERT_TRUE(keys.updateCertificate(key).ok());
    EXPECT_EQ(key->version, 6);

    auto &commands = service<CommandServiceLogic>();
    auto commandGroup = std::make_shared<CommandGroupModel>();
    commandGroup->id = newId();
    commandGroup->version = 3;
    ASSERT_TRUE(commands.updateCommandGroup(commandGroup).ok());
    EXPECT_EQ(commandGroup->version, 4);

    auto &notes = service<NotesServiceLogic>();
    NoteModelPtr n = note(QStringLiteral("n"), QStringLiteral("g"), 1);
    // The first update of an unstored note adds it and keeps version 0. The second update raises
    // it to 1.
    ASSERT_TRUE(notes.updateNote(n).ok()); // not stored yet: added with its own version
    EXPECT_EQ(n->version, 0);
    ASSERT_TRUE(notes.updateNote(n).ok());
    EXPECT_EQ(n->version, 1);

    // Both counters must survive reloading from disk.
    restart();
    EXPECT_EQ(service<HostServiceLogic>().getHostById(h->id)->version, 2);
    EXPECT_EQ(service<NotesServiceLogic>().getNoteById(n->id)->version, 1);
}

// Groups sort by their pinyin key. "bei jing" comes before "shang hai", and the Latin "abc" comes
// ahead of both. The order is rebuilt the same way after a restart.
TEST_F(Services, GroupsAreOrderedByPinyin) {
    EXPECT_EQ(pinyinSortKey(QStringLiteral("北京")), QStringLiteral("bei jing"));
    EXPECT_EQ(pinyinSortKey(QStringLiteral("上海")), QStringLiteral("shang hai"));
    auto &groups = service<GroupServiceLogic>();
    for (const char *name : {"上海", "北京", "abc"})
        ASSERT_TRUE(groups.addGroup(group(QString::fromUtf8(name))).ok());
    QStringList names;
    for (const auto &g : groups.state().groups.value())
        names << g->name;
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("abc"), QStringLiteral("北京"), QStringLiteral("上海")}));
    restart();
    EXPECT_EQ(service<GroupServiceLogic>().state().groups.value().at(1)->name,
              QStringLiteral("北京"));
}

// The list is newest first by updatedAt: new (3000), mid (2000), old (1000). Each fetch replaces
// the list in state. The group id "all" shows every note, an unknown group gives an empty list,
// and an empty keyword brings back all three notes.
TEST_F(Services, NotesOrderAndSelections) {
    auto &notes = service<NotesServiceLogic>();
    ASSERT_TRUE(notes.addNote(note(QStringLiteral("old"), QStringLiteral("g1"), 1000)).ok());
    ASSERT_TRUE(notes.addNote(note(QStringLiteral("new"), QStringLiteral("g2"), 3000)).ok());
    ASSERT_TRUE(notes.addNote(note(QStringLiteral("mid"), QStringLiteral("g1"), 2000)).ok());
    EXPECT_EQ(titles(notes.state().notes.value()),
              (QStringList{QStringLiteral("new"), QStringLiteral("mid"), QStringLiteral("old")}));
    notes.fetchNotesByGroupId(QStringLiteral("g1"));
    EXPECT_EQ(notes.state().notes.value().size(), 2);
    notes.fetchNotesByGroupId(QStringLiteral("none"));
    EXPECT_TRUE(notes.state().notes.value().isEmpty());
    notes.fetchNotesByGroupId(QStringLiteral("all"));
    EXPECT_EQ(titles(notes.state().notes.value()).first(), QStringLiteral("new"));
    notes.fetchNotesByKeyword(QStringLiteral("mid bo"));
    EXPECT_EQ(titles(notes.state().notes.value()), QStringList{QStringLiteral("mid")});
    notes.fetchNotesByKeyword(QString());
    EXPECT_EQ(notes.state().notes.value().size(), 3);
}

// Adding commands shows every command (2 in the list and in viewKeys). fetchCommandByGroupId("g")
// narrows the list to 1.
TEST_F(Services, CommandsFollowTheSelectedGroupAndAdditionsShowAll) {
    auto &commands = service<CommandServiceLogic>();
    auto make = [](const char *groupId) {
        auto c = std::make_shared<CommandModel>();
        c->id = newId();
        c->groupId = QString::fromLatin1(groupId);
        return c;
    };
    ASSERT_TRUE(commands.addCommand(make("0")).ok());
    ASSERT_TRUE(commands.addCommand(make("g")).ok());
    EXPECT_EQ(commands.state().commands.value().size(), 2);
    EXPECT_EQ(commands.state().viewKeys.value().size(), 2);
    commands.fetchCommandByGroupId(QStringLiteral("g"));
    EXPECT_EQ(commands.state().commands.value().size(), 1);
    EXPECT_EQ(commands.listCommandByGroupId(QStringLiteral("0")).size(), 1);
    // After a restart the list holds only the single command in group "0", not both.
    restart();
    // At start the list holds the commands of the selected group "0".
    EXPECT_EQ(service<CommandServiceLogic>().state().commands.value().size(), 1);
}

// With sync_time 1 or 3 no change starts an upload. With 2, each host add, group add, group update
// and note add starts one, but a host update or delete does not. That gives 1 + 3 = 4 uploads. The
// installed callback also runs 4 times, one call per started upload.
TEST_F(Services, AutomaticUploadStartsOncePerChangeOnlyWhenSyncingOnEveryChange) {
    auto &configs = service<ConfigServiceLogic>();
    auto &hosts = service<HostServiceLogic>();
    auto &groups = service<GroupServiceLogic>();
    auto &notes = service<NotesServiceLogic>();
    int installed = 0;
    // Replaces the upload action so the test counts calls instead of uploading.
    AutoSync::instance().setUpload([&] { ++installed; });

    for (qint64 mode : {1, 3}) {
        ASSERT_TRUE(configs.updateConfig(QStringLiteral("sync_time"), mode).ok());
        ASSERT_TRUE(hosts.addHost(host(QStringLiteral("x"))).ok());
        ASSERT_TRUE(groups.addGroup(group(QStringLiteral("g"))).ok());
        EXPECT_EQ(m_uploads, 0) << mode;
    }
    ASSERT_TRUE(configs.updateConfig(QStringLiteral("sync_time"), qint64(2)).ok());
    HostModelPtr h = host(QStringLiteral("y"));
    ASSERT_TRUE(hosts.addHost(h).ok());
    EXPECT_EQ(m_uploads, 1);
    ASSERT_TRUE(hosts.updateHost(h).ok()); // updating a host does not sync by itself
    EXPECT_EQ(m_uploads, 1);
    ASSERT_TRUE(hosts.deleteHost(h->id).ok());
    EXPECT_EQ(m_uploads, 1);
    GroupModelPtr g = group(QStringLiteral("h"));
    ASSERT_TRUE(groups.addGroup(g).ok());
    ASSERT_TRUE(groups.updateGroup(g).ok());
    ASSERT_TRUE(notes.addNote(note(QStringLiteral("n"), QString(), 1)).ok());
    EXPECT_EQ(m_uploads, 4);
    EXPECT_EQ(installed, 4);
}

// Deleting a group does not delete the host that belongs to it. Deleting an id that was never
// stored still reports success. Both the empty group list and the missing lookup hold after a
// restart.
TEST_F(Services, DeletionIsRealAndLeavesOtherRecords) {
    auto &groups = service<GroupServiceLogic>();
    auto &hosts = service<HostServiceLogic>();
    GroupModelPtr g = group(QStringLiteral("g"));
    ASSERT_TRUE(groups.addGroup(g).ok());
    ASSERT_TRUE(hosts.addHost(host(QStringLiteral("member"), g->id)).ok());
    ASSERT_TRUE(groups.deleteGroup(g->id).ok());
    ASSERT_TRUE(groups.deleteGroup(QStringLiteral("never-there")).ok());
    EXPECT_TRUE(groups.state().groups.value().isEmpty());
    EXPECT_EQ(hosts.state().hosts.value().size(), 1);
    restart();
    EXPECT_TRUE(service<GroupServiceLogic>().state().groups.value().isEmpty());
    EXPECT_FALSE(service<GroupServiceLogic>().getGroupById(g->id));
}

TEST_F(Services, StatusRecordIsCreatedOnAnEmptyBox) {
    // putNew builds the status service directly. On an empty box it creates one record with id "1"
    // and an empty noticeRead.
    auto &status = Registry::instance().putNew<ActiveStatusServiceLogic>();
    ASSERT_TRUE(status.state().status.value());
    EXPECT_EQ(status.state().status.value()->id, QStringLiteral("1"));
    EXPECT_EQ(status.state().status.value()->noticeRead, QString());
    ASSERT_TRUE(status.noticeRead(QStringLiteral("notice-7")).ok());
    ASSERT_TRUE(status.updateSkipVersion(206).ok());
    restart();
    auto &again = Registry::instance().putNew<ActiveStatusServiceLogic>();
    EXPECT_EQ(again.state().status.value()->noticeRead, QStringLiteral("notice-7"));
    EXPECT_EQ(again.state().status.value()->skipVersion, 206);
    // After the restart the box still holds exactly one record, so loading reuses the stored
    // status rather than adding a second one.
    EXPECT_EQ((*HiveHelper::instance().openBox(QStringLiteral("activeStatus")))->length(), 1);
}

// A refresh that answers after the user signed out, or after another account signed in, stores
// nothing: it would sign the old account back in.
TEST_F(Services, ARefreshAnsweredAfterSigningOutStoresNothing) {
    auto &users = service<UserServiceLogic>();
    auto user = std::make_shared<UserModel>();
    user->id = QStringLiteral("u1");
    user->token = QStringLiteral("t1");
    ASSERT_TRUE(users.addUser(user).ok());
    // The promise is started but left unanswered, so the fetcher's co_await suspends. This lets
    // the test sign out while the refresh is still pending.
    auto answer = std::make_shared<QPromise<std::optional<Json>>>();
    answer->start();
    // The future is captured by value and copied to a local before co_await, so the coroutine
    // awaits its own handle to it.
    users.setFetcher([future = answer->future()]() -> QCoro::Task<std::optional<Json>> {
        const QFuture<std::optional<Json>> pending = future;
        const std::optional<Json> reply = co_await pending;
        co_return reply;
    });
    // Starting the task runs fetchUser up to the suspended await. wait() later blocks until it
    // completes.
    test::Pending<bool> fetched([](UserServiceLogic &users) -> QCoro::Task<bool> {
        co_await users.fetchUser();
        co_return true;
    }(users));
    ASSERT_TRUE(users.deleteUser(user).ok());
    // A successful reply for the same user arrives only after deleteUser. The checks below require
    // that it neither signs the user back in nor writes to the user box.
    answer->addResult(Json::parse(R"({"success":true,"data":{"id":"u1","name":"Ann","token":"t1"}})"));
    answer->finish();
    ASSERT_TRUE(fetched.wait());
    EXPECT_FALSE(users.isLogin());
    EXPECT_EQ((*HiveHelper::instance().openBox(QStringLiteral("user")))->length(), 0);
}

// addUser signs the user in, and the token "t1" survives a restart. A successful fetch replaces
// name and token ("Ann", "t2"). A reply with success false leaves the stored user unchanged. Both
// fetches still reach the fetcher, hence the count of 2. deleteUser signs out, and the sign-out
// holds after a restart.
TEST_F(Services, UserSignsInAndOutAndRefreshesFromTheCloud) {
    auto &users = service<UserServiceLogic>();
    EXPECT_FALSE(users.isLogin());
    auto user = std::make_shared<UserModel>();
    user->id = QStringLiteral("u1");
    user->token = QStringLiteral("t1");
    ASSERT_TRUE(users.addUser(user).ok());
    EXPECT_TRUE(users.isLogin());

    int fetches = 0;
    Json reply =
        Json::parse(R"({"success":true,"data":{"id":"u1","name":"Ann","token":"t2","status":0}})");
    // reply is captured by reference, so reassigning it changes what the next fetchUser receives.
    auto fetcher = [&]() -> QCoro::Task<std::optional<Json>> {
        ++fetches;
        co_return reply;
    };
    restart();
    auto &again = service<UserServiceLogic>();
    EXPECT_EQ(again.state().user.value()->token, QStringLiteral("t1"));
    again.setFetcher(fetcher);
    QCoro::waitFor(again.fetchUser());
    EXPECT_EQ(again.state().user.value()->name, QStringLiteral("Ann"));
    reply = Json::parse(R"({"success":false,"message":"no"})");
    QCoro::waitFor(again.fetchUser());
    EXPECT_EQ(again.state().user.value()->token, QStringLiteral("t2"));
    EXPECT_EQ(fetches, 2);
    ASSERT_TRUE(again.deleteUser(again.state().user.value()).ok());
    EXPECT_FALSE(again.isLogin());
    restart();
    EXPECT_FALSE(service<UserServiceLogic>().isLogin());
}

// The store is torn down first, then a hosts box is written whose single value has type byte 0x14
// (20). The store is initialised again so registration reads that file. Hosts stay empty while
// configs still load, so one bad box does not stop the others. The log names type 20 and ends in a
// blank line. Captured stdout is printed only when the log check fails.
TEST_F(Services, UndecodableBoxLeavesItsListEmptyAndIsLogged) {
    Registry::instance().clear();
    HiveHelper::instance().reset();
    // A sound frame whose value has a type byte no layout knows.
    test::writeFile(test::dataFolder() + QStringLiteral("/hosts.box"),
                    test::frame(test::textKey("h") + QByteArray::fromHex("14")));
    test::initTestStore();
    testing::internal::CaptureStdout();
    registerRecordServices();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(service<HostServiceLogic>().state().hosts.value().isEmpty());
    EXPECT_FALSE(service<ConfigServiceLogic>().state().configs.value().isEmpty());
    const QByteArray log = test::readFile(test::dataFolder() + QStringLiteral("/error_logs.log"));
    EXPECT_TRUE(log.contains("Cannot read, unknown typeId: 20")) << log.toStdString() << out;
    EXPECT_TRUE(log.endsWith("\n\n"));
}

namespace {

ForwardModelPtr forward(const QString &hostId, const QString &localPort, const QString &remotePort) {
    auto rule = std::make_shared<ForwardModel>();
    rule->uuid = newId();
    rule->hostUUID = hostId;
    rule->type = QStringLiteral("0");
    rule->localIP = QStringLiteral("127.0.0.1");
    rule->localPort = localPort;
    rule->remoteHost = QStringLiteral("127.0.0.1");
    rule->remotePort = remotePort;
    return rule;
}

// Forward rules: stored per host and kept over a restart; ports outside 1 to 65535 refused.
TEST_F(Services, ForwardRulesAreKeptPerHostAndPortsAreChecked) {
    // Rules are stored per host. Lookups by hostUUID return only that host's rules, and the rules
    // survive a restart.
    auto &forwards = service<ForwardServiceLogic>();
    const ForwardModelPtr a = forward(QStringLiteral("h1"), QStringLiteral("3307"), QStringLiteral("3306"));
    // A port padded with spaces, " 80 ", is accepted, while "2 2" further down is refused.
    const ForwardModelPtr b = forward(QStringLiteral("h2"), QStringLiteral(" 80 "), QStringLiteral("8080"));
    ASSERT_TRUE(forwards.addForward(a).ok());
    ASSERT_TRUE(forwards.addForward(b).ok());
    // Each pair is refused: 0 and 65536 fall outside 1 to 65535, "x" and "" are not numbers, "-1"
    // is negative, and "2 2" has an inner space. None of them is stored, so the count stays 2.
    for (const auto &[local, remote] : {std::pair{"0", "22"}, std::pair{"65536", "22"},
                                        std::pair{"22", "x"}, std::pair{"22", ""},
                                        std::pair{"-1", "22"}, std::pair{"2 2", "22"}}) {
        const auto refused = forwards.addForward(
            forward(QStringLiteral("h1"), QString::fromLatin1(local), QString::fromLatin1(remote)));
        EXPECT_FALSE(refused.ok()) << local << " " << remote;
    }
    EXPECT_EQ(forwards.state().forwards.value().size(), 2);
    ASSERT_EQ(forwards.getForwardsByHostUUID(QStringLiteral("h1")).size(), 1);
    EXPECT_EQ(forwards.getForwardsByHostUUID(QStringLiteral("h1")).first()->uuid, a->uuid);
    restart();
    auto &again = service<ForwardServiceLogic>();
    EXPECT_EQ(again.state().forwards.value().size(), 2);
    // Deleting after a restart removes only rule a. Host h2 keeps its own rule.
    ASSERT_TRUE(again.deleteForward(a->uuid).ok());
    EXPECT_TRUE(again.getForwardsByHostUUID(QStringLiteral("h1")).isEmpty());
    EXPECT_EQ(again.getForwardsByHostUUID(QStringLiteral("h2")).size(), 1);
}

} // namespace
