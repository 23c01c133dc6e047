// ZMODEM transfers inside a real session of the private OpenSSH server: lrzsz's sz and rz run
// in the shell, the file dialogs are answered as a user answers them, and the terminal must be
// usable again after every transfer, whether it completed, was refused, cancelled or stalled.

#include "AsyncWait.h"
#include "SshdFixture.h"
#include "TestHome.h"
#include "UserInput.h"
#include "ZmodemMux.h"
#include "logic/ConfigState.h"
#include "logic/HostServiceLogic.h"
#include "logic/RecordServices.h"
#include "nav/IndexLogic.h"
#include "session/TermLogic.h"
#include "workspace/TermPage.h"
#include "workspace/TermWidget.h"
#include "session/ZmodemHandlers.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

class ZmodemSessionBase : public ::testing::Test {
protected:
    void SetUp() override {
        initTestStore();
        registerRecordServices();
        Registry::instance().putNew<IndexLogic>();
        ASSERT_TRUE(m_local.isValid());
        // The server's user works in a folder of its own that the test can read.
        m_remote = QStringLiteral("/tmp/vantle-zmodem-") +
                   QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(QDir().mkpath(m_remote));
        QFile::setPermissions(m_remote, QFileDevice::Permissions(0x7777));
        m_server = std::make_unique<SshdFixture>();
        QString error;
        ASSERT_TRUE(m_server->start(&error)) << error.toStdString();
        openSession();
    }
    // For tests that are not about the file dialogs: answers given at once from m_folder and
    // m_file.
    void answerChoosersAtOnce() {
        ZmodemChoosers::setFolderChooser([this]() -> QCoro::Task<std::optional<QString>> {
            ++m_folderAsked;
            // A copy: QCoro's co_return moves from an lvalue.
            co_return std::optional<QString>(m_folder);
        });
        ZmodemChoosers::setFileChooser([this]() -> QCoro::Task<std::optional<QString>> {
            ++m_fileAsked;
            co_return std::optional<QString>(m_file);
        });
    }

    // The file dialog the transfer opens, its title naming what it is about.
    QFileDialog *chooser(const QString &titlePart) {
        QFileDialog *dialog = waitForWindow<QFileDialog>(20s);
        if (!dialog) {
            ADD_FAILURE() << "no file dialog: " << screen().toStdString();
            return nullptr;
        }
        EXPECT_TRUE(dialog->windowTitle().contains(titlePart))
            << dialog->windowTitle().toStdString() << " lacks " << titlePart.toStdString();
        return dialog;
    }
    // The user types the path into the dialog's name field and clicks the accept button.
    void choose(QFileDialog *dialog, const QString &path) {
        ASSERT_TRUE(dialog);
        QPointer<QFileDialog> guard(dialog);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(field);
        clickInLoop(field);
        keyInLoop(Qt::Key_A, Qt::ControlModifier);
        typeInLoop(path);
        auto *box = dialog->findChild<QDialogButtonBox *>();
        ASSERT_TRUE(box);
        clickInLoop(box->button(QDialogButtonBox::Open));
        ASSERT_TRUE(waitUntil([&] { return !guard || !guard->isVisible(); }))
            << "the dialog stays open with " << field->text().toStdString();
    }
    void cancel(QFileDialog *dialog) {
        ASSERT_TRUE(dialog);
        QPointer<QFileDialog> guard(dialog);
        auto *box = dialog->findChild<QDialogButtonBox *>();
        ASSERT_TRUE(box);
        clickInLoop(box->button(QDialogButtonBox::Cancel));
        ASSERT_TRUE(waitUntil([&] { return !guard || !guard->isVisible(); }));
    }
    // The question about a name the folder holds already, answered with a button.
    void answerExisting(const QString &buttonText) {
        QMessageBox *box = waitForWindow<QMessageBox>(20s);
        ASSERT_TRUE(box) << screen().toStdString();
        QPushButton *pick = nullptr;
        for (QPushButton *b : box->findChildren<QPushButton *>())
            if (b->text() == buttonText)
                pick = b;
        ASSERT_TRUE(pick);
        clickInLoop(pick);
    }
    void TearDown() override {
        delete m_window;
        TermModel::setHostKeyAsker({});
        ZmodemChoosers::setFolderChooser({});
        ZmodemChoosers::setFileChooser({});
        ZmodemSession::setTimeout(10000, 3);
        QDir(m_remote).removeRecursively();
    }

    void openSession() {
        TermModel::setHostKeyAsker([](ssh::UnknownHostKey) -> QCoro::Task<ssh::HostKeyDecision> {
            co_return ssh::HostKeyDecision::AcceptOnce;
        });
        m_window = new QWidget;
        m_window->resize(1200, 760);
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_page = new TermPage(m_window);
        layout->addWidget(m_page);
        m_window->show();
        QApplication::setActiveWindow(m_window);
        auto host = std::make_shared<HostModel>();
        host->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        host->name = QStringLiteral("zmodem");
        host->ipAddress = QStringLiteral("127.0.0.1");
        host->port = m_server->port();
        host->groupId = QStringLiteral("default");
        host->username = QString::fromLatin1(SshdFixture::kUser);
        host->password = QString::fromLatin1(SshdFixture::kPassword);
        host->encoding = QStringLiteral("utf-8");
        ASSERT_TRUE(Registry::instance().putNew<HostServiceLogic>().addHost(host).ok());
        m_term = Registry::instance().putNew<TermLogic>().createTerm(host, 0);
        ASSERT_TRUE(m_term);
        ASSERT_TRUE(waitUntil(
            [this] {
                return m_term->status.value() == TermModel::Connected && m_term->session() &&
                       showsLine(QRegularExpression(QStringLiteral("[$#] ?$")));
            },
            20s))
            << screen().toStdString();
        type(QStringLiteral("cd ") + m_remote + QStringLiteral(" && PS1='$ '"));
        ASSERT_TRUE(waitUntil([this] { return lines().last().startsWith(QLatin1Char('$')); }))
            << screen().toStdString();
    }

    QStringList lines() const {
        QStringList out;
        for (int i = 0; i < m_term->terminal()->lineCount(); ++i)
            out << m_term->terminal()->lineText(i);
        while (out.size() > 1 && out.last().trimmed().isEmpty())
            out.removeLast();
        return out;
    }
    QString screen() const { return lines().join(QLatin1Char('\n')); }
    bool showsLine(const QRegularExpression &re) const { return !lines().filter(re).isEmpty(); }
    QWidget *view() const { return m_page->mainTerm()->view(); }

    // Types a line into the focused widget (the terminal) and presses Enter once the shell has
    // echoed it.
    void type(const QString &text) {
        typeInLoop(text);
        // A long line wraps: compare without the line breaks and spaces.
        QString typed = text;
        typed.remove(QLatin1Char(' '));
        waitUntil([&] { return lines().join(QString()).remove(QLatin1Char(' ')).endsWith(typed); },
                  10s);
        keyInLoop(Qt::Key_Return);
    }
    // The shell answers a command again: the terminal is back to normal.
    bool shellAnswers(const QString &word) {
        // Typing is dropped while a transfer runs.
        if (!waitUntil([this] { return !transferRunning(); }, 10s))
            ADD_FAILURE() << "the transfer still runs: " << screen().toStdString();
        // A chooser that just closed hands the keyboard back to the terminal first.
        if (!waitUntil([this] { return QApplication::focusWidget() == view(); }, 10s))
            ADD_FAILURE() << "the terminal never got the keyboard back";
        type(QStringLiteral("echo %1-$((20+22))").arg(word));
        const bool answered =
            waitUntil([&] { return showsLine(QRegularExpression("^" + word + "-42$")); }, 10s);
        if (!answered)
            ADD_FAILURE() << "no answer: " << screen().toStdString() << "\nfocus: "
                          << (QApplication::focusWidget()
                                  ? QApplication::focusWidget()->metaObject()->className()
                                  : "none");
        return answered;
    }
    bool transferRunning() const { return m_term->zmodem() && m_term->zmodem()->isActive(); }

    // Random bytes led by every byte value twice (ZDLE, XON, XOFF, CR after '@' among them).
    static QByteArray content(qint64 size, quint32 seed) {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator generator(seed);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        for (int i = 0; i < 512 && i < size; ++i)
            bytes[i] = char(i % 256);
        if (size > 600)
            bytes.replace(512, 6, "@\r@\r\x18\x18", 6);
        return bytes;
    }
    static void writeFile(const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QFile::setPermissions(path, QFileDevice::Permissions(0x6644));
    }
    static QByteArray readFile(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    std::unique_ptr<SshdFixture> m_server;
    QWidget *m_window = nullptr;
    TermPage *m_page = nullptr;
    TermModel *m_term = nullptr;
    QTemporaryDir m_local;
    QString m_remote;
    std::optional<QString> m_folder;
    std::optional<QString> m_file;
    int m_folderAsked = 0;
    int m_fileAsked = 0;
};

using ZmodemTransfer = ZmodemSessionBase;

struct SizeCase {
    const char *name;
    qint64 size;
};

class ZmodemSizes : public ZmodemSessionBase, public testing::WithParamInterface<SizeCase> {};

TEST_P(ZmodemSizes, SzDownloadsIntoTheChosenFolder) {
    const QByteArray bytes = content(GetParam().size, 7);
    writeFile(m_remote + "/down.bin", bytes);
    const bool slowUser = GetParam().size == kMiB;
    // The session asks the peer again after half a second without an answer, but never while
    // the user decides.
    if (slowUser)
        ZmodemSession::setTimeout(500, 2);
    // The chooser opens in the download folder of the settings.
    const QString downloads = ConfigState::defaultDownloadPath();
    ASSERT_TRUE(QDir().mkpath(downloads));
    type(QStringLiteral("sz down.bin"));
    QFileDialog *dialog = chooser(QStringLiteral("down.bin"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(downloads).absolutePath());
    if (slowUser) // the user takes some seconds, several of the session's retry times
        runEventsFor(3s);
    choose(dialog, m_local.path());
    ASSERT_TRUE(
        waitUntil([&] { return showsLine(QRegularExpression("^Received down\\.bin")); }, 120s))
        << screen().toStdString();
    EXPECT_TRUE(readFile(m_local.filePath("down.bin")) == bytes);
    EXPECT_FALSE(QFileInfo::exists(m_local.filePath("down.bin.part")));
    // The progress line rewrote itself to 100.0 %; "Received" follows on the next line.
    const QStringList all = lines();
    qsizetype received = -1;
    for (qsizetype i = 0; i < all.size() && received < 0; ++i)
        if (all[i].startsWith(QStringLiteral("Received down.bin")))
            received = i;
    ASSERT_GT(received, 0);
    EXPECT_EQ(all[received - 1], QStringLiteral("down.bin: 100.0%")) << screen().toStdString();
    // The shell's prompt comes on a line of its own.
    EXPECT_EQ(all[received], QStringLiteral("Received down.bin")) << screen().toStdString();
    EXPECT_TRUE(all.filter(QRegularExpression("^down\\.bin: \\d+\\.\\d%$")).size() == 1);
    EXPECT_TRUE(shellAnswers(QStringLiteral("after")));
}

TEST_P(ZmodemSizes, RzUploadsTheChosenFile) {
    const QByteArray bytes = content(GetParam().size, 11);
    const QString local = m_local.filePath("up.bin");
    writeFile(local, bytes);
    type(QStringLiteral("rz"));
    choose(chooser(QStringLiteral("发送")), local);
    ASSERT_TRUE(waitUntil(
        [&] {
            return QFileInfo(m_remote + "/up.bin").size() == bytes.size() && !transferRunning() &&
                   showsLine(QRegularExpression("^up\\.bin: 100\\.0%"));
        },
        120s))
        << screen().toStdString();
    EXPECT_TRUE(readFile(m_remote + "/up.bin") == bytes);
    EXPECT_TRUE(showsLine(QRegularExpression("^up\\.bin: 100\\.0%"))) << screen().toStdString();
    EXPECT_TRUE(shellAnswers(QStringLiteral("after")));
}

const SizeCase kSizes[] = {{"OneMiB", kMiB}, {"FiftyMiB", 50 * kMiB}};
INSTANTIATE_TEST_SUITE_P(Zmodem, ZmodemSizes, testing::ValuesIn(kSizes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ZmodemTransfer, TwoFilesAndANameWithDirectories) {
    QDir(m_remote).mkpath(QStringLiteral("deep/er"));
    const QByteArray first = content(300000, 1);
    const QByteArray second = content(5000, 2);
    writeFile(m_remote + "/deep/er/first.bin", first);
    writeFile(m_remote + "/second.bin", second);
    // --full-path offers "deep/er/first.bin": it is stored as first.bin.
    type(QStringLiteral("sz --full-path deep/er/first.bin second.bin"));
    choose(chooser(QStringLiteral("deep/er/first.bin")), m_local.path());
    choose(chooser(QStringLiteral("second.bin")), m_local.path());
    ASSERT_TRUE(
        waitUntil([&] { return showsLine(QRegularExpression("^Received second\\.bin")); }, 30s))
        << screen().toStdString();
    // "Received" has no line end, so the next file's progress line takes its place.
    EXPECT_TRUE(showsLine(QRegularExpression("^deep/er/first\\.bin: 100\\.0%$")))
        << screen().toStdString();
    EXPECT_TRUE(readFile(m_local.filePath("first.bin")) == first);
    EXPECT_TRUE(readFile(m_local.filePath("second.bin")) == second);
    EXPECT_FALSE(QFileInfo::exists(m_local.filePath("deep")));
    EXPECT_TRUE(shellAnswers(QStringLiteral("after")));
}

TEST_F(ZmodemTransfer, CancelledChoosersSkipAndEnd) {
    writeFile(m_remote + "/offered.bin", content(20000, 3));
    type(QStringLiteral("sz offered.bin"));
    cancel(chooser(QStringLiteral("offered.bin")));
    // The server's sz reports the skipped file.
    ASSERT_TRUE(waitUntil(
        [&] {
            return showsLine(
                QRegularExpression("skipped", QRegularExpression::CaseInsensitiveOption));
        },
        20s))
        << screen().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_local.filePath("offered.bin")));
    EXPECT_TRUE(shellAnswers(QStringLiteral("sz")));

    // rz with no file chosen ends at once.
    type(QStringLiteral("rz"));
    cancel(chooser(QStringLiteral("发送")));
    ASSERT_TRUE(waitUntil([&] { return !transferRunning(); }, 5s)) << screen().toStdString();
    EXPECT_TRUE(shellAnswers(QStringLiteral("rz")));

    // A file rz already has is refused.
    const QString twice = m_local.filePath("twice.bin");
    writeFile(twice, content(1000, 4));
    writeFile(m_remote + "/twice.bin", QByteArray("old"));
    type(QStringLiteral("rz"));
    choose(chooser(QStringLiteral("发送")), twice);
    ASSERT_TRUE(
        waitUntil([&] { return showsLine(QRegularExpression("^Rejected twice\\.bin")); }, 20s))
        << screen().toStdString();
    EXPECT_EQ(readFile(m_remote + "/twice.bin"), "old");
    EXPECT_TRUE(shellAnswers(QStringLiteral("refused")));
}

TEST_F(ZmodemTransfer, RzResumeCountsFromItsOffset) {
    answerChoosersAtOnce();
    const QByteArray bytes = content(kMiB, 12);
    m_file = m_local.filePath("part.bin");
    writeFile(*m_file, bytes);
    writeFile(m_remote + "/part.bin", bytes.left(kMiB / 2));
    QFile::setPermissions(m_remote + "/part.bin", QFileDevice::Permissions(0x6666));
    type(QStringLiteral("rz --resume"));
    // Waits for all it checks: the whole file there, the last progress line, the session over.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !transferRunning() && readFile(m_remote + "/part.bin") == bytes &&
                   showsLine(QRegularExpression("^part\\.bin: 50\\.0%"));
        },
        30s))
        << screen().toStdString();
    EXPECT_EQ(m_fileAsked, 1);
    // Only the second half was sent: the progress line ends at 50 %.
    EXPECT_FALSE(showsLine(QRegularExpression("^part\\.bin: (100|[5-9]\\d\\.[1-9])")))
        << screen().toStdString();
    EXPECT_TRUE(shellAnswers(QStringLiteral("resumed")));
}

TEST_F(ZmodemTransfer, TakenNamesAreAskedAboutAndLinksAreNeverFollowed) {
    const QByteArray fresh = content(3000, 21);
    writeFile(m_remote + "/same.bin", fresh);
    writeFile(m_local.filePath("same.bin"), "mine");
    // Keep both: the file comes in as "same (1).bin".
    type(QStringLiteral("sz same.bin"));
    choose(chooser(QStringLiteral("same.bin")), m_local.path());
    answerExisting(QStringLiteral("保留两者"));
    ASSERT_TRUE(waitUntil(
        [&] { return showsLine(QRegularExpression("^Received same\\.bin as same \\(1\\)\\.bin")); },
        20s))
        << screen().toStdString();
    EXPECT_EQ(readFile(m_local.filePath("same.bin")), "mine");
    EXPECT_TRUE(readFile(m_local.filePath("same (1).bin")) == fresh);
    EXPECT_TRUE(shellAnswers(QStringLiteral("both")));

    // Skip: nothing changes.
    type(QStringLiteral("sz same.bin"));
    choose(chooser(QStringLiteral("same.bin")), m_local.path());
    answerExisting(QStringLiteral("跳过"));
    ASSERT_TRUE(
        waitUntil([&] { return showsLine(QRegularExpression("^Skipped same\\.bin")); }, 20s))
        << screen().toStdString();
    EXPECT_EQ(readFile(m_local.filePath("same.bin")), "mine");
    EXPECT_FALSE(QFileInfo::exists(m_local.filePath("same (2).bin")));
    EXPECT_TRUE(shellAnswers(QStringLiteral("skipped")));

    // Replace, where the name is a link: the link itself is replaced, its target never written.
    const QString target = m_local.filePath("target.txt");
    writeFile(target, "untouched");
    ASSERT_TRUE(QFile::link(target, m_local.filePath("link.bin")));
    writeFile(m_remote + "/link.bin", fresh);
    type(QStringLiteral("sz link.bin"));
    choose(chooser(QStringLiteral("link.bin")), m_local.path());
    answerExisting(QStringLiteral("替换"));
    ASSERT_TRUE(waitUntil(
        [&] { return showsLine(QRegularExpression("^Received link\\.bin(?! as)")); }, 20s))
        << screen().toStdString();
    EXPECT_EQ(readFile(target), "untouched");
    EXPECT_FALSE(QFileInfo(m_local.filePath("link.bin")).isSymLink());
    EXPECT_TRUE(readFile(m_local.filePath("link.bin")) == fresh);
    EXPECT_TRUE(shellAnswers(QStringLiteral("replaced")));

    // A name that would act on the terminal is refused without a question.
    writeFile(m_remote + "/bad\x1b[7m.bin", fresh);
    type(QStringLiteral("sz bad*.bin"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return showsLine(QRegularExpression(
                "^Refused bad\\?\\[7m\\.bin: its name holds control characters\\.$"));
        },
        20s))
        << screen().toStdString();
    EXPECT_TRUE(shellAnswers(QStringLiteral("refused")));
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QFileDialog *>(w) && w->isVisible());
    EXPECT_EQ(QDir(m_local.path()).entryList(QDir::Files).filter(QStringLiteral("bad")).size(), 0);
}

TEST_F(ZmodemTransfer, CtrlCCancelsAndTypingIsDropped) {
    const QByteArray bytes = content(200 * kMiB, 5);
    writeFile(m_remote + "/huge.bin", bytes);
    type(QStringLiteral("sz huge.bin"));
    choose(chooser(QStringLiteral("huge.bin")), m_local.path());
    const QString part = m_local.filePath("huge.bin.part");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(part).size() > 0; }, 20s))
        << screen().toStdString();
    // Typing has no effect on the server while the transfer runs; the terminal has the focus
    // again since the dialog closed.
    typeInLoop(QStringLiteral("touch typed-marker"));
    keyInLoop(Qt::Key_Return);
    keyInLoop(Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !transferRunning(); }, 20s)) << screen().toStdString();
    EXPECT_TRUE(showsLine(QRegularExpression("^Transfer cancelled\\.$"))) << screen().toStdString();
    // What came is kept under a name that says it is partial, and the terminal says so.
    EXPECT_FALSE(QFileInfo::exists(m_local.filePath("huge.bin")));
    EXPECT_GT(QFileInfo(part).size(), 0);
    EXPECT_LT(QFileInfo(part).size(), bytes.size());
    EXPECT_TRUE(showsLine(QRegularExpression("kept as huge\\.bin\\.part$")))
        << screen().toStdString();
    EXPECT_FALSE(showsLine(QRegularExpression("^Received")));
    // The shell's prompt comes back by itself, without another Enter.
    EXPECT_TRUE(waitUntil(
        [&] {
            QStringList all = lines();
            while (!all.isEmpty() && all.last().trimmed().isEmpty())
                all.removeLast();
            return !all.isEmpty() && all.last().contains(QRegularExpression("[$#] ?$"));
        },
        10s))
        << screen().toStdString();
    EXPECT_TRUE(shellAnswers(QStringLiteral("cancelled"))) << screen().toStdString();
    // Nothing of the protocol reached the screen after the cancel: only the messages, the
    // sender's report and the shell.
    const QStringList all = lines();
    const qsizetype from = all.indexOf(QStringLiteral("Transfer cancelled."));
    ASSERT_GE(from, 0);
    const QRegularExpression expected("^(|\\$.*|echo cancelled-.*|cancelled-42|huge\\.bin.*|sz: "
                                      ".*|Transfer .*|.*kept as huge\\.bin\\.part)$");
    for (qsizetype i = from; i < all.size(); ++i)
        EXPECT_TRUE(expected.match(all[i]).hasMatch()) << all[i].toStdString() << "\n"
                                                       << screen().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_remote + "/typed-marker"));
}

// sz gives up after three of its one-second retries while the user still picks a folder, and
// on a terminal it often leaves without a cancel: its cancel or else the shell's prompt ends the
// transfer and closes the chooser, and nothing of ours reaches the shell.
TEST_F(ZmodemTransfer, SenderThatGivesUpWhileTheUserChoosesEndsTheTransfer) {
    writeFile(m_remote + "/late.bin", content(100000, 3));
    type(QStringLiteral("sz -t 10 late.bin"));
    QPointer<QFileDialog> dialog = chooser(QStringLiteral("late.bin"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return !transferRunning(); }, 15s)) << screen().toStdString();
    // Whether sz's cancel reaches the terminal before it leaves varies from run to run.
    EXPECT_TRUE(showsLine(QRegularExpression(
        "^Transfer (failed: the remote side gave up waiting|cancelled by the remote side)\\.$")))
        << screen().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }, 5s));
    EXPECT_TRUE(shellAnswers(QStringLiteral("late"))) << screen().toStdString();
    EXPECT_FALSE(showsLine(QRegularExpression("B0900|command not found")))
        << screen().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_local.filePath("late.bin")));
}

struct FaultCase {
    const char *name;
    const char *command; // printed by the server's shell; `cat` then swallows our answers
    const char *message;
};

class ZmodemFaults : public ZmodemSessionBase, public testing::WithParamInterface<FaultCase> {};

TEST_P(ZmodemFaults, EndWithAMessageAndGiveTheTerminalBack) {
    answerChoosersAtOnce();
    ZmodemSession::setTimeout(500, 2);
    m_folder = m_local.path();
    type(QString::fromLatin1(GetParam().command) + QStringLiteral("; cat >/dev/null"));
    ASSERT_TRUE(waitUntil([&] { return transferRunning(); }, 10s)) << screen().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !transferRunning(); }, 15s)) << screen().toStdString();
    EXPECT_TRUE(showsLine(QRegularExpression(QString::fromLatin1(GetParam().message))))
        << screen().toStdString();
    keyInLoop(Qt::Key_C, Qt::ControlModifier); // ends cat: the shell has it again
    EXPECT_TRUE(shellAnswers(QStringLiteral("back"))) << screen().toStdString();
}

const FaultCase kFaults[] = {
    // A sender's start and then silence.
    {"SilentPeer", "printf '**\\030B00000000000000\\r\\n'", "stopped answering"},
    // A sender's start and then only damaged headers.
    {"DamagedFrames",
     "printf '**\\030B00000000000000\\r\\n'; for i in $(seq 14); do "
     "printf '*\\030C\\004\\001\\002\\003\\004\\005\\006\\007\\010'; done",
     "too many damaged frames"},
};
INSTANTIATE_TEST_SUITE_P(Zmodem, ZmodemFaults, testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
