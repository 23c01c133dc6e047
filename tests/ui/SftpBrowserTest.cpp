// The file browser's operations on a real session's SFTP engine, against the private OpenSSH
// server: the listing's order, moves between folders, the refresh limit, creating, renaming and
// deleting (an empty folder only), a folder that cannot be listed, and overlapping listings.

#include "AsyncWait.h"
#include "SessionFixture.h"
#include "sftp/SftpBrowser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

using SftpBrowsing = SessionFixture;

QStringList names(const TermModel *term) {
    QStringList out;
    for (const FileItem &item : term->sftpFiles.value())
        out << item.name;
    return out;
}

void touch(const QString &path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

TEST_F(SftpBrowsing, ListsMovesAndChangesEntries) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dir = root.path();
    // The server's user works in it.
    QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
    QDir d(dir);
    for (const char *folder : {".x", "c", "full", "empty"}) {
        ASSERT_TRUE(d.mkdir(QString::fromLatin1(folder)));
        QFile::setPermissions(d.filePath(QString::fromLatin1(folder)),
                              QFileDevice::Permissions(0x7777));
    }
    touch(d.filePath(QStringLiteral("full/inside")));
    for (const char *file : {"b", "A", ".y"})
        touch(d.filePath(QString::fromLatin1(file)));
    QFile::setPermissions(d.filePath(QStringLiteral("b")), QFileDevice::Permissions(0x6666));

    startServer();
    openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    ASSERT_TRUE(waitUntil([&] { return term->sftp() != nullptr; }));
    SftpBrowser browser(term);

    browser.navigateToFolder(dir, 1);
    const QStringList listed{".", "..", ".x", "c", "empty", "full", "A", "b", ".y"};
    ASSERT_TRUE(waitUntil([&] { return names(term) == listed; })) << names(term).join(' ').toStdString();
    EXPECT_EQ(term->sftpPath.value(), dir);
    EXPECT_TRUE(browser.lastError().isEmpty());
    EXPECT_EQ(term->sftpFiles.value()[6].type, QStringLiteral("unknown"));
    EXPECT_EQ(term->sftpFiles.value()[6].size, 1);

    // The refresh button is held to one listing per 300 ms; a move always lists.
    const int loads = browser.loadsStarted();
    EXPECT_FALSE(browser.refreshFiles());
    EXPECT_EQ(browser.loadsStarted(), loads);
    browser.navigateToFolder(QStringLiteral("full"), 0);
    ASSERT_TRUE(waitUntil([&] { return names(term) == QStringList({".", "..", "inside"}); }));
    EXPECT_EQ(term->sftpPath.value(), dir + "/full");
    browser.navigateToFolder(QStringLiteral(".."), 0);
    ASSERT_TRUE(waitUntil([&] { return names(term) == listed; }));
    EXPECT_EQ(term->sftpPath.value(), dir);

    // Create, rename, and delete: a file, an empty folder, and not a folder with a file in it.
    Pending<Result<void>> made(browser.createFolder(QStringLiteral("new")));
    ASSERT_TRUE(made.wait(10s));
    ASSERT_TRUE(made.value().ok()) << made.value().error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return names(term).contains("new"); }));
    Pending<Result<void>> renamed(browser.rename(QStringLiteral("new"), QStringLiteral("c/moved")));
    ASSERT_TRUE(renamed.wait(10s));
    ASSERT_TRUE(renamed.value().ok()) << renamed.value().error().toStdString();
    EXPECT_TRUE(QFileInfo(d.filePath(QStringLiteral("c/moved"))).isDir());
    Pending<Result<void>> refused(browser.removeEntry(QStringLiteral("full"), true));
    ASSERT_TRUE(refused.wait(10s));
    ASSERT_FALSE(refused.value().ok());
    EXPECT_EQ(refused.value().error(), QStringLiteral("该目录下存在文件，无法直接删除"));
    EXPECT_TRUE(QFileInfo::exists(d.filePath(QStringLiteral("full/inside"))));
    for (const auto &[name, folder] : {std::pair{"empty", true}, std::pair{"b", false}}) {
        Pending<Result<void>> removed(browser.removeEntry(QString::fromLatin1(name), folder));
        ASSERT_TRUE(removed.wait(10s)) << name;
        EXPECT_TRUE(removed.value().ok()) << name << ": " << removed.value().error().toStdString();
        EXPECT_FALSE(QFileInfo::exists(d.filePath(QString::fromLatin1(name)))) << name;
    }
    ASSERT_TRUE(waitUntil([&] {
        return names(term) == QStringList({".", "..", ".x", "c", "full", "A", ".y"});
    })) << names(term).join(' ').toStdString();

    // A folder that cannot be listed: an empty listing and the reason.
    browser.navigateToFolder(dir + "/missing", 1);
    ASSERT_TRUE(waitUntil([&] { return !browser.lastError().isEmpty(); }));
    EXPECT_TRUE(term->sftpFiles.value().isEmpty());

    // Listings that overlap: the one asked for last is shown.
    Pending<Result<void>> first(browser.loadFiles(dir));
    Pending<Result<void>> second(browser.loadFiles(dir + "/full"));
    ASSERT_TRUE(first.wait(10s) && second.wait(10s));
    runEventsFor(100ms);
    EXPECT_EQ(names(term), QStringList({".", "..", "inside"}));
}

} // namespace
