#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>

namespace vantle::ssh {

class SshClient;

// One channel of a client as the interface thread sees it: incoming bytes as signals, an
// outgoing sink, and a clean close in both directions. The channel itself lives on the
// client's worker; every call here is queued to it and returns at once.
class SshChannel : public QObject {
    Q_OBJECT
public:
    ~SshChannel() override;

    // Queues bytes for the server; they go out as the channel's window allows.
    void write(const QByteArray &data);
    // Bytes written and not yet handed to the transport; a bulk writer keeps this bounded by
    // writing again on bytesWritten.
    qint64 bytesToWrite() const { return m_unsent; }
    // Ends our direction once everything written has gone out.
    void sendEof();
    // Closes both directions; no signal follows.
    void close();
    bool isClosed() const { return m_closed; }
    // A command's exit status once its channel has closed; -1 while unknown or for other
    // channels.
    int exitStatus() const { return m_exitStatus; }
    // The server ended its direction, and every byte before the end has been delivered.
    bool eofReceived() const { return m_eof && !m_eofHeld; }

    // Back-pressure from whoever consumes dataReceived (a terminal that parses in time slices,
    // say): the bytes it has taken and not yet processed. While these, together with bytes
    // held here because nobody listens yet, exceed kBacklogLimit, the client stops reading
    // this channel, so that the server's window closes and the server waits; once the
    // consumer reports a backlog at or below the limit, reading resumes. Report after taking
    // bytes and again as the queue drains; 0 when caught up. Other channels of the same
    // connection keep flowing.
    static constexpr qint64 kBacklogLimit = 512 * 1024;
    void setConsumerBacklog(qint64 bytes);
    qint64 consumerBacklog() const { return m_consumerBacklog; }
    // Whether reading is paused because of the backlog.
    bool isReadingPaused() const { return m_paused; }

    // Joins a connected local socket to the channel, which takes it: from now on the client's
    // worker thread passes the socket's bytes to the server and the server's to the socket
    // itself, with bounded buffers each way and an end of either side passed on as a
    // half-close; closed() follows once both directions have ended or either side failed.
    // No data signal comes any more. Only for a channel nothing was read from: one held with
    // holdReading(), or opened with the socket (SshClient::openLocalForward).
    void attachSocket(int socket);
    // Called by a handler of SshRemoteForward::incoming: the channel stays unread (its bytes
    // wait with the server) until attachSocket() or close().
    void holdReading() { m_holding = true; }

signals:
    void dataReceived(const QByteArray &data);
    void errorDataReceived(const QByteArray &data);
    void eofReceivedChanged();
    // Some of the written bytes have gone to the transport.
    void bytesWritten(qint64 bytes);
    // The server closed the channel, or the connection ended.
    void closed();

protected:
    SshChannel(SshClient *client, int id);
    // Bytes that arrive before anyone listens are held until dataReceived is connected.
    void connectNotify(const QMetaMethod &signal) override;
    friend class SshClient;

    void deliver(const QByteArray &data, bool isStderr);
    void markEof();
    void markClosed();
    void releaseHeld();

    QPointer<SshClient> m_client;
    int m_id = 0;
    qint64 m_unsent = 0;
    bool m_closed = false;
    int m_exitStatus = -1;
    bool m_eof = false;
    bool m_closeHeld = false;
    bool m_eofHeld = false;
    bool m_releaseQueued = false;
    QList<QPair<bool, QByteArray>> m_held;
    qint64 m_heldBytes = 0;
    qint64 m_consumerBacklog = 0;
    bool m_paused = false;
    bool m_holding = false;
    bool m_attached = false;
};

// The interactive shell: a channel with an "xterm-256color" pty that can change its size.
class SshShell final : public SshChannel {
    Q_OBJECT
public:
    // libssh sends no pixel sizes; they are accepted for the terminal's sake and ignored.
    void windowChange(int columns, int rows, int pixelWidth = 0, int pixelHeight = 0);

private:
    using SshChannel::SshChannel;
    friend class SshClient;
};

} // namespace vantle::ssh
