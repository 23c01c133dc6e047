/*
 * Checks how ssh::SshClient verifies the server's host key. An unknown key goes to the
 * hostKeyVerifier and its HostKeyDecision. Remembered keys are read, hashed or plain, from the
 * known_hosts file in the data folder or in the user's ~/.ssh. A changed key is refused without
 * asking. connectOnce connects with a verifier from acceptingVerifier that answers with the given
 * decision, and the tests read the questions it got from m_asked.
 */
#include "SshTestSupport.h"
#include "TestHome.h"

#include <QDir>
#include <QMessageAuthenticationCode>

namespace vantle::test {
namespace {

using ssh::HostKeyDecision;
using ssh::SshClient;

class SshHostKey : public SshTest {
protected:
    QString dataKnownHosts() const { return dataFolder() + QStringLiteral("/known_hosts"); }
    QString userKnownHosts() const { return currentHome() + QStringLiteral("/.ssh/known_hosts"); }
    // The server runs on a port other than 22, so known_hosts names it as [host]:port, the form
    // the client looks up.
    QString hostPattern() const { return QStringLiteral("[127.0.0.1]:%1").arg(m_server->port()); }

    // An OpenSSH hashed host name: |1|salt|HMAC-SHA1(salt, name).
    static QString hashedHost(const QString &name) {
        // The salt's value does not matter, only that the line is built with it. It is 20 bytes,
        // as OpenSSH's own salts are.
        const QByteArray salt = QByteArray::fromHex("0123456789abcdef0123456789abcdef01234567");
        const QByteArray mac =
            QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1);
        return QStringLiteral("|1|%1|%2")
            .arg(QLatin1String(salt.toBase64()), QLatin1String(mac.toBase64()));
    }

    // Each call makes a fresh client, so the only thing carried from one connection to the next is
    // what was written to the known_hosts files.
    Result<void> connectOnce(HostKeyDecision decision) {
        auto config = passwordConfig();
        config.hostKeyVerifier = acceptingVerifier(decision);
        SshClient client(config);
        return awaitTask(client.connectToHost());
    }
};

TEST_F(SshHostKey, UnknownKeyIsPutToTheVerifierAndRefused) {
    startServer();
    const Result<void> result = connectOnce(HostKeyDecision::Refuse);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().contains(QLatin1String("not known")))
        << result.error().toStdString();
    ASSERT_EQ(m_asked->size(), 1);
    EXPECT_EQ(m_asked->first().keyType, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(m_asked->first().fingerprint, m_server->hostKeyFingerprint());
    EXPECT_EQ(m_asked->first().port, m_server->port());
    // Refusing must not create the data folder's file.
    EXPECT_FALSE(QFile::exists(dataKnownHosts()));
}

TEST_F(SshHostKey, WithoutAVerifierNoHostIsTrusted) {
    startServer();
    auto config = passwordConfig();
    config.hostKeyVerifier = nullptr;
    SshClient client(config);
    const Result<void> result = awaitTask(client.connectToHost());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().contains(m_server->hostKeyFingerprint()));
}

TEST_F(SshHostKey, AcceptOnceRemembersNothing) {
    startServer();
    ASSERT_TRUE(connectOnce(HostKeyDecision::AcceptOnce).ok());
    ASSERT_TRUE(connectOnce(HostKeyDecision::AcceptOnce).ok());
    EXPECT_EQ(m_asked->size(), 2);
    // Accepting once leaves no line for this host in the data file, so the second connection asks
    // again and m_asked holds 2.
    EXPECT_FALSE(readFile(dataKnownHosts()).contains(hostPattern().toUtf8()));
}

TEST_F(SshHostKey, AcceptAndRememberWritesTheDataFolderFile) {
    startServer();
    ASSERT_TRUE(connectOnce(HostKeyDecision::AcceptAndRemember).ok());
    // Refuse as the second answer proves the verifier is not consulted: the remembered key alone
    // lets the client connect.
    ASSERT_TRUE(connectOnce(HostKeyDecision::Refuse).ok());
    EXPECT_EQ(m_asked->size(), 1);
    const QByteArray known = readFile(dataKnownHosts());
    EXPECT_TRUE(known.contains(hostPattern().toUtf8())) << known.toStdString();
    EXPECT_FALSE(QFile::exists(userKnownHosts()));
}

struct KnownCase {
    const char *name;
    bool hashed;
    bool inUserFile;
};

class SshKnownHost : public SshHostKey, public ::testing::WithParamInterface<KnownCase> {};

TEST_P(SshKnownHost, KnownKeyConnectsWithoutAsking) {
    startServer();
    const KnownCase &c = GetParam();
    const QString name = c.hashed ? hashedHost(hostPattern()) : hostPattern();
    // hostKeyLine supplies the key type and key that follow the host name on a known_hosts line.
    writeFile(c.inUserFile ? userKnownHosts() : dataKnownHosts(),
              (name + QLatin1Char(' ') + m_server->hostKeyLine() + QLatin1Char('\n')).toUtf8());
    ASSERT_TRUE(connectOnce(HostKeyDecision::Refuse).ok());
    EXPECT_TRUE(m_asked->isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, SshKnownHost,
                         ::testing::Values(KnownCase{"DataFolder", false, false},
                                           KnownCase{"DataFolderHashed", true, false},
                                           KnownCase{"UserFile", false, true},
                                           KnownCase{"UserFileHashed", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SshHostKey, ChangedKeyIsRefusedShowingBothFingerprints) {
    startServer();
    // A second key, not the server's, is written into the user's file under this host's hashed
    // name, so the server's real key no longer matches. section(' ', 0, 1) keeps the type and key
    // and drops the comment from other.pub.
    const QString other = SshdFixture::generateKey(currentHome(), QStringLiteral("other"),
                                                   QStringLiteral("ed25519"), {});
    ASSERT_FALSE(other.isEmpty());
    const QString otherLine =
        QString::fromLatin1(readFile(currentHome() + QStringLiteral("/other.pub")))
            .section(QLatin1Char(' '), 0, 1);
    writeFile(
        userKnownHosts(),
        (hashedHost(hostPattern()) + QLatin1Char(' ') + otherLine + QLatin1Char('\n')).toUtf8());
    // Even AcceptAndRemember cannot override a mismatch. The verifier is never asked, and the data
    // file is not created.
    const Result<void> result = connectOnce(HostKeyDecision::AcceptAndRemember);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().contains(QLatin1String("has changed")))
        << result.error().toStdString();
    EXPECT_TRUE(result.error().contains(m_server->hostKeyFingerprint()));
    EXPECT_TRUE(result.error().contains(SshdFixture::fingerprintOf(otherLine)))
        << result.error().toStdString() << " / " << otherLine.toStdString();
    // The file that holds the old key is named, for the user to mend.
    EXPECT_TRUE(result.error().contains(userKnownHosts() + QStringLiteral(" holds")))
        << result.error().toStdString();
    EXPECT_TRUE(m_asked->isEmpty());
    EXPECT_FALSE(QFile::exists(dataKnownHosts()));
}

} // namespace
} // namespace vantle::test
