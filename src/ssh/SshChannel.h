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
    bool eofReceived() const { return m_eof; }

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
    bool m_eof = false;
    bool m_closeHeld = false;
    bool m_releaseQueued = false;
    QList<QPair<bool, QByteArray>> m_held;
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
