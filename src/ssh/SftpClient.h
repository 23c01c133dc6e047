#pragma once

// Our SFTP version 3 engine over an "sftp" subsystem channel of an SshClient. Requests carry
// ids and many are in flight at once: reads and writes keep a window of requests outstanding
// instead of waiting one round trip per chunk. Chunk sizes stay within what the server
// accepts (asked with "limits@openssh.com" where offered, else 32 KiB), and every short read
// is followed up so that no hole is ever written.

#include "SftpPacket.h"
#include "util/Result.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QIODevice;

namespace vantle::ssh {

class SshChannel;

// Lets a caller pause, resume or abort a running write.
class SftpTransferControl final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void pause() { m_paused = true; }
    void resume() {
        m_paused = false;
        emit resumed();
    }
    void abort() {
        m_aborted = true;
        emit resumed();
    }
    bool isPaused() const { return m_paused; }
    bool isAborted() const { return m_aborted; }

signals:
    void resumed();

private:
    bool m_paused = false;
    bool m_aborted = false;
};

class SftpClient final : public QObject {
    Q_OBJECT
public:
    // Takes the subsystem channel as its own child.
    explicit SftpClient(SshChannel *channel, QObject *parent = nullptr);
    ~SftpClient() override;

    // Exchanges versions and learns the server's limits.
    QCoro::Task<Result<void>> init();

    // Names with attributes, "." and ".." included.
    QCoro::Task<Result<QList<SftpEntry>>> listDirectory(const QString &path);
    QCoro::Task<Result<void>> makeDirectory(const QString &path);
    QCoro::Task<Result<void>> removeDirectory(const QString &path);
    QCoro::Task<Result<void>> removeFile(const QString &path);
    QCoro::Task<Result<void>> rename(const QString &from, const QString &to);
    // Flags from sftp::OpenFlag; reading by default.
    QCoro::Task<Result<QByteArray>> open(const QString &path, quint32 flags = sftp::FlagRead);
    QCoro::Task<Result<SftpAttributes>> stat(const QByteArray &handle);
    QCoro::Task<Result<SftpAttributes>> statPath(const QString &path);
    QCoro::Task<Result<void>> close(const QByteArray &handle);

    // Reads the whole file in order: chunks to onChunk, bytes so far to onProgress.
    QCoro::Task<Result<quint64>> read(const QByteArray &handle,
                                      std::function<void(const QByteArray &)> onChunk,
                                      std::function<void(quint64)> onProgress = {});
    // Writes everything the source gives, from offset 0; gives the bytes written.
    QCoro::Task<Result<quint64>> write(const QByteArray &handle, QIODevice *source,
                                       std::function<void(quint64)> onProgress = {},
                                       QPointer<SftpTransferControl> control = {});

    quint32 readChunk() const { return m_readChunk; }
    quint32 writeChunk() const { return m_writeChunk; }
    bool isClosed() const { return m_failed; }

private:
    QCoro::Task<Result<SftpReply>> request(quint8 type, const QByteArray &body);
    std::shared_ptr<QPromise<Result<SftpReply>>> send(quint8 type, const QByteArray &body);
    QCoro::Task<Result<void>> simple(quint8 type, const QByteArray &body);
    void onData(const QByteArray &data);
    void failAll(const QString &why);

    QPointer<SshChannel> m_channel;
    SftpSplitter m_splitter;
    quint32 m_nextId = 1;
    QHash<quint32, std::shared_ptr<QPromise<Result<SftpReply>>>> m_pending;
    std::shared_ptr<QPromise<Result<SftpReply>>> m_version;
    QHash<QByteArray, QByteArray> m_extensions;
    quint32 m_readChunk = 32 * 1024;
    quint32 m_writeChunk = 32 * 1024;
    bool m_failed = false;
    QString m_failure;
};

// The text of an SFTP status reply ("No such file", "Permission denied", ...).
QString sftpStatusText(const SftpReply &reply);

} // namespace vantle::ssh
