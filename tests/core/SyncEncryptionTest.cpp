// The backup cipher against vectors made with the openssl command line, and its failures.

#include "crypto/SyncEncryption.h"
#include "util/Notifier.h"

#include <QProcess>
#include <QCryptographicHash>
#include <QTemporaryFile>
#include <gtest/gtest.h>

using namespace vantle;
namespace se = vantle::sync_encryption;

namespace {

// What `openssl enc -aes-128-cbc -a -A` makes of the text with the key and IV derived the same
// way, computed independently of the code under test.
QString opensslEncrypt(const QByteArray &keyMaterial, const QByteArray &plain) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-a"),
                   QStringLiteral("-A"), QStringLiteral("-K"),
                   QString::fromLatin1(keyMaterial.left(16).toHex()), QStringLiteral("-iv"),
                   QString::fromLatin1(keyMaterial.mid(16).toHex())});
    openssl.write(plain);
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(10000))
        return QStringLiteral("<openssl did not finish>");
    return QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(SyncEncryption, ObfuscatedPasswordReversesCodeUnits) {
    EXPECT_EQ(se::obfuscatePassword(QStringLiteral("abc")), QStringLiteral("c*b*a"));
    EXPECT_EQ(se::obfuscatePassword(QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(se::obfuscatePassword(QString()), QString());
    // A character outside the BMP: its two units reversed, each alone, each U+FFFD in UTF-8.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    EXPECT_EQ(se::obfuscatePassword(emoji), QString(emoji.at(1)) + QLatin1Char('*') + emoji.at(0));
    EXPECT_EQ(se::utf8(se::obfuscatePassword(emoji)), QByteArray("\xEF\xBF\xBD*\xEF\xBF\xBD"));
}

TEST(SyncEncryption, MatchesKnownVectors) {
    struct Case {
        QString password;
        QString plain;
        QString cipher;
    };
    const Case cases[] = {
        {QStringLiteral("abc"), QString(), QStringLiteral("8nfkdpJWAUdqyFEPMnVM+Q==")},
        {QStringLiteral("x"), QStringLiteral("中文"), QStringLiteral("s9EW8QJTwQPFVb7rnzkenA==")},
        {QString::fromUcs4(U"\U0001F600"), QString(), QStringLiteral("NZFp7uAXgSt6hexV6nCLWg==")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(se::encryption(c.password, c.plain), c.cipher) << c.password.toStdString();
        EXPECT_EQ(se::tryDecode(c.password, c.cipher), c.plain);
    }
}

// Long, CJK and emoji texts, a text of whole blocks (a full padding block follows), and 1 MiB:
// each the same as openssl makes, and back again.
TEST(SyncEncryption, RoundTripsAndAgreesWithOpenssl) {
    const QString password = QStringLiteral("同步密码 🙂 pass");
    const QByteArray material = QCryptographicHash::hash(
        se::utf8(se::obfuscatePassword(password)), QCryptographicHash::Sha256);
    QString big;
    for (int i = 0; big.size() < (1 << 20); ++i)
        big += QStringLiteral("{\"host\":\"主机%1\",\"emoji\":\"😀\"},").arg(i);
    const QString texts[] = {QStringLiteral("0123456789abcdef"), QStringLiteral("中文与 emoji 😀\n"),
                             big};
    for (const QString &plain : texts) {
        const QString cipher = se::encryption(password, plain);
        EXPECT_EQ(cipher, opensslEncrypt(material, plain.toUtf8())) << plain.left(20).toStdString();
        EXPECT_EQ(se::tryDecode(password, cipher), plain);
        EXPECT_EQ(se::encryption(password, plain), cipher); // the same every time
    }
    EXPECT_EQ(QByteArray::fromBase64(se::encryption(password, texts[0]).toLatin1()).size(), 32);
}

TEST(SyncEncryption, FailuresGiveNothingAndSayWhy) {
    const QString good = se::encryption(QStringLiteral("right"), QStringLiteral("secret data"));
    const QString bad[] = {
        QStringLiteral("not base64 at all!"), QStringLiteral("AAAA"), // 3 bytes: not a block
        QString(), good.left(good.size() - 4) + QStringLiteral("====")};
    for (const QString &text : bad)
        EXPECT_FALSE(se::tryDecode(QStringLiteral("right"), text)) << text.toStdString();
    EXPECT_FALSE(se::tryDecode(QStringLiteral("wrong"), good));

    QObject context;
    QStringList toasts;
    QObject::connect(&Notifier::instance(), &Notifier::toastRequested, &context,
                     [&](const QString &title, const QString &message) {
                         toasts << title << message;
                     });
    EXPECT_EQ(se::decode(QStringLiteral("wrong"), good), QString());
    EXPECT_EQ(toasts, QStringList({QStringLiteral("同步失败"),
                                   QStringLiteral("信息解密失败，请检查同步密码是否正确")}));
    EXPECT_EQ(se::decode(QStringLiteral("right"), good), QStringLiteral("secret data"));
    EXPECT_EQ(toasts.size(), 2);
}
