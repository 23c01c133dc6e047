#pragma once

// Editing a remote file through a local copy: the browser downloads it into the folder
// "Vantle_edit" of a private root (the user's runtime folder, or a folder of the user's own in the
// temporary folder that only they may enter), one folder per host and remote folder so equally
// named files never share a copy; keeps a time-stamped backup of what it downloaded, and opens
// the copy with the desktop's default program or in the built-in editor. One watch for the whole
// workspace then writes a copy back to its server within about a second of each save, one upload
// per file at a time, replacing the remote file only once the copy is there whole. A remote file
// that changed on the server since it was downloaded is overwritten only when the user says so.

#include "session/WatchFiles.h"
#include "util/Result.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace vantle {

class TermModel;

namespace remoteedit {

// Files larger than this are not opened.
constexpr qint64 kMaxEditSize = 10240000;

// The folder that holds the edit copies: "Vantle_edit" in $XDG_RUNTIME_DIR when that is a
// private folder of the user, otherwise in "vantle-<uid>" of the temporary folder.
QString editFolder();
// The local copy of a remote file of that session.
QString localCopyPath(const TermModel *session, const QString &remotePath);
// The backup's path for a copy at that local time: copy + ".bak" + yyyyMMddHHmm.
QString backupPath(const QString &localCopy, const QDateTime &at);

// Downloads the file, backs it up, registers it in watchedFiles and opens it (mode 0 the
// default program, 1 the built-in editor over anchor's window). A file over the limit gives the
// toast "文件内容大于10M，请下载后打开" and nothing else; any other failure is given back, among
// them a folder on the way to the copy that is not private (no copy is written then).
QCoro::Task<Result<void>> editFile(QPointer<TermModel> session, QString remoteFolder, QString name,
                                   int mode, QPointer<QWidget> anchor);
// Opens an entry of watchedFiles again the way it was opened.
void reopen(const WatchFiles &entry, QWidget *anchor);

// Starts the workspace's watch once; later calls do nothing.
void startWatching();
// One pass at once (tests); passes otherwise run a second after the last one ended.
QCoro::Task<void> watchFilesFun();

} // namespace remoteedit

} // namespace vantle
