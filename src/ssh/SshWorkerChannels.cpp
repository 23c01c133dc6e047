// The worker's channels: opening them, the pump that moves their bytes, commands, and the
// sockets bridged to forwarded channels.
#include "SshWorker.h"

#include "SshLibrary.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantle::ssh::Internal {

namespace {

using namespace std::chrono_literals;

constexpr int kReadChunk = 64 * 1024;
// Each libssh write ends in a blocking flush: larger pieces mean fewer flushes for bulk data,
// smaller ones a shorter wait for the other channels on a slow link.
constexpr int kMaxWriteChunk = 256 * 1024;
// What a bridged channel holds each way before its sender is slowed, and the most one read of
// its socket takes.
constexpr qint64 kBridgeBuffer = 1 << 20;
constexpr qsizetype kBridgeChunk = 128 * 1024;
// How long a session channel waits for our running commands to end before it is opened all the
// same, with a server that closes unstarted ones (SshWorker::holdOpening).
constexpr auto kQuietWait = std::chrono::seconds(5);

} // namespace

void SshWorker::resumeReading() {
    schedulePump();
}

void SshWorker::schedulePump() {
    if (m_pumpScheduled || m_ended)
        return;
    m_pumpScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_pumpScheduled = false;
        pump();
    });
}

void SshWorker::pump() {
    if (m_ended || !m_session)
        return;
    ssh_event_dopoll(m_event, 0);
    if (!m_listeners.empty())
        acceptForwards();
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        auto next = std::next(it);
        service(it->first, it->second);
        it = next;
    }
    if (!transportAlive()) {
        endTransport(QStringLiteral("The server closed the connection."));
        return;
    }
    // Window that came in while serving a later channel lets held bytes go now.
    for (auto &[id, channel] : m_channels) {
        if (!channel.pending.empty() && ssh_channel_window_size(channel.channel) > 0) {
            schedulePump();
            break;
        }
    }
    advanceOpenings();
    releaseHeldOpenings();
    watchWritable();
}

void SshWorker::advanceOpenings() {
    // A step may take in the packet that answers another channel's step, and the socket then
    // has nothing more to tell: go round again until a round took in no packet.
    for (int round = 0; round < 16; ++round) {
        if (m_openings == 0)
            return;
        const uint64_t before = m_received->in_packets;
        for (auto it = m_channels.begin(); it != m_channels.end();) {
            const auto next = std::next(it);
            if (it->second.opening != Opening::Done)
                advanceExec(it->first, it->second);
            it = next;
        }
        if (m_received->in_packets == before)
            break;
    }
    // An answer taken in by a call outside the pump (a blocking write, say) tells nobody: while
    // a command opens, look again shortly.
    if (m_openings > 0 && !m_openingCheck) {
        m_openingCheck = true;
        QTimer::singleShot(2, this, [this] {
            m_openingCheck = false;
            pump();
        });
    }
}

void SshWorker::watchWritable() {
    if (m_writable && m_session)
        m_writable->setEnabled((ssh_get_poll_flags(m_session) & SSH_WRITE_PENDING) != 0);
}

void SshWorker::acceptForwards() {
    int open = 0;
    for (const auto &[id, channel] : m_channels)
        open += channel.forwarded ? 1 : 0;
    for (int i = 0; i < 64; ++i) {
        int port = 0;
        char *originator = nullptr;
        int originatorPort = 0;
        ssh_channel channel =
            ssh_channel_open_forward_port(m_session, 0, &port, &originator, &originatorPort);
        if (!channel)
            return;
        const QString origin = QString::fromUtf8(originator);
        ssh_string_free_char(originator);
        int listenerId = 0;
        for (const auto &[id, listener] : m_listeners)
            if (listener.port == port)
                listenerId = id;
        // A channel for no listener of ours, or one past the limit, is closed at once: a server
        // that opens connections without end costs neither descriptors nor memory.
        const bool overLimit = listenerId != 0 && open >= m_forwardedLimit;
        if (overLimit && !m_forwardRefusalLogged) {
            m_forwardRefusalLogged = true; // once: the server decides how often this happens
            qCWarning(lcSsh) << "refusing forwarded connections from" << origin << "to port" << port
                             << ":" << open << "are open already";
        }
        if (listenerId == 0 || overLimit) {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
            continue;
        }
        ++open;
        const int id = m_shared->nextId++;
        watch(channel);
        Channel &entry = m_channels[id];
        entry.channel = channel;
        entry.held = true;
        entry.forwarded = true;
        emit forwardIncoming(listenerId, id, origin, originatorPort);
    }
}

bool SshWorker::service(int id, Channel &channel) {
    if (channel.held)
        return true;
    if (channel.opening != Opening::Done)
        return true; // advanceOpenings() takes it on
    if (channel.bridge)
        return serviceBridge(id, channel);
    char buffer[kReadChunk];
    bool announce = false;
    bool held = false; // bytes left unread because the client has not taken the earlier ones
    for (int stream = 0; stream < 2; ++stream) {
        for (int i = 0; i < 256; ++i) {
            if (!channel.exec) {
                std::lock_guard lock(m_shared->inboxMutex);
                if (m_shared->inboxBytes >= SharedState::kInboxLimit) {
                    m_shared->throttled = true;
                    held = true;
                    break;
                }
                // Its consumer is behind: the bytes stay with the server until it catches up.
                if (m_shared->paused.count(id)) {
                    held = true;
                    break;
                }
            }
            const int n =
                ssh_channel_read_nonblocking(channel.channel, buffer, sizeof buffer, stream);
            if (n <= 0)
                break;
            if (channel.exec) {
                (stream ? channel.result.errorOutput : channel.result.output) +=
                    QByteArray(buffer, n);
                if (channel.result.output.size() + channel.result.errorOutput.size() >
                    m_config.execOutputLimit) {
                    failExec(id, QStringLiteral("The command gave more than %1 bytes of output.")
                                     .arg(m_config.execOutputLimit));
                    return false;
                }
                continue;
            }
            std::lock_guard lock(m_shared->inboxMutex);
            SharedState::Inbox &box = m_shared->inbox[id];
            (stream ? box.errorOutput : box.output).append(buffer, n);
            m_shared->inboxBytes += n;
            if (!m_shared->deliveryPosted) {
                m_shared->deliveryPosted = true;
                announce = true;
            }
        }
    }
    if (announce)
        emit channelDataReady();
    flush(id, channel);
    if (held)
        return true; // the end of the channel waits until its last bytes have been read
    if (!channel.remoteEof && ssh_channel_is_eof(channel.channel)) {
        channel.remoteEof = true;
        if (!channel.exec)
            emit channelEof(id);
    }
    // When the whole connection has gone, the transport's end reports it, as a failure.
    if (ssh_channel_is_closed(channel.channel) && transportAlive()) {
        endChannel(m_channels.find(id), true);
        return false;
    }
    return true;
}

void SshWorker::flush(int id, Channel &channel) {
    qint64 written = 0;
    while (!channel.pending.empty()) {
        const QByteArray &front = channel.pending.front();
        const uint32_t window = ssh_channel_window_size(channel.channel);
        if (window == 0)
            break;
        const qsizetype left = front.size() - channel.pendingOffset;
        const int size =
            int(std::min<qsizetype>({qsizetype(window), left, qsizetype(kMaxWriteChunk)}));
        const int n = ssh_channel_write(channel.channel, front.constData() + channel.pendingOffset,
                                        uint32_t(size));
        if (n <= 0)
            break;
        channel.pendingOffset += n;
        channel.pendingBytes -= n;
        written += n;
        if (channel.pendingOffset >= front.size()) {
            channel.pending.pop_front();
            channel.pendingOffset = 0;
        }
    }
    // A bridge's writes are nobody's business on the interface thread.
    if (written > 0 && !channel.bridge)
        emit channelWritten(id, written);
    // The answer to a command's opening may have come in during the writes, with nothing
    // left on the socket to tell: the next pump looks.
    if (written > 0 && m_openings > 0)
        schedulePump();
    if (channel.pending.empty() && channel.eofRequested && !channel.eofSent) {
        channel.eofSent = true;
        // Nothing goes on a channel the server has closed: our close follows when it is freed.
        if (!ssh_channel_is_closed(channel.channel))
            ssh_channel_send_eof(channel.channel);
    }
}

void SshWorker::endChannel(std::map<int, Channel>::iterator it, bool notify) {
    if (it == m_channels.end())
        return;
    Channel &channel = it->second;
    const bool opened = channel.opening == Opening::Done;
    if (!opened)
        --m_openings;
    if (channel.exec) {
        if (m_ended) {
            channel.exec->finish(fail(QStringLiteral("The SSH connection was closed.")));
        } else {
            // libssh waits for an exit status until the server closes the channel: only a
            // closed one is asked (the reply of any other has failed already).
            if (opened && ssh_channel_is_closed(channel.channel))
                channel.result.exitStatus = ssh_channel_get_exit_status(channel.channel);
            channel.exec->finish(std::move(channel.result));
        }
    }
    const int id = it->first;
    const bool stream = !channel.exec;
    // The server closed a command's channel: its exit status came before (a channel we close
    // ourselves has none worth waiting for).
    if (notify && stream && channel.command && !m_ended && ssh_channel_is_closed(channel.channel))
        emit channelExited(id, ssh_channel_get_exit_status(channel.channel));
    // Freeing sends our close when the channel is still open or the server closed it first.
    ssh_channel_free(channel.channel);
    m_channels.erase(it);
    if (notify && stream)
        emit channelClosed(id);
}

void SshWorker::openShell(int id, int columns, int rows, ReplyPtr<bool> reply) {
    if (holdOpening([this, id, columns, rows, reply] { openShell(id, columns, rows, reply); }))
        return;
    QString why;
    if (!usable(&why)) {
        reply->finish(fail(why));
        return;
    }
    ssh_channel channel = ssh_channel_new(m_session);
    const char *step = "open a session channel";
    bool ok = channel && ssh_channel_open_session(channel) == SSH_OK;
    // Nothing goes on a channel the server has closed already.
    bool closed = false;
    if (ok) {
        step = "get a terminal";
        closed = ssh_channel_is_closed(channel);
        ok = !closed &&
             ssh_channel_request_pty_size(channel, "xterm-256color", columns, rows) == SSH_OK;
    }
    if (ok) {
        step = "start a shell";
        closed = ssh_channel_is_closed(channel);
        ok = !closed && ssh_channel_request_shell(channel) == SSH_OK;
    }
    if (!ok) {
        const QString error =
            closed ? QStringLiteral("the server closed the channel first") : sessionError();
        if (channel)
            ssh_channel_free(channel);
        reply->finish(fail(QStringLiteral("Could not %1: %2").arg(QLatin1String(step), error)));
        endIfSilent();
        pump();
        return;
    }
    watch(channel);
    m_channels[id].channel = channel;
    reply->finish(true);
    schedulePump();
}

void SshWorker::openSubsystem(int id, const QString &name, ReplyPtr<bool> reply) {
    if (holdOpening([this, id, name, reply] { openSubsystem(id, name, reply); }))
        return;
    const QByteArray bytes = name.toUtf8();
    openRequested(
        id, false, std::move(reply),
        [&bytes](ssh_channel channel) {
            return ssh_channel_request_subsystem(channel, bytes.constData());
        },
        QStringLiteral("The server refused the %1 subsystem: ").arg(name));
}

void SshWorker::openCommand(int id, const QString &command, ReplyPtr<bool> reply) {
    if (holdOpening([this, id, command, reply] { openCommand(id, command, reply); }))
        return;
    const QByteArray bytes = command.toUtf8();
    openRequested(
        id, true, std::move(reply),
        [&bytes](ssh_channel channel) { return ssh_channel_request_exec(channel, bytes.constData()); },
        QStringLiteral("Could not run the command: "));
}

void SshWorker::openRequested(int id, bool command, ReplyPtr<bool> reply,
                              const std::function<int(ssh_channel)> &request,
                              const QString &refusal) {
    QString why;
    if (!usable(&why)) {
        reply->finish(fail(why));
        return;
    }
    ssh_channel channel = ssh_channel_new(m_session);
    bool closed = false;
    if (!channel || ssh_channel_open_session(channel) != SSH_OK ||
        (closed = ssh_channel_is_closed(channel)) || request(channel) != SSH_OK) {
        const QString error =
            closed ? QStringLiteral("the server closed the channel first") : sessionError();
        if (channel)
            ssh_channel_free(channel);
        reply->finish(fail(refusal + error));
        endIfSilent();
        schedulePump();
        return;
    }
    watch(channel);
    Channel &entry = m_channels[id];
    entry.channel = channel;
    entry.command = command;
    reply->finish(true);
    schedulePump();
}

void SshWorker::openExec(const QString &command, std::chrono::milliseconds limit,
                         ReplyPtr<SshExecResult> reply) {
    if (holdOpening([this, command, limit, reply] { openExec(command, limit, reply); }))
        return;
    QString why;
    if (!usable(&why)) {
        reply->finish(fail(why));
        return;
    }
    ssh_channel channel = ssh_channel_new(m_session);
    if (!channel) {
        reply->finish(fail(QStringLiteral("Could not run the command: %1").arg(sessionError())));
        return;
    }
    // Opened without waiting for the server's answers (see advanceExec): a command run now
    // and then (the server monitor's) must not stop the other channels for its round trips.
    const int id = m_shared->nextId++;
    Channel &entry = m_channels[id];
    watch(channel);
    entry.channel = channel;
    entry.exec = std::move(reply);
    entry.eofRequested = true;
    entry.opening = Opening::Session;
    entry.execCommand = command.toUtf8();
    ++m_openings;
    const std::chrono::milliseconds timeout = limit.count() > 0 ? limit : m_config.execTimeout;
    QTimer::singleShot(timeout, this, [this, id, timeout] {
        failExec(id, QStringLiteral("The command did not finish within %1 seconds.")
                         .arg(timeout.count() / 1000.0));
    });
    pump();
}

bool SshWorker::advanceExec(int id, Channel &channel) {
    // Each step sends its request once and then only looks whether the answer has come.
    ssh_set_blocking(m_session, 0);
    int rc = SSH_OK;
    if (channel.opening == Opening::Session) {
        rc = ssh_channel_open_session(channel.channel);
        if (rc == SSH_OK)
            channel.opening = Opening::Request;
    }
    // Nothing goes on a channel the server has closed already: the command is not asked for.
    if (rc == SSH_OK && channel.opening == Opening::Request &&
        ssh_channel_is_closed(channel.channel)) {
        ssh_set_blocking(m_session, 1);
        failExec(id, QStringLiteral("Could not run the command: the server closed the channel "
                                    "first."));
        return false;
    }
    if (rc == SSH_OK && channel.opening == Opening::Request) {
        rc = ssh_channel_request_exec(channel.channel, channel.execCommand.constData());
        if (rc == SSH_OK)
            channel.opening = Opening::Done;
    }
    ssh_set_blocking(m_session, 1);
    if (rc == SSH_AGAIN)
        return true;
    if (rc != SSH_OK) {
        failExec(id, QStringLiteral("Could not run the command: %1").arg(sessionError()));
        return false;
    }
    --m_openings;
    return true;
}

bool SshWorker::holdOpening(const std::function<void()> &open) {
    if (!m_quietOpenings || m_releasing || m_ended || m_shared->stopping)
        return false;
    if (m_held.empty() && quietForOpening(QElapsedTimer()))
        return false;
    HeldOpening held{open, QElapsedTimer()};
    held.waiting.start();
    m_held.push_back(std::move(held));
    QTimer::singleShot(kQuietWait, this, [this] { releaseHeldOpenings(); });
    return true;
}

bool SshWorker::quietForOpening(const QElapsedTimer &waiting) const {
    if (m_openings > 0)
        return false;
    if (waiting.isValid() && waiting.elapsed() >= std::chrono::milliseconds(kQuietWait).count())
        return true;
    // The shell's and SFTP's ends are the user's doing (and end the session): not waited for.
    return std::none_of(m_channels.cbegin(), m_channels.cend(), [](const auto &entry) {
        return entry.second.exec || entry.second.command;
    });
}

void SshWorker::releaseHeldOpenings() {
    while (!m_held.empty() && !m_releasing && !m_ended) {
        if (!quietForOpening(m_held.front().waiting))
            return;
        const std::function<void()> open = std::move(m_held.front().open);
        m_held.pop_front();
        m_releasing = true;
        open();
        m_releasing = false;
    }
}

void SshWorker::failExec(int id, const QString &why) {
    const auto it = m_channels.find(id);
    if (it == m_channels.end() || !it->second.exec)
        return;

    it->second.exec->finish(fail(why));
    endChannel(it, false);
    schedulePump();
}

void SshWorker::openDirect(int id, const QString &host, quint16 port, int socket,
                           ReplyPtr<bool> reply) {
    QString why;
    if (!usable(&why)) {
        if (socket >= 0)
            ::close(socket);
        reply->finish(fail(why));
        return;
    }
    ssh_channel channel = ssh_channel_new(m_session);
    if (!channel || ssh_channel_open_forward(channel, host.toUtf8().constData(), port, "127.0.0.1",
                                             0) != SSH_OK) {
        const QString error = sessionError();
        if (channel)
            ssh_channel_free(channel);
        if (socket >= 0)
            ::close(socket);
        reply->finish(fail(QStringLiteral("The server refused the forward to %1:%2: %3")
                               .arg(host)
                               .arg(port)
                               .arg(error)));
        endIfSilent();
        pump();
        return;
    }
    watch(channel);
    Channel &entry = m_channels[id];
    entry.channel = channel;
    if (socket >= 0)
        bridge(id, entry, socket);
    reply->finish(true);
    schedulePump();
}

void SshWorker::attachSocket(int id, int socket) {
    const auto it = m_channels.find(id);
    if (it == m_channels.end() || it->second.bridge || m_ended) {
        ::close(socket);
        return;
    }
    bridge(id, it->second, socket);
    schedulePump();
}

void SshWorker::setForwardedLimit(int limit) {
    m_forwardedLimit = std::max(0, limit);
}

void SshWorker::releaseChannel(int id) {
    const auto it = m_channels.find(id);
    if (it == m_channels.end())
        return;
    it->second.held = false;
    schedulePump();
}

void SshWorker::bridge(int id, Channel &channel, int fd) {
    channel.held = false;
    auto bridge = std::make_unique<Bridge>();
    bridge->fd = fd;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    bridge->readable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    bridge->writable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
    bridge->writable->setEnabled(false);
    connect(bridge->readable, &QSocketNotifier::activated, this, [this, id] { serviceBridge(id); });
    connect(bridge->writable, &QSocketNotifier::activated, this, [this, id] { serviceBridge(id); });
    channel.bridge = std::move(bridge);
}

void SshWorker::serviceBridge(int id) {
    if (m_ended)
        return;
    const auto it = m_channels.find(id);
    if (it == m_channels.end() || !it->second.bridge)
        return;
    serviceBridge(id, it->second);
    advanceOpenings();
    watchWritable();
}

bool SshWorker::serviceBridge(int id, Channel &channel) {
    Bridge &bridge = *channel.bridge;
    auto broken = [&](int error) {
        qCDebug(lcSsh) << "forwarded connection ended:" << std::strerror(error);
        endChannel(m_channels.find(id), true);
        return false;
    };
    // Towards the server: read while the channel holds little, each piece written at once as
    // far as the window allows.
    while (!bridge.readEnded && channel.pendingBytes < kBridgeBuffer) {
        QByteArray chunk(kBridgeChunk, Qt::Uninitialized);
        const ssize_t n = ::recv(bridge.fd, chunk.data(), size_t(chunk.size()), 0);
        if (n > 0) {
            chunk.truncate(n);
            channel.pending.push_back(std::move(chunk));
            channel.pendingBytes += n;
            flush(id, channel);
            if (n < kBridgeChunk)
                break;
            continue;
        }
        if (n == 0) {
            bridge.readEnded = true;
            channel.eofRequested = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        return broken(errno);
    }
    flush(id, channel);

    // Towards the local peer: read the channel while the socket keeps up; a few MiB at a time,
    // so that the other channels get their turn.
    char buffer[kReadChunk];
    for (int round = 0;; ++round) {
        if (round == 64) {
            schedulePump();
            break;
        }
        if (bridge.outOffset > 0 && bridge.outOffset == bridge.out.size()) {
            bridge.out.truncate(0); // keeps its memory for the next piece
            bridge.outOffset = 0;
        }
        if (!bridge.writeShut && bridge.out.size() - bridge.outOffset < kBridgeBuffer) {
            const int n = ssh_channel_read_nonblocking(channel.channel, buffer, sizeof buffer, 0);
            if (n > 0) {
                if (bridge.outOffset > 0 && bridge.outOffset >= bridge.out.size() / 2) {
                    bridge.out.remove(0, bridge.outOffset);
                    bridge.outOffset = 0;
                }
                bridge.out.append(buffer, n);
            }
        }
        if (bridge.outOffset == bridge.out.size())
            break;
        const ssize_t sent = ::send(bridge.fd, bridge.out.constData() + bridge.outOffset,
                                    size_t(bridge.out.size() - bridge.outOffset), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return broken(errno);
        }
        bridge.outOffset += sent;
    }
    const bool outEmpty = bridge.outOffset == bridge.out.size();
    // A forwarded connection carries no standard error; whatever comes is dropped.
    while (ssh_channel_read_nonblocking(channel.channel, buffer, sizeof buffer, 1) > 0) {
    }

    if (!channel.remoteEof && outEmpty && ssh_channel_is_eof(channel.channel))
        channel.remoteEof = true;
    const bool serverClosed = ssh_channel_is_closed(channel.channel);
    if (outEmpty && !bridge.writeShut && (channel.remoteEof || serverClosed)) {
        bridge.writeShut = true;
        ::shutdown(bridge.fd, SHUT_WR);
    }
    // Both directions ended, or the server closed the channel and everything it sent is out.
    // When the whole connection has gone, the transport's end reports it.
    if ((bridge.readEnded && channel.eofSent && bridge.writeShut) ||
        (serverClosed && bridge.writeShut && transportAlive())) {
        endChannel(m_channels.find(id), true);
        return false;
    }
    bridge.readable->setEnabled(!bridge.readEnded && channel.pendingBytes < kBridgeBuffer);
    bridge.writable->setEnabled(!outEmpty);
    return true;
}

void SshWorker::listenForward(int listenerId, const QString &address, quint16 port,
                              ReplyPtr<int> reply) {
    QString why;
    if (!usable(&why)) {
        reply->finish(fail(why));
        return;
    }
    int bound = 0;
    const QByteArray where = address.toUtf8();
    if (ssh_channel_listen_forward(m_session, where.isEmpty() ? nullptr : where.constData(), port,
                                   &bound) != SSH_OK) {
        reply->finish(fail(QStringLiteral("The server refused to listen on %1:%2: %3")
                               .arg(address)
                               .arg(port)
                               .arg(sessionError())));
        endIfSilent();
        pump();
        return;
    }
    if (bound == 0)
        bound = port;
    m_listeners[listenerId] = Listener{address, bound};
    reply->finish(bound);
    pump();
}

void SshWorker::cancelForward(int listenerId) {
    auto it = m_listeners.find(listenerId);
    if (it == m_listeners.end())
        return;
    const Listener listener = it->second;
    m_listeners.erase(it);
    if (!m_ended && m_session) {
        const QByteArray where = listener.address.toUtf8();
        ssh_channel_cancel_forward(m_session, where.isEmpty() ? nullptr : where.constData(),
                                   listener.port);
        pump();
    }
}

void SshWorker::write(int id, const QByteArray &data) {
    auto it = m_channels.find(id);
    if (it == m_channels.end() || it->second.eofRequested)
        return;
    it->second.pending.push_back(data);
    it->second.pendingBytes += data.size();
    flush(id, it->second);
    schedulePump();
}

void SshWorker::sendEof(int id) {
    auto it = m_channels.find(id);
    if (it == m_channels.end())
        return;
    it->second.eofRequested = true;
    flush(id, it->second);
    schedulePump();
}

void SshWorker::closeChannel(int id) {
    endChannel(m_channels.find(id), false);
    schedulePump();
}

void SshWorker::windowChange(int id, int columns, int rows) {
    auto it = m_channels.find(id);
    if (it == m_channels.end() || m_ended || ssh_channel_is_closed(it->second.channel))
        return;
    ssh_channel_change_pty_size(it->second.channel, columns, rows);
    schedulePump();
}

} // namespace vantle::ssh::Internal
