/*
 * Runs the workspace's transfer tasks. Each entry point (updateFile, downFile, downFolder) makes a
 * FileManager, adds it to the shared list transferTasks and starts a coroutine that drives it
 * without being awaited. Because cancel() takes the task out of the list and deletes it, every
 * coroutine re-checks its QPointer after each co_await; finished() and failed() set the final
 * status, refresh the list and raise a toast. Uploads write a temporary remote file that
 * beginRemoteWrite opens and endRemoteWrite renames into place, file downloads write NAME.part and
 * rename it locally, and folder downloads feed a server-side tar stream into a TarUnpacker.
 */
#include "Transfers.h"

#include "SftpClient.h"
#include "TarUnpacker.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/ConfigState.h"
#include "registry/Registry.h"
#include "session/TermLogic.h"
#include "session/TermModel.h"
#include "files/RemoteFiles.h"
#include "util/Console.h"
#include "util/FileUtil.h"
#include "util/Notifier.h"
#include "util/ShellQuote.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <qcoro/qcorofuture.h>

namespace vantle {

// Failed tasks, skipped archive entries and the fallbacks of remote writes are logged under this
// category.
Q_LOGGING_CATEGORY(lcTransfer, "vantle.sftp.transfer")

namespace {

// Because the announce timer is not restarted while active, a burst of progress updates gives at
// most one changed() per 100 ms.
constexpr int kAnnounceMs = 100;
// Speed is sampled only over intervals of at least 500 ms, so a short burst of bytes does not give
// a wildly high rate.
constexpr int kSpeedSampleMs = 500;
// What a folder download keeps of tar's error output.
constexpr qsizetype kErrorTextLimit = 4096;

// Every read and write of the task list goes through this one TermState, so every browser sees the
// same tasks.
TermState &workspace() {
    return Registry::instance().putNew<TermLogic>().state();
}

// Keeps two decimals: 1 of 3 bytes gives 33.333…, times 100 rounds to 3333, divided by 100 gives
// 33.33.
double rounded(double value) {
    return std::round(value * 100.0) / 100.0;
}

} // namespace

FileManager::FileManager(QString local, QString remote, int kind, TermModel *session,
                         QObject *parent)
    : QObject(parent)
    , localPath(std::move(local))
    , remotePath(std::move(remote))
    , type(kind)
    , m_session(session) {
    // The name shown is the text after the last slash: "/srv/a/b.txt" gives "b.txt", and a path
    // without a slash gives the whole path, because lastIndexOf returns -1 and -1 + 1 is 0.
    const QString from = type == Download ? remotePath : localPath;
    displayName = from.mid(from.lastIndexOf(QLatin1Char('/')) + 1);
    // Single-shot, so each start of the timer yields exactly one changed() when it fires.
    m_announce.setSingleShot(true);
    connect(&m_announce, &QTimer::timeout, this, &FileManager::changed);
}

// The first deadline is kept, so steady progress still announces every 100 ms instead of pushing
// the emission back forever.
void FileManager::announceSoon() {
    if (!m_announce.isActive())
        m_announce.start(kAnnounceMs);
}

void FileManager::setStatus(int status) {
    // Setting the same status again emits nothing.
    if (m_status == status)
        return;
    m_status = status;
    // Speed is meaningful only while running; Paused, Done and the other statuses show 0.
    if (status != Running)
        m_speed = 0;
    // Entering Running restarts the sample, so bytes from before a pause are not divided over the
    // new interval.
    if (status == Running) {
        m_sampled.start();
        m_sampledBytes = m_transferred;
    }
    // The immediate changed() already carries the latest progress, so a pending throttled emission
    // is dropped.
    m_announce.stop();
    emit changed();
}

void FileManager::setTotal(qint64 total) {
    // m_total starts at -1 for unknown; a folder download keeps it unknown until finished().
    m_total = total;
    announceSoon();
}

void FileManager::setTransferred(qint64 bytes) {
    m_transferred = bytes;
    // Progress is computed only for a known positive total, which avoids dividing by zero: 512 of
    // 2048 bytes gives 25.
    if (m_total > 0)
        m_progress = rounded(double(bytes) / double(m_total) * 100.0);
    // m_sampled becomes valid only once the task has been set Running, so no speed is computed
    // before that.
    if (m_sampled.isValid() && m_sampled.elapsed() >= kSpeedSampleMs) {
        const double now = double(bytes - m_sampledBytes) * 1000.0 / double(m_sampled.elapsed());
        // Half the old rate plus half the new one: an old 1000 B/s and 1000 bytes in 500 ms (2000
        // B/s now) give 1500 B/s. The first sample, with the rate still 0, is taken as it is.
        m_speed = m_speed > 0 ? 0.5 * m_speed + 0.5 * now : now;
        m_sampled.start();
        m_sampledBytes = bytes;
    }
    announceSoon();
}

void FileManager::setFailed(const QString &error) {
    // The message is stored before the status changes, so listeners of the changed() emitted by
    // setStatus already see it.
    m_error = error;
    setStatus(Failed);
}

void FileManager::pause() {
    // Only a running upload that has a control can pause; downloads ignore the button.
    if (type != Upload || m_status != Running || !m_control)
        return;
    m_control->pause();
    setStatus(Paused);
}

void FileManager::resume() {
    // Any status but Done or Failed resumes once a control exists; a repeated Running is ignored
    // by setStatus.
    if (type != Upload || m_status == Done || m_status == Failed || !m_control)
        return;
    m_control->resume();
    setStatus(Running);
}

void FileManager::cancel() {
    // The transfer is aborted first, so the running coroutine sees a stopped transfer and a
    // Cancelled status when it wakes.
    if (m_control)
        m_control->abort();
    if (m_status != Done)
        setStatus(Cancelled);
    // The folder download listens for this signal to close its channel and stop unpacking.
    emit cancelled();
    TermState &state = workspace();
    QList<QPointer<FileManager>> list = state.transferTasks.value();
    // Entries already deleted are dropped along with this task.
    list.removeIf([this](const QPointer<FileManager> &t) { return !t || t == this; });
    state.transferTasks.set(std::move(list));
    // The deletion is deferred, so coroutines holding a QPointer to the task find it null only
    // after their next wake-up.
    deleteLater();
}

namespace transfers {

namespace {

void addTask(FileManager *task) {
    TermState &state = workspace();
    // The task becomes a child of the workspace state, so it lives as long as the workspace and
    // not as long as the browser that started it.
    task->setParent(&state);
    // The list is copied, changed and set back as a whole, as everywhere in this code that changes
    // it.
    QList<QPointer<FileManager>> list = state.transferTasks.value();
    list.append(task);
    state.transferTasks.set(std::move(list));
}

// After a task is done: the toast and a fresh listing once nothing is left unfinished.
void finished(FileManager *task) {
    // A folder's archive is streamed: its size is known only now.
    if (task->total() < 0)
        task->setTotal(task->transferred());
    // A file download with a known size ends at exactly its total, which is 100 percent even when
    // the last progress callback came earlier.
    task->setTransferred(task->total() > 0 ? task->total() : task->transferred());
    task->setStatus(FileManager::Done);
    // The list's membership is unchanged; refresh() follows the change of a task's status inside
    // it.
    workspace().transferTasks.refresh();
    // getUnfinishedTasks counts every status but Done, so three parallel downloads end with one
    // toast, from the last of them.
    if (!getUnfinishedTasks().isEmpty())
        return;
    // The listing of the last task's session is marked stale, if that session still exists.
    if (TermModel *session = task->session())
        emit session->sftpListingStale();
    showToastFlat(QStringLiteral("传输完毕"), QStringLiteral("所有任务已传输完毕"),
                  QStringLiteral("success"));
}

void failed(FileManager *task, const QString &title, const QString &error) {
    // The task's name goes into the log with the title and error before the status changes.
    qCWarning(lcTransfer).noquote() << title << task->displayName << error;
    task->setFailed(error);
    workspace().transferTasks.refresh();
    showToastFlat(title, error, QStringLiteral("error"));
}

// A local path in the folder for the name that no running download writes to: "name",
// "name (2)", "name (3)"... An existing file of an earlier download is replaced, unless
// `unused`: then the path is also one where nothing is yet (a folder download never mixes its
// files with what is already there).
QString freeTarget(const QString &folder, const QString &name, bool unused = false) {
    // Paths claimed by downloads still in the list and not failed count as taken, so two downloads
    // of "a.txt" at once get "a.txt" and "a.txt (2)".
    QStringList busy;
    for (FileManager *task : getUnfinishedTasks())
        if (task->type == FileManager::Download && task->status() != FileManager::Failed)
            busy << task->localTarget;
    const auto taken = [&busy, unused](const QString &path) {
        if (busy.contains(path))
            return true;
        const QFileInfo info(path);
        // A link is taken even when its target is missing, which exists() alone would not report.
        return unused && (info.exists() || info.isSymLink());
    };
    // A folder's name keeps its dots whole: "v1.2 (2)".
    const QFileInfo info(name);
    // A file's stem runs up to its first dot: "report.tar.gz" becomes "report (2).tar.gz". A name
    // starting with a dot, such as ".bashrc", gives ".bashrc (2)".
    const QString stem =
        unused || name.startsWith(QLatin1Char('.')) || info.completeSuffix().isEmpty()
            ? name
            : info.baseName();
    const QString suffix = stem == name ? QString() : QLatin1Char('.') + info.completeSuffix();
    QString candidate = QDir(folder).filePath(name);
    // The search ends at n = 9999, and the last candidate is returned even if it is taken.
    for (int n = 2; taken(candidate) && n < 10000; ++n)
        candidate = QDir(folder).filePath(stem + QStringLiteral(" (%1)").arg(n) + suffix);
    return candidate;
}

QCoro::Task<void> runUpload(QPointer<FileManager> task) {
    consoleLine(QStringLiteral("开始上传"));
    const QString local = task->localPath;
    const QFileInfo info(local);
    QFile file(local);
    QPointer<TermModel> session = task->session();
    // Waiting for SFTP may outlast the task, which cancel() deletes, so the QPointer is checked
    // right after.
    QPointer<ssh::SftpClient> sftp = co_await TermModel::sftpOf(session);
    if (!task)
        co_return;
    QString problem;
    // Checked in this order: the path is a regular file, it opens for reading, and SFTP is up. The
    // session's own SFTP error is preferred over the generic message.
    if (!info.isFile())
        problem = QStringLiteral("%1 is not a file.").arg(local);
    else if (!file.open(QIODevice::ReadOnly))
        problem = QStringLiteral("Could not read %1: %2").arg(local, file.errorString());
    else if (!sftp || sftp->isClosed())
        problem = session && !session->sftpError().isEmpty()
                      ? session->sftpError()
                      : QStringLiteral("SFTP is not ready for this session.");
    if (!problem.isEmpty()) {
        failed(task, QStringLiteral("文件上传失败"), problem);
        co_return;
    }
    task->setTotal(info.size());
    // The file keeps its local name inside the remote folder: "/srv" and "a.txt" give
    // "/srv/a.txt".
    const QString remote = task->remotePath + QLatin1Char('/') + info.fileName();
    // Into a new file beside the old one, which stays until the upload is complete.
    const Result<RemoteWrite> target = co_await beginRemoteWrite(sftp, remote);
    if (!task) {
        // The task vanished while the temporary file was being made: ending the write as
        // incomplete removes that file.
        if (target.ok()) {
            const Result<void> discarded = co_await endRemoteWrite(sftp, *target, false);
        }
        co_return;
    }
    if (!target.ok()) {
        failed(task, QStringLiteral("文件上传失败"), target.error());
        co_return;
    }
    // The control is a child of the task, so it goes with the task; cancel() and the panel's
    // buttons reach the transfer through it.
    QPointer<ssh::SftpTransferControl> control = new ssh::SftpTransferControl(task);
    task->setControl(control);
    task->setStatus(FileManager::Running);
    // The callbacks hold only plain pointers into this frame, which outlives the write.
    QPointer<FileManager> *taskRef = &task;
    const std::function<void(quint64)> onProgress = [taskRef](quint64 n) {
        if (*taskRef)
            (*taskRef)->setTransferred(qint64(n));
    };
    const Result<quint64> written =
        co_await sftp->write(target->handle, &file, onProgress, control);
    // A cancelled or vanished task counts as incomplete, so the temporary file is discarded and
    // the old remote file stays.
    const bool complete = written.ok() && task && task->status() != FileManager::Cancelled;
    // The remote file is closed however the write ended, and replaces the old one only whole.
    const Result<void> closed = co_await endRemoteWrite(sftp, *target, complete);
    // A cancelled task gets no failure toast.
    if (!task || task->status() == FileManager::Cancelled)
        co_return;
    if (!written.ok() || !closed.ok()) {
        // The write's error is shown before the close's, since a failed write usually explains the
        // failed close.
        failed(task, QStringLiteral("文件上传失败"), written.ok() ? closed.error() : written.error());
        co_return;
    }
    finished(task);
}

QString partialPath(const QString &target) {
    // "a.txt" is written as "a.txt.part" next to its final place, so the rename below stays in one
    // folder.
    return target + QStringLiteral(".part");
}

// `done` receives the final local path, and only after a complete download.
QCoro::Task<void> runDownload(QPointer<FileManager> task, std::function<void(QString)> done) {
    QPointer<TermModel> session = task->session();
    QPointer<ssh::SftpClient> sftp = co_await TermModel::sftpOf(session);
    if (!task)
        co_return;
    if (!sftp || sftp->isClosed()) {
        failed(task, QStringLiteral("文件下载失败"),
               QStringLiteral("SFTP is not ready for this session."));
        co_return;
    }
    const Result<QByteArray> handle = co_await sftp->open(task->remotePath);
    if (!task)
        co_return;
    if (!handle.ok()) {
        failed(task, QStringLiteral("文件下载失败"), handle.error());
        co_return;
    }
    // Starts as a failure, so that without SFTP the size stays unknown.
    Result<ssh::SftpAttributes> attributes = fail(QString());
    if (sftp)
        attributes = co_await sftp->stat(*handle);
    if (!task || !sftp) {
        // The remote handle is closed if the task vanished during stat.
        if (sftp) {
            const Result<void> closed = co_await sftp->close(*handle);
        }
        co_return;
    }
    // A size the server does not report leaves the total at -1, and the bar has no percentage
    // until the end.
    if (attributes.ok() && attributes->size)
        task->setTotal(qint64(*attributes->size));
    // Into NAME.part, which takes the name only when complete: a failure leaves the file that
    // was there as it was. A part left by an earlier try is started afresh (never through a
    // link in its place).
    const QString target = task->localTarget;
    QFile file(partialPath(target));
    // Removing the name first and opening with NewOnly means the open fails rather than follows a
    // link or file that appears at that name in between.
    QFile::remove(file.fileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QString why =
            QStringLiteral("Could not write %1: %2").arg(file.fileName(), file.errorString());
        // The remote handle is closed before the failure is reported, and the report only happens
        // if the task still exists.
        const Result<void> closed = co_await sftp->close(*handle);
        if (task)
            failed(task, QStringLiteral("文件下载失败"), why);
        co_return;
    }
    QPointer<ssh::SftpTransferControl> control = new ssh::SftpTransferControl(task);
    task->setControl(control);
    task->setStatus(FileManager::Running);
    QString writeError;
    // The callbacks hold only plain pointers into this frame, which outlives the read.
    QFile *out = &file;
    QString *error = &writeError;
    QPointer<ssh::SftpTransferControl> *controlRef = &control;
    QPointer<FileManager> *taskRef = &task;
    // After the first short write, later chunks are dropped and the transfer is aborted, so only
    // the first error is kept.
    const std::function<void(const QByteArray &)> onChunk = [out, error,
                                                             controlRef](const QByteArray &chunk) {
        if (!error->isEmpty())
            return;
        if (out->write(chunk) != chunk.size()) {
            *error = QStringLiteral("Could not write %1: %2").arg(out->fileName(), transfers::writeError(*out));
            if (*controlRef)
                (*controlRef)->abort();
        }
    };
    const std::function<void(quint64)> onProgress = [taskRef](quint64 n) {
        if (*taskRef)
            (*taskRef)->setTransferred(qint64(n));
    };
    const Result<quint64> read = co_await sftp->read(*handle, onChunk, onProgress, control);
    // The remote handle is closed however the read ended, while SFTP still exists.
    if (sftp) {
        const Result<void> closed = co_await sftp->close(*handle);
    }
    // Complete only once every byte is on the disk and the file is closed.
    const bool flushed = file.flush();
    file.close();
    // A failed flush or a file error raised by the close makes the download count as failed, even
    // when every chunk was accepted.
    const bool closedCleanly = flushed && file.error() == QFileDevice::NoError;
    if (!task || task->status() == FileManager::Cancelled)
        co_return; // the partial file stays
    // The first reason wins: a local write error, then the read's error, then the flush or close,
    // then the rename.
    QString why = writeError;
    if (why.isEmpty() && !read.ok())
        why = read.error();
    if (why.isEmpty() && !closedCleanly)
        why = QStringLiteral("Could not write %1: %2")
                  .arg(file.fileName(), transfers::writeError(file));
    // ::rename replaces an existing target in one step, so the old file stays whole until the new
    // one is complete; errno is read right after the call.
    if (why.isEmpty() && ::rename(QFile::encodeName(file.fileName()).constData(),
                                  QFile::encodeName(target).constData()) != 0)
        why = QStringLiteral("Could not replace %1: %2")
                  .arg(target, QString::fromLocal8Bit(std::strerror(errno)));
    if (!why.isEmpty()) {
        // On failure the .part file is removed; only a cancel leaves it.
        file.remove();
        failed(task, QStringLiteral("文件下载失败"), why);
        co_return;
    }
    // The size is set from the bytes read, which also covers a size the server did not report.
    task->setTotal(qint64(*read));
    finished(task);
    if (done)
        done(target);
}

QCoro::Task<void> runFolderDownload(QPointer<FileManager> task, QString parent, QString name,
                                    QString folder) {
    // The command runs on the session's SSH client directly, not through SFTP.
    QPointer<ssh::SshClient> client = task->session() ? task->session()->client() : nullptr;
    if (!client || client->isClosed()) {
        failed(task, QStringLiteral("文件下载失败"), QStringLiteral("The session is not connected."));
        co_return;
    }
    // Every path is one shell word and "--" ends the options: any folder name is only a name.
    const QString command = QStringLiteral("tar -czf - -C %1 -- %2")
                                .arg(shellQuote(parent), shellQuote(name));
    const Result<ssh::SshChannel *> opened = co_await client->openCommand(command);
    if (!task) {
        // The opened channel is deleted when the task is gone before it could be used.
        if (opened.ok())
            delete *opened;
        co_return;
    }
    if (!opened.ok()) {
        failed(task, QStringLiteral("文件下载失败"), opened.error());
        co_return;
    }
    QPointer<ssh::SshChannel> channel = *opened;
    // The local top folder can differ from the remote name, for example "logs (2)" when "logs"
    // already exists; both names go to the unpacker.
    const QString localTop = QFileInfo(task->localTarget).fileName();
    // Only this frame owns the unpacker; the connected lambdas hold weak references and do nothing
    // once it is gone.
    auto unpacker = std::make_shared<TarUnpacker>(folder, name, localTop);
    std::weak_ptr<TarUnpacker> weakUnpacker = unpacker;
    auto errors = std::make_shared<QByteArray>();
    // A one-shot wait: end() finishes the promise only once, however many of the closing signals
    // below fire.
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    const auto end = [ended] {
        if (!ended->future().isFinished())
            ended->finish();
    };
    QObject::connect(channel, &ssh::SshChannel::dataReceived, task,
                     [task, weakUnpacker, channel](const QByteArray &bytes) {
                         const auto unpacker = weakUnpacker.lock();
                         if (!unpacker || !channel)
                             return;
                         // The first bytes from the server move the task from Packing to Running.
                         if (task->status() == FileManager::Packing)
                             task->setStatus(FileManager::Running);
                         // Progress counts compressed bytes received, since the archive's size is
                         // unknown until the end.
                         task->setTransferred(task->transferred() + bytes.size());
                         unpacker->feed(bytes);
                         // The channel is told how many bytes are still queued in the unpacker,
                         // and is told again below each time the unpacker consumes some.
                         channel->setConsumerBacklog(unpacker->queuedBytes());
                     });
    QObject::connect(unpacker.get(), &TarUnpacker::consumed, channel, [weakUnpacker, channel] {
        if (const auto unpacker = weakUnpacker.lock(); unpacker && channel)
            channel->setConsumerBacklog(unpacker->queuedBytes());
    });
    QObject::connect(channel, &ssh::SshChannel::errorDataReceived, task,
                     [errors](const QByteArray &bytes) {
                         // stderr is capped at 4096 bytes: with 4000 held, a 500-byte chunk adds
                         // only 96.
                         if (errors->size() < kErrorTextLimit)
                             errors->append(bytes.left(kErrorTextLimit - errors->size()));
                     });
    QObject::connect(channel, &ssh::SshChannel::closed, task, end);
    QObject::connect(task, &FileManager::cancelled, channel, [channel, weakUnpacker, end] {
        if (const auto unpacker = weakUnpacker.lock())
            unpacker->cancel();
        if (channel)
            channel->close();
        end();
    });
    // Gone with the task or the connection.
    QObject::connect(task, &QObject::destroyed, channel, end);
    QObject::connect(channel, &QObject::destroyed, task, end);
    // A channel that closed before these connections were made would never emit closed, so the
    // wait is ended at once.
    if (channel->isClosed())
        end();
    co_await ended->future();
    // No more input comes after this, and the unpacker's result is awaited once it has written
    // everything queued.
    unpacker->finish();
    const Result<UnpackSummary> unpacked = co_await unpacker->future();
    // The exit status is read before the channel is deleted; -1 stands for a channel already gone.
    const int exitStatus = channel ? channel->exitStatus() : -1;
    delete channel.data();
    if (!task || task->status() == FileManager::Cancelled)
        co_return;
    const QString tarSays = QString::fromUtf8(*errors).trimmed();
    // tar's 1 says a file changed while it was read: the archive is still whole.
    if (exitStatus != 0 && exitStatus != 1) {
        failed(task, QStringLiteral("文件下载失败"),
               tarSays.isEmpty()
                   ? QStringLiteral("tar ended with status %1 on the server.").arg(exitStatus)
                   : tarSays);
        co_return;
    }
    if (!unpacked.ok()) {
        failed(task, QStringLiteral("文件下载失败"), unpacked.error());
        co_return;
    }
    // Skipped entries do not fail the download: their names are logged and a warning toast gives
    // their count.
    if (unpacked->skipped > 0) {
        qCWarning(lcTransfer).noquote()
            << "entries not written:" << unpacked->skippedNames.join(QStringLiteral(", "));
        showToastFlat(QStringLiteral("部分条目未写入"),
                      QStringLiteral("%1 个条目不在所下载的目录内、不是普通文件或目录，"
                                     "或会覆盖已有的文件，已跳过")
                          .arg(unpacked->skipped),
                      QStringLiteral("warning"));
    }
    finished(task);
}

} // namespace

namespace {

// Returned whenever the SFTP client disappears between two awaits.
const QString kSftpEnded = QStringLiteral("The session's SFTP has ended.");

// A name beside `target` that no one uses: ".name.vantle-1a2b3c4d" + suffix.
QString besideName(const QString &target, const QString &suffix) {
    const auto [folder, name] = getParentDirAndFolderName(target);
    // Long names would pass the file system's limit with the additions.
    const QString stem = name.toUtf8().size() > 200 ? QStringLiteral("file") : name;
    // A random 32-bit number in hexadecimal, so two writes beside the same target get different
    // names.
    const QString unique = QString::number(QRandomGenerator::global()->generate(), 16);
    return joinRemotePath(folder,
                          QLatin1Char('.') + stem + QStringLiteral(".vantle-") + unique + suffix);
}

} // namespace

// Order: stat the path, keep the permissions and resolve links, then open a new temporary file
// beside the target; if that fails or the owner would change, fall back to writing the existing
// file in place.
QCoro::Task<Result<RemoteWrite>> beginRemoteWrite(QPointer<ssh::SftpClient> sftp, QString path) {
    if (!sftp)
        co_return fail(kSftpEnded);
    RemoteWrite write;
    write.target = path;
    const Result<ssh::SftpAttributes> existing = co_await sftp->statPath(path);
    if (!sftp)
        co_return fail(kSftpEnded);
    if (existing.ok()) {
        if (existing->isDirectory())
            co_return fail(QStringLiteral("%1 is a folder.").arg(path));
        if (existing->permissions)
            write.permissions = *existing->permissions & 07777;
        // Through a link, its target is the file replaced.
        const Result<QString> real = co_await sftp->realPath(path);
        if (!sftp)
            co_return fail(kSftpEnded);
        // A resolved path is used only when it is absolute; otherwise the given path stays the
        // target.
        if (real.ok() && real->startsWith(QLatin1Char('/')))
            write.target = *real;
    }
    write.temporary = besideName(write.target, QStringLiteral(".part"));
    // FlagExclusive makes the open fail if the name already exists, so a file already at the
    // temporary name is never written into.
    Result<QByteArray> handle = co_await sftp->open(
        write.temporary, ssh::sftp::FlagWrite | ssh::sftp::FlagCreate | ssh::sftp::FlagExclusive,
        write.permissions);
    if (!sftp)
        co_return fail(kSftpEnded);
    QString inPlace;
    if (!handle.ok()) {
        inPlace = handle.error();
    } else if (existing.ok() && existing->uid) {
        const Result<ssh::SftpAttributes> made = co_await sftp->stat(*handle);
        if (!sftp)
            co_return fail(kSftpEnded);
        if (made.ok() && (made->uid != existing->uid || made->gid != existing->gid)) {
            inPlace = QStringLiteral("a new file would have another owner");
            // The temporary file is closed and removed before writing in place.
            const Result<void> closed = co_await sftp->close(*handle);
            if (sftp) {
                const Result<void> removed = co_await sftp->removeFile(write.temporary);
            }
        }
    }
    if (inPlace.isEmpty()) {
        write.handle = *handle;
        co_return write;
    }
    // With no existing file there is nothing to write in place, so the error is returned.
    if (!existing.ok())
        co_return fail(handle.ok() ? inPlace : handle.error());
    // A folder the user may not write to can still hold a file they may change.
    qCInfo(lcTransfer).noquote() << "writing" << write.target << "in place:" << inPlace;
    // An empty temporary name tells endRemoteWrite there is nothing to rename or remove.
    write.temporary.clear();
    if (!sftp)
        co_return fail(kSftpEnded);
    // Truncating the target before the write means a broken transfer here leaves a partial file.
    handle = co_await sftp->open(write.target, ssh::sftp::FlagWrite | ssh::sftp::FlagTruncate);
    if (!handle.ok())
        co_return fail(handle.error());
    write.handle = *handle;
    co_return write;
}

QCoro::Task<Result<void>> endRemoteWrite(QPointer<ssh::SftpClient> sftp, RemoteWrite write,
                                         bool complete) {
    if (!sftp)
        co_return fail(kSftpEnded);
    // The handle is closed first in every case, which also covers an incomplete transfer.
    Result<void> result = co_await sftp->close(write.handle);
    // An in-place write ends with the close's result.
    if (write.temporary.isEmpty() || !sftp)
        co_return sftp ? result : fail(kSftpEnded);
    if (complete && result.ok()) {
        // The server's umask may have taken bits away at creation.
        if (write.permissions) {
            const Result<void> kept =
                co_await sftp->setPermissions(write.temporary, *write.permissions);
            if (!kept.ok())
                qCWarning(lcTransfer).noquote()
                    << "permissions of" << write.target << "not kept:" << kept.error();
        }
        if (!sftp)
            co_return fail(kSftpEnded);
        bool renamed = false;
        if (sftp->hasPosixRename()) {
            result = co_await sftp->posixRename(write.temporary, write.target);
            // A server may offer the extension and still refuse it (OpenSSH's sftp-server
            // with -P): the plain rename below is tried then.
            renamed = result.ok() || !sftp;
            if (!renamed)
                qCInfo(lcTransfer).noquote()
                    << "posix-rename of" << write.target << "refused:" << result.error();
        }
        if (!renamed && sftp) {
            result = co_await sftp->rename(write.temporary, write.target);
            // A plain rename does not replace: the old file steps aside for the moment between.
            Result<ssh::SftpAttributes> there = fail(QString());
            if (!result.ok() && sftp)
                there = co_await sftp->statPath(write.target);
            // The plain rename failed and the target exists: the old file is moved to a ".old"
            // name beside it, the new one is renamed in, and the old one is moved back if that
            // second rename fails, or removed once it succeeds.
            if (sftp && !result.ok() && there.ok()) {
                const QString aside = besideName(write.target, QStringLiteral(".old"));
                result = co_await sftp->rename(write.target, aside);
                if (sftp && result.ok()) {
                    result = co_await sftp->rename(write.temporary, write.target);
                    if (sftp && !result.ok()) {
                        const Result<void> back = co_await sftp->rename(aside, write.target);
                    } else if (sftp) {
                        const Result<void> removed = co_await sftp->removeFile(aside);
                    }
                }
            }
        }
        if (result.ok())
            co_return result;
    }
    // Reached when the write was incomplete, the close failed or every rename failed: the
    // temporary file is removed.
    if (sftp) {
        const Result<void> removed = co_await sftp->removeFile(write.temporary);
    }
    // An incomplete write reports this message rather than the close's result.
    if (!complete)
        co_return fail(QStringLiteral("The transfer did not complete."));
    co_return result;
}

QString downloadFolder() {
    QString folder;
    // Only a text setting counts, trimmed; any other kind, or an empty text, gives the default
    // path.
    if (ConfigItemPtr item = Registry::instance().putNew<ConfigServiceLogic>().loadConfig(
            QStringLiteral("sftp_download_path"));
        item && item->value.kind() == BoxValue::Kind::Text)
        folder = item->value.toText().trimmed();
    if (folder.isEmpty())
        folder = ConfigState::defaultDownloadPath();
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    return folder;
}

std::pair<QString, QString> getParentDirAndFolderName(const QString &path) {
    // cleanPath drops a trailing slash: "/a/b/" gives ("/a", "b"), "/x" gives ("/", "x"), "name"
    // gives (".", "name") and "/" gives ("/", "").
    QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QStringLiteral("."), clean};
    return {slash == 0 ? QStringLiteral("/") : clean.left(slash), clean.mid(slash + 1)};
}

QString writeError(const QFileDevice &file) {
    // NoError or UnspecifiedError after a short write means nothing more specific was recorded, so
    // the disk-full text is given.
    if (file.error() != QFileDevice::NoError && file.error() != QFileDevice::UnspecifiedError)
        return file.errorString();
    return QStringLiteral("not everything could be written (the disk may be full)");
}

std::optional<QString> localNameFor(const QString &remoteName) {
    // The remote name is rejected before sanitizing, and the sanitized name is checked again
    // because it is what becomes the local name.
    if (remoteName.isEmpty() || remoteName == QLatin1String(".") ||
        remoteName == QLatin1String("..") || remoteName.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString name = sanitizeFileName(remoteName);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return name;
}

FileManager *updateFile(TermModel *session, const QString &localPath, const QString &remoteFolder) {
    consoleLine(QStringLiteral("Uploading file: ") + localPath);
    // The coroutine is started and not awaited: it runs until its first wait, and the task is
    // returned to the caller at once.
    auto *task = new FileManager(localPath, remoteFolder, FileManager::Upload, session);
    addTask(task);
    runUpload(task);
    return task;
}

FileManager *downFile(TermModel *session, const QString &remotePath, const QString &folder,
                          std::function<void(QString)> done) {
    const QString name = remotePath.mid(remotePath.lastIndexOf(QLatin1Char('/')) + 1);
    // For a download the task's localPath is the entry's name.
    auto *task = new FileManager(name, remotePath, FileManager::Download, session);
    const std::optional<QString> local = localNameFor(name);
    if (local) {
        task->displayName = *local;
        // An earlier downloaded file of that name may be replaced; only names claimed by running
        // downloads are avoided.
        task->localTarget = freeTarget(folder, *local);
    }
    addTask(task);
    // A name that cannot be local still gets a task in the list, which shows the failure.
    if (!local)
        failed(task, QStringLiteral("文件下载失败"),
               QStringLiteral("\"%1\" cannot be a local file name.").arg(name));
    else
        runDownload(task, std::move(done));
    return task;
}

FileManager *downFolder(TermModel *session, const QString &remotePath, const QString &folder) {
    const auto [parent, name] = getParentDirAndFolderName(remotePath);
    auto *task = new FileManager(QString(), QString(), FileManager::Download, session);
    // The archive's name is shown, and the local folder is chosen only among names where nothing
    // exists yet.
    task->isFolder = 1;
    task->folderName = name;
    task->localPath = name + QStringLiteral(".tar.gz");
    task->remotePath = remotePath;
    task->displayName = task->localPath;
    const std::optional<QString> local = localNameFor(name);
    if (local)
        task->localTarget = freeTarget(folder, *local, true);
    addTask(task);
    // Packing lasts until the server's first bytes arrive.
    task->setStatus(FileManager::Packing);
    if (!local)
        failed(task, QStringLiteral("文件下载失败"),
               QStringLiteral("\"%1\" cannot be a local folder name.").arg(remotePath));
    else
        runFolderDownload(task, parent, name, folder);
    return task;
}

QList<FileManager *> tasks() {
    QList<FileManager *> out;
    // Entries already deleted are skipped.
    for (const QPointer<FileManager> &task : workspace().transferTasks.value())
        if (task)
            out << task.data();
    return out;
}

QList<FileManager *> getUnfinishedTasks() {
    QList<FileManager *> out;
    for (FileManager *task : tasks())
        if (task->isUnfinished())
            out << task;
    return out;
}

// Done tasks are deleted later and deleted entries dropped; every other status, Failed and
// Cancelled included, stays in the list.
void clearFinished() {
    TermState &state = workspace();
    QList<QPointer<FileManager>> kept;
    for (const QPointer<FileManager> &task : state.transferTasks.value()) {
        if (!task)
            continue;
        if (task->isUnfinished())
            kept << task;
        else
            task->deleteLater();
    }
    state.transferTasks.set(std::move(kept));
}

} // namespace transfers

} // namespace vantle
