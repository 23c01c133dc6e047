// ZMODEM transfers inside a real session of the private OpenSSH server: lrzsz's sz and rz run
// in the shell, the choosers are answered by the test, and the terminal must be usable again
// after every transfer, whether it completed, was refused, cancelled or stalled.

#include "AsyncWait.h"
#include "SshdFixture.h"
#include "TestHome.h"
#include "ZmodemMux.h"
#include "logic/HostServiceLogic.h"
#include "logic/RecordServices.h"
#include "nav/IndexLogic.h"
#include "session/TermLogic.h"
#include "session/TermPage.h"
#include "session/TermWidget.h"
#include "session/ZmodemHandlers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
        ZmodemChoosers::setFolderChooser([this]() -> QCoro::Task<std::optional<QString>> {
            ++m_folderAsked;
            // A copy: QCoro's co_return moves from an lvalue.
            co_return std::optional<QString>(m_folder);
        });
        ZmodemChoosers::setFileChooser([this]() -> QCoro::Task<std::optional<QString>> {
            ++m_fileAsked;
            co_return std::optional<QString>(m_file);
        });
        openSession();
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

    // Types a line and presses Enter once the shell has echoed it.
    void type(const QString &text) {
        QTest::keyClicks(view(), text);
        // A long line wraps: compare without the line breaks and spaces.
        QString typed = text;
        typed.remove(QLatin1Char(' '));
        waitUntil([&] { return lines().join(QString()).remove(QLatin1Char(' ')).endsWith(typed); },
                  10s);
        QTest::keyClick(view(), Qt::Key_Return);
    }
    // The shell answers a command again: the terminal is back to normal.
    bool shellAnswers(const QString &word) {
        // Typing is dropped while a transfer runs.
        if (!waitUntil([this] { return !transferRunning(); }, 10s))
            ADD_FAILURE() << "the transfer still runs: " << screen().toStdString();
        type(QStringLiteral("echo %1-$((20+22))").arg(word));
        const bool answered =
            waitUntil([&] { return showsLine(QRegularExpression("^" + word + "-42$")); }, 10s);
        if (!answered)
            ADD_FAILURE() << "no answer: " << screen().toStdString();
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
    m_folder = m_local.path();
    type(QStringLiteral("sz down.bin"));
    ASSERT_TRUE(
        waitUntil([&] { return showsLine(QRegularExpression("^Received down\\.bin")); }, 120s))
        << screen().toStdString();
    EXPECT_EQ(m_folderAsked, 1);
    EXPECT_TRUE(readFile(m_local.filePath("down.bin")) == bytes);
    // The progress line rewrote itself to 100.0 %; "Received" follows on the next line.
    const QStringList all = lines();
    qsizetype received = -1;
    for (qsizetype i = 0; i < all.size() && received < 0; ++i)
        if (all[i].startsWith(QStringLiteral("Received down.bin")))
            received = i;
    ASSERT_GT(received, 0);
    EXPECT_EQ(all[received - 1], QStringLiteral("down.bin: 100.0%")) << screen().toStdString();
    EXPECT_TRUE(all.filter(QRegularExpression("^down\\.bin: \\d+\\.\\d%$")).size() == 1);
    EXPECT_TRUE(shellAnswers(QStringLiteral("after")));
}

TEST_P(ZmodemSizes, RzUploadsTheChosenFile) {
    const QByteArray bytes = content(GetParam().size, 11);
    m_file = m_local.filePath("up.bin");
    writeFile(*m_file, bytes);
    type(QStringLiteral("rz"));
    ASSERT_TRUE(waitUntil(
        [&] {
            return QFileInfo(m_remote + "/up.bin").size() == bytes.size() && !transferRunning() &&
                   m_fileAsked == 1;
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
    m_folder = m_local.path();
    // --full-path offers "deep/er/first.bin": it is stored as first.bin.
    type(QStringLiteral("sz --full-path deep/er/first.bin second.bin"));
    ASSERT_TRUE(
        waitUntil([&] { return showsLine(QRegularExpression("^Received second\\.bin")); }, 30s))
        << screen().toStdString();
    // "Received" has no line end, so the next file's progress line takes its place.
    EXPECT_TRUE(showsLine(QRegularExpression("^deep/er/first\\.bin: 100\\.0%$")))
        << screen().toStdString();
    EXPECT_EQ(m_folderAsked, 2);
    EXPECT_TRUE(readFile(m_local.filePath("first.bin")) == first);
    EXPECT_TRUE(readFile(m_local.filePath("second.bin")) == second);
    EXPECT_FALSE(QFileInfo::exists(m_local.filePath("deep")));
    EXPECT_TRUE(shellAnswers(QStringLiteral("after")));
}

TEST_F(ZmodemTransfer, CancelledChoosersSkipAndEnd) {
    writeFile(m_remote + "/offered.bin", content(20000, 3));
    m_folder.reset();
    type(QStringLiteral("sz offered.bin"));
    // The server's sz reports the skipped file.
    ASSERT_TRUE(waitUntil(
        [&] {
            return showsLine(
                QRegularExpression("skipped", QRegularExpression::CaseInsensitiveOption));
        },
        20s))
        << screen().toStdString();
    EXPECT_EQ(m_folderAsked, 1);
    EXPECT_FALSE(QFileInfo::exists(m_local.filePath("offered.bin")));
    EXPECT_TRUE(shellAnswers(QStringLiteral("sz")));

    // rz with no file chosen ends at once.
    m_file.reset();
    type(QStringLiteral("rz"));
    ASSERT_TRUE(waitUntil([&] { return m_fileAsked == 1 && !transferRunning(); }, 5s))
        << screen().toStdString();
    EXPECT_TRUE(shellAnswers(QStringLiteral("rz")));

    // A file rz already has is refused.
    m_file = m_local.filePath("twice.bin");
    writeFile(*m_file, content(1000, 4));
    writeFile(m_remote + "/twice.bin", QByteArray("old"));
    type(QStringLiteral("rz"));
    ASSERT_TRUE(
        waitUntil([&] { return showsLine(QRegularExpression("^Rejected twice\\.bin")); }, 20s))
        << screen().toStdString();
    EXPECT_EQ(readFile(m_remote + "/twice.bin"), "old");
    EXPECT_TRUE(shellAnswers(QStringLiteral("refused")));
}

TEST_F(ZmodemTransfer, RzResumeCountsFromItsOffset) {
    const QByteArray bytes = content(kMiB, 12);
    m_file = m_local.filePath("part.bin");
    writeFile(*m_file, bytes);
    writeFile(m_remote + "/part.bin", bytes.left(kMiB / 2));
    QFile::setPermissions(m_remote + "/part.bin", QFileDevice::Permissions(0x6666));
    type(QStringLiteral("rz --resume"));
    ASSERT_TRUE(waitUntil([&] {
        return m_fileAsked == 1 && !transferRunning() && showsLine(QRegularExpression("^\\$"));
    }, 20s)) << screen().toStdString();
    EXPECT_TRUE(readFile(m_remote + "/part.bin") == bytes);
    // Only the second half was sent: the progress line ends at 50 %.
    EXPECT_TRUE(showsLine(QRegularExpression("^part\\.bin: 50\\.0%"))) << screen().toStdString();
}

TEST_F(ZmodemTransfer, CtrlCCancelsAndTypingIsDropped) {
    const QByteArray bytes = content(200 * kMiB, 5);
    writeFile(m_remote + "/huge.bin", bytes);
    m_folder = m_local.path();
    type(QStringLiteral("sz huge.bin"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(m_local.filePath("huge.bin")).size() > 0; }, 20s))
        << screen().toStdString();
    // Typing has no effect on the server while the transfer runs.
    QTest::keyClicks(view(), QStringLiteral("touch typed-marker"));
    QTest::keyClick(view(), Qt::Key_Return);
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !transferRunning(); }, 20s)) << screen().toStdString();
    EXPECT_TRUE(showsLine(QRegularExpression("^Transfer cancelled\\.$"))) << screen().toStdString();
    EXPECT_LT(QFileInfo(m_local.filePath("huge.bin")).size(), bytes.size());
    EXPECT_FALSE(showsLine(QRegularExpression("^Received")));
    EXPECT_TRUE(shellAnswers(QStringLiteral("cancelled"))) << screen().toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_remote + "/typed-marker"));
}

struct FaultCase {
    const char *name;
    const char *command; // printed by the server's shell; `cat` then swallows our answers
    const char *message;
};

class ZmodemFaults : public ZmodemSessionBase, public testing::WithParamInterface<FaultCase> {};

TEST_P(ZmodemFaults, EndWithAMessageAndGiveTheTerminalBack) {
    ZmodemSession::setTimeout(500, 2);
    m_folder = m_local.path();
    type(QString::fromLatin1(GetParam().command) + QStringLiteral("; cat >/dev/null"));
    ASSERT_TRUE(waitUntil([&] { return transferRunning(); }, 10s)) << screen().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !transferRunning(); }, 15s)) << screen().toStdString();
    EXPECT_TRUE(showsLine(QRegularExpression(QString::fromLatin1(GetParam().message))))
        << screen().toStdString();
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier); // ends cat: the shell has it again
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
