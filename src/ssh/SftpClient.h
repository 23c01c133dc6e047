#pragma once

// Our SFTP version 3 engine over an "sftp" subsystem channel of an SshClient. Requests carry
// ids and many are in flight at once: reads and writes keep a window of requests outstanding
// instead of waiting one round trip per chunk. Chunk sizes stay within what the server
// accepts (asked with "limits@openssh.com" where offered, else 32 KiB), and every short read
// is followed up so that no hole is ever written. libssh holds each channel to a fixed window
// (about 1.28 MB), which caps one channel over a long round trip: a large file is therefore
// moved over several "sftp" channels of the same connection at once (see SftpTransfer).

#include "SftpPacket.h"
#include "util/Result.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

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

namespace Internal {
class SftpTransfer;
}
class SshClient;

class SftpClient final : public QObject {
    Q_OBJECT
public:
    // Takes the subsystem channel as its own child.
    explicit SftpClient(SshChannel *channel, QObject *parent = nullptr);
    ~SftpClient() override;

    // Exchanges versions and learns the server's limits.
    QCoro::Task<Result<void>> init();

    // Names with attributes, "." and ".." included. A listing longer than maxEntries names or
    // maxBytes bytes of replies fails rather than filling memory.
    static constexpr int kMaxListEntries = 200000;
    static constexpr qint64 kMaxListBytes = 64 * 1024 * 1024;
    QCoro::Task<Result<QList<SftpEntry>>> listDirectory(const QString &path,
                                                        int maxEntries = kMaxListEntries,
                                                        qint64 maxBytes = kMaxListBytes);
    QCoro::Task<Result<void>> makeDirectory(const QString &path);
    QCoro::Task<Result<void>> removeDirectory(const QString &path);
    QCoro::Task<Result<void>> removeFile(const QString &path);
    // Fails when `to` exists (SFTP version 3).
    QCoro::Task<Result<void>> rename(const QString &from, const QString &to);
    // Replaces `to` in one step ("posix-rename@openssh.com"); only where the server offers it.
    bool hasPosixRename() const { return m_extensions.contains("posix-rename@openssh.com"); }
    QCoro::Task<Result<void>> posixRename(const QString &from, const QString &to);
    // The absolute path with every symbolic link resolved, as the server sees it.
    QCoro::Task<Result<QString>> realPath(const QString &path);
    QCoro::Task<Result<void>> setPermissions(const QString &path, quint32 mode);
    // Flags from sftp::OpenFlag; reading by default. A file that is created gets `mode` (less
    // the server's umask) when given.
    QCoro::Task<Result<QByteArray>> open(const QString &path, quint32 flags = sftp::FlagRead,
                                         std::optional<quint32> mode = std::nullopt);
    QCoro::Task<Result<SftpAttributes>> stat(const QByteArray &handle);
    QCoro::Task<Result<SftpAttributes>> statPath(const QString &path);
    QCoro::Task<Result<void>> close(const QByteArray &handle);

    // Reads the whole file in order: chunks to onChunk, bytes so far to onProgress. A control
    // pauses (no new requests go out), resumes or aborts it.
    QCoro::Task<Result<quint64>> read(const QByteArray &handle,
                                      std::function<void(const QByteArray &)> onChunk,
                                      std::function<void(quint64)> onProgress = {},
                                      QPointer<SftpTransferControl> control = {});
    // Writes everything the source gives, from offset 0; gives the bytes written. Progress
    // counts bytes the server has confirmed with none missing before them.
    QCoro::Task<Result<quint64>> write(const QByteArray &handle, QIODevice *source,
                                       std::function<void(quint64)> onProgress = {},
                                       QPointer<SftpTransferControl> control = {});

    // A file of at least `threshold` bytes, opened by this client through open(), is moved
    // over up to `channels` "sftp" channels of the same connection (this one and helpers opened
    // on first need and kept), because libssh holds each channel to a fixed window. Only a
    // client made by SshClient::openSftp can open helpers; 1 keeps every transfer on this one.
    void setParallelTransfers(int channels, quint64 threshold);
    int parallelChannels() const { return m_parallelChannels; }
    quint64 parallelThreshold() const { return m_parallelThreshold; }
    // Opens the helper channels now rather than at the first large transfer; gives how many
    // are ready.
    QCoro::Task<int> openHelpers();
    // Helper channels open now.
    int helperCount() const;
    // File bytes each channel has carried in reads and writes, this client's own first.
    QList<quint64> channelTraffic() const;

    // A server that leaves requests unanswered this long while nothing at all comes back is
    // taken for gone: every request fails and the channel is closed, so that no listing or
    // transfer waits for ever. Helper channels opened later get the same limit.
    static constexpr std::chrono::milliseconds kReplyTimeout = std::chrono::seconds(30);
    void setReplyTimeout(std::chrono::milliseconds limit);
    std::chrono::milliseconds replyTimeout() const { return m_replyTimeout; }

    quint32 readChunk() const { return m_readChunk; }
    quint32 writeChunk() const { return m_writeChunk; }
    bool isClosed() const { return m_failed; }

private:
    friend class SshClient;
    friend class Internal::SftpTransfer;
    using ReplyHandler = std::function<void(Result<SftpReply>)>;
    // Room in front of a packet for its length, type and request id.
    static constexpr qsizetype kFrame = 9;
    struct OpenFile {
        QString path;
        quint32 flags = 0;
    };

    QCoro::Task<Result<SftpReply>> request(quint8 type, const QByteArray &body);
    // A request answered by attributes (stat of a handle or a path).
    QCoro::Task<Result<SftpAttributes>> attributesOf(quint8 type, QByteArray body);
    // Sends one request; the handler gets its reply, or an error when the channel ends first,
    // never before this call has returned.
    void send(quint8 type, const QByteArray &body, ReplyHandler handler);
    // As send, for a packet built with kFrame bytes in front for its length, type and id,
    // which are filled in place before the packet is shared with the channel.
    void sendFramed(QByteArray &packet, quint8 type, ReplyHandler handler);
    QCoro::Task<Result<void>> simple(quint8 type, const QByteArray &body);
    void onData(const QByteArray &data);
    void failAll(const QString &why);
    // Starts the reply watch when a request goes out; checks it when its time is up.
    void watchReplies();
    void onReplyWatch();

    // Helpers for large transfers: the ready ones, and a call for each one that becomes ready.
    bool wantsHelpers(const QByteArray &handle, quint64 size) const;
    void attachHelpers(const std::shared_ptr<Internal::SftpTransfer> &transfer,
                       const QByteArray &handle, quint32 openFlags);
    void requestHelpers();
    static QCoro::Task<> openHelper(QPointer<SftpClient> self);

    QPointer<SshChannel> m_channel;
    QPointer<SshClient> m_ssh;
    SftpSplitter m_splitter;
    quint32 m_nextId = 1;
    QHash<quint32, ReplyHandler> m_pending;
    std::shared_ptr<QPromise<Result<SftpReply>>> m_version;
    QHash<QByteArray, QByteArray> m_extensions;
    QHash<QByteArray, OpenFile> m_openFiles;
    quint32 m_readChunk = 32 * 1024;
    quint32 m_writeChunk = 32 * 1024;
    bool m_failed = false;
    QString m_failure;
    std::chrono::milliseconds m_replyTimeout = kReplyTimeout;
    QTimer *m_replyWatch = nullptr;
    // When the server last sent anything, on the monotonic clock.
    std::chrono::steady_clock::time_point m_lastHeard;
    int m_parallelChannels = 4;
    quint64 m_parallelThreshold = 16 * 1024 * 1024;
    QList<QPointer<SftpClient>> m_helpers;
    int m_helpersOpening = 0;
    std::vector<std::shared_ptr<QPromise<void>>> m_helpersSettled;
    quint64 m_traffic = 0;
    int m_helperFailures = 0;
    // Transfers waiting for helpers still being opened, and every transfer with a lane here.
    std::vector<std::pair<std::weak_ptr<Internal::SftpTransfer>, std::function<void(SftpClient *)>>>
        m_helperListeners;
    std::vector<std::weak_ptr<Internal::SftpTransfer>> m_transfers;
};

} // namespace vantle::ssh
