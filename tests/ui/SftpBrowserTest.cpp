// The file browser's operations on a real session's SFTP engine, against the private OpenSSH
// server: the listing's order, moves between folders, the refresh limit, creating, renaming and
// deleting (an empty folder only), a folder that cannot be listed, and overlapping listings.

#include "AsyncWait.h"
#include "SessionFixture.h"
#include "UserInput.h"
#include "common/NewDialog.h"
#include "logic/ConfigServiceLogic.h"
#include "session/TermLogic.h"
#include "monitor/SupervisoryControl.h"
#include "workspace/TermPage.h"
#include "workspace/TermWidget.h"
#include "term/TermView.h"
#include "sftp/SftpBrowser.h"
#include "sftp/SftpWidget.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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

// A folder the server's user may change (made when it does not exist yet).
void sharedFolder(const QString &path) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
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
    sharedFolder(dir);
    QDir d(dir);
    for (const char *folder : {".x", "c", "full", "empty"})
        sharedFolder(d.filePath(QString::fromLatin1(folder)));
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

// Clicks the dialog's button of that text, inside the loop.
bool clickDialogButton(QWidget *window, const char *dialogName, const QString &text) {
    auto *dialog = window->findChild<NewDialog *>(QLatin1String(dialogName));
    if (!dialog)
        return false;
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text) {
            clickInLoop(b);
            return true;
        }
    return false;
}

// The browser in the side area of a real session, driven by mouse and keyboard as a user does.
TEST_F(SftpBrowsing, ThePanelBrowsesAndChangesTheServersFiles) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dir = root.path();
    sharedFolder(dir);
    QDir d(dir);
    sharedFolder(d.filePath(QStringLiteral("full")));
    touch(d.filePath(QStringLiteral("full/inside")));
    QFile::setPermissions(d.filePath(QStringLiteral("full/inside")),
                          QFileDevice::Permissions(0x6666));

    startServer();
    TermPage *page = openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    // The status bar's folder figure opens the browser.
    clickInLoop(page->statusBar()->findChild<QWidget *>(QStringLiteral("diskGroup")));
    ASSERT_TRUE(waitUntil([&] { return page->filesPanel() && page->filesPanel()->isVisible(); }));
    SftpWidget *files = page->filesPanel();
    EXPECT_EQ(state().panelIndex.value(), 1);
    // Used once it has slid open, as a user would.
    ASSERT_TRUE(waitUntil(
        [&] { return page->sidePanel()->width() == int(state().panelWidth.value()); }));
    // A session that never moved starts at "/".
    ASSERT_TRUE(waitUntil([&] { return names(term).contains(QStringLiteral("etc")); }));
    EXPECT_EQ(files->pathField()->text(), QStringLiteral("/"));

    // A path typed into the field, then a folder clicked.
    files->pathField()->setFocus();
    files->pathField()->selectAll();
    typeInLoop(dir);
    keyInLoop(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return names(term) == QStringList({".", "..", "full"}); }));
    QWidget *rows = files->list()->viewport();
    clickInLoop(rows, Qt::LeftButton, files->rowRect(QStringLiteral("full")).center());
    ASSERT_TRUE(waitUntil([&] { return names(term) == QStringList({".", "..", "inside"}); }));
    EXPECT_EQ(files->pathField()->text(), dir + "/full");
    EXPECT_FALSE(files->problem()->isVisible());
    clickInLoop(rows, Qt::LeftButton, files->rowRect(QStringLiteral("..")).center());
    ASSERT_TRUE(waitUntil([&] { return names(term) == QStringList({".", "..", "full"}); }));

    // A path that cannot be listed says why; the next listing takes the reason away.
    files->pathField()->setFocus();
    files->pathField()->selectAll();
    typeInLoop(dir + "/missing");
    keyInLoop(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return files->problem()->isVisible(); }));
    EXPECT_TRUE(files->problem()->text().startsWith(QStringLiteral("无法读取该目录：")))
        << files->problem()->text().toStdString();
    files->pathField()->selectAll();
    typeInLoop(dir);
    keyInLoop(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return names(term) == QStringList({".", "..", "full"}); }));
    EXPECT_FALSE(files->problem()->isVisible());

    // A folder that is not empty is refused and its dialog stays; the toast says why.
    pickMenuItemWhenShown(QStringLiteral("删除"));
    clickInLoop(rows, Qt::RightButton, files->rowRect(QStringLiteral("full")).center());
    ASSERT_TRUE(menuItemPicked());
    ASSERT_TRUE(waitUntil([&] { return m_window->findChild<NewDialog *>("removeDialog"); }));
    ASSERT_TRUE(clickDialogButton(m_window, "removeDialog", QStringLiteral("确定")));
    runEventsFor(500ms);
    EXPECT_TRUE(m_window->findChild<NewDialog *>("removeDialog"));
    EXPECT_TRUE(QFileInfo::exists(d.filePath(QStringLiteral("full/inside"))));
    ASSERT_TRUE(clickDialogButton(m_window, "removeDialog", QStringLiteral("取消")));
    ASSERT_TRUE(waitUntil([&] { return !m_window->findChild<NewDialog *>("removeDialog"); }));

    // A new folder from the menu outside the rows, then renamed (an empty name keeps the dialog).
    pickMenuItemWhenShown(QStringLiteral("新建文件夹"));
    clickInLoop(rows, Qt::RightButton, QPoint(rows->width() / 2, rows->height() - 5));
    ASSERT_TRUE(menuItemPicked());
    ASSERT_TRUE(waitUntil([&] { return m_window->findChild<NewDialog *>("createFolderDialog"); }));
    typeInLoop(QStringLiteral("new dir"));
    ASSERT_TRUE(clickDialogButton(m_window, "createFolderDialog", QStringLiteral("创建")));
    ASSERT_TRUE(waitUntil([&] { return names(term).contains(QStringLiteral("new dir")); }));
    EXPECT_TRUE(QFileInfo(d.filePath(QStringLiteral("new dir"))).isDir());
    pickMenuItemWhenShown(QStringLiteral("重命名"));
    clickInLoop(rows, Qt::RightButton, files->rowRect(QStringLiteral("new dir")).center());
    ASSERT_TRUE(menuItemPicked());
    ASSERT_TRUE(waitUntil([&] { return m_window->findChild<NewDialog *>("renameDialog"); }));
    ASSERT_TRUE(clickDialogButton(m_window, "renameDialog", QStringLiteral("OK")));
    runEventsFor(200ms);
    auto *renaming = m_window->findChild<NewDialog *>("renameDialog");
    ASSERT_TRUE(renaming);
    clickInLoop(renaming->findChild<QLineEdit *>()); // the click on OK took the keyboard
    typeInLoop(QStringLiteral("renamed"));
    ASSERT_TRUE(clickDialogButton(m_window, "renameDialog", QStringLiteral("OK")));
    ASSERT_TRUE(waitUntil([&] { return names(term).contains(QStringLiteral("renamed")); }));
    ASSERT_TRUE(waitUntil([&] { return !m_window->findChild<NewDialog *>("renameDialog"); }));
    EXPECT_TRUE(QFileInfo(d.filePath(QStringLiteral("renamed"))).isDir());

    // The browser follows the terminal's cd while the setting is on, and stays when it is off.
    clickInLoop(page->mainTerm()->view()); // the keyboard back to the terminal
    ASSERT_TRUE(typeLine(term, QStringLiteral("cd /usr")));
    ASSERT_TRUE(waitUntil([&] { return files->pathField()->text() == QStringLiteral("/usr"); }));
    ASSERT_TRUE(waitUntil([&] { return names(term).contains(QStringLiteral("bin")); }));
    ASSERT_TRUE(Registry::instance()
                    .putNew<ConfigServiceLogic>()
                    .updateConfig(QStringLiteral("sftp_auto_follow"), BoxValue(false))
                    .ok());
    ASSERT_TRUE(typeLine(term, QStringLiteral("cd /etc")));
    ASSERT_TRUE(waitUntil([&] { return term->currentDirectory.value() == QStringLiteral("/etc"); }));
    runEventsFor(300ms);
    EXPECT_EQ(files->pathField()->text(), QStringLiteral("/usr"));
}

} // namespace
