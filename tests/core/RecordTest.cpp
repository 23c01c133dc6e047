#include "TestHome.h"
#include "crypto/SecretCipher.h"
#include "model/ActiveStatusModel.h"
#include "model/CertificateModel.h"
#include "model/CommandGroupModel.h"
#include "model/CommandModel.h"
#include "model/ConfigItem.h"
#include "model/ForwardModel.h"
#include "model/GroupModel.h"
#include "model/HighlightModel.h"
#include "model/HostModel.h"
#include "model/NoteGroupModel.h"
#include "model/NoteModel.h"
#include "model/RecordLayouts.h"
#include "model/UserModel.h"

#include <gtest/gtest.h>

using namespace vantle;

namespace {

class Records : public testing::Test {
protected:
    void SetUp() override {
        registerRecordLayouts(m_types);
        SecretCipher::install(test::testStoreKey());
    }
    void TearDown() override { SecretCipher::uninstall(); }

    QByteArray store(const RecordPtr &record) {
        BinaryWriter writer(&m_types);
        writer.writeValue(BoxValue(record));
        return writer.buffer();
    }
    template<typename T>
    std::shared_ptr<T> load(const QByteArray &bytes) {
        BinaryReader reader(bytes.constData(), bytes.size(), &m_types);
        return reader.readValue().toRecordOf<T>();
    }

    TypeRegistry m_types;
};

HostModelPtr sampleHost() {
    auto host = std::make_shared<HostModel>();
    host->id = QStringLiteral("h1");
    host->ipAddress = QStringLiteral("127.0.0.1");
    host->port = 2222;
    host->groupId = QStringLiteral("default");
    host->username = QStringLiteral("root");
    host->password = QStringLiteral("s3cret-pass");
    host->name = QStringLiteral("本机");
    host->lastConnection = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::LocalTime);
    host->order = 3;
    return host;
}

std::vector<std::string> keysOf(const Json &json) {
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

} // namespace

TEST_F(Records, CommandGroupIsStoredWithItsFiveIndexes) {
    auto group = std::make_shared<CommandGroupModel>();
    group->id = QStringLiteral("g");
    group->name = QStringLiteral("n");
    group->createTime = QStringLiteral("2026-01-01 00:00:00");
    const QByteArray bytes = store(group);
    ASSERT_EQ(quint8(bytes[0]), 32 + 8);
    EXPECT_EQ(quint8(bytes[1]), 5);
    BinaryReader reader(bytes.constData() + 2, bytes.size() - 2, &m_types);
    std::vector<int> indexes;
    for (int i = 0; i < 5; ++i) {
        indexes.push_back(reader.readByte());
        reader.readValue();
    }
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 5, 6, 7}));
    EXPECT_EQ(reader.remaining(), 0);
}

TEST_F(Records, EveryKindRoundTripsThroughItsStoredLayout) {
    const HostModelPtr host = sampleHost();
    auto back = load<HostModel>(store(host));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), host->toJson());

    auto command = std::make_shared<CommandModel>();
    command->id = QStringLiteral("c");
    command->name = QStringLiteral("list");
    command->code = QStringLiteral("ls {[$dir]}");
    command->codeParams =
        QList<BoxMap>{{{BoxValue(QStringLiteral("index")),
                        BoxValue(BoxMap{{BoxValue(QStringLiteral("start")), BoxValue(qint64(3))},
                                        {BoxValue(QStringLiteral("end")), BoxValue(qint64(11))}})},
                       {BoxValue(QStringLiteral("paramName")), BoxValue(QStringLiteral("dir"))}}};
    command->createTime = QStringLiteral("2026-01-01 00:00:00");
    auto commandBack = load<CommandModel>(store(command));
    ASSERT_TRUE(commandBack);
    EXPECT_EQ(commandBack->toJson(), command->toJson());
    EXPECT_EQ(commandBack->toJson()["codeParams"][0]["index"]["end"], 11);

    auto note = std::make_shared<NoteModel>();
    note->id = QStringLiteral("n");
    note->createdAt = note->updatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000);
    note->type = 1;
    EXPECT_EQ(load<NoteModel>(store(note))->toJson(), note->toJson());

    auto forward = std::make_shared<ForwardModel>();
    forward->uuid = QStringLiteral("f");
    forward->isRunning = true;
    EXPECT_EQ(load<ForwardModel>(store(forward))->toJson(), forward->toJson());

    auto highlight = std::make_shared<HighlightModel>();
    highlight->id = QStringLiteral("x");
    highlight->regex = QStringLiteral("ERROR.*");
    highlight->color = QStringLiteral("#55A9D3");
    highlight->createdAt = QDateTime::fromMSecsSinceEpoch(5, Qt::UTC);
    EXPECT_EQ(load<HighlightModel>(store(highlight))->toJson(), highlight->toJson());

    auto status = std::make_shared<ActiveStatusModel>();
    status->noticeRead = QString();
    status->skipVersion = 205;
    EXPECT_EQ(load<ActiveStatusModel>(store(status))->toJson(), status->toJson());
}

TEST_F(Records, SwitchSettingReadsBackAsAFlagAndOptionsAsRecords) {
    auto item = std::make_shared<ConfigItem>();
    item->name = QStringLiteral("select_copy");
    item->type = QStringLiteral("switch");
    item->value = true;
    item->group = QStringLiteral("终端");
    auto choice = std::make_shared<ConfigOption>();
    choice->id = 2;
    choice->name = QStringLiteral("亮色");
    item->options = QList<ConfigOptionPtr>{choice};
    const QByteArray bytes = store(item);
    auto back = load<ConfigItem>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value.kind(), BoxValue::Kind::Bool);
    EXPECT_TRUE(back->value.toBool());
    ASSERT_TRUE(back->options);
    EXPECT_EQ(back->options->at(0)->name, QStringLiteral("亮色"));
    // The options are a list of any values (10) holding option records (39).
    EXPECT_TRUE(bytes.contains(QByteArray::fromHex("040a0100000027")));
}

TEST_F(Records, StoredUserIgnoresIndexTwelveAndDropsItWhenStoredAgain) {
    BinaryWriter writer(&m_types);
    writer.writeByte(32 + 3);
    writer.writeByte(3);
    writer.writeByte(1);
    writer.writeValue(QStringLiteral("u1"));
    writer.writeByte(11);
    writer.writeValue(qint64(1));
    writer.writeByte(12);
    writer.writeValue(QStringLiteral("legacy"));
    auto user = load<UserModel>(writer.buffer());
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, QStringLiteral("u1"));
    EXPECT_EQ(user->status, 1);
    const QByteArray again = store(user);
    EXPECT_EQ(quint8(again[1]), 11);
    EXPECT_FALSE(again.contains("legacy"));
}

TEST_F(Records, MissingRequiredStoredFieldFailsButMissingNoteFieldsTakeDefaults) {
    BinaryWriter host(&m_types);
    host.writeByte(32 + 0);
    host.writeByte(1);
    host.writeByte(0);
    host.writeValue(QStringLiteral("h"));
    EXPECT_THROW(load<HostModel>(host.buffer()), BoxFormatError);

    BinaryWriter note(&m_types);
    note.writeByte(32 + 11);
    note.writeByte(6);
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1000);
    const BoxValue fields[] = {
        QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("c"), when, when,
        QStringLiteral("g")};
    for (int i = 0; i < 6; ++i) {
        note.writeByte(quint8(i));
        note.writeValue(fields[i]);
    }
    auto back = load<NoteModel>(note.buffer());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->plainText, QString());
    EXPECT_EQ(back->version, 0);
    EXPECT_EQ(back->syncStatus, 0);
    EXPECT_EQ(back->type, 0);

    BinaryWriter wrongType(&m_types);
    wrongType.writeByte(32 + 1);
    wrongType.writeByte(1);
    wrongType.writeByte(0);
    wrongType.writeValue(qint64(5));
    EXPECT_THROW(load<GroupModel>(wrongType.buffer()), BoxFormatError);
}

TEST_F(Records, SecretFieldsAreEncryptedInTheStoredBytesOnly) {
    const HostModelPtr host = sampleHost();
    const QByteArray bytes = store(host);
    EXPECT_FALSE(bytes.contains("s3cret-pass"));
    EXPECT_TRUE(bytes.contains(SecretCipher::prefix().toUtf8()));
    EXPECT_EQ(load<HostModel>(bytes)->password, QStringLiteral("s3cret-pass"));
    EXPECT_EQ(host->toJson()["password"], "s3cret-pass");

    auto key = std::make_shared<CertificateModel>();
    key->id = QStringLiteral("k");
    key->privateKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----abc");
    key->privateKeyPassword = QStringLiteral("phrase-xyz");
    const QByteArray keyBytes = store(key);
    EXPECT_FALSE(keyBytes.contains("BEGIN OPENSSH"));
    EXPECT_FALSE(keyBytes.contains("phrase-xyz"));

    auto user = std::make_shared<UserModel>();
    user->id = QStringLiteral("u");
    user->pwd = QStringLiteral("account-pw");
    user->token = QStringLiteral("tok-123456");
    const QByteArray userBytes = store(user);
    EXPECT_FALSE(userBytes.contains("account-pw"));
    EXPECT_FALSE(userBytes.contains("tok-123456"));

    auto sync = std::make_shared<ConfigItem>();
    sync->name = QStringLiteral("syn_pwd");
    sync->type = QStringLiteral("text");
    sync->value = QStringLiteral("sync-password");
    const QByteArray syncBytes = store(sync);
    EXPECT_FALSE(syncBytes.contains("sync-password"));
    EXPECT_EQ(load<ConfigItem>(syncBytes)->value.toText(), QStringLiteral("sync-password"));
}

TEST_F(Records, SecretsAreNotWrittenWithoutAKey) {
    SecretCipher::uninstall();
    EXPECT_THROW(store(sampleHost()), BoxFormatError);
}

TEST_F(Records, DiagnosticTextsHoldNoSecrets) {
    const HostModelPtr host = sampleHost();
    EXPECT_EQ(host->toString(),
              QStringLiteral("HostModel{id: h1, ipAddress: 127.0.0.1, port: 2222, username: root, "
                             "name: 本机, connectionType: 0, connectStatus: 0}"));
    auto key = std::make_shared<CertificateModel>();
    key->privateKey = QStringLiteral("PRIVATE-MATERIAL");
    key->privateKeyPassword = QStringLiteral("PHRASE");
    EXPECT_FALSE(key->toString().contains(QStringLiteral("PRIVATE-MATERIAL")));
    EXPECT_FALSE(key->toString().contains(QStringLiteral("PHRASE")));
    auto user = std::make_shared<UserModel>();
    user->pwd = QStringLiteral("PW");
    user->token = QStringLiteral("TOKEN");
    EXPECT_FALSE(user->toString().contains(QStringLiteral("PW")));
    EXPECT_FALSE(user->toString().contains(QStringLiteral("TOKEN")));
    auto forward = std::make_shared<ForwardModel>();
    forward->uuid = QStringLiteral("u");
    forward->localPort = QStringLiteral("8080");
    EXPECT_EQ(forward->toString(),
              QStringLiteral("Forward{uuid: u, name: , hostUUID: , type: , localIP: , "
                             "localPort: 8080, remoteHost: , remotePort: , isRunning: false}"));
}

TEST(RecordJson, HostDefaultsAndFailuresNameTheKey) {
    const char *base = R"({"id":"h","ipAddress":"1.2.3.4","groupId":"default","username":"u",
        "name":"n","connectionType":0,"encoding":"utf-8","syncStatus":0,"version":1,
        "connectStatus":0})";
    auto host = HostModel::fromJson(Json::parse(base));
    ASSERT_TRUE(host.ok()) << host.error().toStdString();
    EXPECT_EQ((*host)->port, 22);
    EXPECT_FALSE((*host)->password);

    struct Case {
        const char *drop;
        const char *replace;
        const char *key;
    } cases[] = {
        {"connectStatus", nullptr, "connectStatus"},
        {"id", nullptr, "id"},
        {nullptr, R"("port":"22")", "port"},
        {nullptr, R"("lastConnection":"yesterday")", "lastConnection"},
        {nullptr, R"("password":5)", "password"},
    };
    for (const auto &c : cases) {
        Json json = Json::parse(base);
        if (c.drop)
            json.erase(c.drop);
        if (c.replace) {
            Json extra = Json::parse(std::string("{") + c.replace + "}");
            for (auto it = extra.begin(); it != extra.end(); ++it)
                json[it.key()] = it.value();
        }
        auto result = HostModel::fromJson(json);
        ASSERT_FALSE(result.ok()) << c.key;
        EXPECT_TRUE(result.error().contains(QStringLiteral("\"%1\"").arg(QLatin1String(c.key))))
            << result.error().toStdString();
    }
    EXPECT_FALSE(HostModel::fromJson(Json::array()).ok());
}

TEST(RecordJson, NoteWithOnlyRequiredKeysTakesDefaults) {
    auto note = NoteModel::fromJson(Json::parse(
        R"({"id":"n","createdAt":"2026-03-01T10:00:00.000","updatedAt":"2026-03-01T10:00:00.123456"})"));
    ASSERT_TRUE(note.ok()) << note.error().toStdString();
    EXPECT_EQ((*note)->title, QString());
    EXPECT_EQ((*note)->content, QString());
    EXPECT_EQ((*note)->groupId, QString());
    EXPECT_EQ((*note)->plainText, QString());
    EXPECT_EQ((*note)->version, 0);
    EXPECT_EQ((*note)->syncStatus, 0);
    EXPECT_EQ((*note)->type, 0);
    EXPECT_EQ((*note)->updatedAt.time(), QTime(10, 0, 0, 123));
    EXPECT_EQ((*note)->toJson()["createdAt"], "2026-03-01T10:00:00.000");
}

TEST(RecordJson, KeyOrdersAreFixed) {
    UserModel user;
    EXPECT_EQ(keysOf(user.toJson()),
              (std::vector<std::string>{"id", "name", "pwd", "token", "email", "createAt", "regIp",
                                        "source", "personId", "shareToken", "status"}));
    NoteModel note;
    EXPECT_EQ(keysOf(note.toJson()),
              (std::vector<std::string>{"id", "title", "content", "createdAt", "updatedAt",
                                        "groupId", "plainText", "version", "syncStatus", "type"}));
    HostModel host;
    const auto hostKeys = keysOf(host.toJson());
    EXPECT_EQ(hostKeys.size(), 16u);
    EXPECT_EQ(hostKeys.back(), "connectStatus");
    // Every key is present, null values included.
    EXPECT_TRUE(host.toJson()["password"].is_null());
}

TEST(RecordJson, EveryDecodableKindRoundTrips) {
    const HostModelPtr host = sampleHost();
    EXPECT_EQ((*HostModel::fromJson(host->toJson()))->toJson(), host->toJson());

    auto group = std::make_shared<GroupModel>();
    group->id = QStringLiteral("g");
    group->name = QStringLiteral("北京");
    group->color = QStringLiteral("FF2B64F6");
    EXPECT_EQ((*GroupModel::fromJson(group->toJson()))->toJson(), group->toJson());

    auto user = UserModel::fromJson(Json::parse(R"({"status":1,"token":"t"})"));
    ASSERT_TRUE(user.ok());
    EXPECT_EQ((*user)->token, QStringLiteral("t"));
    EXPECT_FALSE(UserModel::fromJson(Json::parse(R"({"id":"x"})")).ok());

    auto command = CommandModel::fromJson(Json::parse(
        R"({"id":"c","name":"n","code":"x","createTime":"t","version":2,"syncStatus":0,"share":0,
            "codeParams":[{"paramName":"p","index":{"start":0,"end":1}}]})"));
    ASSERT_TRUE(command.ok()) << command.error().toStdString();
    EXPECT_EQ((*command)->groupId, QStringLiteral("0"));
    EXPECT_EQ((*command)->toJson()["codeParams"][0].begin().key(), "paramName");
    EXPECT_FALSE(
        CommandModel::fromJson(Json::parse(
                                   R"({"id":"c","name":"n","code":"x","createTime":"t","version":2,
                         "syncStatus":0,"share":0,"codeParams":[1]})"))
            .ok());

    auto forward = ForwardModel::fromJson(Json::parse(
        R"({"uuid":"f","name":"n","hostUUID":"h","type":"1","localIP":"127.0.0.1",
            "localPort":"80","remoteHost":"r","remotePort":"81"})"));
    ASSERT_TRUE(forward.ok());
    EXPECT_FALSE((*forward)->isRunning);

    auto noteGroup = NoteGroupModel::fromJson(
        Json::parse(R"({"id":"g","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01"})"));
    ASSERT_TRUE(noteGroup.ok()) << noteGroup.error().toStdString();
    EXPECT_EQ((*noteGroup)->createdAt.timeSpec(), Qt::UTC);
    EXPECT_EQ((*noteGroup)->toJson()["createdAt"], "2026-01-01T00:00:00.000Z");
}
