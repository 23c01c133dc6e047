// Transfers and remote editing of the file browser against the private OpenSSH server: uploads
// and downloads that keep every byte (empty, small, a few MiB, and one over the several-channel
// threshold), pause, resume and cancel in the middle, folder downloads streamed through tar
// (hostile names, an archive beside the folder that must survive, a failure), the unpacker
// against hostile archives, the panel, the upload dialog, drops, and edit copies written back.

#include "AsyncWait.h"
#include "DiskFull.h"
#include "SessionFixture.h"
#include "Terminal.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/NewDialog.h"
#include "monitor/SupervisoryControl.h"
#include "registry/Registry.h"
#include "session/TermLogic.h"
#include "workspace/TermPage.h"
#include "sftp/RemoteEdit.h"
#include "sftp/SftpBrowser.h"
#include "sftp/SftpWidget.h"
#include "sftp/TarUnpacker.h"
#include "sftp/TransferPanel.h"
#include "sftp/Transfers.h"
#include "term/TermEditor.h"
#include "util/Notifier.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <Qsci/qsciscintilla.h>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// A folder the server's user may change (made when it does not exist yet).
void sharedFolder(const QString &path) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
}

QByteArray randomBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(bytes.data());
    QRandomGenerator generator(quint32(size) ^ 0x5eed);
    generator.fillRange(words, size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(i);
    return bytes;
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool settled(const FileManager *task) {
    return task && (task->status() == FileManager::Done || task->status() == FileManager::Failed);
}

class SftpTransfers : public SessionFixture {
protected:
    // A connected session with SFTP ready, and a folder on the server for it.
    TermModel *connect(SshdFixture::Options options = {}) {
        startServer(std::move(options));
        if (HasFatalFailure())
            return nullptr;
        m_page = openPage();
        TermModel *term = logic().createTerm(addHost(), 0);
        EXPECT_TRUE(waitForPrompt(term));
        EXPECT_TRUE(waitUntil([&] { return term->sftp() != nullptr; }));
        EXPECT_TRUE(m_remote.isValid());
        sharedFolder(m_remote.path());
        m_local = QDir(m_localRoot.path()).filePath(QStringLiteral("downloads"));
        QDir().mkpath(m_local);
        return term;
    }
    QString remote(const QString &name) const { return QDir(m_remote.path()).filePath(name); }
    QString local(const QString &name) const { return QDir(m_local).filePath(name); }

    TermPage *m_page = nullptr;
    QTemporaryDir m_remote;
    QTemporaryDir m_localRoot;
    QString m_local;
};

TEST_F(SftpTransfers, UploadsAndDownloadsKeepEveryByte) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
    // Empty, small, a few MiB, and over the threshold where several channels carry one file.
    const QList<std::pair<QString, qint64>> files{{QStringLiteral("empty"), 0},
                                                  {QStringLiteral("small.txt"), 500},
                                                  {QStringLiteral("some MiB.bin"), 3 << 20},
                                                  {QStringLiteral("large.bin"), 20 << 20}};
    QList<FileManager *> uploads;
    for (const auto &[name, size] : files) {
        writeFile(QDir(m_localRoot.path()).filePath(name), randomBytes(size));
        uploads << transfers::updateFile(term, QDir(m_localRoot.path()).filePath(name),
                                     m_remote.path());
    }
    ASSERT_TRUE(waitUntil([&] { return std::all_of(uploads.begin(), uploads.end(), settled); },
                          60s));
    for (int i = 0; i < files.size(); ++i) {
        EXPECT_EQ(uploads[i]->status(), FileManager::Done) << uploads[i]->error().toStdString();
        EXPECT_EQ(readFile(remote(files[i].first)), randomBytes(files[i].second))
            << files[i].first.toStdString();
    }
    EXPECT_EQ(uploads[1]->total(), 500);
    EXPECT_DOUBLE_EQ(uploads[1]->progress(), 100.0);
    // Once nothing is left unfinished, one success toast says so.
    ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
    EXPECT_EQ(toasts.last()[0].toString(), QStringLiteral("传输完毕"));
    EXPECT_EQ(toasts.last()[1].toString(), QStringLiteral("所有任务已传输完毕"));

    // Downloads, the same four, plus two of one name at once and a name Windows forbids.
    writeFile(remote(QStringLiteral("a:b?.txt")), "odd name");
    QList<FileManager *> downloads;
    for (const auto &[name, size] : files)
        downloads << transfers::downFile(term, remote(name), m_local);
    downloads << transfers::downFile(term, remote(QStringLiteral("large.bin")), m_local);
    downloads << transfers::downFile(term, remote(QStringLiteral("a:b?.txt")), m_local);
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(downloads.begin(), downloads.end(), settled); }, 60s));
    for (int i = 0; i < files.size(); ++i) {
        EXPECT_EQ(downloads[i]->status(), FileManager::Done) << downloads[i]->error().toStdString();
        EXPECT_EQ(readFile(local(files[i].first)), randomBytes(files[i].second))
            << files[i].first.toStdString();
    }
    EXPECT_EQ(downloads[4]->localTarget, local(QStringLiteral("large (2).bin")));
    EXPECT_EQ(readFile(local(QStringLiteral("large (2).bin"))), randomBytes(20 << 20));
    EXPECT_EQ(readFile(local(QStringLiteral("a_b_.txt"))), QByteArray("odd name"));

    // What cannot be a local name is never used as one.
    for (const char *name : {"", ".", "..", "a/b"})
        EXPECT_FALSE(transfers::localNameFor(QString::fromUtf8(name))) << name;
    EXPECT_EQ(transfers::localNameFor(QStringLiteral("x|y")).value_or(QString()),
              QStringLiteral("x_y"));

    // A failure shows as such, with its reason and a toast, and never as running.
    FileManager *missing = transfers::downFile(term, remote(QStringLiteral("nothing")), m_local);
    ASSERT_TRUE(waitUntil([&] { return settled(missing); }));
    EXPECT_EQ(missing->status(), FileManager::Failed);
    EXPECT_FALSE(missing->error().isEmpty());
    EXPECT_EQ(toasts.last()[0].toString(), QStringLiteral("文件下载失败"));
    FileManager *folder = transfers::updateFile(term, m_localRoot.path(), m_remote.path());
    ASSERT_TRUE(waitUntil([&] { return settled(folder); }));
    EXPECT_EQ(folder->status(), FileManager::Failed);
    EXPECT_EQ(toasts.last()[0].toString(), QStringLiteral("文件上传失败"));
}

TEST_F(SftpTransfers, PauseResumeAndCancelInTheMiddle) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    constexpr qint64 kSize = 128 << 20;
    // Sparse on both sides: large without filling the disk.
    const QString source = QDir(m_localRoot.path()).filePath(QStringLiteral("big.bin"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kSize));
        file.seek(kSize - 5);
        file.write("tail!");
    }
    FileManager *upload = transfers::updateFile(term, source, m_remote.path());
    ASSERT_TRUE(waitUntil([&] { return upload->transferred() > 0 || settled(upload); }, 30s));
    upload->pause();
    ASSERT_EQ(upload->status(), FileManager::Paused);
    // Paused, no request goes out: only what was already in flight (at most 4 MiB on each of
    // at most 4 channels) is confirmed afterwards, however long the server takes.
    const qint64 atPause = upload->transferred();
    runEventsFor(1s);
    EXPECT_LE(upload->transferred(), atPause + (16 << 20));
    EXPECT_LT(upload->transferred(), kSize);
    upload->resume();
    ASSERT_TRUE(waitUntil([&] { return settled(upload); }, 60s));
    ASSERT_EQ(upload->status(), FileManager::Done) << upload->error().toStdString();
    EXPECT_EQ(QFileInfo(remote(QStringLiteral("big.bin"))).size(), kSize);
    EXPECT_EQ(readFile(remote(QStringLiteral("big.bin"))), readFile(source));

    // A download cancelled in the middle leaves its list at once and its partial file behind,
    // beside the file of that name that was there, which stays as it was.
    writeFile(local(QStringLiteral("big.bin")), "old local");
    FileManager *download = transfers::downFile(term, remote(QStringLiteral("big.bin")), m_local);
    QPointer<FileManager> watched(download);
    ASSERT_TRUE(waitUntil([&] { return download->transferred() > 0 || settled(download); }, 30s));
    ASSERT_FALSE(settled(download));
    download->cancel();
    EXPECT_FALSE(transfers::tasks().contains(download));
    ASSERT_TRUE(waitUntil([&] { return !watched; }));
    runEventsFor(300ms);
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("big.bin.part"))));
    EXPECT_LT(QFileInfo(local(QStringLiteral("big.bin.part"))).size(), kSize);
    EXPECT_EQ(readFile(local(QStringLiteral("big.bin"))), QByteArray("old local"));

    // An upload cancelled while running goes too, the file it was to replace on the server
    // stays whole, nothing of it is left there, and the engine stays usable.
    FileManager *again = transfers::updateFile(term, source, m_remote.path());
    ASSERT_TRUE(waitUntil([&] { return again->transferred() > 0 || settled(again); }, 30s));
    again->cancel();
    EXPECT_FALSE(transfers::tasks().contains(again));
    const auto leftovers = [&] {
        return QDir(m_remote.path())
            .entryList({QStringLiteral("*.vantle-*")}, QDir::Files | QDir::Hidden);
    };
    EXPECT_TRUE(waitUntil([&] { return leftovers().isEmpty(); }, 10s))
        << leftovers().join(' ').toStdString();
    EXPECT_EQ(QFileInfo(remote(QStringLiteral("big.bin"))).size(), kSize);
    EXPECT_EQ(readFile(remote(QStringLiteral("big.bin"))).right(5), QByteArray("tail!"));
    writeFile(remote(QStringLiteral("after")), "still works");
    FileManager *after = transfers::downFile(term, remote(QStringLiteral("after")), m_local);
    ASSERT_TRUE(waitUntil([&] { return settled(after); }, 30s));
    EXPECT_EQ(readFile(local(QStringLiteral("after"))), QByteArray("still works"));
}

TEST_F(SftpTransfers, FolderDownloadsStreamTheTreeAndWriteNothingOnTheServer) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
    // A tree with unicode names, spaces, quotes and a leading "-"; an archive of the folder's
    // name beside it that must survive; a link that is not followed.
    const QString top = remote(QStringLiteral("项目 'a' \"b\""));
    QDir().mkpath(top + QStringLiteral("/子目录/-rf"));
    QDir().mkpath(top + QStringLiteral("/empty"));
    writeFile(top + QStringLiteral("/说明.txt"), "中文内容");
    writeFile(top + QStringLiteral("/子目录/-rf/--help"), randomBytes(70000));
    writeFile(top + QStringLiteral("/with space.bin"), randomBytes(3 << 20));
    QFile::link(QStringLiteral("/etc/hostname"), top + QStringLiteral("/link"));
    writeFile(top + QStringLiteral(".tar.gz"), "keep me");
    // A folder whose name tar would read as an option.
    const QString option = remote(QStringLiteral("--checkpoint-action=exec=touch HACKED"));
    QDir().mkpath(option);
    writeFile(option + QStringLiteral("/inside"), "plain");

    FileManager *tree = transfers::downFolder(term, top, m_local);
    EXPECT_EQ(tree->isFolder, 1);
    FileManager *odd = transfers::downFolder(term, option, m_local);
    ASSERT_TRUE(waitUntil([&] { return settled(tree) && settled(odd); }, 60s));
    ASSERT_EQ(tree->status(), FileManager::Done) << tree->error().toStdString();
    ASSERT_EQ(odd->status(), FileManager::Done) << odd->error().toStdString();

    const QString got = local(QStringLiteral("项目 'a' _b_"));
    EXPECT_EQ(readFile(got + QStringLiteral("/说明.txt")), QByteArray("中文内容"));
    EXPECT_EQ(readFile(got + QStringLiteral("/子目录/-rf/--help")), randomBytes(70000));
    EXPECT_EQ(readFile(got + QStringLiteral("/with space.bin")), randomBytes(3 << 20));
    EXPECT_TRUE(QFileInfo(got + QStringLiteral("/empty")).isDir());
    EXPECT_FALSE(QFileInfo(got + QStringLiteral("/link")).exists());
    EXPECT_FALSE(QFileInfo(got + QStringLiteral("/link")).isSymLink());
    EXPECT_EQ(readFile(local(QStringLiteral("--checkpoint-action=exec=touch HACKED/inside"))),
              QByteArray("plain"));
    // Nothing was written or removed on the server, and tar ran nothing.
    EXPECT_EQ(readFile(top + QStringLiteral(".tar.gz")), QByteArray("keep me"));
    EXPECT_EQ(QDir(m_remote.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 3);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/home/vantletest/HACKED")));
    EXPECT_FALSE(QFileInfo::exists(remote(QStringLiteral("HACKED"))));

    // The same folder again goes beside the first copy, which stays as it was.
    writeFile(local(QStringLiteral("--checkpoint-action=exec=touch HACKED/inside")), "mine");
    writeFile(option + QStringLiteral("/inside"), "newer");
    FileManager *again = transfers::downFolder(term, option, m_local);
    ASSERT_TRUE(waitUntil([&] { return settled(again); }, 60s));
    ASSERT_EQ(again->status(), FileManager::Done) << again->error().toStdString();
    EXPECT_EQ(again->localTarget,
              local(QStringLiteral("--checkpoint-action=exec=touch HACKED (2)")));
    EXPECT_EQ(readFile(again->localTarget + QStringLiteral("/inside")), QByteArray("newer"));
    EXPECT_EQ(readFile(local(QStringLiteral("--checkpoint-action=exec=touch HACKED/inside"))),
              QByteArray("mine"));

    // A folder that is not there fails with what tar said.
    FileManager *missing = transfers::downFolder(term, remote(QStringLiteral("gone")), m_local);
    ASSERT_TRUE(waitUntil([&] { return settled(missing); }, 30s));
    EXPECT_EQ(missing->status(), FileManager::Failed);
    EXPECT_TRUE(missing->error().contains(QStringLiteral("gone"))) << missing->error().toStdString();
    EXPECT_EQ(toasts.last()[0].toString(), QStringLiteral("文件下载失败"));
}

// An upload goes into a new file beside the old one, which it replaces once whole: the old
// file's permissions stay (the server's umask notwithstanding) and a link stays a link to the
// file it names. A file of another owner, or in a folder the user may not write to, is written
// in place, keeping its owner.
// A server that offers no atomic replace: the old file steps aside for the moment of the
// rename, and nothing but the new file is left.
TEST_F(SftpTransfers, AnUploadReplacesTheOldFileWithoutTheAtomicRename) {
    TermModel *term = connect({.extraConfig = {QStringLiteral(
                                   "Subsystem sftp internal-sftp -P posix-rename")}});
    ASSERT_TRUE(term);
    writeFile(remote(QStringLiteral("plain.txt")), "old");
    const passwd *user = ::getpwnam(SshdFixture::kUser);
    ASSERT_TRUE(user);
    ASSERT_EQ(::chown(QFile::encodeName(remote(QStringLiteral("plain.txt"))).constData(),
                      user->pw_uid, user->pw_gid),
              0);
    const QString up = QDir(m_localRoot.path()).filePath(QStringLiteral("plain.txt"));
    writeFile(up, "new content");
    ASSERT_FALSE(term->sftp()->hasPosixRename()); // the server offers what it allows
    FileManager *task = transfers::updateFile(term, up, m_remote.path());
    ASSERT_TRUE(waitUntil([&] { return settled(task); }, 30s));
    EXPECT_EQ(task->status(), FileManager::Done) << task->error().toStdString();
    EXPECT_EQ(readFile(remote(QStringLiteral("plain.txt"))), QByteArray("new content"));
    EXPECT_EQ(QDir(m_remote.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("plain.txt")});
}

TEST_F(SftpTransfers, AnUploadReplacesTheOldFileWholeAndKeepsWhatItWas) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    const passwd *user = ::getpwnam(SshdFixture::kUser);
    ASSERT_TRUE(user);
    const auto own = [&](const QString &path) {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid), 0);
    };
    const auto mode = [](const QString &path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st;
    };
    struct Case {
        const char *path; // below the test's remote folder
        mode_t mode;
        bool ownedByUser;
    };
    const QList<Case> cases{{"script.sh", 0750, true},
                            {"shared.txt", 0664, true},
                            {"target.txt", 0600, true},
                            {"root.txt", 0666, false},
                            {"locked/in.txt", 0666, false}};
    QDir().mkpath(remote(QStringLiteral("locked")));
    ::chmod(QFile::encodeName(remote(QStringLiteral("locked"))).constData(), 0755);
    for (const Case &c : cases) {
        const QString path = remote(QString::fromLatin1(c.path));
        writeFile(path, "old");
        ::chmod(QFile::encodeName(path).constData(), c.mode);
        if (c.ownedByUser)
            own(path);
    }
    QFile::link(QStringLiteral("target.txt"), remote(QStringLiteral("link.txt")));
    own(remote(QStringLiteral("link.txt")));
    const QString up = QDir(m_localRoot.path()).filePath(QStringLiteral("up"));
    QDir().mkpath(up);
    QList<FileManager *> uploads;
    for (const char *name : {"script.sh", "shared.txt", "link.txt", "root.txt"}) {
        writeFile(up + '/' + name, QByteArray("new ") + name);
        uploads << transfers::updateFile(term, up + '/' + name, m_remote.path());
    }
    writeFile(up + QStringLiteral("/in.txt"), "new in.txt");
    uploads << transfers::updateFile(term, up + QStringLiteral("/in.txt"),
                                 remote(QStringLiteral("locked")));
    ASSERT_TRUE(
        waitUntil([&] { return std::all_of(uploads.begin(), uploads.end(), settled); }, 30s));
    for (FileManager *task : uploads)
        EXPECT_EQ(task->status(), FileManager::Done) << task->error().toStdString();

    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = remote(QString::fromLatin1(c.path));
        const struct stat st = mode(path);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, c.ownedByUser ? user->pw_uid : ::getuid());
    }
    EXPECT_EQ(readFile(remote(QStringLiteral("script.sh"))), QByteArray("new script.sh"));
    EXPECT_EQ(readFile(remote(QStringLiteral("shared.txt"))), QByteArray("new shared.txt"));
    EXPECT_TRUE(QFileInfo(remote(QStringLiteral("link.txt"))).isSymLink());
    EXPECT_EQ(readFile(remote(QStringLiteral("target.txt"))), QByteArray("new link.txt"));
    EXPECT_EQ(readFile(remote(QStringLiteral("root.txt"))), QByteArray("new root.txt"));
    EXPECT_EQ(readFile(remote(QStringLiteral("locked/in.txt"))), QByteArray("new in.txt"));
    EXPECT_TRUE(QDir(m_remote.path())
                    .entryList({QStringLiteral("*.vantle-*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
    EXPECT_TRUE(QDir(remote(QStringLiteral("locked")))
                    .entryList({QStringLiteral("*.vantle-*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

// Copies of one remote path from two servers, or from two folders of one, never share a local
// file, so a save never goes back to the other server.
TEST_F(SftpTransfers, OnePathOnTwoServersGetsTwoEditCopies) {
    const auto hostOn = [](int port) {
        auto host = std::make_shared<HostModel>();
        host->username = QStringLiteral("deploy");
        host->ipAddress = QStringLiteral("127.0.0.1");
        host->port = port;
        return host;
    };
    TermModel first(std::make_unique<Terminal>(Terminal::kSessionHistory, 80, 24), hostOn(2201),
                    QStringLiteral("first"));
    TermModel second(std::make_unique<Terminal>(Terminal::kSessionHistory, 80, 24), hostOn(2202),
                     QStringLiteral("second"));
    const QString path = QStringLiteral("/etc/app/conf.txt");
    const QString mine = remoteedit::localCopyPath(&first, path);
    EXPECT_NE(mine, remoteedit::localCopyPath(&second, path));
    EXPECT_NE(mine, remoteedit::localCopyPath(&first, QStringLiteral("/etc/other/conf.txt")));
    EXPECT_EQ(mine, remoteedit::localCopyPath(&first, path));
    EXPECT_EQ(QFileInfo(mine).fileName(), QStringLiteral("conf.txt"));
}

// A disk that fills up fails a file download, a folder download and an edit copy with the write
// error; none is reported done, the copy an earlier edit left is kept whole, and with room again
// the same download works.
TEST_F(SftpTransfers, AFullDiskFailsDownloadsAndKeepsTheLastEditCopy) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    const QByteArray big = randomBytes(3 << 20);
    writeFile(remote(QStringLiteral("big.bin")), big);
    QDir().mkpath(remote(QStringLiteral("tree")));
    writeFile(remote(QStringLiteral("tree/big.bin")), big);
    writeFile(remote(QStringLiteral("conf.txt")), "v1\n");
    Pending<Result<void>> first(
        remoteedit::editFile(term, m_remote.path(), QStringLiteral("conf.txt"), 1, m_page));
    ASSERT_TRUE(first.wait(30s));
    ASSERT_TRUE(first.value().ok()) << first.value().error().toStdString();
    const QString copy = state().watchedFiles.value().first().localPath;
    writeFile(remote(QStringLiteral("conf.txt")), QByteArray(1 << 20, 'x'));

    {
        DiskFull full(256 * 1024);
        ASSERT_TRUE(full.active());
        writeFile(local(QStringLiteral("big.bin")), "old");
        FileManager *file = transfers::downFile(term, remote(QStringLiteral("big.bin")), m_local);
        FileManager *folder = transfers::downFolder(term, remote(QStringLiteral("tree")), m_local);
        ASSERT_TRUE(waitUntil([&] { return settled(file) && settled(folder); }, 60s));
        EXPECT_EQ(file->status(), FileManager::Failed);
        EXPECT_TRUE(file->error().contains(QStringLiteral("disk may be full"))) << file->error().toStdString();
        EXPECT_EQ(folder->status(), FileManager::Failed) << folder->error().toStdString();
        Pending<Result<void>> again(
            remoteedit::editFile(term, m_remote.path(), QStringLiteral("conf.txt"), 1, m_page));
        ASSERT_TRUE(again.wait(30s));
        EXPECT_FALSE(again.value().ok());
        EXPECT_TRUE(again.value().error().contains(QStringLiteral("disk may be full")))
            << again.value().error().toStdString();
    }
    EXPECT_EQ(readFile(copy), QByteArray("v1\n"));
    // The file of that name that was there stays, and no part of the failed one.
    EXPECT_EQ(readFile(local(QStringLiteral("big.bin"))), QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("big.bin.part"))));
    EXPECT_EQ(readFile(remote(QStringLiteral("big.bin"))), big);
    FileManager *retry = transfers::downFile(term, remote(QStringLiteral("big.bin")), m_local);
    ASSERT_TRUE(waitUntil([&] { return settled(retry); }, 60s));
    EXPECT_EQ(retry->status(), FileManager::Done) << retry->error().toStdString();
    EXPECT_EQ(readFile(retry->localTarget), big);
}

// A server that stops answering the SFTP channel fails the listing in its time; once it answers
// again, the next use opens a new channel and works.
TEST_F(SftpTransfers, AnSftpChannelThatStoppedAnsweringIsReplaced) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    term->sftp()->setReplyTimeout(1500ms);
    SftpBrowser browser(term);
    m_server->freeze();
    Pending<Result<void>> stuck(browser.loadFiles(m_remote.path()));
    const bool ended = stuck.wait(20s);
    m_server->thaw();
    ASSERT_TRUE(ended);
    ASSERT_FALSE(stuck.value().ok());
    EXPECT_TRUE(stuck.value().error().contains(QLatin1String("did not answer")))
        << stuck.value().error().toStdString();
    Pending<Result<void>> again(browser.loadFiles(m_remote.path()));
    ASSERT_TRUE(again.wait(20s));
    ASSERT_TRUE(again.value().ok()) << again.value().error().toStdString();
    EXPECT_EQ(term->sftpFiles.value().size(), 2);
    EXPECT_FALSE(term->sftp()->isClosed());
}

TEST_F(SftpTransfers, ListsAFolderOfTenThousandEntriesInOrder) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    const QString many = remote(QStringLiteral("many"));
    QDir().mkpath(many);
    for (int i = 0; i < 10000; ++i)
        QFile(many + QStringLiteral("/f%1").arg(9999 - i, 4, 10, QLatin1Char('0')))
            .open(QIODevice::WriteOnly);
    SftpBrowser browser(term);
    Pending<Result<void>> listed(browser.loadFiles(many));
    ASSERT_TRUE(listed.wait(30s));
    ASSERT_TRUE(listed.value().ok()) << listed.value().error().toStdString();
    const QList<FileItem> &items = term->sftpFiles.value();
    ASSERT_EQ(items.size(), 10002);
    EXPECT_EQ(items[0].name, QStringLiteral("."));
    EXPECT_EQ(items[2].name, QStringLiteral("f0000"));
    EXPECT_EQ(items.last().name, QStringLiteral("f9999"));
}

// Builds a gzip-compressed tar archive of the given entries.
struct Entry {
    const char *path;
    mode_t type;
    QByteArray data;
    const char *link = nullptr; // symbolic link target
    const char *hardlink = nullptr;
};

QByteArray archiveOf(const QList<Entry> &entries) {
    QByteArray out(4 << 20, '\0');
    size_t used = 0;
    archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    for (const Entry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path);
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (e.link)
            archive_entry_set_symlink(entry, e.link);
        if (e.hardlink)
            archive_entry_set_hardlink(entry, e.hardlink);
        archive_entry_set_size(entry, e.type == AE_IFREG && !e.hardlink ? e.data.size() : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && !e.hardlink)
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(qsizetype(used));
    return out;
}

Result<UnpackSummary> unpack(const QByteArray &archive, const QString &folder, const QString &top,
                             const QString &localTop = {}) {
    TarUnpacker unpacker(folder, top, localTop);
    // Fed in small pieces, as a stream comes.
    for (qsizetype at = 0; at < archive.size(); at += 777)
        unpacker.feed(archive.mid(at, 777));
    unpacker.finish();
    auto future = unpacker.future();
    future.waitForFinished();
    return future.result();
}

TEST(TarUnpacking, HostileArchivesWriteNothingOutsideTheFolder) {
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("out"));
    const QString outside = root.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const QByteArray archive = archiveOf({
        {"top/", AE_IFDIR, {}},
        {"top/ok.txt", AE_IFREG, "fine"},
        {"../escape.txt", AE_IFREG, "evil"},
        {"top/../../escape2.txt", AE_IFREG, "evil"},
        {"/tmp/absolute.txt", AE_IFREG, "evil"},
        {"top/link", AE_IFLNK, {}, "../../outside"},
        {"top/link/through.txt", AE_IFREG, "evil"},
        {"top/hard", AE_IFREG, {}, nullptr, "../escape.txt"},
        {"top/copy", AE_IFREG, {}, nullptr, "top/ok.txt"},
        {"top/fifo", AE_IFIFO, {}},
        {"top/a:b", AE_IFREG, "named"},
    });
    // A link planted in the folder beforehand is not followed either.
    QDir().mkpath(folder + QStringLiteral("/renamed"));
    QFile::link(outside, folder + QStringLiteral("/renamed/planted"));
    const QByteArray planted = archiveOf({{"top/planted/x.txt", AE_IFREG, "evil"}});

    const Result<UnpackSummary> result =
        unpack(archive, folder, QStringLiteral("top"), QStringLiteral("renamed"));
    ASSERT_TRUE(result.ok()) << result.error().toStdString();
    EXPECT_EQ(readFile(folder + QStringLiteral("/renamed/ok.txt")), QByteArray("fine"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/renamed/copy")), QByteArray("fine"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/renamed/a_b")), QByteArray("named"));
    // The link is not made; the file "through" it lands in a plain folder inside.
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/renamed/link")).isSymLink());
    EXPECT_EQ(readFile(folder + QStringLiteral("/renamed/link/through.txt")), QByteArray("evil"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/renamed/fifo")));
    EXPECT_EQ(result->files, 4);
    EXPECT_EQ(result->skipped, 6) << result->skippedNames.join('\n').toStdString();
    const Result<UnpackSummary> second =
        unpack(planted, folder, QStringLiteral("top"), QStringLiteral("renamed"));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->skipped, 1);
    // Nothing anywhere outside.
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("escape.txt"))));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("escape2.txt"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/absolute.txt")));

    // A broken stream fails; a cancel ends at once.
    EXPECT_FALSE(unpack(QByteArray("not an archive at all"), folder, QStringLiteral("top")).ok());
    TarUnpacker cancelled(folder, QStringLiteral("top"));
    cancelled.feed(archive.left(100));
    cancelled.cancel();
    auto future = cancelled.future();
    future.waitForFinished();
    EXPECT_FALSE(future.result().ok());
}

// A folder download is "tar -C parent -- top": every entry starts with "top/". What a broken or
// hostile server sends besides that never reaches a file that was there before: each case
// below runs on a download folder holding a file at its root, an earlier copy of the folder
// and a folder beside it, all of which stay byte for byte as they were.
TEST(TarUnpacking, EntriesOutsideTheFolderOrOverWhatWasThereAreSkipped) {
    struct Case {
        const char *what;
        QList<Entry> entries;
        int skipped;
        // File entries written, and the files they leave with their content.
        int written;
        QList<std::pair<const char *, QByteArray>> made;
    };
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("dl"));
    const QByteArray absolute = QFile::encodeName(folder + QStringLiteral("/.bashrc"));
    const QList<Case> cases{
        {"outside the top folder", {{"other/x.txt", AE_IFREG, "evil"}}, 1, 0, {}},
        {"a file at the download root", {{".bashrc", AE_IFREG, "evil"}}, 1, 0, {}},
        {"a file already in the folder", {{"top/old.txt", AE_IFREG, "evil"}}, 1, 0, {}},
        {"a hard link to a file at the root",
         {{"top/h", AE_IFREG, {}, nullptr, ".bashrc"}},
         1,
         0,
         {}},
        {"a hard link to a file already in the folder",
         {{"top/h", AE_IFREG, {}, nullptr, "top/old.txt"}},
         1,
         0,
         {}},
        {"..", {{"top/../.bashrc", AE_IFREG, "evil"}, {"../x", AE_IFREG, "evil"}}, 2, 0, {}},
        {"an absolute path", {{absolute.constData(), AE_IFREG, "evil"}}, 1, 0, {}},
        {"a symbolic link, then a file through it",
         {{"top/ln", AE_IFLNK, {}, "../.."}, {"top/ln/.bashrc", AE_IFREG, "inside"}},
         1,
         1,
         {{"top/ln/.bashrc", "inside"}}},
        {"a link the folder already holds",
         {{"top/planted/.bashrc", AE_IFREG, "evil"}, {"top/planted", AE_IFREG, "evil"}},
         2,
         0,
         {}},
        {"the top folder as a file", {{"top", AE_IFREG, "evil"}}, 1, 0, {}},
        // What the archive itself wrote it may write again or copy.
        {"twice the same new file",
         {{"top/n", AE_IFREG, "one"}, {"top/n", AE_IFREG, "two"}},
         0,
         2,
         {{"top/n", "two"}}},
        {"a hard link to a file of the archive",
         {{"top/a", AE_IFREG, "A"}, {"top/b", AE_IFREG, {}, nullptr, "top/a"}},
         0,
         2,
         {{"top/a", "A"}, {"top/b", "A"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        QDir(root.filePath(QStringLiteral("beside"))).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/top")));
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("beside"))));
        writeFile(folder + QStringLiteral("/.bashrc"), "mine");
        writeFile(folder + QStringLiteral("/top/old.txt"), "old");
        writeFile(root.filePath(QStringLiteral("beside/.bashrc")), "beside");
        QFile::link(root.filePath(QStringLiteral("beside")),
                    folder + QStringLiteral("/top/planted"));
        const QStringList before =
            QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        const Result<UnpackSummary> result =
            unpack(archiveOf(c.entries), folder, QStringLiteral("top"));
        ASSERT_TRUE(result.ok()) << result.error().toStdString();
        EXPECT_EQ(result->skipped, c.skipped) << result->skippedNames.join('\n').toStdString();
        EXPECT_EQ(result->files, c.written);
        EXPECT_EQ(readFile(folder + QStringLiteral("/.bashrc")), QByteArray("mine"));
        EXPECT_EQ(readFile(folder + QStringLiteral("/top/old.txt")), QByteArray("old"));
        EXPECT_EQ(readFile(root.filePath(QStringLiteral("beside/.bashrc"))), QByteArray("beside"));
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/top/planted")).isSymLink());
        EXPECT_EQ(
            QDir(root.filePath(QStringLiteral("beside"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral(".bashrc")});
        EXPECT_EQ(
            QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            before);
        // Nothing else at the download folder's root, and inside only what the case made.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  (QStringList{QStringLiteral(".bashrc"), QStringLiteral("top")}));
        for (const auto &[path, content] : c.made)
            EXPECT_EQ(readFile(folder + QLatin1Char('/') + QString::fromUtf8(path)), content)
                << path;
        QDirIterator it(folder + QStringLiteral("/top"),
                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (info.isFile() && !info.isSymLink())
                ++files;
        }
        EXPECT_EQ(files, 1 + c.made.size()); // old.txt and what was made
    }
}

// The browser's own paths, as a user takes them: the transfer manager button, the upload
// dialog, a drop from the desktop, the panel's rows and buttons.
TEST_F(SftpTransfers, ThePanelUploadsPickedAndDroppedFiles) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    clickInLoop(m_page->statusBar()->findChild<QWidget *>(QStringLiteral("diskGroup")));
    ASSERT_TRUE(waitUntil([&] { return m_page->filesPanel() && m_page->filesPanel()->isVisible(); }));
    // The panel slides open: until it has, its buttons may be squeezed to nothing, and a click
    // there, which a user could not make, misses (the whole test can reach that click before the
    // slide ends).
    const int opened = int(Registry::instance().putNew<TermLogic>().state().panelWidth.value());
    ASSERT_GT(opened, 0);
    ASSERT_TRUE(waitUntil([&] { return m_page->sidePanel()->width() == opened; }));
    SftpWidget *files = m_page->filesPanel();
    files->browser()->navigateToFolder(m_remote.path(), 1);
    ASSERT_TRUE(waitUntil([&] { return term->sftpFiles.value().size() == 2; }));
    for (const char *name : {"one.txt", "two.txt", "three.txt"})
        writeFile(QDir(m_localRoot.path()).filePath(QString::fromLatin1(name)), QByteArray(500, 'x'));

    // Picked in the dialog of the folder's menu.
    pickMenuItemWhenShown(QStringLiteral("在当前目录上传"));
    QWidget *rows = files->list()->viewport();
    clickInLoop(rows, Qt::RightButton, QPoint(rows->width() / 2, rows->height() - 5));
    ASSERT_TRUE(menuItemPicked());
    ASSERT_TRUE(waitUntil([&] { return files->uploadDialog() && files->uploadDialog()->isVisible(); }));
    QFileDialog *dialog = files->uploadDialog();
    QTimer::singleShot(0, dialog, [dialog, this] {
        dialog->setDirectory(m_localRoot.path());
        // Typed into the name field, as a user picks two files.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (name)
            name->setText(QStringLiteral("\"one.txt\" \"two.txt\""));
        // Its "Open" button, pressed.
        if (auto *box = dialog->findChild<QDialogButtonBox *>())
            if (QPushButton *open = box->button(QDialogButtonBox::Open))
                open->click();
    });
    ASSERT_TRUE(waitUntil([&] { return transfers::tasks().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return transfers::getUnfinishedTasks().isEmpty(); }, 30s));
    EXPECT_EQ(readFile(remote(QStringLiteral("one.txt"))), QByteArray(500, 'x'));
    EXPECT_EQ(readFile(remote(QStringLiteral("two.txt"))), QByteArray(500, 'x'));
    // The listing is read again once everything is done.
    ASSERT_TRUE(waitUntil([&] { return term->sftpFiles.value().size() == 4; }));

    // A drop uploads exactly its own files.
    const auto drop = [&](const QStringList &names) {
        auto mime = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString &name : names)
            urls << QUrl::fromLocalFile(QDir(m_localRoot.path()).filePath(name));
        mime->setUrls(urls);
        const QPoint at = files->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(files, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(files, &dropped);
    };
    QTimer::singleShot(0, files, [&] { drop({QStringLiteral("three.txt")}); });
    ASSERT_TRUE(waitUntil([&] { return transfers::tasks().size() == 3; }));
    QTimer::singleShot(0, files, [&] { drop({QStringLiteral("one.txt")}); });
    ASSERT_TRUE(waitUntil([&] { return transfers::tasks().size() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return transfers::getUnfinishedTasks().isEmpty(); }, 30s));
    EXPECT_EQ(transfers::tasks()[2]->displayName, QStringLiteral("three.txt"));
    EXPECT_EQ(transfers::tasks()[3]->displayName, QStringLiteral("one.txt"));
    EXPECT_FALSE(files->badge()->isVisible());

    // The panel: the count, a row's figures, and clearing what is finished.
    // What held the input, should the click be lost again: the button's clicks, a popup, a
    // modal window, the keyboard's focus, the button's size.
    QToolButton *manager = files->button(QStringLiteral("传输管理器"));
    ASSERT_TRUE(manager);
    QSignalSpy managerClicks(manager, &QToolButton::clicked);
    const auto holder = [](QWidget *w) {
        return w ? (w->metaObject()->className() + QStringLiteral(" ") + w->objectName())
                       .toStdString()
                 : std::string("none");
    };
    // And which mouse events reached the button, accepted or not.
    QStringList reached;
    struct Watch : QObject {
        QStringList *seen;
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease ||
                e->type() == QEvent::MouseButtonDblClick)
                *seen << QString::number(int(e->type()));
            return false;
        }
    } watch;
    watch.seen = &reached;
    manager->installEventFilter(&watch);
    clickInLoop(manager);
    manager->removeEventFilter(&watch);
    TransferPanel *panel = files->transferPanel();
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->pos().y() < files->height(); }))
        << "open " << panel->isOpen() << ", shown " << panel->isVisible() << ", files shown "
        << files->isVisible() << ", y " << panel->pos().y() << " of " << files->height()
        << ", clicks " << managerClicks.count() << ", button shown " << manager->isVisible()
        << " enabled " << manager->isEnabled() << " size " << manager->width() << "x"
        << manager->height() << ", popup " << holder(QApplication::activePopupWidget())
        << ", modal " << holder(QApplication::activeModalWidget()) << ", focus "
        << holder(QApplication::focusWidget()) << ", grabber " << holder(QWidget::mouseGrabber())
        << ", events " << reached.join(QLatin1Char(' ')).toStdString() << ", down "
        << manager->isDown();
    EXPECT_TRUE(files->transferPanelVisible());
    EXPECT_EQ(panel->countLabel()->text(), QStringLiteral("当前任务数量: 4"));
    QWidget *row = panel->rowOf(transfers::tasks()[0]);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("transferFigures"))->text(),
              QStringLiteral("1kb/1kb"));
    // A task that is still going shows on the badge.
    FileManager *pending = transfers::downFolder(term, remote(QStringLiteral("nowhere")), m_local);
    ASSERT_TRUE(waitUntil([&] { return files->badge()->isVisible(); }));
    EXPECT_EQ(files->badge()->text(), QStringLiteral("1"));
    ASSERT_TRUE(waitUntil([&] { return settled(pending); }, 30s));
    // A folder's archive streams without a known total: the bytes received alone, then both
    // once it is all there.
    const auto figures = [&](const FileManager *task) {
        QWidget *r = panel->rowOf(task);
        return r ? r->findChild<QLabel *>(QStringLiteral("transferFigures"))->text() : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return figures(pending) == QStringLiteral("1kb"); }))
        << figures(pending).toStdString();
    QDir().mkpath(remote(QStringLiteral("tree")));
    writeFile(remote(QStringLiteral("tree/data.bin")), randomBytes(3 << 20));
    FileManager *tree = transfers::downFolder(term, remote(QStringLiteral("tree")), m_local);
    ASSERT_TRUE(waitUntil([&] { return settled(tree); }, 30s));
    ASSERT_EQ(tree->status(), FileManager::Done) << tree->error().toStdString();
    EXPECT_GT(tree->transferred(), 3 << 20);
    const QString kb = QString::number(std::llround(double(tree->transferred()) / 1024.0));
    ASSERT_TRUE(waitUntil([&] { return figures(tree) == kb + QStringLiteral("kb/") + kb + "kb"; }))
        << figures(tree).toStdString();
    clickInLoop(panel->clearButton());
    ASSERT_TRUE(waitUntil([&] { return transfers::tasks().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return panel->countLabel()->text() == QStringLiteral("当前任务数量: 1"); }));
    // The failed one goes with its own cancel button, clicked in its row.
    QWidget *failedRow = panel->rowOf(pending);
    ASSERT_TRUE(failedRow);
    clickInLoop(failedRow->findChild<QToolButton *>(QStringLiteral("transferCancel")));
    ASSERT_TRUE(waitUntil([&] { return transfers::tasks().isEmpty(); }));
    clickInLoop(panel->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
}

TEST_F(SftpTransfers, EditedCopiesGoBackToTheirOwnServerOnce) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
    const QString a = remote(QStringLiteral("a"));
    const QString b = remote(QStringLiteral("b"));
    sharedFolder(a);
    sharedFolder(b);
    writeFile(a + QStringLiteral("/conf.txt"), "first\n");
    writeFile(b + QStringLiteral("/conf.txt"), "second\n");
    writeFile(a + QStringLiteral("/limit.bin"), QByteArray(remoteedit::kMaxEditSize + 1, 'z'));
    QFile::setPermissions(a + QStringLiteral("/conf.txt"), QFileDevice::Permissions(0x6666));

    // Over the limit: the toast, nothing opened.
    Pending<Result<void>> large(
        remoteedit::editFile(term, a, QStringLiteral("limit.bin"), 1, m_page));
    ASSERT_TRUE(large.wait(30s));
    EXPECT_TRUE(large.value().ok());
    ASSERT_FALSE(toasts.isEmpty());
    EXPECT_EQ(toasts.last()[1].toString(), QStringLiteral("文件内容大于10M，请下载后打开"));
    EXPECT_TRUE(state().watchedFiles.value().isEmpty());

    // Two files of one name from two folders get copies of their own.
    Pending<Result<void>> second(remoteedit::editFile(term, b, QStringLiteral("conf.txt"), 1, m_page));
    ASSERT_TRUE(second.wait(30s));
    ASSERT_TRUE(second.value().ok()) << second.value().error().toStdString();
    Pending<Result<void>> first(remoteedit::editFile(term, a, QStringLiteral("conf.txt"), 1, m_page));
    ASSERT_TRUE(first.wait(30s));
    ASSERT_TRUE(first.value().ok()) << first.value().error().toStdString();
    ASSERT_EQ(state().watchedFiles.value().size(), 2);
    const WatchFiles entry = state().watchedFiles.value().last();
    EXPECT_NE(entry.localPath, state().watchedFiles.value().first().localPath);
    EXPECT_EQ(entry.remotePath, a + QStringLiteral("/conf.txt"));
    EXPECT_EQ(readFile(entry.localPath), QByteArray("first\n"));
    // The backup beside it, its time in twelve digits.
    const QStringList backups = QFileInfo(entry.localPath).dir().entryList({"conf.txt.bak*"});
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(backups.first().size(), QStringLiteral("conf.txt.bak").size() + 12);

    // The built-in editor opened the copy; a save there reaches the server once.
    QList<TermEditor *> editors;
    ASSERT_TRUE(waitUntil([&] {
        editors = m_window->findChildren<TermEditor *>();
        return editors.size() == 2;
    }));
    TermEditor *editor = nullptr;
    for (TermEditor *e : editors)
        if (e->path() == entry.localPath)
            editor = e;
    ASSERT_TRUE(editor);
    editor->editor()->setText(QStringLiteral("changed\n"));
    runEventsFor(20ms); // a later modification time than the download's
    QSignalSpy stale(term, &TermModel::sftpListingStale);
    ASSERT_TRUE(editor->save());
    ASSERT_TRUE(waitUntil([&] { return readFile(a + QStringLiteral("/conf.txt")) == "changed\n"; },
                          10s));
    // The browser is told to list the folder again.
    EXPECT_TRUE(waitUntil([&] { return stale.count() == 1; }));
    EXPECT_EQ(readFile(b + QStringLiteral("/conf.txt")), QByteArray("second\n"));
    // Once: the server's copy, changed there now, is not overwritten again.
    writeFile(a + QStringLiteral("/conf.txt"), "server side\n");
    runEventsFor(2500ms);
    EXPECT_EQ(readFile(a + QStringLiteral("/conf.txt")), QByteArray("server side\n"));

    // Changed on the server since it was written: a save asks first. "取消" keeps the server's
    // file, and the next save asks again; "覆盖" writes the copy.
    const auto question = [] {
        for (QWidget *w : QApplication::allWidgets())
            if (w->objectName() == QLatin1String("overwriteQuestion") && w->isVisible())
                return w;
        return static_cast<QWidget *>(nullptr);
    };
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "keep");
        const QByteArray mine = overwrite ? "mine at last\n" : "mine\n";
        editor->editor()->setText(QString::fromUtf8(mine));
        runEventsFor(20ms);
        ASSERT_TRUE(editor->save());
        ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }, 10s));
        EXPECT_EQ(readFile(a + QStringLiteral("/conf.txt")), QByteArray("server side\n"));
        clickInLoop(question()->findChild<QPushButton *>(overwrite ? QStringLiteral("覆盖")
                                                                   : QStringLiteral("取消")));
        ASSERT_TRUE(waitUntil([&] { return question() == nullptr; }));
        if (overwrite) {
            EXPECT_TRUE(
                waitUntil([&] { return readFile(a + QStringLiteral("/conf.txt")) == mine; }, 10s));
        } else {
            runEventsFor(2500ms);
            EXPECT_EQ(readFile(a + QStringLiteral("/conf.txt")), QByteArray("server side\n"));
            EXPECT_EQ(question(), nullptr);
        }
    }

    // The status bar's button lists both and reopens one in the editor.
    QToolButton *button = m_page->statusBar()->editFilesButton();
    EXPECT_EQ(button->toolTip(), QStringLiteral("文本编辑器"));
}

// Edit copies are the user's alone: under the private runtime folder, or a folder of the user's
// own in the temporary folder, every folder 0700 and every copy 0600. A folder there that is a
// link, open to others or another user's refuses the edit, and nothing is written.
TEST_F(SftpTransfers, EditCopiesAreKeptWhereNoOtherUserCanReachThem) {
    TermModel *term = connect();
    ASSERT_TRUE(term);
    writeFile(remote(QStringLiteral("secret.txt")), "s3cret");
    const auto modeOf = [](const QString &path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 07777;
    };
    const auto edit = [&] {
        Pending<Result<void>> opened(
            remoteedit::editFile(term, m_remote.path(), QStringLiteral("secret.txt"), 1, m_page));
        EXPECT_TRUE(opened.wait(30s));
        return opened.value();
    };
    const auto checkPrivate = [&](const QString &root) {
        const Result<void> opened = edit();
        ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
        const QString copy = state().watchedFiles.value().last().localPath;
        ASSERT_TRUE(copy.startsWith(root + QStringLiteral("/Vantle_edit/"))) << copy.toStdString();
        EXPECT_EQ(readFile(copy), QByteArray("s3cret"));
        EXPECT_EQ(modeOf(copy), 0600u);
        for (const QString &backup :
             QFileInfo(copy).dir().entryList({QStringLiteral("secret.txt.bak*")}))
            EXPECT_EQ(modeOf(QFileInfo(copy).dir().filePath(backup)), 0600u);
        for (QString at = QFileInfo(copy).absolutePath(); at.size() > root.size();
             at = QFileInfo(at).absolutePath())
            EXPECT_EQ(modeOf(at), 0700u) << at.toStdString();
    };
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    checkPrivate(QFile::decodeName(runtime));

    // A runtime folder open to others is not used: the temporary folder is.
    QTemporaryDir tmp;
    const QByteArray tmpBefore = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", runtime);
        if (tmpBefore.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmpBefore);
    });
    const QString open = tmp.filePath(QStringLiteral("open"));
    QDir().mkpath(open);
    ::chmod(QFile::encodeName(open).constData(), 0755);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open));
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QString root = tmp.filePath(QStringLiteral("vantle-%1").arg(::getuid()));
    const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    const passwd *other = ::getpwnam(SshdFixture::kUser);
    ASSERT_TRUE(other);
    struct Case {
        const char *what;
        std::function<void()> setUp;
    };
    const QList<Case> refused{
        {"a link", [&] { QFile::link(elsewhere, root); }},
        {"open to others", [&] { ::mkdir(QFile::encodeName(root).constData(), 0755); }},
        {"another user's",
         [&] {
             ::mkdir(QFile::encodeName(root).constData(), 0700);
             ::chown(QFile::encodeName(root).constData(), other->pw_uid, other->pw_gid);
         }},
        {"Vantle_edit open to others",
         [&] {
             ::mkdir(QFile::encodeName(root).constData(), 0700);
             ::mkdir(QFile::encodeName(root + QStringLiteral("/Vantle_edit")).constData(), 0777);
             ::chmod(QFile::encodeName(root + QStringLiteral("/Vantle_edit")).constData(), 0777);
         }},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        QFile::remove(root);
        QDir(root).removeRecursively();
        c.setUp();
        const int watched = state().watchedFiles.value().size();
        const Result<void> opened = edit();
        EXPECT_FALSE(opened.ok());
        EXPECT_TRUE(opened.error().contains(QStringLiteral("not a private folder")))
            << opened.error().toStdString();
        EXPECT_EQ(state().watchedFiles.value().size(), watched);
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
    }
    QFile::remove(root);
    QDir(root).removeRecursively();
    checkPrivate(root);
    EXPECT_EQ(modeOf(root), 0700u);
}

} // namespace

// The panel slides in over its window; a window resized during the slide still ends with the
// panel on its bottom edge, and a closed panel ends hidden.
TEST(TransferPanelSlide, EndsOnTheBottomEdgeOfAWindowResizedDuringTheSlide) {
    initTestStore();
    QWidget host;
    host.resize(500, 900);
    host.show();
    auto *panel = new TransferPanel(&host);
    panel->setOpen(true);
    runEventsFor(100ms);
    host.resize(500, 400);
    ASSERT_TRUE(waitUntil([&] { return panel->pos() == QPoint(0, 0) && panel->height() == 400; }))
        << panel->pos().y() << " " << panel->height();
    runEventsFor(400ms);
    EXPECT_EQ(panel->pos(), QPoint(0, 0));
    EXPECT_TRUE(panel->isVisible());
    panel->setOpen(false);
    runEventsFor(100ms);
    host.resize(500, 700);
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
    EXPECT_GE(panel->pos().y(), host.height());
}
