// Reading ~/.ssh/config as ssh -G does for the keywords the program honours.

#include "openssh/SshConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

void write(const QString &path, const QByteArray &text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// One configuration with the shapes real ones have: settings for all hosts first, wildcards,
// a negated pattern, a Match block, an Include inside a Host block and one at the top level,
// quoted values and "=" between keyword and value.
class SshConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const QString ssh = m_dir.path() + QStringLiteral("/.ssh");
        write(ssh + QStringLiteral("/config"), R"(# comment
ServerAliveInterval 30
SendEnv LANG LC_*
Host web  db   # two names
    HostName %h.internal.example
    User deploy
    Include conf.d/*.conf
Host *.example.org !bastion.example.org
    Port=2201
    IdentityFile "~/.ssh/keys/%r at %h"
    IdentitiesOnly yes
Match host web
    User nobody
Host web
    User later
    Port 2202
    ProxyJump bastion
    ForwardAgent yes
Host *
    User everyone
    IdentityFile ~/.ssh/id_%u
    CertificateFile ~/.ssh/id_%u-cert.pub
Include extra
)");
        write(ssh + QStringLiteral("/conf.d/a.conf"), "Port 2200\nHost other\n    User other\n");
        write(ssh + QStringLiteral("/extra"), "Host extra\n    HostName 10.0.0.9\n");
        m_config = SshConfig::parse(QString::fromUtf8([&] {
                                        QFile f(ssh + QStringLiteral("/config"));
                                        f.open(QIODevice::ReadOnly);
                                        return f.readAll();
                                    }()),
                                    ssh);
    }
    QTemporaryDir m_dir;
    SshConfig m_config;
};

TEST_F(SshConfigFile, TheFirstValueThatAppliesWins) {
    const SshConfigEntry web = m_config.resolve(QStringLiteral("web"));
    EXPECT_EQ(web.hostName, QStringLiteral("web.internal.example"));
    EXPECT_EQ(web.user, QStringLiteral("deploy")); // not "nobody" (Match) nor "later"
    EXPECT_EQ(web.port, 2200);                     // from the file included in its section
    EXPECT_EQ(web.proxyJump, QStringLiteral("bastion"));
    EXPECT_EQ(web.forwardAgent, true);
    EXPECT_EQ(web.serverAliveInterval, 30);
    EXPECT_EQ(web.identityFiles, QStringList{QStringLiteral("~/.ssh/id_%u")});
    EXPECT_EQ(web.certificateFiles, QStringList{QStringLiteral("~/.ssh/id_%u-cert.pub")});

    // The included file's own Host section applies to its host only.
    EXPECT_EQ(m_config.resolve(QStringLiteral("other")).user, QStringLiteral("other"));
    EXPECT_EQ(m_config.resolve(QStringLiteral("db")).port, 2200);

    const SshConfigEntry app = m_config.resolve(QStringLiteral("app.example.org"));
    EXPECT_EQ(app.hostName, QString());
    EXPECT_EQ(app.port, 2201);
    EXPECT_EQ(app.user, QStringLiteral("everyone"));
    EXPECT_EQ(app.identitiesOnly, true);
    EXPECT_EQ(app.identityFiles, (QStringList{QStringLiteral("~/.ssh/keys/%r at %h"),
                                              QStringLiteral("~/.ssh/id_%u")}));

    // The negated name is left out of the wildcard's section.
    const SshConfigEntry bastion = m_config.resolve(QStringLiteral("bastion.example.org"));
    EXPECT_FALSE(bastion.port);
    EXPECT_FALSE(bastion.identitiesOnly);

    // A top-level Include after the sections adds its hosts.
    EXPECT_EQ(m_config.resolve(QStringLiteral("extra")).hostName, QStringLiteral("10.0.0.9"));
}

TEST_F(SshConfigFile, OnlyConcreteHostsAreImported) {
    EXPECT_EQ(m_config.concreteHosts(),
              (QStringList{QStringLiteral("web"), QStringLiteral("db"), QStringLiteral("other"),
                           QStringLiteral("extra")}));
}

TEST(SshConfig, PathsExpandTheirTokens) {
    const SshConfigTokens tokens{
        QStringLiteral("web"),    QStringLiteral("web.internal"), 2202,
        QStringLiteral("deploy"), QStringLiteral("me"),           QStringLiteral("/home/me")};
    const struct {
        const char *path;
        const char *expanded;
    } cases[] = {
        {"~/.ssh/id_ed25519", "/home/me/.ssh/id_ed25519"},
        {"~/.ssh/%r@%h:%p", "/home/me/.ssh/deploy@web.internal:2202"},
        {"%d/keys/%n-%u", "/home/me/keys/web-me"},
        {"/etc/100%%/%x", "/etc/100%/%x"},
        {"relative/~/x", "relative/~/x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SshConfig::expandPath(QString::fromUtf8(c.path), tokens),
                  QString::fromUtf8(c.expanded))
            << c.path;
}

// An Include of itself, a missing file and a folder that includes itself at every depth are no
// errors, and end.
TEST(SshConfig, BrokenIncludesEndQuietly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    write(dir.path() + QStringLiteral("/config"),
          "Include " + QFile::encodeName(dir.path()) + "/config\nInclude missing\nUser me\n");
    const SshConfig config = SshConfig::load(dir.path() + QStringLiteral("/config"));
    EXPECT_FALSE(SshConfig::load(dir.path() + QStringLiteral("/none")).resolve("x").port);
    EXPECT_EQ(config.resolve(QStringLiteral("anything")).user, QStringLiteral("me"));

    for (int i = 0; i < 8; ++i)
        write(dir.path() + QStringLiteral("/d/f%1").arg(i),
              "Include " + QFile::encodeName(dir.path()) + "/d/*\nPort 2200\n");
    EXPECT_EQ(SshConfig::load(dir.path() + QStringLiteral("/d/f0")).resolve("x").port, 2200);
}

} // namespace
