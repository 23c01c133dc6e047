#pragma once

// The port forwards of one session. A local rule listens on the user's machine and carries each
// accepted connection over a direct-tcpip channel to its target as the server sees it; a remote
// rule has the server listen and carries each forwarded channel to a local target. Connections
// are set up side by side and one failure drops only its own connection. Once joined, a socket
// and its channel are carried by the SSH client's worker thread itself (SshChannel::attachSocket):
// bytes both ways with bounded buffers (a slow reader slows its sender), an end of one direction
// passed on as a half-close, closing only when both directions have ended; this thread only
// accepts, connects and counts. Everything ends with the session's connection, so that a
// reconnect can listen again.

#include "model/ForwardModel.h"
#include "util/Result.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <chrono>
#include <deque>
#include <qcoro/qcorotask.h>

class QHostAddress;
class QTcpServer;
class QTimer;

namespace vantle {

namespace ssh {
class SshChannel;
class SshClient;
class SshRemoteForward;
} // namespace ssh

// A non-blocking TCP connection on a socket descriptor that, unlike QTcpSocket, can end its
// sending side while it goes on reading (a half-close).
class TcpStream : public QObject {
    Q_OBJECT
public:
    // Takes a connected socket.
    explicit TcpStream(int fd, QObject *parent = nullptr);
    ~TcpStream() override;
    // Connects to a numeric address or a name (looked up first); connected() or failed() follow,
    // failed() at the latest once the time-out (when given) has passed.
    static TcpStream *connectTo(const QString &host, quint16 port, QObject *parent,
                                std::chrono::milliseconds timeout = {});

    void write(const QByteArray &data);
    qint64 bytesToWrite() const { return m_unsent; }
    // Stops or resumes reading (back-pressure).
    void setReadingPaused(bool paused);
    // Ends the sending side once everything written has gone out.
    void shutdownWrite();
    bool writeShutDown() const { return m_shutDown; }
    bool readEnded() const { return m_readEnded; }
    void close();
    // Gives the socket away (a connected stream with nothing written): the stream no longer
    // uses or closes it.
    int takeDescriptor();

signals:
    void connected();
    void received(const QByteArray &data);
    // The peer ended its sending side.
    void readFinished();
    void bytesWritten();
    // The connection failed or was reset; nothing more comes.
    void failed(const QString &why);

private:
    void setDescriptor(int fd);
    void connectToAddress(const QHostAddress &address, const QString &host, quint16 port);
    void onReadable();
    void onWritable();
    void flush();
    void fail(const QString &why);
    void finishConnecting();

    int m_fd = -1;
    QTimer *m_connectTimer = nullptr;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    bool m_connecting = false;
    bool m_readPaused = false;
    bool m_readEnded = false;
    bool m_shutDownWanted = false;
    bool m_shutDown = false;
    std::deque<QByteArray> m_out;
    qsizetype m_outOffset = 0;
    qint64 m_unsent = 0;
};

class PortForwards : public QObject {
    Q_OBJECT
public:
    explicit PortForwards(QObject *parent = nullptr);
    ~PortForwards() override;

    // Starts a rule on the client: gives whether it now listens (a local rule) or the server
    // accepted the forward (a remote rule), with the reason when not.
    QCoro::Task<Result<void>> startForward(ForwardModelPtr rule, QPointer<ssh::SshClient> client);
    // Closes every listener and connection (the connection ended or the session closes).
    void stopAll();

    // How long a remote rule's connection to its local target may take before the server's
    // connection is closed (kConnectTimeout unless set).
    static constexpr std::chrono::milliseconds kConnectTimeout{10000};
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }

    // Listening rules and joined connections, for tests.
    int listenerCount() const;
    int connectionCount() const;

signals:
    void connectionsChanged();

private:
    // Counts a joined connection until its channel closes.
    void track(ssh::SshChannel *channel);
    static QCoro::Task<void> openLocal(QPointer<PortForwards> self, QPointer<ssh::SshClient> client,
                                       int socket, QString host, quint16 port);

    QList<QPointer<QTcpServer>> m_servers;
    QList<QPointer<ssh::SshRemoteForward>> m_remotes;
    QList<QPointer<ssh::SshChannel>> m_connections;
    std::chrono::milliseconds m_connectTimeout = kConnectTimeout;
};

} // namespace vantle
