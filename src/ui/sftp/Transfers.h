#pragma once

// File transfers of the remote file browser. Every upload and download is a task (FileManager)
// in the workspace's list transferTasks, shown by the transfer panel of any browser. Uploads
// and file downloads run on the session's SFTP engine (several channels for a large file);
// a folder download streams "tar -czf -" from the server and unpacks it as it arrives, so
// nothing is written on the server. Tasks run at once, side by side.

#include "util/Result.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QFileDevice;

namespace vantle {

class TermModel;
namespace ssh {
class SftpClient;
class SftpTransferControl;
}

class FileManager : public QObject {
    Q_OBJECT
public:
    enum Status { New = -1, Running = 0, Paused = 1, Done = 2, Cancelled = 3, Packing = 4,
                  Failed = 5 };
    enum Type { Upload = 0, Download = 1 };

    FileManager(QString localPath, QString remotePath, int type, TermModel *session,
                QObject *parent = nullptr);

    // Upload: the local file; download: the entry's name (a folder: the archive's name).
    QString localPath;
    // Upload: the remote folder; download: the remote file or folder.
    QString remotePath;
    const int type;
    // The name shown, for a download also the local file's name.
    QString displayName;
    int isFolder = 0;
    QString folderName;
    // Where a download is written: the file, or the folder a folder download makes.
    QString localTarget;

    TermModel *session() const { return m_session; }
    int status() const { return m_status; }
    qint64 transferred() const { return m_transferred; }
    qint64 total() const { return m_total; }
    double progress() const { return m_progress; }
    // Bytes a second over the last seconds; 0 when not running.
    double speed() const { return m_speed; }
    // Why the task failed (status Failed).
    QString error() const { return m_error; }
    bool isUnfinished() const { return m_status != Done; }
    // Pauses, resumes or aborts the running transfer; set while one runs.
    ssh::SftpTransferControl *sftpFileWriter() const { return m_control; }
    void setControl(ssh::SftpTransferControl *control) { m_control = control; }

    void setStatus(int status);
    void setTotal(qint64 total);
    // Progress is announced at most ten times a second; status changes at once.
    void setTransferred(qint64 bytes);
    void setFailed(const QString &error);

    // The panel's buttons. Pause and resume act on uploads; cancel ends any task and takes it
    // out of the list.
    void pause();
    void resume();
    void cancel();

signals:
    void changed();
    // The task was cancelled: whatever runs it stops.
    void cancelled();

private:
    void announceSoon();

    QPointer<TermModel> m_session;
    int m_status = New;
    qint64 m_transferred = 0;
    qint64 m_total = -1;
    double m_progress = 0;
    double m_speed = 0;
    QString m_error;
    QPointer<ssh::SftpTransferControl> m_control;
    QTimer m_announce;
    QElapsedTimer m_sampled;
    qint64 m_sampledBytes = 0;
};

// The workspace's transfer tasks and their operations.
namespace transfers {

// The download folder: the setting "sftp_download_path", or its default when unset or empty;
// made with its parents when missing.
QString downloadFolder();

// Uploads a local file into the remote folder (the file keeps its name). A folder or an
// unreadable file fails with the toast "文件上传失败".
FileManager *updateFile(TermModel *session, const QString &localPath, const QString &remoteFolder);
// Downloads the remote file into the folder; done(localFile) follows a complete download.
FileManager *downFile(TermModel *session, const QString &remotePath, const QString &folder,
                          std::function<void(QString)> done = {});
// Downloads the remote folder into a folder of that name inside `folder`.
FileManager *downFolder(TermModel *session, const QString &remotePath, const QString &folder);

QList<FileManager *> tasks();
QList<FileManager *> getUnfinishedTasks();
// Takes every finished task out of the list.
void clearFinished();

// (parent folder, base name) of a remote path; "/" has no base name.
std::pair<QString, QString> getParentDirAndFolderName(const QString &path);
// A local name for a remote entry's name, or none when the name cannot be one ("", ".", "..",
// anything with "/").
std::optional<QString> localNameFor(const QString &remoteName);
// A remote file written through a temporary file in its folder that takes its place only once
// complete: a transfer that breaks off leaves the old file as it was. The new file keeps the
// old one's permissions; a symbolic link stays and its target is replaced. Where no file can
// be made in the folder, or the new one would have another owner, the file is written in place.
struct RemoteWrite {
    // The file that is replaced, links resolved.
    QString target;
    // Where the bytes go; empty when written in place.
    QString temporary;
    QByteArray handle;
    std::optional<quint32> permissions;
};
QCoro::Task<Result<RemoteWrite>> beginRemoteWrite(QPointer<ssh::SftpClient> sftp, QString path);
// Closes the file and, when complete, puts it in place (in one step where the server offers
// "posix-rename@openssh.com"); otherwise, or when that fails, the temporary file is removed.
QCoro::Task<Result<void>> endRemoteWrite(QPointer<ssh::SftpClient> sftp, RemoteWrite write,
                                         bool complete);

// Why a write to a local file failed. A write that stops short of the end records no error of
// its own: there was no room for the rest.
QString writeError(const QFileDevice &file);

} // namespace transfers

} // namespace vantle
