/*
 * Handles ZMODEM transfers for a session. An incoming offer goes through receive(), which checks
 * the name, asks for a folder and asks what to do about a name already there. It writes the data
 * into a new "name.part" file and renames it when the stream ends complete. An outgoing request
 * goes through request(), which asks for one local file and replies with its metadata and a source
 * that opens the file at the offset the peer asks for. Both choosers fall back to Qt's non-native
 * file dialog unless a chooser was stored in the process-wide slots. Status and progress text goes
 * to the terminal through the given writer.
 */
#include "ZmodemHandlers.h"

#include "SessionDialogs.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/ConfigState.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

namespace {

// How many "name (n)" a folder is searched for before giving up.
constexpr int kMaxNumbered = 99;

// A function-local static, shared by every session; while it is empty, chooseFolder uses the file
// dialog.
ZmodemChoosers::Chooser &folderChooserSlot() {
    static ZmodemChoosers::Chooser chooser;
    return chooser;
}

ZmodemChoosers::Chooser &fileChooserSlot() {
    static ZmodemChoosers::Chooser chooser;
    return chooser;
}

// Where the choosers open: the download folder of the settings when it exists, else the
// desktop's downloads folder, else the home folder.
QString startFolder() {
    // Candidates are checked in order and the first existing directory wins. A configured path
    // that is not text or not a directory is passed over.
    QStringList candidates;
    if (ConfigItemPtr item = Registry::instance().putNew<ConfigServiceLogic>().loadConfig(
            QStringLiteral("sftp_download_path"));
        item && item->value.kind() == BoxValue::Kind::Text)
        candidates << item->value.toText();
    candidates << QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
               << QDir::homePath();
    for (const QString &folder : candidates)
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    return QDir::homePath();
}

// Qt's own file dialog, the same on every desktop, asked for the session that owns it.
QCoro::Task<std::optional<QString>> askWithDialog(QFileDialog::FileMode mode, QString title,
                                                  QPointer<QObject> owner) {
    // An owner already gone gives no answer without showing a dialog.
    if (!owner)
        co_return std::nullopt;
    auto *dialog = new QFileDialog(dialogParent(), title);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(mode);
    dialog->setDirectory(startFolder());
    if (mode == QFileDialog::Directory)
        dialog->setOption(QFileDialog::ShowDirsOnly);
    UserQuestion question(dialog, owner);
    const std::optional<int> result = co_await question.answer();
    // Cancelling, getting no answer from UserQuestion or having no selection all count as no
    // choice.
    if (!result || *result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return std::optional<QString>(dialog->selectedFiles().first());
}

QCoro::Task<std::optional<QString>> chooseFolder(QString title, QPointer<QObject> owner) {
    // A stored chooser replaces the dialog completely, and the title and owner are not passed to
    // it.
    if (const ZmodemChoosers::Chooser chooser = folderChooserSlot())
        co_return co_await chooser();
    co_return co_await askWithDialog(QFileDialog::Directory, title, owner);
}

QCoro::Task<std::optional<QString>> chooseFile(QString title, QPointer<QObject> owner) {
    if (const ZmodemChoosers::Chooser chooser = fileChooserSlot())
        co_return co_await chooser();
    co_return co_await askWithDialog(QFileDialog::ExistingFile, title, owner);
}

enum class Existing { Replace, KeepBoth, Skip };

// "Keep both" is the default button and Escape means skip. When UserQuestion gives no answer, the
// result is Skip as well.
QCoro::Task<Existing> askExisting(QString fileName, QString folder, QPointer<QObject> owner) {
    if (!owner)
        co_return Existing::Skip;
    auto *box = new QMessageBox(dialogParent());
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QStringLiteral("文件已存在"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("文件夹 %1 中已有“%2”。").arg(folder, fileName));
    QPushButton *replace = box->addButton(QStringLiteral("替换"), QMessageBox::DestructiveRole);
    QPushButton *both = box->addButton(QStringLiteral("保留两者"), QMessageBox::AcceptRole);
    QPushButton *skip = box->addButton(QStringLiteral("跳过"), QMessageBox::RejectRole);
    box->setDefaultButton(both);
    box->setEscapeButton(skip);
    UserQuestion question(box, owner);
    const std::optional<int> result = co_await question.answer();
    if (!result)
        co_return Existing::Skip;
    if (box->clickedButton() == replace)
        co_return Existing::Replace;
    co_return box->clickedButton() == both ? Existing::KeepBoth : Existing::Skip;
}

QByteArray native(const QString &path) {
    return QFile::encodeName(path);
}

// Whether anything, a dangling link included, has this path.
bool taken(const QString &path) {
    // lstat does not follow links, so a link whose target is missing still counts as taken.
    struct stat info;
    return ::lstat(native(path).constData(), &info) == 0;
}

// "name (n).ext": the number before the extensions, a hidden file's leading dot kept.
QString numbered(const QString &name, int n) {
    // The search starts at index 1, so a hidden file's leading dot is not taken as an extension.
    // "archive.tar.gz" with 1 gives "archive (1).tar.gz", and ".bashrc" with 1 gives ".bashrc
    // (1)".
    const qsizetype dot = name.indexOf(QLatin1Char('.'), 1);
    const QString mark = QStringLiteral(" (%1)").arg(n);
    return dot < 0 ? name + mark : name.left(dot) + mark + name.mid(dot);
}

// Renames without replacing what is there; false with errno EEXIST when something is.
bool renameNew(const QString &from, const QString &to) {
    // RENAME_NOREPLACE checks and renames in one step, so nothing that appears between a check and
    // the rename can be overwritten.
    return ::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(),
                       RENAME_NOREPLACE) == 0;
}

// A file being received: written as "name.part", renamed when complete.
struct Download {
    QString shown; // the offered name, as the progress line shows it
    QString folder;
    QString fileName; // the offered name's last component
    bool replace = false;
    QString partPath;
    QFile file;
    bool writeFailed = false;
};

// Creates the part file: new, never through a link; "name.part", else "name (n).part".
bool openPart(Download &d) {
    // Tries up to kMaxNumbered + 1 names, from "name.part" through "name (99).part". Only EEXIST
    // moves on to the next number; any other open error stops at once.
    for (int n = 0; n <= kMaxNumbered; ++n) {
        const QString path = QDir(d.folder).filePath(
            (n == 0 ? d.fileName : numbered(d.fileName, n)) + QStringLiteral(".part"));
        // With O_EXCL and O_NOFOLLOW, an existing file or link at the path fails with EEXIST
        // instead of being opened or followed.
        const int fd = ::open(native(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // If QFile cannot take the descriptor, the fd is closed and the empty part file removed,
        // so a failed attempt leaves nothing behind.
        if (!d.file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            ::unlink(native(path).constData());
            return false;
        }
        d.partPath = path;
        return true;
    }
    return false;
}

// Gives the complete part file its name; the name it took, or nothing.
std::optional<QString> place(const Download &d) {
    // The final name is numbered separately from the part file, so "a (2).part" can still end up
    // as plain "a".
    const QString target = QDir(d.folder).filePath(d.fileName);
    if (d.replace) {
        // rename() replaces a link itself, never what it points to.
        if (::rename(native(d.partPath).constData(), native(target).constData()) == 0)
            return d.fileName;
        return std::nullopt;
    }
    // Without replace, the plain name is tried first, then "name (1)" and on up. Any failure other
    // than EEXIST ends the search with no name.
    for (int n = 0; n <= kMaxNumbered; ++n) {
        const QString name = n == 0 ? d.fileName : numbered(d.fileName, n);
        if (renameNew(d.partPath, QDir(d.folder).filePath(name)))
            return name;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

void refuse(ZmodemOfferPtr offer, ZmodemTextWriter write, const QString &why) {
    // The offer is skipped before the reason is written, and the reason goes on a line of its own.
    offer->skip();
    write(QStringLiteral("\r\n") + why + QStringLiteral("\r\n"));
}

QCoro::Task<void> receive(ZmodemOfferPtr offer, ZmodemTextWriter write) {
    const QString name = offer->info.pathname;
    // Checks every character of the full offered path, not just its last component.
    for (const QChar c : name) {
        if (zmodemIsControl(c)) {
            refuse(offer, write,
                   QStringLiteral("Refused %1: its name holds control characters.")
                       .arg(zmodemPrintable(name)));
            co_return;
        }
    }
    // Only the last component: a received file never lands outside the chosen folder.
    auto d = std::make_shared<Download>();
    d->shown = name;
    // "dir/" gives an empty last component and "a/.." gives "..", and both are refused below.
    d->fileName = name.section(QLatin1Char('/'), -1);
    if (d->fileName.isEmpty() || d->fileName == QLatin1String(".") ||
        d->fileName == QLatin1String("..")) {
        refuse(offer, write, QStringLiteral("Cannot write %1").arg(name));
        co_return;
    }
    const QPointer<QObject> owner(offer->session());
    QString title = QStringLiteral("选择保存“%1”的文件夹").arg(name);
    if (offer->info.length)
        title +=
            QStringLiteral("（%1）").arg(QLocale::system().formattedDataSize(*offer->info.length));
    // A cancelled folder choice skips the offer without writing anything to the terminal.
    const std::optional<QString> folder = co_await chooseFolder(title, owner);
    if (!folder) {
        offer->skip();
        co_return;
    }
    d->folder = *folder;
    // The question is asked only when something already has the name. The answer sets d->replace,
    // which place() reads when the stream ends.
    if (taken(QDir(d->folder).filePath(d->fileName))) {
        const Existing choice = co_await askExisting(d->fileName, d->folder, owner);
        if (choice == Existing::Skip) {
            offer->skip();
            write(QStringLiteral("\r\nSkipped ") + name + QStringLiteral("\r\n"));
            co_return;
        }
        d->replace = choice == Existing::Replace;
    }
    if (!openPart(*d)) {
        refuse(offer, write, QStringLiteral("Cannot write %1").arg(name));
        co_return;
    }
    const std::optional<qint64> size = offer->info.length;
    // The line is written only when the offer gave a length, because the percentage needs a size.
    auto progress = std::make_shared<WithProgress>([write, name, size](qint64 total) {
        if (size)
            write(zmodemProgressLine(name, total, *size));
    });
    const QPointer<ZmodemSession> session(offer->session());
    std::shared_ptr<ZmodemIncomingStream> stream = offer->accept(0);
    stream->onData = [d, progress, session](const QByteArray &chunk) {
        if (d->writeFailed)
            return;
        // A short write sets writeFailed, and every later chunk is then dropped.
        if (d->file.write((*progress)(chunk)) != chunk.size()) {
            // A full disk or a vanished folder ends the transfer; never entered from here.
            d->writeFailed = true;
            if (session)
                QMetaObject::invokeMethod(
                    session.data(),
                    [session] {
                        // The session is checked again when the queued call runs, since it may
                        // have been destroyed after the call was queued.
                        if (session)
                            session->cancel();
                    },
                    Qt::QueuedConnection);
        }
    };
    stream->onEnd = [d, write, name](bool complete) {
        // A write counts only if there was no earlier failure, the flush succeeds and the file
        // reports no error.
        const bool written =
            !d->writeFailed && d->file.flush() && d->file.error() == QFileDevice::NoError;
        // The size is read before close() so that the part file can be judged empty or not
        // afterwards.
        const qint64 kept = d->file.size();
        d->file.close();
        const QString part = QFileInfo(d->partPath).fileName();
        if (complete && written) {
            if (const std::optional<QString> placed = place(*d)) {
                write(QStringLiteral("\r\n"));
                write(*placed == d->fileName
                          ? QStringLiteral("Received ") + name
                          : QStringLiteral("Received %1 as %2").arg(name, *placed));
                return;
            }
            write(QStringLiteral("\r\nCannot name %1; it is kept as %2\r\n").arg(name, part));
            return;
        }
        // An unfinished or failed transfer that left no bytes is deleted; one with data stays
        // under its part name.
        if (kept <= 0) {
            ::unlink(native(d->partPath).constData());
            return;
        }
        write(QStringLiteral("\r\n%1 is incomplete; the part received is kept as %2\r\n")
                  .arg(name, part));
    };
}

QCoro::Task<void> request(ZmodemReply reply, ZmodemTextWriter write) {
    const QPointer<QObject> owner(reply.session());
    const std::optional<QString> path =
        co_await chooseFile(QStringLiteral("选择要发送的文件"), owner);
    if (!path) {
        // An empty list answers the request with no files.
        reply({});
        co_return;
    }
    const QFileInfo info(*path);
    const QString name = info.fileName();
    const qint64 size = info.size();
    ZmodemOutgoing file;
    file.info.pathname = name;
    file.info.length = size;
    file.info.modificationTime = info.lastModified().toSecsSinceEpoch();
    file.info.mode = QStringLiteral("100644");
    file.info.filesRemaining = 1;
    file.info.bytesRemaining = size;
    const QString localPath = *path;
    // Runs once for each accept by the peer. It opens a fresh QFile at the requested offset and
    // returns nullptr when opening or seeking fails.
    file.accept = [localPath, name, size, write](qint64 offset) -> std::unique_ptr<ZmodemSource> {
        auto device = std::make_unique<QFile>(localPath);
        if (!device->open(QIODevice::ReadOnly) || !device->seek(offset))
            return nullptr;
        auto progress = std::make_shared<WithProgress>(
            [write, name, size](qint64 total) { write(zmodemProgressLine(name, total, size)); });
        return std::make_unique<ZmodemDeviceSource>(
            std::move(device), [progress](QByteArray chunk) { return (*progress)(chunk); });
    };
    // Runs when the peer rejects the file; only a note goes to the terminal.
    file.skip = [write, name] {
        write(QStringLiteral("\r\n"));
        write(QStringLiteral("Rejected ") + name);
    };
    reply({file});
}

} // namespace

void ZmodemChoosers::setFolderChooser(Chooser chooser) {
    folderChooserSlot() = std::move(chooser);
}

void ZmodemChoosers::setFileChooser(Chooser chooser) {
    fileChooserSlot() = std::move(chooser);
}

QString zmodemProgressLine(const QString &name, qint64 total, qint64 size) {
    // A size of 0 shows 100.0%. A total of 512 of 2048 gives 25.0%.
    const double percent = size > 0 ? double(total) / double(size) * 100.0 : 100.0;
    // "\r" followed by ESC "[K" returns to the start of the line and clears it, so each progress
    // line overwrites the one before.
    return QStringLiteral("\r\x1b[K") + name + QStringLiteral(": ") +
           QString::number(percent, 'f', 1) + QLatin1Char('%');
}

std::function<void(ZmodemOfferPtr)> zmodemReceiveHandler(ZmodemTextWriter write) {
    // The returned task is not kept, so each offer's coroutine runs on its own and its result is
    // not waited for.
    return [write](ZmodemOfferPtr offer) { receive(std::move(offer), write); };
}

std::function<void(ZmodemReply)> zmodemSendHandler(ZmodemTextWriter write) {
    return [write](ZmodemReply reply) { request(std::move(reply), write); };
}

} // namespace vantle
