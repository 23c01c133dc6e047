// Sessions against a private OpenSSH server: a host record opened in a tab on the terminal
// page, used as a real terminal.

#include "AsyncWait.h"
#include "SessionFixture.h"
#include "SshdFixture.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/NewDialog.h"
#include "hosts/HostEditor.h"
#include "hosts/HostsLogic.h"
#include "logic/CertificateServiceLogic.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/RecordServices.h"
#include "nav/IndexLogic.h"
#include "session/SessionDialogs.h"
#include "session/TermLogic.h"
#include "term/ExpandableInputBox.h"
#include "term/TermTipList.h"
#include "util/Notifier.h"
#include "workspace/TermPage.h"
#include "workspace/TermTabBar.h"
#include "workspace/TermWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Fixture for sessions against the test server. It adds a typing helper that acts like a user at
// the keyboard, a waiter for top-level dialogs and a button finder.
class TermSession : public SessionFixture {
protected:
    // Types a line and presses Enter once the shell has echoed it, as a person would: each key
    // goes to the widget that has the focus, which opening the tab gave to its terminal.
    static void type(TermPage *page, const QString &text) {
        // The session shown in the main pane is taken before typing; the echo check further down
        // reads that session's lines.
        TermModel *term = page->mainTerm()->shownSession();
        QString run; // plain keys, typed together
        auto flush = [&run] {
            if (!run.isEmpty())
                typeInLoop(std::exchange(run, {}));
        };
        // Plain ASCII characters are gathered into one run and typed together. Each other
        // character first flushes the run, which keeps the order, and is then sent as an
        // input-method commit. For "cd 中", "cd " is typed, then "中" is committed.
        for (const QChar c : text) {
            if (c.unicode() < 0x80) {
                run += c;
                continue;
            }
            flush();
            inLoop(
                [c] { // as an input method commits it
                    QInputMethodEvent commit;
                    commit.setCommitString(QString(c));
                    // With no focus widget the commit is not sent anywhere.
                    if (QWidget *focus = QApplication::focusWidget())
                        QApplication::sendEvent(focus, &commit);
                },
                1ms);
        }
        flush();
        // Waits up to 10 s for the shell to echo the text. Trailing blank lines are skipped first,
        // because the screen below the cursor is empty, so the check reads the prompt line. Enter
        // follows once the wait ends.
        waitUntil(
            [&] {
                QStringList all = lines(term);
                while (!all.isEmpty() && all.last().trimmed().isEmpty())
                    all.removeLast();
                return !all.isEmpty() && all.last().endsWith(text);
            },
            10s);
        keyInLoop(Qt::Key_Return);
    }
    // Returns the last visible top-level widget of type T found within 20 s, or nullptr.
    template<typename T>
    static T *waitForDialog() {
        T *found = nullptr;
        waitUntil(
            [&found] {
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    if (auto *d = qobject_cast<T *>(w); d && d->isVisible())
                        found = d;
                }
                return found != nullptr;
            },
            20s);
        return found;
    }
    // The first push button under the dialog whose text matches exactly, or nullptr.
    static QPushButton *button(QWidget *dialog, const QString &text) {
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
};

TEST_F(TermSession, OpensAHostInATabAndRunsACommand) {
    startServer();
    TermPage *page = openPage();
    HostModelPtr host = addHost();
    TermModel *term = logic().createTerm(host, 0);
    ASSERT_TRUE(term);
    // The tab key ends with "&&", the host id, "_" and the user name.
    EXPECT_TRUE(term->key.endsWith(QStringLiteral("&&") + host->id + "_" + host->username));
    // Opening a tab records the host's last connection time.
    EXPECT_TRUE(hosts().getHostById(host->id)->lastConnection.has_value());
    ASSERT_EQ(page->mainTabs()->chips().size(), 1);
    EXPECT_EQ(page->mainTabs()->chips().first()->label(), "测试主机");
    // On failure the screen's lines are printed, so a stalled login shows where it stopped.
    ASSERT_TRUE(waitForPrompt(term)) << lines(term).join('\n').toStdString();
    EXPECT_EQ(page->mainTerm()->shownSession(), term);
    // The progress lines are gone once the shell is up.
    EXPECT_FALSE(showsLine(term, QRegularExpression("^Connecting")));

    // $((6*7)) proves the shell evaluates the command, and $TERM shows the terminal type the
    // session asked the server for.
    type(page, QStringLiteral("echo $((6*7)) $TERM"));
    EXPECT_TRUE(waitUntil([&] {
        return showsLine(term, QRegularExpression("^42 xterm-256color$"));
    })) << lines(term).join('\n').toStdString();

    // The window size reaches the server's pty.
    runEventsFor(500ms); // the side panel's opening animation has changed the width meanwhile
    type(page, QStringLiteral("stty size"));
    EXPECT_TRUE(waitUntil([&] {
        // stty prints rows, then columns, so a 24 x 80 terminal must show the line "24 80",
        // matching "^24 80$".
        const QString size = QStringLiteral("^%1 %2$")
                                 .arg(term->terminal()->rows())
                                 .arg(term->terminal()->columns());
        return showsLine(term, QRegularExpression(size));
    })) << lines(term).join('\n').toStdString()
        << " / " << term->terminal()->rows() << "x" << term->terminal()->columns();

    // A renamed host renames its tab.
    auto renamed = std::make_shared<HostModel>(*host);
    renamed->name = QStringLiteral("改名主机");
    ASSERT_TRUE(hosts().updateHost(renamed).ok());
    EXPECT_EQ(page->mainTabs()->chips().first()->label(), "改名主机");

    // Closing the last tab empties the term list, and the index route returns to "/hosts".
    closeTermFromTab(term->key);
    EXPECT_TRUE(logic().state().terms.value().isEmpty());
    EXPECT_EQ(Registry::instance().putNew<IndexState>().route.value(), "/hosts");
}

TEST_F(TermSession, FollowsCdCommandsThatTheServerConfirms) {
    startServer();
    TermPage *page = openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    type(page, QStringLiteral("cd /usr/share"));
    EXPECT_TRUE(waitUntil([&] { return term->currentDirectory.value() == "/usr/share"; }));
    // A failed cd must leave the tracked directory unchanged. The 500 ms gives a wrong update time
    // to show.
    type(page, QStringLiteral("cd ../no-such-directory"));
    runEventsFor(500ms);
    EXPECT_EQ(term->currentDirectory.value(), "/usr/share");
    type(page, QStringLiteral("cd ../lib"));
    EXPECT_TRUE(waitUntil([&] { return term->currentDirectory.value() == "/usr/lib"; }));
    // "~" resolves to the server user's home directory.
    type(page, QStringLiteral("cd ~"));
    EXPECT_TRUE(waitUntil([&] {
        return term->currentDirectory.value() == QStringLiteral("/home/") + SshdFixture::kUser;
    })) << term->currentDirectory.value().toStdString();
}

// Pure path resolution with "/home/u" as home. ".." at the root stays "/", repeated and trailing
// slashes collapse, "~" expands, and an empty target keeps the current directory.
TEST(TermSessionPaths, ResolveLikeTheShell) {
    struct Case {
        const char *current, *target, *expected;
    } cases[] = {{"/var/log", "../x", "/var/x"},
                 {"/var/log", "/etc", "/etc"},
                 {"/", "..", "/"},
                 {"/var", "..", "/"},
                 {"/var/log", "./a//b/", "/var/log/a/b"},
                 {"/", "~", "/home/u"},
                 {"/", "~/a", "/home/u/a"},
                 {"/srv", "", "/srv"}};
    for (const Case &c : cases)
        EXPECT_EQ(TermWidget::resolveDirectory(c.current, c.target, "/home/u"), c.expected)
            << c.current << " + " << c.target;
}

TEST_F(TermSession, GbkSessionJoinsACharacterSplitAcrossChunks) {
    startServer();
    TermPage *page = openPage();
    TermModel *term = logic().createTerm(
        addHost({.encoding = QStringLiteral("gbk (compatible with GB-2312)")}), 0);
    ASSERT_TRUE(waitForPrompt(term));
    // 中 is D6 D0 in GBK; its two bytes come in two writes of the server.
    type(page, QStringLiteral("printf 'A\\326'; sleep 0.3; printf '\\320\\316\\304Z\\n'"));
    EXPECT_TRUE(waitUntil([&] { return showsLine(term, QRegularExpression("^A中文Z$")); }))
        << lines(term).join('\n').toStdString();
    // What is typed goes out in GBK: the server sees two bytes per character.
    type(page, QStringLiteral("read -r x; printf '%s' \"$x\" | od -An -tx1"));
    // 中 goes through type()'s input-method path, and the expected " d6 d0" shows it was encoded in
    // GBK.
    type(page, QStringLiteral("中"));
    EXPECT_TRUE(waitUntil([&] { return showsLine(term, QRegularExpression("^ d6 d0$")); }))
        << lines(term).join('\n').toStdString();
}

TEST_F(TermSession, ServerGoneMarksTheTabAndEnterReconnects) {
    startServer();
    TermPage *page = openPage();
    HostModelPtr host = addHost();
    TermModel *term = logic().createTerm(host, 0);
    ASSERT_TRUE(waitForPrompt(term));
    // Killing the server drops the connection; the tab chip and the overlay then mark the session
    // as disconnected.
    m_server->kill();
    ASSERT_TRUE(waitUntil([&] { return term->status.value() == TermModel::Disconnected; }, 20s));
    EXPECT_TRUE(page->mainTabs()->chips().first()->isDisconnected());
    EXPECT_TRUE(page->mainTerm()->findChild<QWidget *>("disconnectedOverlay")->isVisible());

    // The new server listens on another port. The shared host record is updated before Enter, so
    // the reconnect uses that port.
    startServer();
    host->port = m_server->port();
    // Enter goes to the focused terminal, whose disconnected state turns the key into a reconnect.
    keyInLoop(Qt::Key_Return);
    EXPECT_TRUE(waitForPrompt(term)) << lines(term).join('\n').toStdString();
    EXPECT_FALSE(page->mainTerm()->findChild<QWidget *>("disconnectedOverlay")->isVisible());
}

TEST_F(TermSession, KeyboardInteractiveIsAnsweredThroughTheDialog) {
    SshdFixture::Options options;
    options.usePam = true;
    options.extraConfig << QStringLiteral("AuthenticationMethods keyboard-interactive");
    startServer(options);
    openPage();
    HostModelPtr host = addHost({.password = std::nullopt});
    TermModel *term = logic().createTerm(host, 0);
    // With PAM keyboard-interactive and no saved password, the server's prompt arrives as a
    // dialog.
    QPointer<PromptDialog> dialog = waitForWindow<PromptDialog>(20s);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->windowTitle().contains("Password"));
    // The server's text is never read as markup.
    for (QLabel *label : dialog->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Password);
    // The eye button toggles the field between masked and plain text.
    clickInLoop(dialog->eyeButton());
    EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Normal);
    // The field has the focus: the user just types.
    clickInLoop(dialog->field());
    typeInLoop(QString::fromLatin1(SshdFixture::kPassword));
    EXPECT_EQ(dialog->field()->text(), QString::fromLatin1(SshdFixture::kPassword));
    clickInLoop(button(dialog, QStringLiteral("确定")));
    EXPECT_TRUE(waitForPrompt(term)) << lines(term).join('\n').toStdString();
    // After a successful login the typed answer is stored on the host record.
    EXPECT_EQ(host->password, QString::fromLatin1(SshdFixture::kPassword));
    // The dialog object is destroyed after use; the QPointer turns null.
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }));
}

TEST_F(TermSession, CancelledPromptEndsTheLogin) {
    SshdFixture::Options options;
    options.usePam = true;
    options.extraConfig << QStringLiteral("AuthenticationMethods keyboard-interactive");
    startServer(options);
    openPage();
    TermModel *term = logic().createTerm(addHost({.password = std::nullopt}), 0);
    QPointer<PromptDialog> dialog = waitForWindow<PromptDialog>(20s);
    ASSERT_TRUE(dialog);
    // Cancelling must end the login: the session disconnects and shows the cancellation message.
    clickInLoop(button(dialog, QStringLiteral("取消")));
    ASSERT_TRUE(waitUntil([&] { return term->status.value() == TermModel::Disconnected; }, 20s))
        << lines(term).join('\n').toStdString();
    EXPECT_TRUE(
        showsLine(term, QRegularExpression("^Authentication Failed: The login was cancelled")))
        << lines(term).join('\n').toStdString();
    // Nothing was sent as if typed, and nothing asks again.
    EXPECT_TRUE(dialog.isNull());
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<PromptDialog *>(w));
}

// One host-key answer: the test-name suffix, the button text to click and the decision that button
// stands for.
struct HostKeyCase {
    const char *name;
    const char *button;
    ssh::HostKeyDecision decision;
};

class TermSessionHostKey : public TermSession, public testing::WithParamInterface<HostKeyCase> {};

// A never-seen server's key, answered with each of the three buttons inside the running loop.
TEST_P(TermSessionHostKey, AnswerDecidesTheConnection) {
    const HostKeyCase &c = GetParam();
    startServer();
    openPage(true);
    HostModelPtr host = addHost();
    // known_hosts lives in the program's data folder. An entry for a non-standard port starts with
    // "[host]:port ", which is the prefix the checks look for.
    const QString knownHosts = dataFolder() + "/known_hosts";
    const QByteArray entry = QStringLiteral("[127.0.0.1]:%1 ").arg(m_server->port()).toUtf8();
    TermModel *first = logic().createTerm(host, 0);
    QPointer<HostKeyDialog> dialog = waitForWindow<HostKeyDialog>(20s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "主机密钥验证");
    const QString shown = dialog->findChild<QLabel *>("hostKeyText")->text();
    // The dialog shows the server's fingerprint and key type before any answer.
    EXPECT_TRUE(shown.contains(m_server->hostKeyFingerprint())) << shown.toStdString();
    EXPECT_TRUE(shown.contains("ssh-ed25519"));
    clickInLoop(button(dialog, QString::fromUtf8(c.button)));

    if (c.decision == ssh::HostKeyDecision::Refuse) {
        ASSERT_TRUE(
            waitUntil([&] { return first->status.value() == TermModel::Disconnected; }, 20s))
            << lines(first).join('\n').toStdString();
        // The failure message can wrap across screen lines, so the lines are joined with no
        // separator before searching.
        const QString all = lines(first).join(QString()); // the message wraps
        EXPECT_TRUE(all.contains("Connection Failed: The host key of") &&
                    all.contains("is not known and was not accepted"))
            << lines(first).join('\n').toStdString();
    } else {
        ASSERT_TRUE(waitForPrompt(first)) << lines(first).join('\n').toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    // Only "接受并保存" writes the key; refusing or accepting once leaves known_hosts without the
    // entry.
    EXPECT_EQ(readFile(knownHosts).contains(entry),
              c.decision == ssh::HostKeyDecision::AcceptAndRemember)
        << readFile(knownHosts).toStdString();

    // Connecting again: a remembered key is not asked for; otherwise it is, again.
    TermModel *second = logic().createTerm(host, 0);
    // A remembered key connects the second tab with no dialog. Otherwise the dialog returns, and
    // "仅本次接受" lets the second tab log in.
    if (c.decision == ssh::HostKeyDecision::AcceptAndRemember) {
        EXPECT_TRUE(waitForPrompt(second));
        for (QWidget *w : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<HostKeyDialog *>(w));
    } else {
        QPointer<HostKeyDialog> again = waitForWindow<HostKeyDialog>(20s);
        ASSERT_TRUE(again);
        clickInLoop(button(again, QStringLiteral("仅本次接受")));
        EXPECT_TRUE(waitForPrompt(second));
    }
}

const HostKeyCase kHostKeyCases[] = {
    {"Refuse", "拒绝", ssh::HostKeyDecision::Refuse},
    {"AcceptOnce", "仅本次接受", ssh::HostKeyDecision::AcceptOnce},
    {"AcceptAndRemember", "接受并保存", ssh::HostKeyDecision::AcceptAndRemember},
};
// Each instance is named by its case's name field, e.g. AnswerDecidesTheConnection/Refuse.
INSTANTIATE_TEST_SUITE_P(Answers, TermSessionHostKey, testing::ValuesIn(kHostKeyCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TermSession, ClosedSessionTakesItsQuestionAway) {
    startServer();
    openPage(true);
    HostModelPtr host = addHost();
    TermModel *term = logic().createTerm(host, 0);
    QPointer<HostKeyDialog> dialog = waitForWindow<HostKeyDialog>(20s);
    ASSERT_TRUE(dialog);
    // Closing the tab while its host-key dialog is open must destroy the dialog and write nothing
    // to known_hosts.
    logic().closeTerm(term->key);
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<HostKeyDialog *>(w) && w->isVisible());
    EXPECT_FALSE(readFile(dataFolder() + "/known_hosts")
                     .contains(QStringLiteral("[127.0.0.1]:%1 ").arg(m_server->port()).toUtf8()));
}

// "Accept and remember" while the program's known_hosts cannot be written (a folder stands in
// its place): the session connects all the same, and the user is told that the key was not kept.
TEST_F(TermSession, AKeyThatCannotBeRememberedIsSaidSo) {
    startServer();
    openPage(true);
    const QString knownHosts = dataFolder() + "/known_hosts";
    // A directory is created at the known_hosts path, so the file cannot be written.
    ASSERT_TRUE(QDir().mkpath(knownHosts));
    QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
    TermModel *term = logic().createTerm(addHost(), 0);
    QPointer<HostKeyDialog> dialog = waitForWindow<HostKeyDialog>(20s);
    ASSERT_TRUE(dialog);
    clickInLoop(button(dialog, QStringLiteral("接受并保存")));
    ASSERT_TRUE(waitForPrompt(term)) << text(term).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }, 10s));
    // The last toast carries the title, then the message, then the kind. The message names the
    // path and says the key will be asked for again.
    const QList<QVariant> toast = toasts.last();
    EXPECT_EQ(toast[0].toString(), QStringLiteral("保存失败"));
    EXPECT_EQ(toast[2].toString(), QStringLiteral("error"));
    EXPECT_TRUE(toast[1].toString().contains(knownHosts)) << toast[1].toString().toStdString();
    EXPECT_TRUE(toast[1].toString().contains(QStringLiteral("下次连接时将再次询问")))
        << toast[1].toString().toStdString();
    // The folder is left in place rather than replaced.
    EXPECT_TRUE(QFileInfo(knownHosts).isDir());
}

// A remote program that asks for the cursor position a million times and never reads its input:
// the server's window for our bytes closes, and the terminal's answers stop queuing past a small
// backlog instead of piling up in memory.
TEST_F(TermSession, AnswersToAServerThatNeverReadsThemStopPilingUp) {
    startServer();
    openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    // Two short lines, each echoed on one line of the screen.
    ASSERT_TRUE(
        typeLine(term, QStringLiteral("f() { yes $'\\e[6n' | head -n 1000000 | tr -d '\\n'; }")));
    // Raw mode without echo means the answers are never echoed back. The sleep keeps the
    // foreground busy, so nothing reads them, and the channel's window fills.
    ASSERT_TRUE(
        typeLine(term, QStringLiteral("stty raw -echo; f; echo flood-$((40+2)); sleep 60")));
    ASSERT_TRUE(waitUntil([&] { return showsLine(term, QStringLiteral("flood-42")); }, 120s))
        << text(term).toStdString();
    ASSERT_TRUE(term->session());
    // bytesToWrite is what the session still holds unsent.
    const qint64 unsent = term->session()->bytesToWrite();
    // The window did close (answers wait; a reader would have taken them all), and what waits
    // stays within one answer of the limit.
    EXPECT_GT(unsent, Terminal::kAnswerBacklogLimit / 2);
    EXPECT_LE(unsent, Terminal::kAnswerBacklogLimit + 32);
}

// A host without a saved password or key logs in with a key of the user's agent, as ssh would.
TEST_F(TermSession, TheUsersAgentLogsInAHostWithoutASavedSecret) {
    startServer();
    // A private agent holds the client key the server accepts. SSH_AUTH_SOCK points the program at
    // it, and the scope guard unsets the variable when the test leaves, even through a failed
    // ASSERT.
    SshAgentFixture agent;
    QString error;
    ASSERT_TRUE(agent.start(&error)) << error.toStdString();
    ASSERT_TRUE(agent.add(m_server->addPlainKey(agent.folder()), &error)) << error.toStdString();
    qputenv("SSH_AUTH_SOCK", QFile::encodeName(agent.socketPath()));
    const auto unset = qScopeGuard([] { qunsetenv("SSH_AUTH_SOCK"); });
    openPage();
    TermModel *term = logic().createTerm(addHost({.password = std::nullopt}), 0);
    EXPECT_TRUE(waitForPrompt(term)) << text(term).toStdString();
}

// A saved host whose address is an alias of ~/.ssh/config connects where the file says, as the
// user it names, with the key file it names and that key's certificate (the server trusts the
// certificate's authority, not the key itself).
TEST_F(TermSession, AnAliasOfTheUsersSshConfigLogsInWithItsKeysCertificate) {
    // A temporary certificate authority. The server trusts its public key through
    // TrustedUserCAKeys, so only a certificate signed by it lets the key in.
    QTemporaryDir authority;
    ASSERT_TRUE(authority.isValid());
    ASSERT_FALSE(SshdFixture::generateKey(authority.path(), QStringLiteral("ca"),
                                          QStringLiteral("ed25519"), {})
                     .isEmpty());
    startServer(
        {.extraConfig = {QStringLiteral("TrustedUserCAKeys %1/ca.pub").arg(authority.path())}});
    const QString ssh = currentHome() + QStringLiteral("/.ssh");
    ASSERT_TRUE(QDir().mkpath(ssh));
    ASSERT_FALSE(
        SshdFixture::generateKey(ssh, QStringLiteral("work"), QStringLiteral("ed25519"), {})
            .isEmpty());
    // ssh-keygen signs work.pub with the CA for the principal kUser under the identity "test",
    // writing work-cert.pub next to the key.
    QProcess sign;
    sign.start(QStringLiteral("ssh-keygen"),
               {QStringLiteral("-q"), QStringLiteral("-s"),
                authority.path() + QStringLiteral("/ca"), QStringLiteral("-I"),
                QStringLiteral("test"), QStringLiteral("-n"),
                QString::fromLatin1(SshdFixture::kUser), ssh + QStringLiteral("/work.pub")});
    ASSERT_TRUE(sign.waitForFinished(30000) && sign.exitCode() == 0)
        << sign.readAllStandardError().toStdString();
    ASSERT_TRUE(QFileInfo::exists(ssh + QStringLiteral("/work-cert.pub")));
    QFile config(ssh + QStringLiteral("/config"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // "Host other" does not match "myalias", so its User is not applied. "Host my*" matches,
    // supplying the address, port, user and key file.
    config.write(QStringLiteral("Host other\n    User nobody\n"
                                "Host my*\n    HostName 127.0.0.1\n    Port %1\n    User %2\n"
                                "    IdentityFile ~/.ssh/work\n")
                     .arg(m_server->port())
                     .arg(QLatin1String(SshdFixture::kUser))
                     .toUtf8());
    config.close();

    openPage();
    HostModelPtr host = addHost({.password = std::nullopt});
    // The saved record holds only the alias, port 22 and no user. It reaches the test server only
    // if the config's HostName, Port and User are applied.
    host->ipAddress = QStringLiteral("myalias");
    host->port = 22;
    host->username.clear();
    TermModel *term = logic().createTerm(host, 0);
    EXPECT_TRUE(waitForPrompt(term)) << text(term).toStdString();
}

TEST_F(TermSession, ChangedHostKeyIsRefused) {
    startServer();
    openPage(true);
    const QString other = SshdFixture::generateKey(currentHome(), QStringLiteral("other"),
                                                   QStringLiteral("ed25519"), {});
    ASSERT_FALSE(other.isEmpty());
    // Takes the key type and base64 fields of the other public key, dropping its comment, and
    // writes them as the known key for this server's address and port.
    const QString otherLine =
        QString::fromLatin1(readFile(currentHome() + "/other.pub")).section(QLatin1Char(' '), 0, 1);
    writeFile(dataFolder() + "/known_hosts",
              QStringLiteral("[127.0.0.1]:%1 %2\n").arg(m_server->port()).arg(otherLine).toUtf8());
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitUntil([&] { return term->status.value() == TermModel::Disconnected; }, 20s));
    const QString all = lines(term).join('\n');
    EXPECT_TRUE(all.contains("Connection Failed: ")) << all.toStdString();
    // The fingerprint may wrap at the terminal's width.
    EXPECT_TRUE(lines(term).join(QString()).contains(m_server->hostKeyFingerprint().left(20)))
        << all.toStdString();
}

TEST_F(TermSession, UndecodableKeyFailsBeforeConnectingAndStaysVisible) {
    startServer();
    TermPage *page = openPage();
    auto cert = std::make_shared<CertificateModel>();
    cert->id = QStringLiteral("k1");
    cert->name = QStringLiteral("key");
    // The key needs a pass phrase and none is stored, so it cannot be decoded.
    cert->privateKey = m_server->clientPrivateKey(); // needs a pass phrase; none stored
    ASSERT_TRUE(Registry::instance().putNew<CertificateServiceLogic>().addCertificate(cert).ok());
    HostModelPtr host = addHost();
    host->certificateId = QStringLiteral("k1");
    TermModel *term = logic().createTerm(host, 0);
    // Checked right after createTerm with no waiting: the failure is reported before any
    // connection is tried, and the tab stays open marked as disconnected.
    EXPECT_EQ(term->status.value(), TermModel::Disconnected);
    EXPECT_TRUE(lines(term).join('\n').contains("Connection Failed: "));
    EXPECT_TRUE(page->mainTabs()->chips().first()->isDisconnected());
}

TEST_F(TermSession, TabsSplitCopyAndCloseKeepTheSelection) {
    startServer();
    TermPage *page = openPage();
    HostModelPtr host = addHost();
    TermModel *a = logic().createTerm(host, 0);
    TermModel *b = logic().createTerm(host, 0);
    TermModel *c = logic().createTerm(host, 0);
    TermState &state = logic().state();
    // The newest tab is selected. Next wraps from the last tab (c) to the first (a), and Previous
    // goes back to c.
    EXPECT_EQ(state.nowKey.value(), c->key);
    logic().switchToNextTerm();
    EXPECT_EQ(state.nowKey.value(), a->key);
    logic().switchToPreviousTerm();
    EXPECT_EQ(state.nowKey.value(), c->key);
    logic().closeTerm(b->key); // not selected: the selection stays
    EXPECT_EQ(state.nowKey.value(), c->key);
    logic().closeTerm(c->key); // selected: the first remaining one
    EXPECT_EQ(state.nowKey.value(), a->key);

    // Splitting opens the right pane with one tab and collapses the menu to width 0.
    logic().splitTerm(a->key);
    ASSERT_EQ(state.rightTerms.value().size(), 1);
    EXPECT_TRUE(page->rightTabs()->isVisible());
    EXPECT_EQ(Registry::instance().putNew<IndexState>().menuWidth.value(), 0);
    TermModel *r2 = logic().createTerm(host, 1);
    const QString r1 = state.rightTerms.value().first()->key;
    logic().closeTerm(r2->key);
    EXPECT_EQ(state.rightNowKey.value(), r1);
    logic().closeTerm(a->key);
    EXPECT_TRUE(state.terms.value().isEmpty());
    // The left pane is empty now, but the page keeps its right tabs.
    EXPECT_TRUE(page->rightTabs()->isVisible()); // the page stays while the right pane has one

    // Dragging beyond either end stops the left pane's share at 0.7 or 0.3.
    page->dragDivider(10000);
    EXPECT_DOUBLE_EQ(page->leftRatio(), 0.7);
    page->dragDivider(-100000);
    EXPECT_DOUBLE_EQ(page->leftRatio(), 0.3);
}

TEST_F(TermSession, BindingsHighlightsAndBroadcastWorkOnRealSessions) {
    startServer();
    TermPage *page = openPage();
    HostModelPtr host = addHost();
    TermModel *first = logic().createTerm(host, 0);
    ASSERT_TRUE(waitForPrompt(first));

    // The default "ip地址" rule colours addresses in the output.
    type(page, QStringLiteral("echo at 10.0.0.1:22 now"));
    ASSERT_TRUE(
        waitUntil([&] { return showsLine(first, QRegularExpression("^at 10.0.0.1:22 now$")); }));
    Terminal *t = first->terminal();
    // The last screen line with exactly this text is the output, not the echoed command.
    int line = -1;
    for (int i = 0; i < t->lineCount(); ++i)
        if (t->lineText(i) == "at 10.0.0.1:22 now")
            line = i;
    // Column 3 is the first digit of the address ("at " takes columns 0 to 2) and gets the rule's
    // colour; column 0 keeps fg 0. The wait allows the highlight to be applied after the text
    // appears.
    EXPECT_TRUE(waitUntil([&] { return t->cell(3, line).fg == 0xFF55A9D3u; }));
    EXPECT_EQ(t->cell(0, line).fg, 0u);

    // Ctrl+Shift+N copies the tab; the broadcast box reaches both sessions.
    keyInLoop(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(logic().state().terms.value().size(), 2);
    // The copy becomes the shown session, distinct from the first tab.
    TermModel *second = logic().state().mainSession();
    ASSERT_NE(second, first);
    ASSERT_TRUE(waitForPrompt(second));
    page->broadcastBox()->field()->setText(QStringLiteral("echo to-$((20+3))-all"));
    page->broadcastBox()->send();
    for (TermModel *term : {first, second})
        EXPECT_TRUE(waitUntil([&] { return showsLine(term, QRegularExpression("^to-23-all$")); }))
            << lines(term).join('\n').toStdString();

    // Ctrl+Shift+W closes the shown tab without reaching the shell.
    keyInLoop(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(logic().state().terms.value().size(), 1);
    // The shortcut closes the shown copy, leaving the first tab shown.
    EXPECT_EQ(logic().state().mainSession(), first);
}

TEST_F(TermSession, HostFromTheEditorOpensRenamesAndGoes) {
    startServer();
    TermPage *page = openPage();
    // The editor opens terms through a static callback; this one looks the host up by id and opens
    // it in the given pane.
    HostsLogic::setTermOpener([this](const QString &id, int pane) {
        if (HostModelPtr host = hosts().getHostById(id))
            logic().createTerm(host, pane);
    });
    // Sets a line edit of the editor, found by object name; a missing field fails the test.
    auto fill = [](HostEditor *editor, const char *name, const QString &text) {
        auto *edit = editor->findChild<QLineEdit *>(QString::fromLatin1(name));
        ASSERT_TRUE(edit) << name;
        edit->setText(text);
    };
    // An empty id opens the editor for a new host.
    NewDialog *dialog = openHostEditor(QString(), m_window);
    ASSERT_TRUE(dialog);
    HostEditor *editor = dialog->findChild<HostEditor *>();
    ASSERT_TRUE(editor);
    fill(editor, "hostName", QStringLiteral("编辑器主机"));
    fill(editor, "hostAddress", QStringLiteral("127.0.0.1"));
    fill(editor, "hostPort", QString::number(m_server->port()));
    fill(editor, "hostUser", QString::fromLatin1(SshdFixture::kUser));
    fill(editor, "hostPassword", QString::fromLatin1(SshdFixture::kPassword));
    // "hostSaveConnect" saves the host and opens it through the callback above, so exactly one
    // host exists and a session is shown.
    clickInLoop(editor->findChild<QAbstractButton *>("hostSaveConnect"));

    ASSERT_EQ(hosts().state().hosts.value().size(), 1);
    const QString id = hosts().state().hosts.value().first()->id;
    TermModel *term = logic().state().mainSession();
    ASSERT_TRUE(term);
    ASSERT_TRUE(waitForPrompt(term)) << lines(term).join('\n').toStdString();
    type(page, QStringLiteral("echo $((2*21))-ok"));
    EXPECT_TRUE(waitUntil([&] { return showsLine(term, QRegularExpression("^42-ok$")); }));
    EXPECT_EQ(page->mainTabs()->chips().first()->label(), "编辑器主机");

    // Lets the first dialog finish closing before the editor opens again for the saved id.
    runEventsFor(300ms);
    dialog = openHostEditor(id, m_window);
    ASSERT_TRUE(dialog);
    editor = dialog->findChild<HostEditor *>();
    fill(editor, "hostName", QStringLiteral("改过名的主机"));
    clickInLoop(editor->findChild<QAbstractButton *>("hostSave"));
    EXPECT_EQ(hosts().getHostById(id)->name, "改过名的主机");
    EXPECT_EQ(page->mainTabs()->chips().first()->label(), "改过名的主机");

    ASSERT_TRUE(hosts().deleteHost(id).ok());
    EXPECT_TRUE(hosts().state().hosts.value().isEmpty());
    // The opener is static, so it is cleared to keep later tests from calling into this fixture.
    HostsLogic::setTermOpener({});
}

TEST_F(TermSession, OpenRightTogglesAndSwitchesThePanel) {
    openPage();
    TermState &state = logic().state();
    // Opening the same panel twice toggles its width between 300 and 0.
    logic().openRight(0);
    EXPECT_EQ(state.panelWidth.value(), 300);
    logic().openRight(0);
    EXPECT_EQ(state.panelWidth.value(), 0);
    logic().openRight(0);
    // Asking for another panel while one is open first closes it (width 0). After a pause the new
    // index is set and the width returns to 300, which the wait of up to 2 s covers.
    logic().openRight(2);
    EXPECT_EQ(state.panelWidth.value(), 0);
    EXPECT_TRUE(waitUntil([&] { return state.panelIndex.value() == 2; }, 2s));
    EXPECT_EQ(state.panelWidth.value(), 300);
}

TEST_F(TermSession, CommandTipsNarrowWidenInsertAndStayAwayFromFullScreenPrograms) {
    startServer();
    auto &configs = Registry::instance().find<ConfigServiceLogic>();
    ASSERT_TRUE(configs.updateConfig(QStringLiteral("term_command_tips"), true).ok());
    TermPage *page = openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    TermWidget *widget = page->mainTerm();
    TermView *view = widget->view();
    // The command texts of the tips now offered, in their listed order.
    auto offered = [&] {
        QStringList out;
        for (const ShortcutCommand *c : widget->filteredCommands())
            out << c->command;
        return out;
    };
    // The last non-blank screen line, normally the prompt with whatever the shell holds on it.
    auto shellLine = [&] {
        QStringList all = lines(term);
        while (!all.isEmpty() && all.last().trimmed().isEmpty())
            all.removeLast();
        return all.isEmpty() ? QString() : all.last();
    };

    // Keys go straight to the view, which tracks the typed command and offers tips that start with
    // it.
    QTest::keyClicks(view, QStringLiteral("ls -l"));
    ASSERT_TRUE(widget->tipList());
    const QStringList narrow = offered();
    ASSERT_FALSE(narrow.isEmpty());
    for (const QString &c : narrow)
        EXPECT_TRUE(c.startsWith("ls -l")) << c.toStdString();
    EXPECT_EQ(widget->tipList()->tips().size(), size_t(narrow.size()));
    // The list holds one row per offered tip, and its height follows their number.
    EXPECT_EQ(widget->tipList()->height(), TermTipList::heightFor(narrow.size()));
    // The list floats over the window, right of and below the caret.
    EXPECT_EQ(widget->tipList()->parentWidget(), view->window());
    EXPECT_GT(widget->tipList()->x(), view->mapTo(view->window(), QPoint(0, 0)).x() + 20);

    // Backspace widens the list again, and hides it once nothing is left.
    for (int i = 0; i < 3; ++i)
        keyInLoop(Qt::Key_Backspace);
    EXPECT_EQ(widget->inputCommand(), "ls");
    EXPECT_GT(offered().size(), narrow.size());
    EXPECT_TRUE(offered().contains("lsblk"));
    keyInLoop(Qt::Key_Backspace);
    keyInLoop(Qt::Key_Backspace);
    EXPECT_FALSE(widget->tipList());
    // The shell's line is back to a bare prompt, so the next typing starts clean.
    ASSERT_TRUE(waitUntil([&] { return shellLine().endsWith("$ ") || shellLine().endsWith("$"); }));

    // Down, Down, Enter: the second tip's rest is inserted and the Enter is kept from the shell.
    QTest::keyClicks(view, QStringLiteral("ls -"));
    ASSERT_TRUE(widget->tipList());
    keyInLoop(Qt::Key_Down);
    keyInLoop(Qt::Key_Down);
    // After two Downs, index 1, the second tip, is selected.
    EXPECT_EQ(widget->selectedIndex(), 1);
    ShortcutCommand *second = widget->filteredCommands()[1];
    // Enter inserts the rest of the selected tip, clears the tracked input, counts one use, and is
    // not passed on. After 300 ms the command still sits unrun on the shell's line.
    keyInLoop(Qt::Key_Return);
    EXPECT_FALSE(widget->tipList());
    EXPECT_EQ(widget->inputCommand(), "");
    EXPECT_EQ(second->usageCount, 1);
    EXPECT_TRUE(waitUntil([&] { return shellLine().endsWith(second->command); }))
        << shellLine().toStdString();
    runEventsFor(300ms);
    EXPECT_TRUE(shellLine().endsWith(second->command)) << "the Enter reached the shell";
    // The used tip now comes first.
    keyInLoop(Qt::Key_U, Qt::ControlModifier);
    QTest::keyClicks(view, QStringLiteral("ls -"));
    ASSERT_FALSE(widget->filteredCommands().empty());
    EXPECT_EQ(widget->filteredCommands().front(), second);
    // Escape hides the list without reaching the shell.
    keyInLoop(Qt::Key_Escape);
    EXPECT_FALSE(widget->tipList());
    keyInLoop(Qt::Key_U, Qt::ControlModifier);
    // Text an input method commits takes the same step as typed text.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("ls"));
    // A commit of "ls" starts tracking like typed keys. Adding "中文" gives "ls中文", which no tip
    // starts with, so the list closes.
    QApplication::sendEvent(view, &commit);
    EXPECT_EQ(widget->inputCommand(), "ls");
    EXPECT_TRUE(widget->tipList());
    QInputMethodEvent chinese;
    chinese.setCommitString(QStringLiteral("中文"));
    QApplication::sendEvent(view, &chinese);
    EXPECT_EQ(widget->inputCommand(), "ls中文");
    EXPECT_FALSE(widget->tipList());
    keyInLoop(Qt::Key_U, Qt::ControlModifier);
    // The tracked input and list are reset before the alternate-screen part.
    widget->resetTips();

    // A full-screen program's alternate screen gets no tips. The program switches screens itself,
    // so once the switch shows it owns the terminal and Ctrl+C reaches it (a switch printed by the
    // shell before it starts a program leaves a moment in which Ctrl+C reaches only the shell).
    type(page, QStringLiteral("sh -c 'printf \"\\033[?1049h\"; exec sleep 30'"));
    // sh switches to the alternate screen itself and then becomes sleep, so once the switch shows,
    // sleep owns the terminal.
    ASSERT_TRUE(waitUntil([&] { return term->terminal()->isAlternateScreen(); }));
    QTest::keyClicks(view, QStringLiteral("ls"));
    EXPECT_FALSE(widget->tipList());
    // In the alternate screen, typing is not tracked and no list appears.
    EXPECT_EQ(widget->inputCommand(), "");
    keyInLoop(Qt::Key_C, Qt::ControlModifier);
    // The shell's prompt again; the letters typed for the program may wait on its line, and
    // the user clears them before the next command.
    ASSERT_TRUE(waitUntil([&] {
        // Ctrl+C ends sleep. The prompt may carry the "ls" typed during the program, so the
        // pattern allows it; Ctrl+U then clears it.
        return lastLine(term).contains(QRegularExpression("[$#] ?(ls)?$"));
    })) << lines(term).join('\n').toStdString();
    keyInLoop(Qt::Key_U, Qt::ControlModifier);
    // The shell was left on the alternate screen, so printing ESC[?1049l switches back before the
    // last check.
    type(page, QStringLiteral("printf '\\033[?1049l'"));
    ASSERT_TRUE(waitUntil([&] { return !term->terminal()->isAlternateScreen(); }))
        << lines(term).join('\n').toStdString();

    // With the setting off no list appears.
    ASSERT_TRUE(configs.updateConfig(QStringLiteral("term_command_tips"), false).ok());
    // With "term_command_tips" off, typing shows no list.
    QTest::keyClicks(view, QStringLiteral("ls"));
    EXPECT_FALSE(widget->tipList());
}

} // namespace
