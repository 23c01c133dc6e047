/*
 * Carries the session's port forwards. TcpStream wraps a raw non-blocking socket descriptor with
 * two Qt socket notifiers: writes queue in m_out, and each read readiness event takes up to four
 * 64 KiB chunks. In this file it only makes a remote rule's outgoing connection, after which
 * takeDescriptor hands the socket to an SSH channel. PortForwards::startForward either listens
 * locally with a DescriptorServer, whose accepted descriptors go through openLocal to the client's
 * local forward, or asks the server for a remote forward and, for each incoming channel, connects
 * a TcpStream to the local target. Joined channels are counted by track until they close, and
 * stopAll ends everything; coroutines hold QPointers so they notice an object that went away while
 * they were suspended.
 */
#include "PortForwards.h"

#include "SshChannel.h"
#include "SshClient.h"
#include "SshRemoteForward.h"
#include "logic/ForwardServiceLogic.h"

#include <QCoreApplication>
#include <QFuture>
#include <QHostAddress>
#include <QPromise>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantle {

Q_LOGGING_CATEGORY(lcForward, "vantle.forward")

namespace {

// With the four-round limit in onReadable, a single readiness event reads at most 4 × 64 KiB = 256
// KiB.
constexpr qsizetype kReadChunk = 64 * 1024;

// strerror's text is in the locale's encoding, hence fromLocal8Bit.
QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A listener that hands over accepted sockets as plain descriptors.
class DescriptorServer : public QTcpServer {
public:
    // Whoever is set here owns each accepted descriptor; when nothing is set, the descriptor is
    // closed at once so it does not leak.
    std::function<void(int)> onAccepted;

protected:
    // Overriding this skips QTcpServer's own socket wrapping and pending-connection queue: the raw
    // descriptor goes straight on.
    void incomingConnection(qintptr fd) override {
        if (onAccepted)
            onAccepted(int(fd));
        else
            ::close(int(fd));
    }
};

// Looks a host name up without holding the interface. The answer always comes: the
// application object, not a caller that may go, receives it.
QFuture<QHostInfo> lookUp(const QString &host) {
    // The promise is shared with the callback so it outlives this function; start() comes before
    // the future is handed out, and finish() after the single result, so an awaiter resumes
    // exactly once.
    auto promise = std::make_shared<QPromise<QHostInfo>>();
    promise->start();
    QFuture<QHostInfo> future = promise->future();
    QHostInfo::lookupHost(host, qApp, [promise](const QHostInfo &info) {
        promise->addResult(info);
        promise->finish();
    });
    return future;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TcpStream

TcpStream::TcpStream(int fd, QObject *parent)
    : QObject(parent) {
    // connectTo passes -1 for a stream that has no socket yet; connectToAddress attaches one
    // later.
    if (fd >= 0)
        setDescriptor(fd);
}

// A descriptor given away by takeDescriptor is not closed here, because m_fd is then -1.
TcpStream::~TcpStream() {
    close();
}

// Makes the descriptor non-blocking and close-on-exec and turns off Nagle's delay so small
// forwarded writes go out at once. It then sets up the read notifier enabled and the write
// notifier disabled until there is queued data or a pending connect. Both notifiers are children
// of the stream.
void TcpStream::setDescriptor(int fd) {
    m_fd = fd;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_read = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    m_write = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
    m_write->setEnabled(false);
    connect(m_read, &QSocketNotifier::activated, this, &TcpStream::onReadable);
    connect(m_write, &QSocketNotifier::activated, this, &TcpStream::onWritable);
}

// The stream is returned before any socket exists, so the caller can connect to connected() and
// failed() in time.
TcpStream *TcpStream::connectTo(const QString &host, quint16 port, QObject *parent,
                                std::chrono::milliseconds timeout) {
    auto *stream = new TcpStream(-1, parent);
    // A target that never answers (its queue full, its packets dropped) would otherwise hold
    // the socket for the system's minutes of retries.
    if (timeout.count() > 0) {
        // The timer is a child of the stream and dies with it. On firing it calls fail, which
        // stops it, closes the socket and emits failed().
        stream->m_connectTimer = new QTimer(stream);
        stream->m_connectTimer->setSingleShot(true);
        connect(stream->m_connectTimer, &QTimer::timeout, stream, [stream, host, port, timeout] {
            stream->fail(QStringLiteral("Connecting to %1:%2 took longer than %3 ms")
                             .arg(host)
                             .arg(port)
                             .arg(timeout.count()));
        });
        stream->m_connectTimer->start(timeout);
    }
    // Started from the event loop, so that the caller connects its handlers first.
    QTimer::singleShot(0, stream, [stream, host, port] {
        // A numeric address parses directly, and "localhost" maps to the IPv4 loopback without a
        // lookup. Any other text gives a null address and goes to name resolution.
        QHostAddress address(host);
        if (host == QLatin1String("localhost"))
            address = QHostAddress(QHostAddress::LocalHost);
        if (!address.isNull()) {
            stream->connectToAddress(address, host, port);
            return;
        }
        // A name is looked up without holding the interface; a stream closed meanwhile takes
        // the answer with it.
        QHostInfo::lookupHost(host, stream, [stream, host, port](const QHostInfo &info) {
            // Only the first resolved address is tried: a name that resolves to an IPv6 and an
            // IPv4 address connects only to whichever comes first.
            if (info.addresses().isEmpty()) {
                stream->fail(QStringLiteral("Cannot resolve %1: %2").arg(host, info.errorString()));
                return;
            }
            stream->connectToAddress(info.addresses().first(), host, port);
        });
    });
    return stream;
}

void TcpStream::connectToAddress(const QHostAddress &address, const QString &host, quint16 port) {
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    // The socket family follows the address, so an IPv6 address gets an AF_INET6 socket.
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(errnoText(errno));
        return;
    }
    // sockaddr_storage is large enough for either family; length tells connect how much of it is
    // used.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        // The port goes into network byte order, so port 22 is stored as the bytes 0x00 0x16.
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        // Q_IPV6ADDR is already 16 bytes in network order, so it is copied as is.
        std::memcpy(&in6->sin6_addr, bytes.c, 16);
        length = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    // The descriptor is attached before connecting so that the notifiers exist for the pending
    // case and fail() can close the socket.
    setDescriptor(fd);
    // A non-blocking connect can succeed at once (for example to loopback); connected() is then
    // emitted right here.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&storage), length) == 0) {
        finishConnecting();
        emit connected();
        return;
    }
    // EINPROGRESS is the normal non-blocking answer; the result arrives later as writability.
    if (errno != EINPROGRESS) {
        fail(QStringLiteral("Cannot connect to %1:%2: %3").arg(host).arg(port).arg(errnoText(errno)));
        return;
    }
    // While connecting, reading stays off and only writability is watched; onWritable then reads
    // the connect's outcome.
    m_connecting = true;
    m_read->setEnabled(false);
    m_write->setEnabled(true);
}

// The timer is stopped first so it cannot fire again, and the socket is closed before failed() is
// emitted, so handlers see a stream that is already closed.
void TcpStream::fail(const QString &why) {
    finishConnecting();
    close();
    emit failed(why);
}

void TcpStream::finishConnecting() {
    // Stopped, not deleted: this may run inside the timer's own signal.
    if (m_connectTimer)
        m_connectTimer->stop();
}

// Every step checks or resets its state, so a second call does nothing more. Queued unsent data is
// dropped.
void TcpStream::close() {
    if (m_read)
        m_read->setEnabled(false);
    if (m_write)
        m_write->setEnabled(false);
    delete m_read;
    delete m_write;
    m_read = nullptr;
    m_write = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_out.clear();
    m_unsent = 0;
}

// Reading resumes only when the peer has not ended and no connect is pending; onWritable enables
// it after connecting.
void TcpStream::setReadingPaused(bool paused) {
    m_readPaused = paused;
    if (m_read)
        m_read->setEnabled(!paused && !m_readEnded && !m_connecting);
}

void TcpStream::onReadable() {
    if (m_fd < 0)
        return;
    // A few chunks at a time, so that other connections get their turn.
    for (int round = 0; round < 4 && !m_readPaused; ++round) {
        // Qt::Uninitialized avoids zero-filling 64 KiB on each round.
        QByteArray chunk(kReadChunk, Qt::Uninitialized);
        const ssize_t n = ::recv(m_fd, chunk.data(), size_t(chunk.size()), 0);
        if (n > 0) {
            // The chunk is trimmed to what arrived: 1500 bytes out of 65536 leaves a 1500-byte
            // chunk.
            chunk.truncate(n);
            // A received() handler may delete or close the stream; after either, nothing of this
            // object may be touched.
            QPointer<TcpStream> self(this);
            emit received(chunk);
            if (!self || m_fd < 0)
                return;
            continue;
        }
        // Zero means the peer ended its sending side. m_readEnded keeps setReadingPaused from
        // enabling reading again, while writing may go on (a half-close).
        if (n == 0) {
            m_readEnded = true;
            if (m_read)
                m_read->setEnabled(false);
            emit readFinished();
            return;
        }
        // Nothing more to read for now: the notifier fires again when data arrives.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        // Any other error, such as a reset, ends the stream through fail().
        fail(errnoText(errno));
        return;
    }
}

void TcpStream::onWritable() {
    if (m_fd < 0)
        return;
    if (m_connecting) {
        // SO_ERROR holds the outcome of the non-blocking connect: 0 for success, or an errno value
        // such as ECONNREFUSED when nothing listens on the target port.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        m_connecting = false;
        if (error != 0) {
            fail(errnoText(error));
            return;
        }
        // Once connected, the write notifier stays off until flush finds queued data, and reading
        // starts unless it was paused meanwhile.
        m_write->setEnabled(false);
        m_read->setEnabled(!m_readPaused);
        finishConnecting();
        emit connected();
        // Sends whatever was written during the connect and carries out a shutdownWrite requested
        // meanwhile.
        flush();
        return;
    }
    flush();
}

void TcpStream::write(const QByteArray &data) {
    // Data is dropped on a closed stream, after shutdownWrite, or when it is empty. During a
    // connect it is only queued.
    if (m_fd < 0 || m_shutDownWanted || data.isEmpty())
        return;
    m_out.push_back(data);
    // m_unsent counts queued bytes the kernel has not yet taken; bytesToWrite reports it for
    // back-pressure.
    m_unsent += data.size();
    if (!m_connecting)
        flush();
}

// Sends from m_outOffset within the front buffer, and a partial send only moves the offset. For
// example, with a 100-byte buffer and send returning 60, the offset becomes 60, m_unsent drops by
// 60, and the next round sends the other 40. MSG_NOSIGNAL turns a write to a closed peer into an
// EPIPE error instead of a SIGPIPE.
void TcpStream::flush() {
    while (!m_out.empty() && m_fd >= 0) {
        const QByteArray &front = m_out.front();
        const ssize_t n = ::send(m_fd, front.constData() + m_outOffset,
                                 size_t(front.size() - m_outOffset), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            fail(errnoText(errno));
            return;
        }
        m_outOffset += n;
        m_unsent -= n;
        if (m_outOffset >= front.size()) {
            m_out.pop_front();
            m_outOffset = 0;
        }
    }
    // A closed stream has no notifiers left, so it must return before touching m_write.
    if (m_fd < 0)
        return;
    // A socket is nearly always writable, so the write notifier is on only while data is still
    // queued; otherwise it would fire continuously.
    m_write->setEnabled(!m_out.empty());
    // The half-close waits until the queue has drained, and m_shutDown keeps SHUT_WR from being
    // sent twice.
    if (m_out.empty() && m_shutDownWanted && !m_shutDown) {
        m_shutDown = true;
        ::shutdown(m_fd, SHUT_WR);
    }
    // Emitted after every flush that gets here, even when nothing was sent.
    emit bytesWritten();
}

// The notifiers are removed so they stop watching a descriptor now owned elsewhere. The descriptor
// itself is not closed, and any queue is dropped. The result is -1 when the stream has no socket.
int TcpStream::takeDescriptor() {
    delete m_read;
    delete m_write;
    m_read = nullptr;
    m_write = nullptr;
    m_out.clear();
    m_unsent = 0;
    return std::exchange(m_fd, -1);
}

// Repeated calls do nothing more. During a connect the request is only remembered, and the flush
// after connecting carries it out.
void TcpStream::shutdownWrite() {
    if (m_shutDownWanted)
        return;
    m_shutDownWanted = true;
    if (!m_connecting)
        flush();
}

// ---------------------------------------------------------------------------------------------
// PortForwards

PortForwards::PortForwards(QObject *parent)
    : QObject(parent) {}

PortForwards::~PortForwards() {
    stopAll();
}

// Counts local servers still listening plus remote forwards still alive; entries whose object was
// deleted count zero.
int PortForwards::listenerCount() const {
    int n = 0;
    for (const auto &server : m_servers)
        n += server && server->isListening();
    for (const auto &remote : m_remotes)
        n += remote ? 1 : 0;
    return n;
}

int PortForwards::connectionCount() const {
    int n = 0;
    for (const auto &channel : m_connections)
        n += channel ? 1 : 0;
    return n;
}

// Each list is taken out with std::exchange before looping, so the members are already empty while
// their contents close. Servers and remote forwards are deleted later, and channels at once.
// connectionsChanged is emitted even when nothing was running.
void PortForwards::stopAll() {
    for (const auto &server : std::exchange(m_servers, {}))
        if (server) {
            server->close();
            server->deleteLater();
        }
    for (const auto &remote : std::exchange(m_remotes, {}))
        if (remote) {
            remote->cancel();
            remote->deleteLater();
        }
    for (const auto &channel : std::exchange(m_connections, {}))
        delete channel.data();
    emit connectionsChanged();
}

void PortForwards::track(ssh::SshChannel *channel) {
    // Dead entries are pruned on each add so that closed channels do not pile up.
    m_connections.removeIf([](const QPointer<ssh::SshChannel> &c) { return !c; });
    m_connections.append(channel);
    // The worker carries the connection; its channel closes once both directions have ended.
    connect(channel, &ssh::SshChannel::closed, channel, &QObject::deleteLater);
    // Queued, so that listeners read the count after the channel is gone.
    connect(channel, &QObject::destroyed, this, &PortForwards::connectionsChanged,
            Qt::QueuedConnection);
    // A channel that has already closed is deleted here, since the closed() connection above only
    // covers closes from now on.
    if (channel->isClosed())
        channel->deleteLater();
    emit connectionsChanged();
}

// Runs without being awaited, because onAccepted drops its Task. The parameters are taken by value
// so they survive the co_await. With the client gone, the accepted socket has no other owner and
// is closed here.
QCoro::Task<void> PortForwards::openLocal(QPointer<PortForwards> self,
                                          QPointer<ssh::SshClient> client, int socket,
                                          QString host, quint16 port) {
    if (!client) {
        ::close(socket);
        co_return;
    }
    // The client takes the socket, and closes it when the server refuses.
    const Result<ssh::SshChannel *> opened =
        co_await client->openLocalForward(host, port, socket);
    if (!opened.ok()) {
        // Only this connection goes; the rule keeps listening.
        qCWarning(lcForward).noquote() << "forward to" << host << port << "refused:" << opened.error();
        co_return;
    }
    // The PortForwards went away while the channel was opening, so nothing would track the
    // channel.
    if (!self) {
        delete *opened;
        co_return;
    }
    self->track(*opened);
}

QCoro::Task<Result<void>> PortForwards::startForward(ForwardModelPtr rule,
                                                     QPointer<ssh::SshClient> client) {
    if (!rule)
        co_return fail(QStringLiteral("No rule."));
    // Both ports must parse, whichever kind of rule this is.
    const std::optional<quint16> localPort = ForwardServiceLogic::parsePort(rule->localPort);
    const std::optional<quint16> remotePort = ForwardServiceLogic::parsePort(rule->remotePort);
    if (!localPort || !remotePort)
        co_return fail(QStringLiteral("端口必须是 1 到 65535 之间的数字"));
    if (!client || client->isClosed())
        co_return fail(QStringLiteral("会话未连接，将在连接后启动"));
    // this may be destroyed while the coroutine is suspended; self is checked after every
    // co_await.
    QPointer<PortForwards> self(this);
    const QString localIP = rule->localIP.trimmed();
    const QString remoteHost = rule->remoteHost.trimmed();

    // Type "0" is a local rule; any other value takes the remote path below.
    if (rule->type == QLatin1String("0")) {
        QHostAddress address(localIP);
        if (localIP == QLatin1String("localhost"))
            address = QHostAddress(QHostAddress::LocalHost);
        if (address.isNull()) {
            // lookUp always completes, so the coroutine resumes even when this object went away
            // meanwhile, and the self check then catches it.
            const QHostInfo info = co_await lookUp(localIP);
            if (!self)
                co_return fail(QStringLiteral("The session has ended."));
            if (info.addresses().isEmpty())
                co_return fail(QStringLiteral("无法解析地址 %1").arg(localIP));
            address = info.addresses().first();
        }
        auto *server = new DescriptorServer;
        server->setParent(this);
        // Listening fails when, for example, the port is already taken; the error text is read
        // before the server is deleted.
        if (!server->listen(address, *localPort)) {
            const QString why = QStringLiteral("无法监听 %1:%2：%3")
                                    .arg(localIP)
                                    .arg(*localPort)
                                    .arg(server->errorString());
            delete server;
            co_return fail(why);
        }
        // Each connection is taken at once and its channel opened alongside the others.
        server->onAccepted = [self, client, remoteHost, port = *remotePort](int fd) {
            if (!self) {
                ::close(fd);
                return;
            }
            // Nothing is read until the channel is there to take it.
            openLocal(self, client, fd, remoteHost, port);
        };
        // Kept for listenerCount and stopAll; the parent also deletes the server along with
        // PortForwards.
        m_servers.append(server);
        qCInfo(lcForward).noquote() << "listening on" << localIP << *localPort << "for"
                                    << remoteHost << *remotePort;
        co_return Result<void>{};
    }

    // The server listens on remoteHost:remotePort, and localIP:localPort is where its connections
    // are carried.
    const Result<ssh::SshRemoteForward *> forwarded =
        co_await client->openRemoteForward(remoteHost, *remotePort);
    // A forward granted after this object went away is deleted so that it stops.
    if (!self) {
        if (forwarded.ok())
            delete *forwarded;
        co_return fail(QStringLiteral("The session has ended."));
    }
    if (!forwarded.ok()) {
        qCWarning(lcForward) << "Failed to forward remote port";
        co_return fail(QStringLiteral("服务器拒绝监听 %1:%2：%3")
                           .arg(remoteHost)
                           .arg(*remotePort)
                           .arg(forwarded.error()));
    }
    ssh::SshRemoteForward *remote = *forwarded;
    m_remotes.append(remote);
    connect(remote, &ssh::SshRemoteForward::incoming, this,
            [this, localIP, port = *localPort](ssh::SshChannel *channel, const QString &, int) {
                // The channel may be deleted while the local connect is under way, so it is only
                // reached through this guard.
                QPointer<ssh::SshChannel> guarded(channel);
                // The channel's bytes wait with the server until the connection is made.
                channel->holdReading();
                // Each local connect is bounded by m_connectTimeout, so a silent target ends in
                // failed() rather than waiting on the system's retries.
                TcpStream *stream = TcpStream::connectTo(localIP, port, this, m_connectTimeout);
                connect(stream, &TcpStream::connected, this, [this, stream, guarded] {
                    // The socket moves from the stream to the channel, and the stream is deleted
                    // later because this runs inside its own signal.
                    const int fd = stream->takeDescriptor();
                    stream->deleteLater();
                    if (!guarded) {
                        ::close(fd);
                        return;
                    }
                    guarded->attachSocket(fd);
                    track(guarded);
                }, Qt::SingleShotConnection);
                connect(stream, &TcpStream::failed, this, [stream, guarded, localIP, port](const QString &why) {
                    // Only this connection goes; the server keeps forwarding.
                    qCWarning(lcForward).noquote()
                        << "local target" << localIP << port << "refused:" << why;
                    // Closing the channel ends the server-side connection that could not be
                    // carried.
                    if (guarded)
                        guarded->close();
                    stream->deleteLater();
                }, Qt::SingleShotConnection);
            });
    // Success means only that the server accepted the forward; each later connection can still
    // fail on its own.
    co_return Result<void>{};
}

} // namespace vantle
