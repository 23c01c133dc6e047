/*
 * Keeps edit copies of remote files in step with the server. editFile downloads a file into a
 * private local copy, backs it up, records a WatchFiles entry in the workspace state and opens it.
 * The entry's local modification time and remote size and time are the baseline for later writes.
 * One Watch object runs watchFilesFun a second after the previous pass ended. Each pass uploads
 * copies saved since their baseline, guarded by the remembered remote stamp, asks before
 * overwriting a server-side change, then moves the baseline on.
 */
#include "RemoteEdit.h"

#include "SftpClient.h"
#include "Transfers.h"
#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "registry/Registry.h"
#include "session/TermLogic.h"
#include "session/TermModel.h"
#include "files/RemoteFiles.h"
#include "term/TermEditor.h"
#include "util/Console.h"
#include "util/FileUtil.h"
#include "util/Notifier.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QSaveFile>
#include <QWidget>
#include <qcoro/qcorofuture.h>
#include <set>
#include <unistd.h>

namespace vantle::remoteedit {

namespace {

// The workspace's TermState from the registry's TermLogic; its watchedFiles list is read and
// rewritten as a whole here.
TermState &workspace() {
    return Registry::instance().putNew<TermLogic>().state();
}

// A folder name for a text: its readable part, cut short, and a hash that keeps two texts
// that read alike apart.
QString folderKey(const QString &text) {
    // Slashes become underscores, and leading dots and underscores are dropped, so a key never
    // begins with a dot. The first 8 hex digits of the SHA-256 of the full text keep apart keys
    // whose texts read alike after the cut at 40 characters. When nothing readable is left, the
    // key is the 8 digits alone.
    QString readable = text;
    readable.replace(QLatin1Char('/'), QLatin1Char('_'));
    readable = sanitizeWindowsFileName(readable);
    while (readable.startsWith(QLatin1Char('.')) || readable.startsWith(QLatin1Char('_')))
        readable.remove(0, 1);
    readable = readable.left(40);
    const QByteArray hash =
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return (readable.isEmpty() ? QString() : readable + QLatin1Char('-')) +
           QString::fromLatin1(hash);
}

// Names the host as username@ipAddress_port; a missing session, or one without a host, gives
// "local", so all such copies share one folder.
QString hostKey(const TermModel *session) {
    if (!session || !session->host())
        return QStringLiteral("local");
    const HostModel &host = *session->host();
    return host.username + QLatin1Char('@') + host.ipAddress + QLatin1Char('_') +
           QString::number(host.port);
}

QDateTime modifiedTime(const QString &path) {
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

// Keyed by local path: every entry with the same copy is replaced by the new one, otherwise the
// new one is appended, and the list is stored back with one set.
void remember(WatchFiles entry) {
    TermState &state = workspace();
    QList<WatchFiles> list = state.watchedFiles.value();
    bool replaced = false;
    for (WatchFiles &existing : list) {
        if (existing.localPath == entry.localPath) {
            existing = entry;
            replaced = true;
        }
    }
    if (!replaced)
        list.append(std::move(entry));
    state.watchedFiles.set(std::move(list));
}

// The remote file's size and time, as the server gives them.
struct Stamp {
    std::optional<quint64> size;
    std::optional<quint32> time;
    bool operator==(const Stamp &) const = default;
};

// What a write-back reports. With changedOnServer set, stamp is the server's current one;
// otherwise it is the stamp read after the write, and empty when that stat failed or the engine
// was gone.
struct WriteBack {
    // The file had changed on the server: nothing was written.
    bool changedOnServer = false;
    // The file's stamp after the write.
    Stamp stamp;
};

// Writes the copy back through its session's engine. With `expected`, a remote file whose
// stamp is another one now is left as it is.
QCoro::Task<Result<WriteBack>> upload(QPointer<TermModel> session, QString local, QString remote,
                                      std::optional<Stamp> expected) {
    QPointer<ssh::SftpClient> sftp = co_await TermModel::sftpOf(session);
    if (!sftp || sftp->isClosed())
        co_return fail(QStringLiteral("the session's SFTP has ended"));
    // The conflict check is skipped when no stamp is expected, and also when the stat fails, in
    // which case the write goes ahead.
    if (expected) {
        const Result<ssh::SftpAttributes> now = co_await sftp->statPath(remote);
        if (!sftp)
            co_return fail(QStringLiteral("the session's SFTP has ended"));
        if (now.ok() && Stamp{now->size, now->modifyTime} != *expected)
            co_return WriteBack{true, {now->size, now->modifyTime}};
    }
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly))
        co_return fail(file.errorString());
    const Result<transfers::RemoteWrite> target =
        co_await transfers::beginRemoteWrite(sftp, remote);
    if (!target.ok())
        co_return fail(target.error());
    if (!sftp)
        co_return fail(QStringLiteral("the session's SFTP has ended"));
    const Result<quint64> written = co_await sftp->write(target->handle, &file);
    // Once begun, the remote write is ended in every case, told whether the data went through,
    // before either error is given back.
    const Result<void> ended = co_await transfers::endRemoteWrite(sftp, *target, written.ok());
    if (!written.ok())
        co_return fail(written.error());
    if (!ended.ok())
        co_return fail(ended.error());
    WriteBack done;
    if (sftp) {
        const Result<ssh::SftpAttributes> after = co_await sftp->statPath(remote);
        if (after.ok())
            done.stamp = {after->size, after->modifyTime};
    }
    co_return done;
}

// Unasked means no dialog could be shown; the caller then leaves the entry to be asked about on a
// later pass.
enum class Answer { Overwrite, Keep, Unasked };

// Asks whether the copy may replace the file changed on the server.
QCoro::Task<Answer> askOverwrite(QString remote) {
    // Shared between the confirm and close callbacks; give ignores every call after the first, so
    // whichever answer arrives first wins.
    auto answer = std::make_shared<QPromise<Answer>>();
    answer->start();
    const auto give = [answer](Answer a) {
        if (answer->future().isFinished())
            return;
        answer->addResult(a);
        answer->finish();
    };
    NewDialog *dialog = askQuestion(
        QStringLiteral("服务器上的文件已更改"),
        QStringLiteral("%1 在打开编辑后已在服务器上被修改。是否用本地副本覆盖它？").arg(remote),
        nullptr, [give] { give(Answer::Overwrite); }, true, QStringLiteral("覆盖"), nullptr,
        QStringLiteral("overwriteQuestion"));
    if (!dialog)
        co_return Answer::Unasked;
    // A confirmation comes right after the dialog closed.
    QObject::connect(dialog, &NewDialog::closed, qApp,
                     [give] { QTimer::singleShot(0, qApp, [give] { give(Answer::Keep); }); });
    // Suspends until the dialog is answered: the close handler gives Keep only one event-loop turn
    // later, so a confirmation that follows the close still wins.
    co_return co_await answer->future();
}

// The workspace's single watch: next schedules the following pass, passRunning keeps passes from
// overlapping, and uploading keeps a copy from being written twice at once.
struct Watch : QObject {
    QTimer next;
    bool passRunning = false;
    // Local paths with an upload in flight.
    std::set<QString> uploading;
};

// Made lazily and parented to the workspace state, so it is destroyed with that state and made
// again on the next call. Each timeout runs one pass and only then restarts the one-second
// single-shot timer, so passes are spaced from the end of the last one. The restart is skipped
// when the watch went away during the pass.
Watch *theWatch() {
    static QPointer<Watch> watch;
    if (!watch) {
        watch = new Watch;
        watch->setParent(&workspace());
        watch->next.setSingleShot(true);
        watch->next.setInterval(1000);
        QObject::connect(&watch->next, &QTimer::timeout, watch, [] {
            [](QPointer<Watch> watch) -> QCoro::Task<void> {
                co_await watchFilesFun();
                if (watch)
                    watch->next.start();
            }(theWatch());
        });
    }
    return watch;
}

} // namespace

namespace {

// Where editFolder() lies: the user's runtime folder when it is private, else a folder of the
// user in the temporary folder, made private when missing.
QString privateRoot() {
    // $XDG_RUNTIME_DIR is used only when it is absolute, an existing folder, and accepted by
    // ensurePrivateFolder. The fallback is returned unchecked here; editFile makes it private,
    // since this root is in its folder list.
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir() &&
        ensurePrivateFolder(runtime).ok())
        return runtime;
    return QDir(QDir::tempPath()).filePath(QStringLiteral("vantle-%1").arg(::getuid()));
}

} // namespace

QString editFolder() {
    return QDir(privateRoot()).filePath(QStringLiteral("Vantle_edit"));
}

QString localCopyPath(const TermModel *session, const QString &remotePath) {
    // Layout: editFolder/<key of host>/<key of remote folder>/<local file name>, with "_" when
    // localNameFor gives no name; editFile refuses such names before it gets here.
    const auto [folder, name] = transfers::getParentDirAndFolderName(remotePath);
    const QString root = editFolder();
    const std::optional<QString> local = transfers::localNameFor(name);
    return QDir(root).filePath(folderKey(hostKey(session)) + QLatin1Char('/') + folderKey(folder) +
                               QLatin1Char('/') + local.value_or(QStringLiteral("_")));
}

QString backupPath(const QString &localCopy, const QDateTime &at) {
    // The time has minute resolution, so two backups taken in the same minute share one path.
    return localCopy + QStringLiteral(".bak") + at.toString(QStringLiteral("yyyyMMddHHmm"));
}

QCoro::Task<Result<void>> editFile(QPointer<TermModel> session, QString remoteFolder, QString name,
                                   int mode, QPointer<QWidget> anchor) {
    // Checked before the engine is awaited, so a name with no local form fails without touching
    // the session.
    if (!transfers::localNameFor(name))
        co_return fail(QStringLiteral("\"%1\" cannot be opened as a file.").arg(name));
    QPointer<ssh::SftpClient> sftp = co_await TermModel::sftpOf(session);
    if (!sftp || sftp->isClosed())
        co_return fail(session && !session->sftpError().isEmpty()
                           ? session->sftpError()
                           : QStringLiteral("SFTP is not ready for this session."));
    const QString remote = joinRemotePath(remoteFolder, name);
    const QString local = localCopyPath(session, remote);
    // Every folder from the private root down to the copy is the user's alone: another user
    // could otherwise read the copy or swap it for one that is then written to the server.
    const QString root = QFileInfo(editFolder()).absolutePath();
    // Inserting each ancestor at index 1 while walking up orders the list from the root down, so
    // each folder is handled before the ones inside it; the walk stops at the root's own path.
    QStringList folders{root};
    for (QString at = QFileInfo(local).absolutePath(); at.size() > root.size();
         at = QFileInfo(at).absolutePath())
        folders.insert(1, at);
    for (const QString &folder : std::as_const(folders))
        if (const Result<void> made = ensurePrivateFolder(folder); !made.ok())
            co_return fail(made.error());

    const Result<QByteArray> handle = co_await sftp->open(remote);
    if (!handle.ok())
        co_return fail(handle.error());
    const Result<ssh::SftpAttributes> attributes = co_await sftp->stat(*handle);
    if (!sftp)
        co_return fail(QStringLiteral("SFTP ended."));
    // A known size over the limit ends here with only a notice and a success, after closing the
    // handle; an unknown size is caught chunk by chunk below.
    if (attributes.ok() && attributes->size && qint64(*attributes->size) > kMaxEditSize) {
        const Result<void> closed = co_await sftp->close(*handle);
        showToastFlat(QStringLiteral("提示"), QStringLiteral("文件内容大于10M，请下载后打开"),
                      QStringLiteral("warning"));
        co_return Result<void>{};
    }
    // Into a file beside the copy that replaces it only when complete.
    QSaveFile saved(local);
    if (!saved.open(QIODevice::WriteOnly) ||
        !saved.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const Result<void> closed = co_await sftp->close(*handle);
        co_return fail(QStringLiteral("Could not write %1: %2").arg(local, saved.errorString()));
    }
    // Parented to the save file on this frame, so it is deleted with it, and the QPointer turns
    // null then.
    QPointer<ssh::SftpTransferControl> control = new ssh::SftpTransferControl(&saved);
    QString problemText;
    qint64 receivedBytes = 0;
    // The callback holds only plain pointers into this frame, which outlives the read.
    QSaveFile *file = &saved;
    QString *problem = &problemText;
    qint64 *received = &receivedBytes;
    QPointer<ssh::SftpTransferControl> *controlRef = &control;
    const std::function<void(const QByteArray &)> onChunk =
        [file, problem, received, controlRef](const QByteArray &chunk) {
            *received += chunk.size();
            // A file that grows past the limit while read (no size given) stops here too.
            if (*received > kMaxEditSize)
                *problem = QStringLiteral("too large");
            else if (file->write(chunk) != chunk.size())
                *problem = QStringLiteral("Could not write %1: %2")
                               .arg(file->fileName(), transfers::writeError(*file));
            if (!problem->isEmpty() && *controlRef)
                (*controlRef)->abort();
        };
    const std::function<void(quint64)> noProgress;
    const Result<quint64> read = co_await sftp->read(*handle, onChunk, noProgress, control);
    if (sftp) {
        const Result<void> closed = co_await sftp->close(*handle);
    }
    // "too large" is a marker set only by the chunk callback; it tells the size stop apart from
    // write failures, which are reported as errors.
    if (*problem == QLatin1String("too large")) {
        file->cancelWriting();
        showToastFlat(QStringLiteral("提示"), QStringLiteral("文件内容大于10M，请下载后打开"),
                      QStringLiteral("warning"));
        co_return Result<void>{};
    }
    if (!problem->isEmpty() || !read.ok()) {
        file->cancelWriting();
        co_return fail(problem->isEmpty() ? read.error() : *problem);
    }
    // commit puts the complete download in place of the copy; the backup is then taken from that
    // committed copy.
    if (!file->commit())
        co_return fail(QStringLiteral("Could not write %1: %2").arg(local, transfers::writeError(*file)));
    copyFile(local, backupPath(local, QDateTime::currentDateTime()));

    // The copy's own modification time after download is the baseline, so only a later save is
    // uploaded. The remote size and time read before the download guard against server-side
    // changes.
    remember({remote, local, mode, modifiedTime(local), session,
              attributes.ok() ? attributes->size : std::nullopt,
              attributes.ok() ? attributes->modifyTime : std::nullopt});
    startWatching();
    if (mode == 1)
        openTermEditor(local, anchor);
    else
        startExternalApp(local);
    co_return Result<void>{};
}

void reopen(const WatchFiles &entry, QWidget *anchor) {
    if (entry.openMode == 1)
        openTermEditor(entry.localPath, anchor);
    else
        startExternalApp(entry.localPath);
}

// Arms the timer only when the watch is idle; a running pass restarts it itself when it ends.
void startWatching() {
    Watch *watch = theWatch();
    if (!watch->next.isActive() && !watch->passRunning)
        watch->next.start();
}

QCoro::Task<void> watchFilesFun() {
    QPointer<Watch> watch = theWatch();
    if (watch->passRunning)
        co_return;
    watch->passRunning = true;
    const QList<WatchFiles> entries = workspace().watchedFiles.value();
    for (const WatchFiles &entry : entries) {
        if (!QFileInfo::exists(entry.localPath)) {
            consoleLine(QStringLiteral("File does not exist: ") + entry.localPath);
            continue;
        }
        const QDateTime changed = modifiedTime(entry.localPath);
        // Skipped when the copy was not saved since the baseline, or when an upload of the same
        // copy is in flight.
        if (changed <= entry.lastModified || (watch && watch->uploading.count(entry.localPath)))
            continue;
        consoleLine(QStringLiteral("File changed: ") + entry.localPath);
        if (watch)
            watch->uploading.insert(entry.localPath);
        Result<WriteBack> uploaded =
            co_await upload(entry.session, entry.localPath, entry.remotePath,
                            Stamp{entry.remoteSize, entry.remoteTime});
        bool keep = false;
        // Overwrite retries with no guard; Keep leaves the server file and marks the save handled;
        // Unasked falls through.
        if (uploaded.ok() && uploaded->changedOnServer) {
            const Answer answer = co_await askOverwrite(entry.remotePath);
            if (answer == Answer::Overwrite)
                uploaded =
                    co_await upload(entry.session, entry.localPath, entry.remotePath, std::nullopt);
            else
                keep = answer == Answer::Keep;
        }
        if (watch)
            watch->uploading.erase(entry.localPath);
        if (!uploaded.ok()) {
            consoleLine(QStringLiteral("Error monitoring file: ") + entry.localPath +
                        QStringLiteral(", Error: ") + uploaded.error());
            continue;
        }
        if (uploaded->changedOnServer && !keep)
            continue; // not asked (no window): asked again on the next pass
        if (keep)
            consoleLine(QStringLiteral("File changed on the server, kept: ") + entry.remotePath);
        else
            consoleLine(QStringLiteral("File uploaded to server: ") + entry.remotePath);
        // A browser showing the folder lists the new size and time.
        if (entry.session && !keep)
            emit entry.session->sftpListingStale();
        // The entry may have been replaced meanwhile (the file opened again): only the same
        // one moves on. A kept server file is asked about again at the next save.
        TermState &state = workspace();
        QList<WatchFiles> list = state.watchedFiles.value();
        for (WatchFiles &current : list) {
            if (current.localPath != entry.localPath || current.remotePath != entry.remotePath ||
                current.session != entry.session || current.lastModified != entry.lastModified)
                continue;
            // lastModified becomes the time read before the upload, so a save made while uploading
            // is newer and gets its own upload on the next pass.
            current.lastModified = changed;
            if (!keep) {
                current.remoteSize = uploaded->stamp.size;
                current.remoteTime = uploaded->stamp.time;
            }
        }
        state.watchedFiles.set(std::move(list));
    }
    if (watch)
        watch->passRunning = false;
}

} // namespace vantle::remoteedit
