#include "TestHome.h"
#include "crypto/SecretCipher.h"
#include "crypto/StoreKey.h"
#include "logic/HostServiceLogic.h"
#include "logic/RecordServices.h"
#include "model/HostModel.h"
#include "store/HiveHelper.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/types.h>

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

TEST(SecretStore, ValueUnderAnotherKeyDoesNotOpenAndEveryValueIsEncrypted) {
    SecretCipher::install(QByteArray(32, '\x01'));
    const QString sealed = SecretCipher::current()->encrypt(QStringLiteral("pw"));
    SecretCipher::install(QByteArray(32, '\x02'));
    EXPECT_EQ(secretFromStore(sealed), std::nullopt);
    // An older key is tried too.
    SecretCipher::install(QByteArray(32, '\x02'), {QByteArray(32, '\x01')});
    EXPECT_EQ(secretFromStore(sealed), QStringLiteral("pw"));
    // A real value that looks encrypted is encrypted like any other.
    const QString stored = secretToStore(sealed);
    EXPECT_NE(stored, sealed);
    EXPECT_EQ(secretFromStore(stored), sealed);
    // Each value gets its own nonce.
    EXPECT_NE(SecretCipher::current()->encrypt(QStringLiteral("pw")), sealed);
    SecretCipher::uninstall();
}

namespace {

HostServiceLogic &hostService() {
    return Registry::instance().find<HostServiceLogic>();
}

// A new start of the store on the data folder with these keys.
void restartStore(const QByteArray &key, const QList<QByteArray> &older = {}) {
    Registry::instance().clear();
    HiveHelper::instance().reset();
    auto ok = HiveHelper::instance().initAt(test::dataFolder(), key, older);
    ASSERT_TRUE(ok.ok()) << ok.error().toStdString();
    registerRecordServices();
}

HostModelPtr newHost(const QString &id, const QString &password) {
    auto host = std::make_shared<HostModel>();
    host->id = id;
    host->name = id;
    host->password = password;
    return host;
}

} // namespace

TEST(SecretStore, UndecryptableSecretIsNoPasswordAndSurvivesSaves) {
    const QByteArray first(32, '\x11'), second(32, '\x22');
    restartStore(first);
    ASSERT_TRUE(hostService().addHost(newHost(QStringLiteral("h"), QStringLiteral("pw-1"))).ok());

    restartStore(second);
    HostModelPtr host = hostService().getHostById(QStringLiteral("h"));
    ASSERT_TRUE(host);
    EXPECT_EQ(host->password, std::nullopt); // never the stored text
    EXPECT_FALSE(jsonToString(host->toJson()).contains(SecretCipher::prefix()));
    // Saved again (an edited copy, as the editor does) and compacted: the stored form stays.
    auto edited = std::make_shared<HostModel>(*host);
    edited->name = QStringLiteral("renamed");
    ASSERT_TRUE(hostService().updateHost(edited).ok());
    ASSERT_TRUE((*HiveHelper::instance().openBox(QStringLiteral("hosts")))->compact().ok());

    restartStore(second, {first});
    host = hostService().getHostById(QStringLiteral("h"));
    EXPECT_EQ(host->name, QStringLiteral("renamed"));
    EXPECT_EQ(host->password, QStringLiteral("pw-1"));

    // A new value given while the old one could not be read replaces it.
    restartStore(second);
    host = hostService().getHostById(QStringLiteral("h"));
    host->password = QStringLiteral("pw-2");
    ASSERT_TRUE(hostService().updateHost(host).ok());
    restartStore(second);
    EXPECT_EQ(hostService().getHostById(QStringLiteral("h"))->password, QStringLiteral("pw-2"));
}

TEST(SecretStore, PasswordThatLooksEncryptedIsStoredEncrypted) {
    const QString odd = SecretCipher::prefix() + QStringLiteral("my-real-password");
    restartStore(test::testStoreKey());
    ASSERT_TRUE(hostService().addHost(newHost(QStringLiteral("h"), odd)).ok());
    EXPECT_FALSE(test::readFile(test::dataFolder() + QStringLiteral("/hosts.box"))
                     .contains("my-real-password"));
    restartStore(test::testStoreKey());
    EXPECT_EQ(hostService().getHostById(QStringLiteral("h"))->password, odd);
}

TEST(SecretStore, KeyFileIsWrittenWholeAndNeverReplaced) {
    const QString folder = test::dataFolder();
    ASSERT_TRUE(HiveHelper::makePrivateFolder(folder).ok());
    const QString path = folder + QStringLiteral("/.store-key");
    const QByteArray key = SecretCipher::randomKey();
    ASSERT_TRUE(StoreKey::writeKeyFile(path, key).ok());
    EXPECT_EQ(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());
    EXPECT_FALSE(StoreKey::writeKeyFile(path, SecretCipher::randomKey()).ok());
    ASSERT_TRUE(StoreKey::readKeyFile(path).ok());
    EXPECT_EQ(*StoreKey::readKeyFile(path), key);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{".store-key"});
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

TEST(SecretService, KeyIsKeptInTheDesktopSecretService) {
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

namespace {

// The Secret Service's secret struct (session, parameters, value, content type).
struct SecretValue {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace

Q_DECLARE_METATYPE(SecretValue)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const SecretValue &secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SecretValue &secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kLogin = QStringLiteral("/org/freedesktop/secrets/collection/login");

// The test keyring's own bus, as the wrapper script gave it (a test may hide it from the
// program by changing the environment).
QDBusConnection keyringBus() {
    static const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    return QDBusConnection::connectToBus(QString::fromLocal8Bit(address),
                                         QStringLiteral("keyring-test"));
}

bool keyringLocked() {
    QDBusMessage get = QDBusMessage::createMethodCall(kSecrets, kLogin,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    QDBusReply<QDBusVariant> locked = keyringBus().call(get);
    return !locked.isValid() || locked.value().variant().toBool();
}

// Locks the login keyring, as the desktop does after a while or on a screen lock.
void lockKeyring() {
    QDBusMessage lock = QDBusMessage::createMethodCall(
        kSecrets, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kLogin)});
    keyringBus().call(lock);
}

// Unlocks it with its password, as the user does in the keyring's prompt.
void unlockKeyring() {
    qDBusRegisterMetaType<SecretValue>();
    QDBusConnection bus = keyringBus();
    QDBusMessage open = QDBusMessage::createMethodCall(
        kSecrets, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open);
    ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();
    const auto session = opened.arguments().value(1).value<QDBusObjectPath>();
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        kSecrets, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(QDBusObjectPath(kLogin))
           << QVariant::fromValue(SecretValue{session, {}, "keyring-password",
                                              QStringLiteral("text/plain")});
    const QDBusMessage done = bus.call(unlock);
    ASSERT_EQ(done.type(), QDBusMessage::ReplyMessage) << done.errorMessage().toStdString();
}

bool inKeyringSession() {
    return qgetenv("VANTLE_SECRET_SERVICE_TEST") == "1";
}

} // namespace

TEST(SecretService, KeyringThenNoBusThenKeyringKeepsEverySecret) {
    if (!inKeyringSession())
        GTEST_SKIP() << "runs inside its own D-Bus session with a keyring (ctest secret_service)";
    const QString keyFile = test::dataFolder() + QStringLiteral("/.store-key");
    ASSERT_TRUE(QCoro::waitFor(HiveHelper::instance().initHive()).ok());
    registerRecordServices();
    ASSERT_TRUE(hostService().addHost(newHost(QStringLiteral("a"), QStringLiteral("pw-a"))).ok());

    // One start where the bus cannot be reached: no secret service exists for it.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(test::currentHome()) +
                                            "/no-bus-here");
    Registry::instance().clear();
    HiveHelper::instance().reset();
    auto alone = QCoro::waitFor(HiveHelper::instance().initHive());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    ASSERT_TRUE(alone.ok()) << alone.error().toStdString();
    EXPECT_TRUE(QFile::exists(keyFile));
    registerRecordServices();
    HostModelPtr a = hostService().getHostById(QStringLiteral("a"));
    EXPECT_EQ(a->password, std::nullopt); // not the stored text
    a->name = QStringLiteral("a-renamed");
    ASSERT_TRUE(hostService().updateHost(a).ok());
    ASSERT_TRUE(hostService().addHost(newHost(QStringLiteral("b"), QStringLiteral("pw-b"))).ok());

    // The keyring again: what was stored under either key reads back.
    Registry::instance().clear();
    HiveHelper::instance().reset();
    auto again = QCoro::waitFor(HiveHelper::instance().initHive());
    ASSERT_TRUE(again.ok()) << again.error().toStdString();
    registerRecordServices();
    EXPECT_EQ(hostService().getHostById(QStringLiteral("a"))->password, QStringLiteral("pw-a"));
    EXPECT_EQ(hostService().getHostById(QStringLiteral("a"))->name, QStringLiteral("a-renamed"));
    EXPECT_EQ(hostService().getHostById(QStringLiteral("b"))->password, QStringLiteral("pw-b"));
}

TEST(SecretService, LockedKeyringIsAskedAgainAndNeverReplacedByAKeyFile) {
    if (!inKeyringSession())
        GTEST_SKIP() << "runs inside its own D-Bus session with a keyring (ctest secret_service)";
    ASSERT_TRUE(QCoro::waitFor(HiveHelper::instance().initHive()).ok());
    registerRecordServices();
    ASSERT_TRUE(hostService().addHost(newHost(QStringLiteral("h"), QStringLiteral("pw"))).ok());
    Registry::instance().clear();
    HiveHelper::instance().reset();

    lockKeyring();
    ASSERT_TRUE(keyringLocked());
    QStringList reasons;
    auto init = QCoro::waitFor(HiveHelper::instance().initHive([&](QString reason) -> QCoro::Task<bool> {
        reasons << reason;
        // The user types the keyring's password, then asks to try again (once).
        unlockKeyring();
        co_return reasons.size() == 1;
    }));
    ASSERT_TRUE(init.ok()) << init.error().toStdString();
    ASSERT_EQ(reasons.size(), 1) << reasons.join('\n').toStdString();
    EXPECT_FALSE(reasons.first().isEmpty());
    EXPECT_FALSE(keyringLocked());
    EXPECT_FALSE(QFile::exists(test::dataFolder() + QStringLiteral("/.store-key")));
    registerRecordServices();
    EXPECT_EQ(hostService().getHostById(QStringLiteral("h"))->password, QStringLiteral("pw"));

    // Quitting instead gives up without any key.
    Registry::instance().clear();
    HiveHelper::instance().reset();
    lockKeyring();
    auto quit = QCoro::waitFor(HiveHelper::instance().initHive(
        [](QString) -> QCoro::Task<bool> { co_return false; }));
    EXPECT_FALSE(quit.ok());
    EXPECT_FALSE(HiveHelper::instance().isInitialised());
    EXPECT_FALSE(QFile::exists(test::dataFolder() + QStringLiteral("/.store-key")));
    unlockKeyring();
}

TEST(SecretService, KeyringThatAnswersLateIsWaitedForAndNeverReplaced) {
    if (!inKeyringSession())
        GTEST_SKIP() << "runs inside its own D-Bus session with a keyring (ctest secret_service)";
    ASSERT_TRUE(QCoro::waitFor(HiveHelper::instance().initHive()).ok());
    registerRecordServices();
    ASSERT_TRUE(hostService().addHost(newHost(QStringLiteral("h"), QStringLiteral("pw"))).ok());
    Registry::instance().clear();
    HiveHelper::instance().reset();

    // The keyring of this test session stops answering, as one that waits for its unlock
    // prompt; the user then answers it and tries again.
    const QDBusReply<uint> pid = keyringBus().interface()->servicePid(kSecrets);
    ASSERT_TRUE(pid.isValid() && pid.value() > 1);
    ASSERT_EQ(::kill(pid_t(pid.value()), SIGSTOP), 0);
    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{pid_t(pid.value())};
    QStringList reasons;
    auto init = QCoro::waitFor(
        HiveHelper::instance().initHive([&](QString reason) -> QCoro::Task<bool> {
            reasons << reason;
            ::kill(thaw.pid, SIGCONT);
            co_return reasons.size() == 1; // tries again once
        }));
    ASSERT_TRUE(init.ok()) << init.error().toStdString();
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons.first().contains(QStringLiteral("did not answer"))) << reasons.first().toStdString();
    EXPECT_FALSE(QFile::exists(test::dataFolder() + QStringLiteral("/.store-key")));
    registerRecordServices();
    EXPECT_EQ(hostService().getHostById(QStringLiteral("h"))->password, QStringLiteral("pw"));
}
