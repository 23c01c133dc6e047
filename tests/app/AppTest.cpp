// The program as a user starts it: with an ssh:// address, a second time while it runs, and
// with data it cannot open.

#include "AsyncWait.h"
#include "SingleInstance.h"
#include "SshUrl.h"
#include "SshdFixture.h"
#include "StartUp.h"
#include "TestHome.h"
#include "UserInput.h"
#include "logic/HostServiceLogic.h"
#include "session/SessionDialogs.h"
#include "session/TermLogic.h"
#include "session/TermModel.h"
#include "shell/HomePage.h"
#include "store/HiveHelper.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// The real program as a child process on the offscreen platform, in this test's home.
class Program {
public:
    explicit Program(const QStringList &arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(VANTLEPRO_PATH), arguments);
    }
    ~Program() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate(); // this child only, by its process id
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    // Waits (bounded) for the program to end; false when it is still running.
    bool finish(std::chrono::milliseconds limit = 30s) {
        return waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, limit);
    }
    // Waits (bounded) until its standard output shows text.
    bool printed(const QString &text, std::chrono::milliseconds limit = 30s) {
        return waitUntil([&] {
            m_out += m_process.readAllStandardOutput();
            return QString::fromUtf8(m_out).contains(text);
        }, limit);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    QString errorText() { return QString::fromUtf8(m_process.readAllStandardError()); }
    QString output() {
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out);
    }

private:
    QProcess m_process;
    QByteArray m_out;
};

} // namespace

TEST(SshAddress, ReadsTheFormsItAcceptsAndRejectsTheRestWithAReason) {
    const struct {
        const char *text;
        const char *user;
        const char *host;
        int port;
    } good[] = {
        {"ssh://example.org", "", "example.org", 22},
        {"ssh://root@10.0.0.5", "root", "10.0.0.5", 22},
        {"ssh://deploy@host-1.example.org:2222", "deploy", "host-1.example.org", 2222},
        {"ssh://ann@[::1]:2200", "ann", "::1", 2200},
        {"ssh://[fe80::1]", "", "fe80::1", 22},
        {"SSH://Bob@Server/", "Bob", "server", 22},
        {"ssh://a%40b@host:65535", "a@b", "host", 65535},
    };
    for (const auto &c : good) {
        Result<SshAddress> address = parseSshUrl(QString::fromUtf8(c.text));
        ASSERT_TRUE(address.ok()) << c.text << ": " << address.error().toStdString();
        EXPECT_EQ(*address, (SshAddress{QString::fromUtf8(c.user), QString::fromUtf8(c.host),
                                        quint16(c.port)}))
            << c.text;
    }
    const struct {
        const char *text;
        const char *reason;
    } bad[] = {
        {"http://example.org", "ssh://"},
        {"example.org", "ssh://"},
        {"ssh://", "no host"},
        {"ssh://user@", "no host"},
        {"ssh://@host", "user name"},
        {"ssh://host:0", "port"},
        {"ssh://host:65536", "port"},
        {"ssh://host:22x", "ort"},
        {"ssh://host:", "port"},
        {"ssh://user:secret@host", "password"},
        {"ssh://[::1", "ssh://[::1"},
        {"ssh://host/etc/passwd", "path"},
        {"ssh://host?x=1", "query"},
        {"ssh://host#top", "fragment"},
        {"ssh://user;fingerprint=SHA256-abc@host", "parameters"},
        {"ssh://ho st", "white space"},
        {"ssh://host\n", "control"},
        {"ssh://-host", "host"},
        {"ssh://under_score", "not a host name"},
    };
    for (const auto &c : bad) {
        Result<SshAddress> address = parseSshUrl(QString::fromUtf8(c.text));
        ASSERT_FALSE(address.ok()) << c.text;
        EXPECT_TRUE(address.error().contains(QLatin1String(c.reason))) << c.text << ": "
                                                                       << address.error().toStdString();
    }
    EXPECT_TRUE(looksLikeAddress(QStringLiteral("ssh://host")));
    EXPECT_FALSE(looksLikeAddress(QStringLiteral("--server-url=http://127.0.0.1:1")));
}

TEST(ProgramStart, DataThatCannotBeOpenedEndsTheProgramWithTheReason) {
    const QString folder = HiveHelper::documentsDataFolder();
    writeFile(folder + QStringLiteral("/.store-key"), "damaged");
    Program program({});
    ASSERT_TRUE(program.finish()) << "the program kept running without a window";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(program.exitCode(), 0);
    const QString error = program.errorText();
    EXPECT_TRUE(error.contains(QStringLiteral("damaged"))) << error.toStdString();
    EXPECT_TRUE(error.contains(folder)) << error.toStdString();
}

TEST(ProgramStart, BadAddressIsRefusedWithItsReason) {
    Program program({QStringLiteral("ssh://user:secret@127.0.0.1")});
    ASSERT_TRUE(program.finish());
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_TRUE(program.errorText().contains(QStringLiteral("password")));
    EXPECT_FALSE(QFile::exists(HiveHelper::documentsDataFolder())); // nothing was opened
}

TEST(ProgramStart, SecondStartHandsItsAddressToTheRunningProgram) {
    Program first({});
    // The first start listens before it opens its data; its window follows.
    ASSERT_TRUE(first.printed(QStringLiteral("持久化文件目录: "))) << first.output().toStdString();
    ASSERT_TRUE(QFile::exists(SingleInstance::socketPath()));

    // Nothing listens on port 1 of the loopback: the tab opens and fails to connect.
    Program second({QStringLiteral("ssh://someone@127.0.0.1:1")});
    ASSERT_TRUE(second.finish()) << "the second start did not end";
    EXPECT_EQ(second.exitCode(), 0) << second.errorText().toStdString();
    EXPECT_TRUE(first.printed(QStringLiteral("Opening ssh://someone@127.0.0.1:1")))
        << first.output().toStdString();

    // A start without an address only brings the window forward; a bad one is refused before
    // it reaches the running program.
    Program plain({});
    ASSERT_TRUE(plain.finish());
    EXPECT_EQ(plain.exitCode(), 0);
    Program bad({QStringLiteral("ssh://127.0.0.1:99999")});
    ASSERT_TRUE(bad.finish());
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(first.running());
    EXPECT_FALSE(first.output().contains(QStringLiteral("99999")));
}

TEST(ProgramInstall, PutsTheProgramItsDesktopEntryAndIconInPlace) {
    const QString prefix = currentHome() + QStringLiteral("/prefix");
    QProcess install;
    install.start(QStringLiteral(CMAKE_COMMAND_PATH),
                  {QStringLiteral("--install"), QStringLiteral(VANTLE_BUILD_DIR),
                   QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/bin/vantlepro")).isExecutable());
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/vantlepro.svg")));
    const QStringList entry =
        QString::fromUtf8(readFile(prefix + QStringLiteral("/share/applications/vantlepro.desktop")))
            .split(QLatin1Char('\n'));
    for (const char *line : {"[Desktop Entry]", "Type=Application", "Exec=vantlepro %u",
                             "Icon=vantlepro", "MimeType=x-scheme-handler/ssh;"})
        EXPECT_TRUE(entry.contains(QLatin1String(line))) << line;
}

namespace {

template<typename T>
T *shownDialog() {
    return waitForWindow<T>(20s);
}

QPushButton *buttonWithText(QWidget *dialog, const QString &text) {
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

QStringList screenLines(TermModel *term) {
    QStringList out;
    for (int i = 0; i < term->terminal()->lineCount(); ++i)
        out << term->terminal()->lineText(i);
    return out;
}

} // namespace

TEST(ProgramStart, AddressOpensATerminalOnTheServerWithoutSavingAHost) {
    SshdFixture::Options options;
    options.usePam = true; // the password is asked ("Password: ")
    options.extraConfig << QStringLiteral("AuthenticationMethods keyboard-interactive");
    SshdFixture server(options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    const QString address = QStringLiteral("ssh://%1@127.0.0.1:%2")
                                .arg(QLatin1String(SshdFixture::kUser))
                                .arg(server.port());
    StartedProgram started = QCoro::waitFor(startUp({address}));
    ASSERT_TRUE(started.window) << started.failure.toStdString();

    // The unknown host key is asked as for any host.
    HostKeyDialog *hostKey = shownDialog<HostKeyDialog>();
    ASSERT_TRUE(hostKey);
    ASSERT_TRUE(buttonWithText(hostKey, QStringLiteral("接受并保存")));
    clickInLoop(buttonWithText(hostKey, QStringLiteral("接受并保存")));

    PromptDialog *prompt = shownDialog<PromptDialog>();
    ASSERT_TRUE(prompt);
    clickInLoop(prompt->field());
    typeInLoop(QString::fromLatin1(SshdFixture::kPassword));
    clickInLoop(buttonWithText(prompt, QStringLiteral("确定")));

    auto &terms = Registry::instance().find<TermLogic>().state().terms;
    ASSERT_TRUE(waitUntil([&] { return terms.value().size() == 1 && terms.value().first(); }));
    TermModel *term = terms.value().first();
    EXPECT_TRUE(waitUntil([term] {
        return term->status.value() == TermModel::Connected && term->session() &&
               !screenLines(term).filter(QRegularExpression(QStringLiteral("[$#] ?$"))).isEmpty();
    }, 20s)) << screenLines(term).join('\n').toStdString();
    EXPECT_TRUE(Registry::instance().find<HostServiceLogic>().state().hosts.value().isEmpty());
}
