// The backup's plain text and its merge into a store, with the record services of a real store.

#include "TestHome.h"
#include "logic/AutoSync.h"
#include "logic/CloudBackup.h"
#include "logic/CommandServiceLogic.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/ForwardServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/NotesServiceLogic.h"
#include "logic/RecordServices.h"
#include "registry/Registry.h"
#include "crypto/SecretCipher.h"
#include "store/HiveHelper.h"

#include "util/Notifier.h"

#include <gtest/gtest.h>

using namespace vantle;
namespace backup = vantle::cloud_backup;

namespace {

class CloudBackup : public testing::Test {
protected:
    void SetUp() override {
        test::initTestStore();
        registerRecordServices();
        QObject::connect(&AutoSync::instance(), &AutoSync::uploadStarted, &m_context,
                         [this] { ++m_uploads; });
    }
    template<typename T>
    T &service() {
        return Registry::instance().find<T>();
    }
    QObject m_context;
    int m_uploads = 0;
};

HostModelPtr host(const QString &id, const QString &name) {
    auto h = std::make_shared<HostModel>();
    h->id = id;
    h->name = name;
    h->ipAddress = QStringLiteral("10.0.0.1");
    h->groupId = QStringLiteral("default");
    h->username = QStringLiteral("root");
    return h;
}

CommandModelPtr command(const QString &id, const QString &groupId) {
    auto c = std::make_shared<CommandModel>();
    c->id = id;
    c->name = id;
    c->code = QStringLiteral("uptime");
    c->groupId = groupId;
    return c;
}

Json parse(const QString &text) {
    return Json::parse(text.toStdString());
}

} // namespace

TEST_F(CloudBackup, AnEmptyStoreGivesEightEmptyListsInOrder) {
    backup::Counts counts;
    counts.hosts = 99;
    EXPECT_EQ(*backup::plainText(&counts),
              QStringLiteral("{\"hosts\":[],\"commands\":[],\"certificates\":[],\"groups\":[],"
                             "\"commandGroups\":[],\"notes\":[],\"noteGroups\":[],\"forwards\":[]}"));
    EXPECT_EQ(counts.hosts, 0);
    EXPECT_EQ(backup::numberContent(counts, 1536),
              QStringLiteral("{\"hosts\":0,\"commands\":0,\"certificates\":0,\"groups\":0,"
                             "\"commandGroups\":0,\"notes\":0,\"noteGroups\":0,\"forwards\":0,"
                             "\"size\":2}"));
    EXPECT_EQ(backup::sizeInKb(511), 0);
    EXPECT_EQ(backup::sizeInKb(512), 1);
    EXPECT_EQ(backup::sizeInKb(0), 0);
}

// Every stored record, not what the command panel shows; CJK written as it is.
TEST_F(CloudBackup, EveryStoredRecordIsBackedUpWhateverTheListsShow) {
    ASSERT_TRUE(service<HostServiceLogic>().addHost(host(QStringLiteral("h1"), QStringLiteral("主机"))).ok());
    auto &commands = service<CommandServiceLogic>();
    ASSERT_TRUE(commands.addCommand(command(QStringLiteral("c1"), QStringLiteral("g1"))).ok());
    ASSERT_TRUE(commands.addCommand(command(QStringLiteral("c2"), QStringLiteral("g2"))).ok());
    commands.viewState().selectedGroupId.set(QStringLiteral("g1"));
    backup::Counts counts;
    const QString text = *backup::plainText(&counts);
    EXPECT_TRUE(text.contains(QStringLiteral("\"name\":\"主机\""))) << text.toStdString();
    EXPECT_EQ(counts.hosts, 1);
    EXPECT_EQ(counts.commands, 2);
    EXPECT_EQ(parse(text)["commands"].size(), 2u);
}

// The backup's copy wins by id, a local record it lacks stays, one upload follows the whole
// merge (on every change), a backup without forwards merges the rest, and a missing kind stops
// the merge there.
TEST_F(CloudBackup, MergeReplacesByIdKeepsTheRestAndUploadsOnce) {
    auto &hosts = service<HostServiceLogic>();
    ASSERT_TRUE(hosts.addHost(host(QStringLiteral("a"), QStringLiteral("old"))).ok());
    ASSERT_TRUE(hosts.addHost(host(QStringLiteral("local"), QStringLiteral("kept"))).ok());
    ASSERT_TRUE(service<ConfigServiceLogic>().updateConfig(QStringLiteral("sync_time"), qint64(2)).ok());
    m_uploads = 0;

    Json snapshot = parse(*backup::plainText());
    snapshot["hosts"] = Json::array({host(QStringLiteral("a"), QStringLiteral("new"))->toJson(),
                                     host(QStringLiteral("b"), QStringLiteral("added"))->toJson()});
    snapshot["commands"] = Json::array({command(QStringLiteral("c"), QStringLiteral("0"))->toJson()});
    snapshot.erase("forwards");
    const Result<void> merged = backup::updateLocalData(snapshot);
    ASSERT_TRUE(merged.ok()) << merged.error().toStdString();
    QStringList names;
    for (const HostModelPtr &h : hosts.allHosts())
        names << h->id + QLatin1Char('=') + h->name;
    names.sort();
    EXPECT_EQ(names, QStringList({"a=new", "b=added", "local=kept"}));
    EXPECT_EQ(service<CommandServiceLogic>().allCommands().size(), 1);
    EXPECT_EQ(m_uploads, 1);

    // No "noteGroups": hosts to notes are merged, then the merge fails.
    Json partial = parse(*backup::plainText());
    partial["notes"] = Json::array();
    partial["hosts"] = Json::array({host(QStringLiteral("d"), QStringLiteral("partial"))->toJson()});
    partial.erase("noteGroups");
    EXPECT_FALSE(backup::updateLocalData(partial).ok());
    EXPECT_EQ(hosts.allHosts().size(), 4);

    // A record that cannot be read stores nothing of its kind.
    Json damaged = parse(*backup::plainText());
    damaged["hosts"] = Json::array({host(QStringLiteral("e"), QStringLiteral("fine"))->toJson(),
                                    Json::object({{"id", 5}})});
    EXPECT_FALSE(backup::updateLocalData(damaged).ok());
    EXPECT_EQ(hosts.allHosts().size(), 4);
    EXPECT_FALSE(backup::updateLocalData(Json::array()).ok());
}

// A backup from another installation may hold a forward rule this one cannot run (a port that is
// no number): the rest is restored, that rule left out, and the user told.
TEST_F(CloudBackup, AForwardRuleThatCannotRunIsSkippedAndTheRestRestored) {
    QStringList toasts;
    QObject context;
    QObject::connect(&Notifier::instance(), &Notifier::toastRequested, &context,
                     [&](const QString &title, const QString &text) { toasts << title + '|' + text; });
    const auto rule = [](const char *uuid, const char *localPort) {
        return Json{{"uuid", uuid},          {"name", "r"},          {"hostUUID", "h"},
                    {"type", "local"},       {"localIP", "127.0.0.1"}, {"localPort", localPort},
                    {"remoteHost", "db"},    {"remotePort", "5432"}, {"isRunning", false}};
    };
    Json snapshot = parse(*backup::plainText());
    snapshot["hosts"] = Json::array({host(QStringLiteral("r1"), QStringLiteral("restored"))->toJson()});
    snapshot["forwards"] = Json::array({rule("good", "15432"), rule("bad", "auto")});
    const Result<void> merged = backup::updateLocalData(snapshot);
    ASSERT_TRUE(merged.ok()) << merged.error().toStdString();
    EXPECT_EQ(service<HostServiceLogic>().allHosts().size(), 1);
    QStringList uuids;
    for (const ForwardModelPtr &f : service<ForwardServiceLogic>().state().forwards.value())
        uuids << f->uuid;
    EXPECT_EQ(uuids, QStringList({QStringLiteral("good")}));
    EXPECT_EQ(toasts.filter(QStringLiteral("部分转发规则未恢复|")).size(), 1) << toasts.join(';').toStdString();
}

// A start whose store key cannot open a saved password makes no backup: uploaded, it would stand
// without the password, push a whole backup out, and a restore would write the gap over it.
TEST_F(CloudBackup, NoBackupWhileASavedSecretCannotBeRead) {
    HostModelPtr h = host(QStringLiteral("h"), QStringLiteral("web"));
    h->password = QStringLiteral("pw");
    ASSERT_TRUE(service<HostServiceLogic>().addHost(h).ok());
    ASSERT_TRUE(backup::plainText().ok());

    Registry::instance().clear();
    HiveHelper::instance().reset();
    ASSERT_TRUE(HiveHelper::instance().initAt(test::dataFolder(), SecretCipher::randomKey()).ok());
    registerRecordServices();
    ASSERT_EQ(service<HostServiceLogic>().getHostById(QStringLiteral("h"))->password, std::nullopt);
    const Result<QString> refused = backup::plainText();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().contains(QStringLiteral("store key"))) << refused.error().toStdString();

    // With the right key again, the backup holds the password.
    Registry::instance().clear();
    HiveHelper::instance().reset();
    test::initTestStore();
    registerRecordServices();
    const Result<QString> whole = backup::plainText();
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(parse(*whole)["hosts"][0]["password"], Json("pw"));
}
