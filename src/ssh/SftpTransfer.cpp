/*
 * Moves a file over SFTP through one or more lanes, each a client with an open handle, keeping up
 * to perLane requests in flight per lane. Reading splits the file into chunk-sized slots keyed by
 * offset: pump() asks for them, onRead fills them, and deliver() hands finished slots to the chunk
 * callback in offset order. Writing reads the source straight into framed WRITE packets and counts
 * bytes as confirmed only in contiguous order. Every reply handler ends with pump() then settle(),
 * which finishes the promise once the work has ended and no request is outstanding.
 */
#include "SftpTransfer.h"

#include "SshLibrary.h"

#include <QIODevice>
#include <QtEndian>

namespace vantle::ssh::Internal {

namespace {

QString malformedReply() {
    return QStringLiteral("The SFTP server sent a malformed reply.");
}

QString abortedTransfer() {
    return QStringLiteral("The transfer was aborted.");
}

} // namespace

SftpTransfer::SftpTransfer(bool reading, QPointer<SftpTransferControl> control, quint32 chunk,
                           int perLane)
    : m_reading(reading)
    , m_control(std::move(control))
    , m_chunk(std::max<quint32>(chunk, 1))
    , m_perLane(std::max(perLane, 1)) {
    m_promise.start();
}

SftpTransfer::~SftpTransfer() {
    QObject::disconnect(m_controlConnection);
    if (!m_finished) {
        m_promise.addResult(Result<quint64>(fail(QStringLiteral("The transfer was dropped."))));
        m_promise.finish();
    }
}

// Built as a shared_ptr because start(), addLane and the request callbacks use weak_from_this and
// shared_from_this; each pending request holds a strong reference until its reply.
std::shared_ptr<SftpTransfer> SftpTransfer::reading(std::function<void(const QByteArray &)> onChunk,
                                                    std::function<void(quint64)> onProgress,
                                                    QPointer<SftpTransferControl> control,
                                                    quint32 chunk, int perLane) {
    std::shared_ptr<SftpTransfer> transfer(
        new SftpTransfer(true, std::move(control), chunk, perLane));
    transfer->m_onChunk = std::move(onChunk);
    transfer->m_onProgress = std::move(onProgress);
    return transfer;
}

std::shared_ptr<SftpTransfer> SftpTransfer::writing(QIODevice *source,
                                                    std::function<void(quint64)> onProgress,
                                                    QPointer<SftpTransferControl> control,
                                                    quint32 chunk, int perLane) {
    std::shared_ptr<SftpTransfer> transfer(
        new SftpTransfer(false, std::move(control), chunk, perLane));
    transfer->m_source = source;
    transfer->m_onProgress = std::move(onProgress);
    return transfer;
}

// The client's list of weak references is pruned, then this transfer is added. A lane added after
// finishing only reaches settle(), which closes its handle if owned. Before start() it waits;
// after start() pump() uses it at once.
void SftpTransfer::addLane(SftpClient *client, const QByteArray &handle, bool owned) {
    m_lanes.push_back({client, handle, owned, 0});
    std::erase_if(client->m_transfers, [](const auto &weak) { return weak.expired(); });
    client->m_transfers.push_back(weak_from_this());
    if (m_finished) {
        settle();
        return;
    }
    if (m_started)
        pump();
}

void SftpTransfer::start() {
    m_started = true;
    if (m_control) {
        std::weak_ptr<SftpTransfer> weak = weak_from_this();
        // The handler holds only a weak pointer, so the connection never keeps the transfer alive;
        // it is cut in settle() and the destructor.
        m_controlConnection = QObject::connect(m_control.data(), &SftpTransferControl::resumed,
                                               m_control.data(), [weak] {
                                                   if (auto transfer = weak.lock()) {
                                                       transfer->pump();
                                                       transfer->settle();
                                                   }
                                               });
    }
    pump();
    settle();
}

void SftpTransfer::poke() {
    pump();
    settle();
}

bool SftpTransfer::paused() const {
    return m_control && m_control->isPaused();
}

bool SftpTransfer::aborted() const {
    return m_control && m_control->isAborted();
}

// Picks the open lane with the fewest requests in flight below m_perLane, the lowest index winning
// ties, or -1 when every lane is full, closed or cleared.
int SftpTransfer::pickLane() const {
    int best = -1;
    for (int i = 0; i < int(m_lanes.size()); ++i) {
        const Lane &lane = m_lanes[size_t(i)];
        if (!lane.client || lane.client->isClosed() || lane.inFlight >= m_perLane)
            continue;
        if (best < 0 || lane.inFlight < m_lanes[size_t(best)].inFlight)
            best = i;
    }
    return best;
}

void SftpTransfer::pump() {
    // Every lane full, or (reading) the ranges waiting behind a slow one are many: wait.
    const size_t slotLimit = m_lanes.size() * size_t(m_perLane) * 3 / 2;
    // A pause or abort can come from within the source's read: looked at before each request.
    while (!m_finished && !m_error && !paused() && !aborted()) {
        if (m_reading &&
            (m_eofAt != std::numeric_limits<quint64>::max() || m_slots.size() >= slotLimit))
            break;
        if (!m_reading && (m_sourceDone || !m_source))
            break;
        const int lane = pickLane();
        if (lane < 0)
            break;
        if (m_reading) {
            const quint64 offset = m_next;
            // Each range is a slot keyed by its start offset; with chunk 32768, slots begin at 0,
            // 32768, 65536.
            m_slots[offset].length = m_chunk;
            m_next += m_chunk;
            sendRead(lane, offset, offset, m_chunk);
        } else if (!sendWrite(lane)) {
            break;
        }
    }
}

void SftpTransfer::sendRead(int lane, quint64 slot, quint64 offset, quint32 length) {
    Lane &l = m_lanes[size_t(lane)];
    ++l.inFlight;
    ++m_requests;
    auto self = shared_from_this();
    l.client->send(
        sftp::Read,
        SftpWriter(0, std::nullopt).string(l.handle).uint64(offset).uint32(length).packet().mid(5),
        [self, lane, slot, offset, length](Result<SftpReply> reply) {
            self->onRead(lane, slot, offset, length, std::move(reply));
        });
}

void SftpTransfer::onRead(int lane, quint64 slotOffset, quint64 offset, quint32 length,
                          Result<SftpReply> reply) {
    // Counters drop for every reply, even one for a cleared slot or after an error, so settle()
    // sees outstanding requests reach zero.
    --m_lanes[size_t(lane)].inFlight;
    --m_requests;
    auto it = m_slots.find(slotOffset);
    if (it != m_slots.end() && !m_error) {
        Slot &slot = it->second;
        if (!reply) {
            setError(reply.error());
        } else if (reply->type == sftp::Status) {
            const auto status = decodeStatus(*reply);
            if (status && status->code == sftp::Eof) {
                slot.done = true;
                slot.eof = true;
                // For a follow-up, offset is the slot start plus what had arrived: a slot at 65536
                // holding 1000 bytes sets m_eofAt to 66536.
                m_eofAt = std::min(m_eofAt, offset);
            } else {
                setError(sftpStatusText(*reply));
            }
        } else {
            const auto data = decodeData(std::move(*reply));
            if (!data || quint64(data->size()) > length) {
                setError(malformedReply());
            } else {
                const quint32 size = quint32(data->size());
                slot.pieces.append(*data);
                slot.received += size;
                if (SftpClient *client = m_lanes[size_t(lane)].client)
                    client->m_traffic += size;
                // A short reply leaves a gap: the rest of the range is asked for at once, on
                // the same lane, before this range counts as done.
                if (size == length || aborted())
                    slot.done = true;
                else if (!m_lanes[size_t(lane)].client)
                    setError(QStringLiteral("The SFTP channel was closed."));
                else
                    sendRead(lane, slotOffset, offset + size, length - size);
            }
        }
    }
    // Runs whatever the outcome: finished slots are handed on, the freed lane is refilled, and the
    // end is checked.
    deliver();
    pump();
    settle();
}

// Works strictly from the lowest offset upward and stops at the first slot not done, so the
// callback sees the file in order however replies arrive.
void SftpTransfer::deliver() {
    while (!m_error && !aborted() && !m_slots.empty()) {
        auto it = m_slots.begin();
        Slot &slot = it->second;
        if (!slot.done || it->first >= m_eofAt)
            break;
        if (slot.received < slot.length && !slot.eof)
            break; // aborted in the middle of a range: nothing more is handed on
        for (const QByteArray &piece : std::as_const(slot.pieces)) {
            // Never past the first end of file seen, even when the file changed meanwhile.
            const quint64 room = m_eofAt - m_delivered;
            const QByteArray bytes =
                quint64(piece.size()) > room ? piece.left(qsizetype(room)) : piece;
            if (bytes.isEmpty())
                break;
            m_delivered += quint64(bytes.size());
            if (m_onChunk)
                m_onChunk(bytes);
            if (m_onProgress)
                m_onProgress(m_delivered);
        }
        if (slot.eof)
            m_eofAt = std::min(m_eofAt, it->first + slot.received);
        m_slots.erase(it);
    }
}

bool SftpTransfer::sendWrite(int lane) {
    Lane &l = m_lanes[size_t(lane)];
    // Built in place: the data is read straight into the packet, which goes out as it is.
    const qsizetype head = SftpClient::kFrame + 4 + l.handle.size() + 8 + 4;
    // A packet the worker has let go of is filled again: fresh large buffers cost page faults.
    QByteArray packet;
    for (auto it = m_spare.begin(); it != m_spare.end(); ++it) {
        // isDetached() means no other QByteArray shares the buffer, so writing into it cannot
        // change a packet still held elsewhere.
        if (it->isDetached()) {
            packet = std::move(*it);
            m_spare.erase(it);
            break;
        }
    }
    packet.resize(head + qsizetype(m_chunk));
    const qint64 n = m_source->read(packet.data() + head, qint64(m_chunk));
    // A read error is only logged; like end of input, it ends the source, and the transfer
    // finishes with what was confirmed.
    if (n <= 0) {
        if (n < 0)
            qCWarning(lcSsh) << "reading the upload source failed:" << m_source->errorString();
        m_sourceDone = true;
        return false;
    }
    packet.resize(head + qsizetype(n));
    char *p = packet.data() + SftpClient::kFrame;
    qToBigEndian(quint32(l.handle.size()), p);
    memcpy(p + 4, l.handle.constData(), size_t(l.handle.size()));
    p += 4 + l.handle.size();
    qToBigEndian(m_offset, p);
    qToBigEndian(quint32(n), p + 8);
    const quint64 offset = m_offset;
    m_offset += quint64(n);
    ++l.inFlight;
    ++m_requests;
    auto self = shared_from_this();
    l.client->sendFramed(packet, sftp::Write, [self, lane, offset, n](Result<SftpReply> reply) {
        self->onWrite(lane, offset, quint32(n), std::move(reply));
    });
    m_spare.push_back(std::move(packet));
    return true;
}

void SftpTransfer::onWrite(int lane, quint64 offset, quint32 length, Result<SftpReply> reply) {
    --m_lanes[size_t(lane)].inFlight;
    --m_requests;
    if (!m_error) {
        const auto status = reply ? decodeStatus(*reply) : std::nullopt;
        if (!reply) {
            setError(reply.error());
        } else if (!status) {
            setError(malformedReply());
        } else if (status->code != sftp::Ok) {
            setError(sftpStatusText(*reply));
        } else {
            if (SftpClient *client = m_lanes[size_t(lane)].client)
                client->m_traffic += length;
            // Confirmations may arrive out of order: a write at 32768 confirmed first waits here,
            // and when the one at 0 arrives, m_confirmed jumps to 65536.
            m_confirmedAhead.emplace(offset, length);
            const quint64 before = m_confirmed;
            for (auto it = m_confirmedAhead.begin();
                 it != m_confirmedAhead.end() && it->first == m_confirmed;
                 it = m_confirmedAhead.erase(it))
                m_confirmed += it->second;
            if (m_confirmed != before && m_onProgress)
                m_onProgress(m_confirmed);
        }
    }
    pump();
    settle();
}

void SftpTransfer::setError(const QString &error) {
    if (!m_error)
        m_error = error;
}

// m_finished makes the promise finish exactly once; after that only the handle-closing loop runs.
void SftpTransfer::settle() {
    if (!m_finished) {
        // A read has ended once an end of file is known and no slot below it remains; a write ends
        // when the source does.
        bool ended = false;
        if (m_error || aborted())
            ended = true;
        else if (m_reading)
            ended = m_eofAt != std::numeric_limits<quint64>::max() &&
                    (m_slots.empty() || m_slots.begin()->first >= m_eofAt);
        else
            ended = m_sourceDone || !m_source;
        bool usable = false;
        for (const Lane &lane : m_lanes)
            usable = usable || (lane.client && !lane.client->isClosed());
        // With no open lane, nothing outstanding and the work not ended, no reply can bring
        // progress, so the transfer fails instead of hanging.
        if (!ended && !usable && m_started && m_requests == 0) {
            setError(QStringLiteral("The SFTP channel was closed."));
            ended = true;
        }
        // Replies still owed are waited for, so that nothing touches the file afterwards.
        if (!ended || m_requests > 0)
            return;
        m_finished = true;
        QObject::disconnect(m_controlConnection);
        // An error wins over abort, abort over success; a read reports bytes delivered, a write
        // bytes confirmed contiguously.
        Result<quint64> result = m_error     ? Result<quint64>(fail(*m_error))
                                 : aborted() ? Result<quint64>(fail(abortedTransfer()))
                                 : m_reading ? Result<quint64>(m_delivered)
                                             : Result<quint64>(m_confirmed);
        m_promise.addResult(std::move(result));
        m_promise.finish();
        m_slots.clear();
    }
    // Helper handles are closed once the transfer is over, also one whose lane came too late.
    for (Lane &lane : m_lanes) {
        // Exchanging each handle for an empty one means a repeated settle() never sends a second
        // close for it.
        if (!lane.owned || !lane.client || lane.handle.isEmpty())
            continue;
        const QByteArray handle = std::exchange(lane.handle, {});
        lane.client->send(sftp::Close, SftpWriter(0, std::nullopt).string(handle).packet().mid(5),
                          [](Result<SftpReply>) {});
    }
}

} // namespace vantle::ssh::Internal
