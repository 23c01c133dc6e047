/*
 * Lists one session's remote folders and runs file actions on them. loadFiles clears the session's
 * sftpFiles, awaits its SFTP engine, lists the folder and stores the sorted entries, emitting
 * loaded when it ends with a result or an error. Navigation, refresh, and successful create,
 * rename and remove calls all reload the folder kept in the session's sftpPath. A generation
 * counter lets only the newest of overlapping loads publish.
 */
#include "SftpBrowser.h"

#include "session/TermModel.h"

#include <QLoggingCategory>

namespace vantle {

Q_LOGGING_CATEGORY(lcSftp, "vantle.sftp")

namespace {

QString noSftp(const TermModel *session) {
    if (session && !session->sftpError().isEmpty())
        return session->sftpError();
    return QStringLiteral("SFTP is not ready for this session yet.");
}

} // namespace

SftpBrowser::SftpBrowser(TermModel *session, QObject *parent)
    : QObject(parent)
    , m_session(session) {}

QString SftpBrowser::currentFolder() const {
    return m_session ? m_session->sftpPath.value() : QStringLiteral("/");
}

QString SftpBrowser::pathOf(const QString &name) const {
    return joinRemotePath(currentFolder(), name);
}

QCoro::Task<Result<void>> SftpBrowser::loadFiles(QString path) {
    // Each call takes a new generation. A load that finds a newer one started, after any await,
    // gives up quietly, with success and no loaded signal.
    const int generation = ++m_generation;
    ++m_loadsStarted;
    QPointer<SftpBrowser> self(this);
    QPointer<TermModel> session = m_session;
    if (!session)
        co_return fail(QStringLiteral("The session has ended."));
    // Cleared at the start, so the view is empty while the listing is pending.
    session->sftpFiles.set({});
    ssh::SftpClient *engine = co_await session->ensureSftp();
    QPointer<ssh::SftpClient> sftp = engine;
    if (!self || !session || generation != m_generation)
        co_return Result<void>{};
    if (!sftp) {
        m_lastError = noSftp(session);
        emit loaded();
        co_return fail(m_lastError);
    }
    const Result<QList<ssh::SftpEntry>> listed = co_await sftp->listDirectory(path);
    if (!self || !session || generation != m_generation)
        co_return Result<void>{};
    if (!listed.ok()) {
        m_lastError = listed.error();
        qCWarning(lcSftp).noquote() << "Failed to load files: " + listed.error();
        emit loaded();
        co_return fail(m_lastError);
    }
    QList<FileItem> items;
    items.reserve(listed->size());
    // A missing size or time is listed as 0.
    for (const ssh::SftpEntry &entry : *listed)
        items << FileItem::fromListing(entry.name, entry.attributes.isDirectory(),
                                       qint64(entry.attributes.size.value_or(0)),
                                       qint64(entry.attributes.modifyTime.value_or(0)));
    sortFileItems(items);
    m_lastError.clear();
    session->sftpFiles.set(std::move(items));
    emit loaded();
    co_return Result<void>{};
}

bool SftpBrowser::refreshFiles() {
    // Within kRefreshIntervalMs of the last refresh or navigation, the call is dropped and false
    // is returned.
    if (m_lastRefresh.isValid() && m_lastRefresh.elapsed() <= kRefreshIntervalMs) {
        qCInfo(lcSftp) << "刷新操作过于频繁，已忽略";
        return false;
    }
    m_lastRefresh.start();
    loadFiles(currentFolder());
    return true;
}

void SftpBrowser::navigateToFolder(const QString &target, int mode) {
    if (!m_session)
        return;
    const QString current = currentFolder();
    // Mode 1 takes target as a full path. Otherwise target is a name relative to the current
    // folder, and "." or ".." at "/" only reloads.
    if (mode == 1) {
        m_session->sftpPath.set(target);
    } else if (target == QLatin1String(".") ||
               (target == QLatin1String("..") && current == QLatin1String("/"))) {
        // Only a refresh.
    } else if (target == QLatin1String("..")) {
        m_session->sftpPath.set(parentRemotePath(current));
    } else {
        m_session->sftpPath.set(joinRemotePath(current, target));
    }
    // A move always lists its folder: only the refresh button is held to the interval.
    m_lastRefresh.start();
    loadFiles(currentFolder());
}

QCoro::Task<Result<void>> SftpBrowser::createFolder(QString name) {
    QPointer<SftpBrowser> self(this);
    QPointer<TermModel> session = m_session;
    const QString target = pathOf(name);
    QPointer<ssh::SftpClient> sftp = co_await TermModel::sftpOf(session);
    // An empty name is checked only after the engine was awaited, and gives success with nothing
    // made.
    if (name.isEmpty())
        co_return Result<void>{};
    if (!sftp)
        co_return fail(noSftp(session));
    const Result<void> made = co_await sftp->makeDirectory(target);
    // The reload runs only while the browser still exists; the result is returned either way.
    if (self && made.ok())
        self->loadFiles(self->currentFolder());
    co_return made;
}

QCoro::Task<Result<void>> SftpBrowser::rename(QString from, QString to) {
    QPointer<SftpBrowser> self(this);
    QPointer<TermModel> session = m_session;
    const QString fromPath = pathOf(from);
    const QString toPath = pathOf(to);
    QPointer<ssh::SftpClient> sftp = co_await TermModel::sftpOf(session);
    if (!sftp)
        co_return fail(noSftp(session));
    const Result<void> renamed = co_await sftp->rename(fromPath, toPath);
    if (self && renamed.ok())
        loadFiles(currentFolder());
    co_return renamed;
}

QCoro::Task<Result<void>> SftpBrowser::removeEntry(QString name, bool folder) {
    QPointer<SftpBrowser> self(this);
    QPointer<TermModel> session = m_session;
    const QString path = pathOf(name);
    QPointer<ssh::SftpClient> sftp = co_await TermModel::sftpOf(session);
    if (!sftp)
        co_return fail(noSftp(session));
    Result<void> removed;
    if (folder) {
        // At most three names are needed to know that it holds more than "." and "..".
        const Result<QList<ssh::SftpEntry>> inside = co_await sftp->listDirectory(path, 3);
        if (!sftp)
            co_return fail(noSftp(session));
        // An error containing "more than" is read as a folder with more entries than the limit,
        // and so as not empty; any other error is returned.
        if (!inside.ok() && !inside.error().contains(QLatin1String("more than")))
            co_return fail(inside.error());
        int others = 0;
        if (inside.ok())
            for (const ssh::SftpEntry &entry : *inside)
                others += entry.name != QLatin1String(".") && entry.name != QLatin1String("..");
        // Only a folder listing nothing but "." and ".." is removed.
        if (!inside.ok() || others > 0)
            co_return fail(QStringLiteral("该目录下存在文件，无法直接删除"));
        removed = co_await sftp->removeDirectory(path);
    } else {
        removed = co_await sftp->removeFile(path);
    }
    if (self && removed.ok())
        loadFiles(currentFolder());
    co_return removed;
}

} // namespace vantle
