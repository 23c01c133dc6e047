/*
 * Tests the one-time import of an earlier version's store into the current record services. Each
 * test writes a JSON store file at HostStorage's default path and then builds a HostStorage in the
 * registry, which runs the import and prints its progress to standard output. The tests check that
 * output, the error log in the data folder and the box files, and read the results back through
 * the group, certificate, host and command services. The is_import_old_data setting controls the
 * import: once it is true, a later start reads nothing. restart() empties the registry and the
 * hive, so a test can check what a new process on the same data folder finds.
 */
#include "DiskFull.h"
#include "TestHome.h"
#include "logic/AutoSync.h"
#include "logic/CertificateServiceLogic.h"
#include "logic/CommandServiceLogic.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/HostStorage.h"
#include "logic/RecordServices.h"
#include "store/HiveHelper.h"

#include <QFile>
#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>

// Readable QStrings in the messages of failed expectations (found by lookup in QString's
// namespace; file-local, so that it cannot clash with a like helper of another test file).
static void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace vantle;
using LegacyJson = nlohmann::json;

namespace {

// The earlier version's store as it kept the records: each key holds a text with a JSON array.
const LegacyJson kFullStore = {
    {"groups", R"([
        {"name": "生产", "color": -1, "hostCount": 2, "uuid": "g-prod",
         "lastTime": "2021-05-01T10:00:00.000", "timestamp": 5, "isSyn": true, "version": 3},
        {"name": "test", "color": 4281033974, "hostCount": 0, "uuid": "g-test"},
        {"name": "signed", "color": -13933322, "hostCount": 0}
    ])"},
    {"secures", R"([
        {"uuid": "k1", "name": "deploy", "type": "RSA", "length": 1,
         "privateKey": "  \r\n-----BEGIN KEY-----\r\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\r\n-----END KEY-----\r\n \t",
         "privateKeyPassword": "key-phrase-secret"}
    ])"},
    {"hosts", R"([
        {"host": "10.0.0.5", "port": 2222, "username": "deploy", "password": "host-pw-secret",
         "keyPath": "k1", "name": "web", "remark": "front", "group": "g-prod",
         "lastTime": "2022-01-01T00:00:00.000", "syncStatus": 3, "uuid": "h-web", "timestamp": 9,
         "isSyn": true, "keyBoard": true, "version": 7},
        {"host": "db.example", "port": 22, "username": "root", "uuid": "h-bare"},
        {"host": "10.0.0.9", "port": 22, "username": "admin", "password": "pw2", "keyPath": "",
         "name": null, "group": null, "remark": null, "uuid": "h-empty-key"}
    ])"},
    {"commandFolder",
     R"([{"name": "日常", "uuid": "f1", "isSyn": false, "timestamp": 0, "version": 2}])"},
    {"command", R"([
        {"name": "list", "statement": "ls {[$dir]} -l", "parameterCount": 1, "uuid": "c1",
         "folderId": "f1"},
        {"name": "copy", "statement": "cp 😀 {[$from]} {[$to]}", "parameterCount": 2, "uuid": "c2"},
        {"name": "plain", "statement": "uptime", "parameterCount": 0, "uuid": "c3"}
    ])"},
    {"unrelated", "kept by the earlier version for itself"},
};

// Every record carries its own id, so a second import could only replace them.
const LegacyJson kStoreWithIds = {
    {"groups", R"([{"name": "g", "color": 255, "hostCount": 1, "uuid": "g1"}])"},
    {"secures", R"([{"uuid": "k1", "name": "k", "type": "ED25519", "length": 3, "privateKey": "KEY",
                     "privateKeyPassword": ""}])"},
    {"hosts", R"([{"host": "10.0.0.1", "port": 22, "username": "u", "name": "web", "uuid": "h1",
                   "group": "g1"}])"},
    {"commandFolder", R"([{"name": "f", "uuid": "f1"}])"},
    {"command", R"([{"name": "c", "statement": "df -h", "parameterCount": 0, "uuid": "c1"}])"},
};

// Writes the whole object as one text. Each store key maps to a text that holds an array, so the
// record lists are JSON inside JSON strings.
void writeStore(const LegacyJson &store) {
    test::writeFile(HostStorage::defaultStorePath(), QByteArray::fromStdString(store.dump()));
}

// The import's log file. Tests expect it to be empty when nothing was skipped, and to contain none
// of the secret markers from the store.
QByteArray errorLog() {
    return test::readFile(test::dataFolder() + QStringLiteral("/error_logs.log"));
}

// Raw bytes of a service's box file, used to check that secrets are not written there as plain
// text.
QByteArray boxFile(const char *name) {
    return test::readFile(test::dataFolder() + QLatin1Char('/') + QLatin1String(name) +
                          QStringLiteral(".box"));
}

// Builds one expected code parameter as the command service stores it: an index map with start and
// end offsets into the statement, the whole marker and the name inside it. In "ls {[$dir]} -l" the
// marker starts at 3 and is 8 units long, so it ends at 11; end is exclusive.
BoxMap param(qint64 start, qint64 end, const QString &content, const QString &name) {
    const BoxMap index{{BoxValue("start"), BoxValue(start)}, {BoxValue("end"), BoxValue(end)}};
    return BoxMap{{BoxValue("index"), BoxValue(index)},
                  {BoxValue("content"), BoxValue(content)},
                  {BoxValue("paramName"), BoxValue(name)}};
}

// Matches only a whole text in the form yyyy-MM-dd HH:mm:ss, with a space, no T and no fractions.
// The tests expect this form for imported folders' and commands' creation times.
bool isCreateTime(const QString &text) {
    static const QRegularExpression format(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    return format.match(text).hasMatch();
}

// Gives each test a fresh test store with the record services registered. The import runs only
// when a test calls runImport() or builds a HostStorage itself.
class LegacyImport : public testing::Test {
protected:
    void SetUp() override {
        test::initTestStore();
        registerRecordServices();
    }
    // A new process on the same data folder.
    void restart() {
        // Both singletons are emptied before the store is set up again, so the counts and records
        // read after this come from what was written to the data folder.
        Registry::instance().clear();
        HiveHelper::instance().reset();
        test::initTestStore();
        registerRecordServices();
    }
    // What the start-up timer does; yields what the import wrote to standard output.
    std::string runImport() {
        // Capture must start before HostStorage is built, because the import runs while it is
        // constructed. The captured text is everything the import printed.
        testing::internal::CaptureStdout();
        Registry::instance().putNew<HostStorage>();
        return testing::internal::GetCapturedStdout();
    }
    template<typename T>
    T &service() {
        return Registry::instance().find<T>();
    }
    // Returns the is_import_old_data setting, or a null BoxValue when the setting does not exist,
    // as in the test that removes it.
    BoxValue doneFlag() {
        ConfigItemPtr item =
            service<ConfigServiceLogic>().loadConfig(QStringLiteral("is_import_old_data"));
        return item ? item->value : BoxValue();
    }
    // An ASSERT inside a void helper only returns from this helper on failure; it does not stop
    // the calling test.
    void setDoneFlag(bool done) {
        ASSERT_TRUE(service<ConfigServiceLogic>()
                        .updateConfig(QStringLiteral("is_import_old_data"), done)
                        .ok());
    }
    // Number of records of each kind. The defaulted equality lets one expectation compare all
    // five.
    struct Counts {
        qsizetype groups, certificates, hosts, commandGroups, commands;
        bool operator==(const Counts &) const = default;
    };
    Counts counts() {
        return {service<GroupServiceLogic>().allGroups().size(),
                service<CertificateServiceLogic>().allCertificates().size(),
                service<HostServiceLogic>().allHosts().size(),
                service<CommandServiceLogic>().allCommandGroups().size(),
                service<CommandServiceLogic>().allCommands().size()};
    }
};

} // namespace

// Imports every kind of record from kFullStore, then checks the output, the log, the flag, the
// sync requests, that secrets are sealed on disk, and every field as read back after a restart.
TEST_F(LegacyImport, EveryKindBecomesItsCurrentRecordAndTheFlagIsSetLast) {
    ASSERT_TRUE(
        service<ConfigServiceLogic>().updateConfig(QStringLiteral("sync_time"), qint64(2)).ok());
    int uploads = 0;
    // Counts each uploadStarted signal the sync singleton emits during the import.
    QObject::connect(&AutoSync::instance(), &AutoSync::uploadStarted, [&] { ++uploads; });
    writeStore(kFullStore);

    const std::string out = runImport();
    // The header lines show that the import ran. hostsList is followed by the number of entries in
    // the hosts array, 3 here.
    EXPECT_NE(out.find("-----------------------init\nload old data\n"), std::string::npos) << out;
    EXPECT_NE(out.find("--------hostsList3\n"), std::string::npos) << out;
    // "load over" is printed only when the import is skipped because the flag is already set, as
    // in the later tests.
    EXPECT_EQ(out.find("load over"), std::string::npos);
    EXPECT_TRUE(errorLog().isEmpty()) << errorLog().toStdString();
    // The flag is true after a clean import. The ten uploads below are 3 groups, 1 key, 3 hosts
    // and 3 commands.
    EXPECT_EQ(doneFlag(), BoxValue(true));
    // Each group, key, host and command addition asks for the sync; the folders do not.
    EXPECT_EQ(uploads, 10);
    // Secrets reach the disk sealed by the services.
    for (const char *secret : {"host-pw-secret", "pw2"})
        EXPECT_FALSE(boxFile("hosts").contains(secret)) << secret;
    // The key's body line is checked as well as the passphrase, so the key text itself must also
    // be sealed in the box.
    for (const char *secret : {"key-phrase-secret", "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC"})
        EXPECT_FALSE(boxFile("certificates").contains(secret)) << secret;
    // None of the secret markers in the store may be echoed to standard output.
    EXPECT_EQ(out.find("secret"), std::string::npos);

    // What a later start reads back from the boxes.
    restart();
    // All 3 groups, 1 key, 3 hosts, 1 folder and 3 commands are found after a restart, including
    // the group that had no uuid.
    EXPECT_EQ(counts(), (Counts{3, 1, 3, 1, 3}));

    auto &groups = service<GroupServiceLogic>();
    GroupModelPtr prod = groups.getGroupById(QStringLiteral("g-prod"));
    ASSERT_TRUE(prod);
    EXPECT_EQ(prod->name, QStringLiteral("生产"));
    // The colour is written as the eight hex digits of its 32-bit pattern; -1 has every bit set,
    // so it gives FFFFFFFF. The old syncStatus, version and hostCount are not carried over: the
    // group gets syncStatus 0, version 1 and hostNum 0, although its hostCount was 2.
    EXPECT_EQ(prod->color, QStringLiteral("FFFFFFFF"));
    EXPECT_EQ(prod->syncStatus, 0);
    EXPECT_EQ(prod->version, 1);
    EXPECT_EQ(prod->hostNum, 0);
    ASSERT_TRUE(groups.getGroupById(QStringLiteral("g-test")));
    // 4281033974 is 0xFF2B64F6. The signed group's -13933322 has the same 32-bit pattern, so both
    // give FF2B64F6.
    EXPECT_EQ(groups.getGroupById(QStringLiteral("g-test"))->color, QStringLiteral("FF2B64F6"));
    // The group without a uuid is found by name, because the import gives it a new random id.
    for (const GroupModelPtr &group : groups.allGroups()) {
        if (group->name != QLatin1String("signed"))
            continue;
        EXPECT_EQ(group->color, QStringLiteral("FF2B64F6"));
        const QUuid id = QUuid::fromString(group->id);
        EXPECT_FALSE(id.isNull()) << group->id.toStdString();
        EXPECT_EQ(id.version(), QUuid::Random);
    }

    // The key keeps its uuid. Its length is counted on the stored text before trimming: 2 blanks
    // plus CR LF, 19, 2, 32, 2, 17, 2 and a space and a tab make 80. The privateKey itself is
    // trimmed and uses LF line ends.
    CertificateModelPtr key =
        service<CertificateServiceLogic>().getCertificateById(QStringLiteral("k1"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->name, QStringLiteral("deploy"));
    EXPECT_EQ(key->length, 80); // the characters as stored, blanks and CRs included
    EXPECT_EQ(key->privateKey,
              QStringLiteral("-----BEGIN KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC"
                             "\n-----END KEY-----"));
    // Read through the service, the passphrase is plain text again; only the box file holds it
    // sealed.
    EXPECT_EQ(key->privateKeyPassword, QStringLiteral("key-phrase-secret"));
    EXPECT_EQ(key->version, 1);

    auto &hosts = service<HostServiceLogic>();
    HostModelPtr web = hosts.getHostById(QStringLiteral("h-web"));
    ASSERT_TRUE(web);
    EXPECT_EQ(web->ipAddress, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(web->port, 2222);
    EXPECT_EQ(web->groupId, QStringLiteral("g-prod"));
    EXPECT_EQ(web->username, QStringLiteral("deploy"));
    EXPECT_EQ(web->password, QStringLiteral("host-pw-secret"));
    EXPECT_EQ(web->name, QStringLiteral("web"));
    EXPECT_EQ(web->remark, QStringLiteral("front"));
    // A non-empty keyPath gives connection type 1 and becomes the certificate id. The old
    // lastTime, syncStatus and version are not kept, and order and lastConnection stay unset.
    EXPECT_EQ(web->connectionType, 1);
    EXPECT_EQ(web->certificateId, QStringLiteral("k1"));
    EXPECT_EQ(web->encoding, QStringLiteral("utf-8"));
    EXPECT_EQ(web->syncStatus, 0);
    EXPECT_EQ(web->version, 1);
    EXPECT_EQ(web->connectStatus, 0);
    EXPECT_EQ(web->lastConnection, std::nullopt);
    EXPECT_EQ(web->order, std::nullopt);
    // Without name, group and password: the address as name, the group "default", no password.
    HostModelPtr bare = hosts.getHostById(QStringLiteral("h-bare"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->name, QStringLiteral("db.example"));
    EXPECT_EQ(bare->groupId, QStringLiteral("default"));
    EXPECT_EQ(bare->password, QString());
    EXPECT_EQ(bare->remark, std::nullopt);
    // Without a keyPath the host gets connection type 0 and no certificate; a missing remark stays
    // absent rather than becoming an empty text.
    EXPECT_EQ(bare->connectionType, 0);
    EXPECT_EQ(bare->certificateId, std::nullopt);
    // An empty key path means password authentication.
    HostModelPtr emptyKey = hosts.getHostById(QStringLiteral("h-empty-key"));
    ASSERT_TRUE(emptyKey);
    EXPECT_EQ(emptyKey->connectionType, 0);
    EXPECT_EQ(emptyKey->certificateId, std::nullopt);
    EXPECT_EQ(emptyKey->password, QStringLiteral("pw2"));
    // A JSON null name or group is treated like a missing one, as for h-bare.
    EXPECT_EQ(emptyKey->name, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(emptyKey->groupId, QStringLiteral("default"));

    auto &commands = service<CommandServiceLogic>();
    const QList<CommandGroupModelPtr> folders = commands.allCommandGroups();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0]->id, QStringLiteral("f1"));
    EXPECT_EQ(folders[0]->name, QStringLiteral("日常"));
    // The folder gets a new creation time in the current form; its old record has no time to carry
    // over.
    EXPECT_TRUE(isCreateTime(folders[0]->createTime)) << folders[0]->createTime.toStdString();
    EXPECT_EQ(folders[0]->version, 1);
    EXPECT_EQ(folders[0]->syncStatus, 0);
    // The list the command panel shows holds the folder at once, without a restart.
    const QList<CommandGroupModelPtr> listed = commands.state().commandGroups.value();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0]->id, QStringLiteral("f1"));

    // The expectations assume commands come back in the order of the old array: c1, c2, c3.
    const QList<CommandModelPtr> stored = commands.allCommands();
    ASSERT_EQ(stored.size(), 3);
    const CommandModelPtr list = stored[0], copy = stored[1], plain = stored[2];
    EXPECT_EQ(list->id, QStringLiteral("c1"));
    EXPECT_EQ(list->name, QStringLiteral("list"));
    EXPECT_EQ(list->code, QStringLiteral("ls {[$dir]} -l"));
    // The old folderId becomes the command's group id.
    EXPECT_EQ(list->groupId, QStringLiteral("f1"));
    EXPECT_EQ(list->codeParams,
              QList<BoxMap>{param(3, 11, QStringLiteral("{[$dir]}"), QStringLiteral("dir"))});
    EXPECT_TRUE(isCreateTime(list->createTime)) << list->createTime.toStdString();
    EXPECT_EQ(list->version, 1);
    EXPECT_EQ(list->syncStatus, 0);
    EXPECT_EQ(list->share, 0);
    // Offsets count UTF-16 units: the emoji before the marks is two.
    EXPECT_EQ(copy->groupId, QStringLiteral("0"));
    // c2 has no folderId, so its group id is "0". Offsets: cp is 0-1, a space at 2, the emoji 3-4,
    // a space at 5, so {[$from]} spans 6 to 15 (9 units); after the space at 15, {[$to]} spans 16
    // to 23.
    EXPECT_EQ(copy->codeParams,
              (QList<BoxMap>{param(6, 15, QStringLiteral("{[$from]}"), QStringLiteral("from")),
                             param(16, 23, QStringLiteral("{[$to]}"), QStringLiteral("to"))}));
    // A statement without markers gives an empty parameter list.
    EXPECT_EQ(plain->codeParams, QList<BoxMap>{});
}

// Damage at every level: bad fields in single records, key texts that hold no array, and hosts
// that are not objects or have wrong types. Each failure is logged with the key and the record's
// position, the good records are imported, and the flag is still set.
TEST_F(LegacyImport, DamagedRecordsAndKeysAreSkippedAndLoggedTheRestIsImported) {
    writeStore({
        {"groups", R"([
            {"name": "ok", "color": 0, "hostCount": 0, "uuid": "g-ok"},
            {"name": "no colour", "hostCount": 0},
            {"name": "text colour", "color": "red", "hostCount": 0},
            {"name": "fraction", "color": 1.5, "hostCount": 0}
        ])"},
        {"secures", "[{\"name\": \"cut off"},
        {"hosts", R"([
            5,
            {"host": "10.0.0.1", "port": "22", "username": "u", "password": "bad-host-pw-secret"},
            {"host": "10.0.0.2", "port": 22, "username": "u", "uuid": "h-ok"},
            {"port": 22, "username": "u"},
            {"host": "10.0.0.3", "port": 22, "username": "u", "name": 7}
        ])"},
        {"commandFolder", R"({"name": "an object, not a list"})"},
        {"command", 7},
    });

    const std::string out = runImport();
    // hostsList reports the raw array size, 5, which includes the bare number and the records that
    // are skipped later.
    EXPECT_NE(out.find("--------hostsList5\n"), std::string::npos) << out;
    // Only g-ok and h-ok are stored. A group with a text or fractional colour is skipped, not
    // rounded and not given a default.
    EXPECT_EQ(counts(), (Counts{1, 0, 1, 0, 0}));
    EXPECT_TRUE(service<GroupServiceLogic>().getGroupById(QStringLiteral("g-ok")));
    EXPECT_TRUE(service<HostServiceLogic>().getHostById(QStringLiteral("h-ok")));
    // The rest was imported: the damage does not make every start import again.
    EXPECT_EQ(doneFlag(), BoxValue(true));

    const QByteArray log = errorLog();
    // Positions count from 1 over every entry in the array, so h-ok, the third host, has no entry
    // and the host without an address is record 4.
    for (const char *entry : {
             "Legacy record 2 of \"groups\" is skipped: \"color\" is missing.",
             "Legacy record 3 of \"groups\" is skipped: \"color\" is not a whole number.",
             "Legacy record 4 of \"groups\" is skipped: \"color\" is not a whole number.",
             "The legacy store's \"secures\" does not hold a text with a JSON array",
             "Legacy record 1 of \"hosts\" is skipped: it is not a JSON object.",
             "Legacy record 2 of \"hosts\" is skipped: \"port\" is not a whole number.",
             "Legacy record 4 of \"hosts\" is skipped: \"host\" is missing.",
             "Legacy record 5 of \"hosts\" is skipped: \"name\" is not a text.",
             "The legacy store's \"commandFolder\" does not hold a text with a JSON array",
             "The legacy store's \"command\" does not hold a text with a JSON array",
         })
        EXPECT_TRUE(log.contains(entry)) << entry << "\n" << log.toStdString();
    // The skipped host's password must not reach the log, even though that record is reported.
    EXPECT_FALSE(log.contains("secret"));
    EXPECT_EQ(out.find("secret"), std::string::npos);
}

// With the flag set, a second start skips the import and keeps the user's edit. With the flag
// cleared, records that carry ids are written over rather than added again.
TEST_F(LegacyImport, ASecondRunChangesNothing) {
    writeStore(kStoreWithIds);
    runImport();
    const Counts imported = counts();
    ASSERT_EQ(imported, (Counts{1, 1, 1, 1, 1}));
    // The user edits an imported host.
    HostModelPtr host = service<HostServiceLogic>().getHostById(QStringLiteral("h1"));
    ASSERT_TRUE(host);
    host->name = QStringLiteral("renamed");
    ASSERT_TRUE(service<HostServiceLogic>().updateHost(host).ok());

    restart();
    const std::string out = runImport();
    // "load over" right after the init line shows that the import was skipped without reading the
    // store.
    EXPECT_NE(out.find("-----------------------init\nload over\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("load old data"), std::string::npos);
    EXPECT_EQ(counts(), imported);
    EXPECT_EQ(service<HostServiceLogic>().getHostById(QStringLiteral("h1"))->name,
              QStringLiteral("renamed"));

    // Even with the flag cleared, records with an id are replaced, not doubled.
    setDoneFlag(false);
    // Clearing the flag forces a full second import of the same store; the counts stay equal
    // because every record's uuid matches one already stored.
    restart();
    runImport();
    EXPECT_EQ(counts(), imported);
    // The flag is set again, and the second import logs nothing.
    EXPECT_EQ(doneFlag(), BoxValue(true));
    EXPECT_TRUE(errorLog().isEmpty()) << errorLog().toStdString();
}

// A set flag must stop the import before the store is read. This store has a valid host and a
// damaged command list, yet no record is added and no error log file is created.
TEST_F(LegacyImport, WithTheFlagSetNothingIsRead) {
    setDoneFlag(true);
    // Read, this store would add a host and log its damaged key.
    writeStore({{"hosts", R"([{"host": "10.0.0.1", "port": 22, "username": "u"}])"},
                {"command", "not a list"}});

    const std::string out = runImport();
    // The whole output is these two lines.
    EXPECT_EQ(out, "-----------------------init\nload over\n");
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0, 0}));
    EXPECT_FALSE(QFile::exists(test::dataFolder() + QStringLiteral("/error_logs.log")));
}

// A missing store file is not an error: the import starts, finds nothing and sets the flag, so it
// is not tried again on the next start.
TEST_F(LegacyImport, WithoutAStoreTheFlagIsSet) {
    const std::string out = runImport();
    EXPECT_NE(out.find("load old data"), std::string::npos) << out;
    // With no store, the hostsList line is not printed.
    EXPECT_EQ(out.find("hostsList"), std::string::npos);
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0, 0}));
    EXPECT_EQ(doneFlag(), BoxValue(true));
    EXPECT_TRUE(errorLog().isEmpty()) << errorLog().toStdString();
}

TEST_F(LegacyImport, AStoreThatIsNotAJsonObjectIsLoggedAndNotRetried) {
    // The text is cut off inside a string, so it does not parse as a JSON object.
    test::writeFile(HostStorage::defaultStorePath(), "{\"hosts\": \"[{\\\"password\\\": \\\"pw-se");
    runImport();
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0, 0}));
    EXPECT_EQ(doneFlag(), BoxValue(true));
    const QByteArray log = errorLog();
    EXPECT_TRUE(log.contains("is not a JSON object; nothing is imported.")) << log.toStdString();
    // The log reports the failure without quoting the file, so the partial password does not
    // appear in it.
    EXPECT_FALSE(log.contains("pw-se"));
}

// With the setting removed from the configs box, the records are still imported but the flag
// cannot be written. It stays null and the failure is logged.
TEST_F(LegacyImport, WithoutTheFlagSettingTheImportRunsAndSaysItWillRunAgain) {
    auto configs = HiveHelper::instance().openBox(QStringLiteral("configs"));
    ASSERT_TRUE(configs.ok());
    // Removed directly from the box, not through the config service.
    ASSERT_TRUE((*configs)->remove(QStringLiteral("is_import_old_data")).ok());
    writeStore(kStoreWithIds);

    runImport();
    EXPECT_EQ(counts(), (Counts{1, 1, 1, 1, 1}));
    EXPECT_TRUE(doneFlag().isNull());
    EXPECT_TRUE(errorLog().contains("The setting is_import_old_data does not exist"))
        << errorLog().toStdString();
}

// While the disk is full the import's writes fail and the flag is stored as false. The next start,
// with space again, imports all five records and sets it to true.
TEST_F(LegacyImport, RecordsThatCannotBeStoredLeaveTheFlagUnsetForTheNextStart) {
    writeStore(kStoreWithIds);
    {
        // The full disk lasts only for this scope.
        test::DiskFull full;
        ASSERT_TRUE(full.active());
        // Building HostStorage directly runs the import as runImport does, but without capturing
        // the output.
        Registry::instance().putNew<HostStorage>();
    }
    EXPECT_EQ(doneFlag(), BoxValue(false));

    restart();
    // Nothing from the failed run was stored.
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0, 0}));
    runImport();
    EXPECT_EQ(counts(), (Counts{1, 1, 1, 1, 1}));
    EXPECT_EQ(doneFlag(), BoxValue(true));
}
