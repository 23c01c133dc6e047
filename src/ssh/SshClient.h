#pragma once

// The SSH client component: one client per terminal session, shared by its shell, remote
// commands and forwards. Each client has a worker thread that owns the libssh session and all
// its channels (a libssh session must stay on one thread); this class is the interface-thread
// side. Its operations are queued to the worker and awaited as tasks, streams arrive as
// signals of the channel objects, and no call blocks the calling thread.
//
// Calling order: connectToHost (TCP, key exchange, host-key check), authenticate, then any of
// openShell, run, openLocalForward, openRemoteForward. The worker runs operations in the order
// they were asked for, so an operation asked for before authentication has finished waits
// for it.

#include "SftpClient.h"
#include "SshChannel.h"
#include "SshRemoteForward.h"
#include "SshTypes.h"
#include "util/Result.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <memory>
#include <qcoro/qcorotask.h>

namespace vantle::ssh {

namespace Internal {
class SshWorker;
struct SharedState;
template<typename T>
class Reply;
} // namespace Internal

class SshClient final : public QObject {
    Q_OBJECT
public:
    explicit SshClient(SshClientConfig config, QObject *parent = nullptr);
    // Closes the client and joins its worker thread: a call of the worker blocked on the
    // server (a connection being set up, say) is interrupted by shutting the socket down.
    ~SshClient() override;
    // Stops and joins the worker of every client alive. Runs by itself as the application
    // object is destroyed; a client stays usable as an object, with every operation failing.
    static void stopAll();

    // TCP connection (host name, IPv4 or IPv6 address), key exchange and host-key check
    // against the known_hosts files, asking the verifier about an unknown key.
    QCoro::Task<Result<void>> connectToHost();
    // Keyboard-interactive, public key (each identity), password, none; fails with "All
    // authentication methods failed" when the server refuses them all. Keep-alives follow.
    QCoro::Task<Result<void>> authenticate();

    QCoro::Task<Result<SshShell *>> openShell(int columns, int rows);
    // The SFTP engine over the "sftp" subsystem, its version exchanged; a child of the client.
    QCoro::Task<Result<SftpClient *>> openSftp();
    // Runs a command; gives its standard output and, apart, its standard error on completion.
    // limit, when given, replaces the configuration's execTimeout for this command.
    QCoro::Task<Result<SshExecResult>> run(const QString &command,
                                           std::chrono::milliseconds limit = {});
    // Runs a command whose standard output streams through the channel as it comes (standard
    // error apart); its exit status is known once the channel has closed.
    QCoro::Task<Result<SshChannel *>> openCommand(const QString &command);
    // A direct-tcpip channel to host:port as seen from the server.
    QCoro::Task<Result<SshChannel *>> openLocalForward(const QString &host, quint16 port);
    // The same for a connected local socket, which the client takes (and closes, also when the
    // opening fails): the worker carries its bytes both ways itself (see
    // SshChannel::attachSocket), and the channel's closed() tells when the connection is over.
    QCoro::Task<Result<SshChannel *>> openLocalForward(const QString &host, quint16 port,
                                                       int socket);
    // Asks the server to listen on address:port (port 0: the server picks); fails when refused.
    QCoro::Task<Result<SshRemoteForward *>> openRemoteForward(const QString &address, quint16 port);

    // How many connections the server may have open at once through this client's remote
    // forwards (kForwardedChannelLimit unless set); each one past it is closed as it comes,
    // those open already stay.
    void setForwardedLimit(int limit);

    // True once the transport has ended (closed by either side or lost).
    bool isClosed() const;
    // Closes every channel and the transport at once (the socket is shut down, so that no
    // call waits for the server); pending operations fail. The worker ends on its own.
    void close();

    const SshClientConfig &config() const { return m_config; }

signals:
    void closedChanged(const QString &reason);
    // An accepted host key could not be written to the program's known_hosts file (named),
    // for the reason given: the connection goes on, and the next one will ask again.
    void hostKeyNotRemembered(const QString &file, const QString &why);

private:
    // A connection step of the worker that answers with success or an error.
    QCoro::Task<Result<void>>
    runStep(void (Internal::SshWorker::*step)(std::shared_ptr<Internal::Reply<bool>>));
    friend class SshChannel;
    friend class SshShell;
    friend class SshRemoteForward;
    friend class SftpClient;

    template<typename F>
    bool post(F &&call);
    // Asks the worker to open a channel under a new id (request(worker, id, reply)), keeps a T
    // registered for that id meanwhile, and deletes it again when the opening fails.
    template<typename T, typename Request>
    QCoro::Task<Result<T *>> openChannel(Request request);
    // A channel on the "sftp" subsystem, without the engine on it.
    QCoro::Task<Result<SshChannel *>> openSftpChannel();
    void stopWorker();
    void joinWorker();
    // Lets the worker read again, e.g. after a consumer caught up.
    void wakeWorker();
    // Pauses or resumes reading a channel by what it holds and its consumer's backlog.
    void updateBacklog(SshChannel *channel);
    void forget(int id);
    void forgetListener(int id);
    void onDataReady();
    void onEof(int id);
    void onClosed(int id);
    void onExited(int id, int status);
    void onWritten(int id, qint64 bytes);
    void onIncoming(int listenerId, int channelId, const QString &originator, int port);
    void onTransportClosed(const QString &reason);

    SshClientConfig m_config;
    std::shared_ptr<Internal::SharedState> m_shared;
    QThread *m_thread = nullptr;
    Internal::SshWorker *m_worker = nullptr;
    bool m_closed = false;
    QHash<int, QPointer<SshChannel>> m_channels;
    QHash<int, QPointer<SshRemoteForward>> m_listeners;
};

} // namespace vantle::ssh
