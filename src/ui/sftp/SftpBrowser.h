#pragma once

// What the remote file browser does with a session's SFTP engine, apart from its view: list the
// folder of the session's path into its listing, refresh at most once per 300 ms, move between
// folders, and create, rename and delete entries (only empty folders, never recursively). The
// listing and the path belong to the session, so a new view shows where the last one was.

#include "files/RemoteFiles.h"
#include "util/Result.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

namespace vantle {

class TermModel;

class SftpBrowser : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 300;

    explicit SftpBrowser(TermModel *session, QObject *parent = nullptr);
    TermModel *session() const { return m_session; }

    // The folder shown, the path field's text.
    QString currentFolder() const;
    // The current folder joined with an entry's name.
    QString pathOf(const QString &name) const;

    // Lists the folder into the session's listing (cleared first). When listings overlap, the
    // one asked for last is shown. A failure leaves the listing empty and is kept in
    // lastError() for the view to show.
    QCoro::Task<Result<void>> loadFiles(QString path);
    // Lists the path field's folder again; false, and nothing listed, within 300 ms of the last
    // accepted refresh.
    bool refreshFiles();
    // Mode 0: an entry of the current folder, "." (list again) or ".." (the parent; at "/" it
    // lists "/" again). Mode 1: an absolute path. Each move lists its folder once.
    void navigateToFolder(const QString &target, int mode);

    QCoro::Task<Result<void>> createFolder(QString name);
    // The entry's new name is joined to the current folder too, so a name with "/" moves it.
    QCoro::Task<Result<void>> rename(QString from, QString to);
    // A folder with anything but "." and ".." in it is refused.
    QCoro::Task<Result<void>> removeEntry(QString name, bool folder);

    QString lastError() const { return m_lastError; }
    // How many listings were started (for tests of the refresh limit).
    int loadsStarted() const { return m_loadsStarted; }

signals:
    // A listing ended, listed or failed.
    void loaded();

private:
    QPointer<TermModel> m_session;
    QElapsedTimer m_lastRefresh;
    int m_generation = 0;
    int m_loadsStarted = 0;
    QString m_lastError;
};

} // namespace vantle
