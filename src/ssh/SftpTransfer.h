#pragma once

// One read or write of a whole file, spread over lanes: the handle on the client's own channel
// and, for a large file, the same file opened on helper channels of the connection, so that
// more than one channel window is in flight. Each request goes to the lane with the fewest
// outstanding; replies come back in any order across lanes and are put back in file order: a
// reader gets its chunks in order with every short read followed up first, and a writer's
// progress counts only bytes the server has confirmed with none missing before them.

#include "SftpClient.h"

#include <QFuture>
#include <QPromise>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace vantle::ssh::Internal {

class SftpTransfer final : public std::enable_shared_from_this<SftpTransfer> {
public:
    // chunk: bytes per request; perLane: requests outstanding on one lane at most.
    static std::shared_ptr<SftpTransfer> reading(std::function<void(const QByteArray &)> onChunk,
                                                 std::function<void(quint64)> onProgress,
                                                 QPointer<SftpTransferControl> control,
                                                 quint32 chunk, int perLane);
    static std::shared_ptr<SftpTransfer> writing(QIODevice *source,
                                                 std::function<void(quint64)> onProgress,
                                                 QPointer<SftpTransferControl> control,
                                                 quint32 chunk, int perLane);
    ~SftpTransfer();

    // Requests on this lane name `handle` on `client`; an owned handle is closed at the end.
    void addLane(SftpClient *client, const QByteArray &handle, bool owned);
    int laneCount() const { return int(m_lanes.size()); }
    void start();
    // A lane's channel has ended: the transfer goes on over the others, or fails.
    void poke();
    bool isFinished() const { return m_finished; }
    // Bytes read or written; an error when the transfer failed or was aborted.
    QFuture<Result<quint64>> future() { return m_promise.future(); }

private:
    struct Lane {
        QPointer<SftpClient> client;
        QByteArray handle;
        bool owned = false;
        int inFlight = 0;
    };
    // One read request's range, with what has come back for it so far.
    struct Slot {
        quint32 length = 0;
        quint32 received = 0;
        QList<QByteArray> pieces;
        bool done = false;
        bool eof = false;
    };

    SftpTransfer(bool reading, QPointer<SftpTransferControl> control, quint32 chunk, int perLane);
    bool paused() const;
    bool aborted() const;
    // The lane that should carry the next request, or -1 when every lane is full.
    int pickLane() const;
    void pump();
    void sendRead(int lane, quint64 slot, quint64 offset, quint32 length);
    void onRead(int lane, quint64 slot, quint64 offset, quint32 length, Result<SftpReply> reply);
    void deliver();
    bool sendWrite(int lane);
    void onWrite(int lane, quint64 offset, quint32 length, Result<SftpReply> reply);
    void setError(const QString &error);
    void settle();

    bool m_reading = true;
    QPointer<SftpTransferControl> m_control;
    QMetaObject::Connection m_controlConnection;
    quint32 m_chunk = 32 * 1024;
    int m_perLane = 16;
    std::vector<Lane> m_lanes;
    int m_requests = 0;
    bool m_started = false;
    bool m_finished = false;
    std::optional<QString> m_error;
    QPromise<Result<quint64>> m_promise;

    // Reading: ranges by offset, the next offset to ask for and where the file ended.
    std::function<void(const QByteArray &)> m_onChunk;
    std::map<quint64, Slot> m_slots;
    quint64 m_next = 0;
    quint64 m_eofAt = std::numeric_limits<quint64>::max();
    quint64 m_delivered = 0;

    // Writing: the source, the next offset, and confirmed ranges beyond the confirmed prefix.
    QPointer<QIODevice> m_source;
    bool m_sourceDone = false;
    quint64 m_offset = 0;
    quint64 m_confirmed = 0;
    std::map<quint64, quint32> m_confirmedAhead;
    // Packets sent, kept to be filled again once the worker has let go of them.
    std::vector<QByteArray> m_spare;

    std::function<void(quint64)> m_onProgress;
};

} // namespace vantle::ssh::Internal
