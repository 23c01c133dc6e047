#include "SshKey.h"

#include "SshdFixture.h"
#include "TestHome.h"

#include <gtest/gtest.h>

namespace vantle::test {
namespace {

struct KeyCase {
    const char *keygenType;
    bool pem;
    const char *expectedType;
};

class SshKeyDecoding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(SshKeyDecoding, PassphraseRightMissingAndWrong) {
    const KeyCase &c = GetParam();
    const QString phrase = QStringLiteral("correct horse");
    const QString text = SshdFixture::generateKey(currentHome(), QStringLiteral("key"),
                                                  QLatin1String(c.keygenType), phrase, c.pem);
    ASSERT_FALSE(text.isEmpty());

    const auto decoded = ssh::decodePrivateKey(text, phrase);
    ASSERT_TRUE(decoded.ok()) << decoded.error().toStdString();
    ASSERT_EQ(decoded->size(), 1);
    EXPECT_EQ(decoded->first().type(), QLatin1String(c.expectedType));

    const auto missing = ssh::decodePrivateKey(text);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().contains(QLatin1String("none was given")))
        << missing.error().toStdString();

    const auto wrong = ssh::decodePrivateKey(text, QStringLiteral("wrong horse"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(wrong.error().contains(QLatin1String("pass phrase of the private key is wrong")))
        << wrong.error().toStdString();

    const QString plain = SshdFixture::generateKey(currentHome(), QStringLiteral("plain"),
                                                   QLatin1String(c.keygenType), {}, c.pem);
    const auto unprotected = ssh::decodePrivateKey(plain);
    ASSERT_TRUE(unprotected.ok()) << unprotected.error().toStdString();
    EXPECT_EQ(unprotected->first().type(), QLatin1String(c.expectedType));
}

INSTANTIATE_TEST_SUITE_P(Types, SshKeyDecoding,
                         ::testing::Values(KeyCase{"ed25519", false, "ssh-ed25519"},
                                           KeyCase{"rsa", false, "ssh-rsa"},
                                           KeyCase{"rsa", true, "ssh-rsa"},
                                           KeyCase{"ecdsa", false, "ecdsa-sha2-nistp256"},
                                           KeyCase{"ecdsa", true, "ecdsa-sha2-nistp256"}),
                         [](const auto &info) {
                             return std::string(info.param.keygenType) +
                                    (info.param.pem ? "Pem" : "OpenSsh");
                         });

TEST(SshKeyGarbage, IsAClearError) {
    for (const char *text : {"", "not a key",
                             "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n"
                             "-----END OPENSSH PRIVATE KEY-----\n"}) {
        const auto decoded = ssh::decodePrivateKey(QLatin1String(text));
        ASSERT_FALSE(decoded.ok()) << text;
        EXPECT_FALSE(decoded.error().isEmpty());
    }
}

} // namespace
} // namespace vantle::test
