#include "TestHome.h"
#include "crypto/SecretCipher.h"
#include "crypto/StoreKey.h"
#include "logic/HostServiceLogic.h"
#include "logic/RecordServices.h"
#include "model/HostModel.h"
#include "store/HiveHelper.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

// A host record as an earlier version stored it: the password in plain text.
QByteArray plainHostFrame(const char *password) {
    BinaryWriter writer;
    writer.writeByte(32);
    writer.writeByte(15);
    const BoxValue fields[] = {QStringLiteral("h1"),
                               QStringLiteral("127.0.0.1"),
                               qint64(22),
                               QStringLiteral("default"),
                               QStringLiteral("root"),
                               QString::fromLatin1(password),
                               QStringLiteral("old"),
                               BoxValue(),
                               BoxValue(),
                               BoxValue(),
                               qint64(0),
                               QStringLiteral("utf-8"),
                               qint64(0),
                               BoxValue(),
                               qint64(1)};
    for (int i = 0; i < 15; ++i) {
        writer.writeByte(quint8(i));
        writer.writeValue(fields[i]);
    }
    return test::frame(test::textKey("h1") + writer.buffer());
}

} // namespace

TEST(SecretStore, PlainTextFromAnEarlierVersionIsReadAndEncryptedOnItsNextSave) {
    const QString path = test::dataFolder() + QStringLiteral("/hosts.box");
    test::writeFile(path, plainHostFrame("legacy-plain-pw"));
    test::initTestStore();
    registerRecordServices();
    auto &hosts = Registry::instance().find<HostServiceLogic>();
    HostModelPtr host = hosts.getHostById(QStringLiteral("h1"));
    ASSERT_TRUE(host);
    EXPECT_EQ(host->password, QStringLiteral("legacy-plain-pw"));
    ASSERT_TRUE(hosts.updateHost(host).ok());
    ASSERT_TRUE((*HiveHelper::instance().openBox(QStringLiteral("hosts")))->compact().ok());
    EXPECT_FALSE(test::readFile(path).contains("legacy-plain-pw"));
}

TEST(SecretStore, ValueUnderAnotherKeyIsKeptAsStored) {
    SecretCipher::install(QByteArray(32, '\x01'));
    const QString sealed = SecretCipher::current()->encrypt(QStringLiteral("pw"));
    SecretCipher::install(QByteArray(32, '\x02'));
    EXPECT_EQ(secretFromStore(sealed), sealed);
    EXPECT_EQ(secretToStore(sealed), sealed); // not sealed twice
    SecretCipher::install(QByteArray(32, '\x01'));
    EXPECT_EQ(secretFromStore(sealed), QStringLiteral("pw"));
    // Each value gets its own nonce.
    EXPECT_NE(SecretCipher::current()->encrypt(QStringLiteral("pw")), sealed);
    SecretCipher::uninstall();
}

TEST(SecretStore, WithoutASecretServiceTheKeyLivesInAPrivateFile) {
    // The tests run without a session bus, so no secret service answers.
    testing::internal::CaptureStdout();
    auto init = QCoro::waitFor(HiveHelper::instance().initHive());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(init.ok()) << init.error().toStdString();
    EXPECT_NE(out.find("持久化文件目录: "), std::string::npos);
    const QString keyFile = test::dataFolder() + QStringLiteral("/.store-key");
    ASSERT_TRUE(QFile::exists(keyFile));
    EXPECT_EQ(QFileInfo(keyFile).permissions() & 0x0077, QFileDevice::Permissions());
    EXPECT_EQ(QFile::permissions(keyFile), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser);
    const QByteArray firstKey = test::readFile(keyFile);

    registerRecordServices();
    auto host = std::make_shared<HostModel>();
    host->id = QStringLiteral("h");
    host->password = QStringLiteral("kept-across-starts");
    ASSERT_TRUE(Registry::instance().find<HostServiceLogic>().addHost(host).ok());

    // The next start finds the same key and reads the secret back.
    Registry::instance().clear();
    HiveHelper::instance().reset();
    auto again = QCoro::waitFor(HiveHelper::instance().initHive());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(test::readFile(keyFile), firstKey);
    registerRecordServices();
    EXPECT_EQ(
        Registry::instance().find<HostServiceLogic>().getHostById(QStringLiteral("h"))->password,
        QStringLiteral("kept-across-starts"));
}

TEST(SecretStore, DamagedKeyFileFailsClearly) {
    test::writeFile(test::dataFolder() + QStringLiteral("/.store-key"), QByteArray("short"));
    auto init = QCoro::waitFor(HiveHelper::instance().initHive());
    ASSERT_FALSE(init.ok());
    EXPECT_TRUE(init.error().contains(QStringLiteral("damaged")));
}

TEST(SecretStore, KeyIsKeptInTheDesktopSecretService) {
    if (qgetenv("VANTLE_SECRET_SERVICE_TEST") != "1")
        GTEST_SKIP() << "runs inside its own D-Bus session with a keyring (ctest secret_service)";
    auto init = QCoro::waitFor(HiveHelper::instance().initHive());
    ASSERT_TRUE(init.ok()) << init.error().toStdString();
    EXPECT_FALSE(QFile::exists(test::dataFolder() + QStringLiteral("/.store-key")));
    registerRecordServices();
    auto host = std::make_shared<HostModel>();
    host->id = QStringLiteral("h");
    host->password = QStringLiteral("in-the-keyring");
    ASSERT_TRUE(Registry::instance().find<HostServiceLogic>().addHost(host).ok());

    Registry::instance().clear();
    HiveHelper::instance().reset();
    ASSERT_TRUE(QCoro::waitFor(HiveHelper::instance().initHive()).ok());
    registerRecordServices();
    EXPECT_EQ(
        Registry::instance().find<HostServiceLogic>().getHostById(QStringLiteral("h"))->password,
        QStringLiteral("in-the-keyring"));
    EXPECT_FALSE(test::readFile(test::dataFolder() + QStringLiteral("/hosts.box"))
                     .contains("in-the-keyring"));
}
