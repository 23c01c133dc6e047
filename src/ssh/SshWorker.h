#pragma once

// The worker side of one SSH client: it lives on the client's own thread, owns the libssh
// session and every channel of it, and is only ever called through queued calls. Replies go
// back through promises; streams through the signals below, which the client receives queued
// on the interface thread.

#include "SshTypes.h"
#include "util/Result.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

class QSocketNotifier;
class QTimer;
struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_event_struct;
struct ssh_channel_callbacks_struct;
struct ssh_counter_struct;

namespace vantle::ssh::Internal {

// State both threads read: set by one, read by the other without locks.
struct SharedState {
    std::atomic<bool> stopping{false};
    // The worker thread's kernel id, for the client to wait until the thread is wholly gone.
    std::atomic<int> workerTid{0};
    std::atomic<bool> transportClosed{false};
    std::atomic<int> nextId{1};

    // Bytes read for the client's channels and not yet handed over. The worker appends and
    // announces once (channelDataReady) until the client takes everything; past the limit it
    // stops reading, so that the server's window closes instead of the client's event queue
    // filling up, and the client wakes it again when it has taken the bytes.
    static constexpr qsizetype kInboxLimit = 512 * 1024;
    struct Inbox {
        QByteArray output;
        QByteArray errorOutput;
    };
    std::mutex inboxMutex;
    std::map<int, Inbox> inbox;
    qsizetype inboxBytes = 0;
    bool deliveryPosted = false;
    bool throttled = false;
    // Channels whose consumer is behind (SshChannel::setConsumerBacklog): not read until the
    // client takes them out again and wakes the worker.
    std::set<int> paused;

    // The connection's socket while the worker uses it. Closing the client shuts it down from
    // the interface thread, so that a call of the worker blocked on a silent server returns at
    // once. What is kept is a duplicate of libssh's descriptor: libssh closes its own when the
    // server goes away, and the number may then belong to another connection at once, but the
    // duplicate stays ours until the worker lets it go here (with -1).
    void setSocket(int fd);
    void interrupt();
    ~SharedState();

private:
    std::mutex socketMutex;
    int socket = -1;
};

// Whether a server with this banner ("SSH-2.0-dropbear_2022.83") closes a session channel
// whose command it has not started yet when another command of the connection ends
// meanwhile, then starts the command all the same and ends the whole connection on its first
// output ("Failed assertion (common-channel.c:705): '!channel->sent_close'"). Dropbear did so
// from 2022.82 until its fix in late 2024; a Dropbear banner without a readable version counts
// as one that does.
bool closesUnstartedSessions(const QByteArray &banner);

// "host:port", or "[host]:port" for an IPv6 address, as messages name a server.
QString endpointOf(const SshClientConfig &config);

// A promise that always finishes: with an error if nobody gave it a value.
template<typename T>
class Reply {
public:
    Reply() { m_promise.start(); }
    ~Reply() {
        if (!m_done)
            finish(fail(QStringLiteral("The SSH connection was closed.")));
    }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;

    QFuture<Result<T>> future() { return m_promise.future(); }
    void finish(Result<T> result) {
        if (m_done)
            return;
        m_done = true;
        m_promise.addResult(std::move(result));
        m_promise.finish();
    }

private:
    QPromise<Result<T>> m_promise;
    bool m_done = false;
};

template<typename T>
using ReplyPtr = std::shared_ptr<Reply<T>>;

class SshWorker : public QObject {
    Q_OBJECT
public:
    SshWorker(SshClientConfig config, std::shared_ptr<SharedState> shared);
    ~SshWorker() override;

    void connectToHost(ReplyPtr<bool> reply);
    void authenticate(ReplyPtr<bool> reply);
    void openShell(int id, int columns, int rows, ReplyPtr<bool> reply);
    void openSubsystem(int id, const QString &name, ReplyPtr<bool> reply);
    void openCommand(int id, const QString &command, ReplyPtr<bool> reply);
    void openExec(const QString &command, std::chrono::milliseconds limit,
                  ReplyPtr<SshExecResult> reply);
    // A direct-tcpip channel; with a socket (>= 0, taken also on failure) the channel carries
    // that socket's bytes both ways here on the worker (see Bridge).
    void openDirect(int id, const QString &host, quint16 port, int socket, ReplyPtr<bool> reply);
    // An incoming forwarded channel waits unread until one of these: it carries a socket's
    // bytes from now on (the socket is taken), or it is read for the client as any other.
    void attachSocket(int id, int socket);
    void releaseChannel(int id);
    // At most this many forwarded channels are open at once (SshClient::setForwardedLimit).
    void setForwardedLimit(int limit);
    void listenForward(int listenerId, const QString &address, quint16 port, ReplyPtr<int> reply);
    void cancelForward(int listenerId);
    void write(int id, const QByteArray &data);
    void sendEof(int id);
    void closeChannel(int id);
    void windowChange(int id, int columns, int rows);
    void shutdown();
    // The client has emptied the inbox after the worker had stopped reading: read again.
    void resumeReading();

signals:
    // Bytes are waiting in the shared inbox.
    void channelDataReady();
    void channelEof(int id);
    void channelClosed(int id);
    // A command's channel ended with this exit status (-1 when the server gave none); comes
    // before its channelClosed.
    void channelExited(int id, int status);
    // Bytes of a channel's writes handed to libssh.
    void channelWritten(int id, qint64 bytes);
    void forwardIncoming(int listenerId, int channelId, const QString &originator,
                         int originatorPort);
    void transportClosed(const QString &reason);
    // The user accepted an unknown host key to be remembered, but writing it to this
    // known_hosts file failed for this reason; the connection goes on.
    void hostKeyNotRemembered(const QString &file, const QString &why);

private:
    // Opens a session channel and makes one request on it (a subsystem, a command), giving
    // `refusal` followed by libssh's error when either fails.
    void openRequested(int id, bool command, ReplyPtr<bool> reply,
                       const std::function<int(ssh_channel_struct *)> &request,
                       const QString &refusal);
    // A local TCP socket joined to a channel: its bytes go to the server as the channel's
    // window allows and the channel's bytes to it as it takes them, each way through at most
    // kBridgeBuffer held here (a slow reader slows its sender), without a hop through the
    // interface thread. An end of either side passes on as a half-close; the channel closes
    // (and the client is told) once both directions have ended or either side failed.
    struct Bridge {
        ~Bridge();
        int fd = -1;
        QSocketNotifier *readable = nullptr;
        QSocketNotifier *writable = nullptr;
        // Bytes of the channel not yet sent to the socket, from outOffset on.
        QByteArray out;
        qsizetype outOffset = 0;
        bool readEnded = false;
        bool writeShut = false;
    };
    // How far a command's channel has come: opened, then its command asked for.
    enum class Opening { Session, Request, Done };
    struct Channel {
        ssh_channel_struct *channel = nullptr;
        Opening opening = Opening::Done;
        QByteArray execCommand;
        std::unique_ptr<Bridge> bridge;
        // Not read until the client attaches a socket or releases it.
        bool held = false;
        // Opened by the server for one of our listeners (forwarded-tcpip).
        bool forwarded = false;
        qint64 pendingBytes = 0;
        bool remoteEof = false;
        bool eofRequested = false;
        bool eofSent = false;
        // Written chunks not yet sent, the first one sent up to pendingOffset; kept as chunks
        // so that sending part of a large backlog moves no memory.
        std::deque<QByteArray> pending;
        qsizetype pendingOffset = 0;
        ReplyPtr<SshExecResult> exec;
        // A command whose output streams through the channel's signals.
        bool command = false;
        SshExecResult result;
    };
    // With a server that closes unstarted session channels (closesUnstartedSessions), a session
    // channel is opened only while none of ours is opening and no command of ours that ends by
    // itself runs (its end, handled by the server between our open and our request, is what
    // closes the new channel); after kQuietWait it goes all the same, so that a command that
    // runs long holds nothing up for good. True: `open` waits here and is called again later.
    bool holdOpening(const std::function<void()> &open);
    bool quietForOpening(const QElapsedTimer &waiting) const;
    void releaseHeldOpenings();
    // Fails a remote command (output too large, too slow) and closes its channel.
    void failExec(int id, const QString &why);
    // Takes a command's opening a step further without waiting; false when it failed and the
    // channel was removed.
    bool advanceExec(int id, Channel &channel);
    void advanceOpenings();
    struct Listener {
        QString address;
        int port = 0;
    };

    bool usable(QString *why);
    // After a failed operation: one that lasted the whole time-out means a silent server.
    void endIfSilent();
    // TCP connection and key exchange; an error text, or none.
    QString connectSession();
    Result<bool> verifyHostKey();
    QString knownKeysOf(const QString &preferredType) const;
    bool transportAlive() const;
    Result<bool> runAuthentication();
    // What one keyboard-interactive exchange used: the saved password, and
    // whether the user was asked.
    struct KeyboardAttempt {
        bool usedSaved = false;
        bool askedUser = false;
    };
    // One keyboard-interactive exchange; the saved password, when given, answers its first
    // lone hidden prompt. `refused`: a password given before was refused, which the first
    // question put to the user tells.
    int tryKeyboardInteractive(const std::optional<QString> &savedPassword, bool refused,
                               KeyboardAttempt *attempt);
    std::optional<QString> savedPassword();
    void startPolling();
    void pump();
    // Libssh may have read packets for any channel during a blocking call: look again soon.
    void schedulePump();
    void acceptForwards();
    void watch(ssh_channel_struct *channel);
    static int channelDataArrived(ssh_session_struct *, ssh_channel_struct *, void *, uint32_t, int,
                                  void *worker);
    static void channelChanged(ssh_session_struct *, ssh_channel_struct *, void *worker);
    static int channelWritable(ssh_session_struct *, ssh_channel_struct *, uint32_t, void *worker);
    // Returns false when the channel has ended and was removed.
    bool service(int id, Channel &channel);
    void bridge(int id, Channel &channel, int fd);
    // Moves what can be moved between a bridged channel and its socket; false when the channel
    // has ended and was removed.
    bool serviceBridge(int id, Channel &channel);
    void serviceBridge(int id);
    // libssh leaves a packet queued outside a blocking call (a window adjust) for the next
    // poll that finds the socket writable: watch for that while anything waits.
    void watchWritable();
    void flush(int id, Channel &channel);
    void endChannel(std::map<int, Channel>::iterator it, bool notify);
    void endTransport(const QString &reason);
    void keepAlive();
    QString sessionError() const;

    SshClientConfig m_config;
    std::shared_ptr<SharedState> m_shared;
    ssh_session_struct *m_session = nullptr;
    ssh_event_struct *m_event = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QSocketNotifier *m_writable = nullptr;
    std::unique_ptr<ssh_channel_callbacks_struct> m_channelCallbacks;
    QTimer *m_keepAlive = nullptr;
    std::chrono::milliseconds m_timeout{60000};
    QElapsedTimer m_operation;
    bool m_connected = false;
    bool m_authenticated = false;
    bool m_ended = false;
    bool m_pumpScheduled = false;
    // Commands whose channel is still being opened, and the packets taken in so far.
    int m_openings = 0;
    std::unique_ptr<ssh_counter_struct> m_received;
    bool m_openingCheck = false;
    std::map<int, Channel> m_channels;
    struct HeldOpening {
        std::function<void()> open;
        QElapsedTimer waiting;
    };
    bool m_quietOpenings = false;
    bool m_releasing = false;
    std::deque<HeldOpening> m_held;
    std::map<int, Listener> m_listeners;
    int m_forwardedLimit = kForwardedChannelLimit;
    bool m_forwardRefusalLogged = false;
};

} // namespace vantle::ssh::Internal
