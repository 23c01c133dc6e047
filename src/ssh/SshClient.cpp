#include "SshClient.h"

#include "SshLibrary.h"
#include "SshWorker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QTimer>
#include <qcoro/qcorofuture.h>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vantle::ssh {

namespace {

Error closedError() {
    return fail(QStringLiteral("The SSH client was closed."));
}

// How long joining a worker may take: its blocking calls return at once once the socket is
// shut down; only a host name still being resolved can hold it longer.
constexpr auto kJoinLimit = std::chrono::seconds(10);

// A socket handed to the worker: closed unless the worker took it, also when the call is
// dropped because the client closes first.
struct HandedSocket {
    explicit HandedSocket(int fd)
        : fd(fd) {}
    ~HandedSocket() {
        if (fd >= 0)
            ::close(fd);
    }
    HandedSocket(const HandedSocket &) = delete;
    HandedSocket &operator=(const HandedSocket &) = delete;
    int take() { return std::exchange(fd, -1); }
    int fd;
};

// Every client alive, so that the program's end can stop their workers: a worker must not
// run on (say, into OpenSSL) while the process tears down. Interface thread only.
std::set<SshClient *> &liveClients() {
    static std::set<SshClient *> clients;
    return clients;
}

} // namespace

void SshClient::stopAll() {
    const std::set<SshClient *> clients = liveClients();
    for (SshClient *client : clients)
        client->stopWorker();
    for (SshClient *client : clients)
        client->joinWorker();
}

SshClient::SshClient(SshClientConfig config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_shared(std::make_shared<Internal::SharedState>()) {
    Internal::initLibrary();
    static const bool stopsAtExit = [] {
        // Runs as the application object is destroyed, before the libraries tear down.
        qAddPostRoutine(&SshClient::stopAll);
        return true;
    }();
    Q_UNUSED(stopsAtExit);
    liveClients().insert(this);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("ssh ") + m_config.host);
    m_worker = new Internal::SshWorker(m_config, m_shared);
    m_worker->moveToThread(m_thread);
    // The worker is deleted on its own thread as it ends (its destructor shuts the connection
    // down); the thread by joinWorker.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    QObject::connect(
        m_thread, &QThread::started, m_thread,
        [shared = m_shared] { shared->workerTid = int(::gettid()); }, Qt::DirectConnection);
    QObject::connect(
        m_thread, &QThread::finished, m_thread,
        [shared = m_shared, host = m_config.host] {
            if (!shared->stopping)
                qCCritical(lcSsh) << "the SSH worker for" << host << "ended unasked";
        },
        Qt::DirectConnection);
    QObject::connect(m_worker, &Internal::SshWorker::channelDataReady, this,
                     &SshClient::onDataReady);
    QObject::connect(m_worker, &Internal::SshWorker::channelEof, this, &SshClient::onEof);
    QObject::connect(m_worker, &Internal::SshWorker::channelClosed, this, &SshClient::onClosed);
    QObject::connect(m_worker, &Internal::SshWorker::channelExited, this, &SshClient::onExited);
    QObject::connect(m_worker, &Internal::SshWorker::channelWritten, this, &SshClient::onWritten);
    QObject::connect(m_worker, &Internal::SshWorker::forwardIncoming, this, &SshClient::onIncoming);
    QObject::connect(m_worker, &Internal::SshWorker::transportClosed, this,
                     &SshClient::onTransportClosed);
    QObject::connect(m_worker, &Internal::SshWorker::hostKeyNotRemembered, this,
                     &SshClient::hostKeyNotRemembered);
    m_thread->start();
}

SshClient::~SshClient() {
    close();
    joinWorker();
    liveClients().erase(this);
    for (const QPointer<SshChannel> &channel : std::as_const(m_channels))
        if (channel)
            channel->m_client = nullptr;
}

void SshClient::stopWorker() {
    Internal::SshWorker *worker = std::exchange(m_worker, nullptr);
    if (!worker)
        return;
    m_shared->stopping = true;
    // A call blocked on the server (a connection being set up, a channel being opened)
    // returns at once.
    m_shared->interrupt();
    // Nothing is posted to the worker: an event posted to a thread while it ends can wake an
    // event dispatcher that is being destroyed. Quitting is safe at any moment, even before
    // the loop has started; calls still queued are dropped, and their replies fail.
    if (m_thread)
        m_thread->quit();
}

void SshClient::joinWorker() {
    if (!m_thread)
        return;
    if (!m_thread->wait(QDeadlineTimer(kJoinLimit))) {
        // Deleting a running thread would abort the program: it is left to end on its own.
        qCWarning(lcSsh) << "the SSH worker for" << m_config.host << "did not stop in time";
        m_thread = nullptr;
        return;
    }
    delete m_thread;
    m_thread = nullptr;
    // QThread::wait() returns before the system thread has run its thread-local destructors (Qt's,
    // GLib's, the libraries'). A program that ends right after would run its exit handlers beside
    // them and free the same memory twice: wait, a moment at most, until the thread is gone.
    if (const int tid = m_shared->workerTid.exchange(0); tid > 0) {
        const QDeadlineTimer limit(std::chrono::seconds(1));
        while (::syscall(SYS_tgkill, ::getpid(), tid, 0) == 0 && !limit.hasExpired())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

template<typename F>
bool SshClient::post(F &&call) {
    if (m_closed || !m_worker)
        return false;
    QMetaObject::invokeMethod(m_worker, std::forward<F>(call), Qt::QueuedConnection);
    return true;
}

bool SshClient::isClosed() const {
    return m_closed || m_shared->transportClosed;
}

void SshClient::close() {
    if (m_closed)
        return;
    m_closed = true;
    stopWorker();
    const auto channels = m_channels;
    m_channels.clear();
    for (const QPointer<SshChannel> &channel : channels)
        if (channel)
            channel->markClosed();
    m_listeners.clear();
}

QCoro::Task<Result<void>> SshClient::connectToHost() {
    return runStep(&Internal::SshWorker::connectToHost);
}

QCoro::Task<Result<void>> SshClient::authenticate() {
    return runStep(&Internal::SshWorker::authenticate);
}

QCoro::Task<Result<void>>
SshClient::runStep(void (Internal::SshWorker::*step)(std::shared_ptr<Internal::Reply<bool>>)) {
    auto reply = std::make_shared<Internal::Reply<bool>>();
    auto future = reply->future();
    Internal::SshWorker *worker = m_worker;
    if (!post([worker, reply, step] { (worker->*step)(reply); }))
        co_return closedError();
    reply.reset();
    const Result<bool> result = co_await future;
    if (!result)
        co_return fail(result.error());
    co_return {};
}

template<typename T, typename Request>
QCoro::Task<Result<T *>> SshClient::openChannel(Request request) {
    const int id = m_shared->nextId++;
    auto reply = std::make_shared<Internal::Reply<bool>>();
    auto future = reply->future();
    Internal::SshWorker *worker = m_worker;
    if (!post([worker, reply, id, request] { request(worker, id, reply); }))
        co_return closedError();
    reply.reset();
    QPointer<T> channel = new T(this, id);
    m_channels.insert(id, channel.data());
    const Result<bool> result = co_await future;
    if (!channel)
        co_return closedError();
    if (!result) {
        m_channels.remove(id);
        channel->m_closed = true;
        delete channel.data();
        co_return fail(result.error());
    }
    co_return channel.data();
}

QCoro::Task<Result<SshShell *>> SshClient::openShell(int columns, int rows) {
    const auto request = [columns, rows](Internal::SshWorker *worker, int id, auto reply) {
        worker->openShell(id, columns, rows, reply);
    };
    const Result<SshShell *> opened = co_await openChannel<SshShell>(request);
    co_return opened;
}

QCoro::Task<Result<SshChannel *>> SshClient::openSftpChannel() {
    const auto request = [](Internal::SshWorker *worker, int id, auto reply) {
        worker->openSubsystem(id, QStringLiteral("sftp"), reply);
    };
    const Result<SshChannel *> opened = co_await openChannel<SshChannel>(request);
    co_return opened;
}

QCoro::Task<Result<SftpClient *>> SshClient::openSftp() {
    Result<SshChannel *> channel = co_await openSftpChannel();
    if (!channel)
        co_return fail(channel.error());
    QPointer<SftpClient> sftp = new SftpClient(*channel, this);
    sftp->m_ssh = this;
    // A server whose subsystem never answers must not hold the caller.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, sftp, [sftp = sftp.data(), this] {
        sftp->failAll(QStringLiteral("The SFTP server did not answer within %1 seconds.")
                          .arg(m_config.sftpStartTimeout.count() / 1000.0));
        if (sftp->m_channel)
            sftp->m_channel->close();
    });
    limit.start(m_config.sftpStartTimeout);
    const Result<void> started = co_await sftp->init();
    limit.stop();
    if (!sftp)
        co_return closedError();
    if (!started) {
        delete sftp.data();
        co_return fail(started.error());
    }
    co_return sftp.data();
}

QCoro::Task<Result<SshExecResult>> SshClient::run(const QString &command,
                                                  std::chrono::milliseconds limit) {
    auto reply = std::make_shared<Internal::Reply<SshExecResult>>();
    auto future = reply->future();
    Internal::SshWorker *worker = m_worker;
    if (!post([worker, reply, command, limit] { worker->openExec(command, limit, reply); }))
        co_return closedError();
    reply.reset();
    co_return co_await future;
}

QCoro::Task<Result<SshChannel *>> SshClient::openCommand(const QString &command) {
    // A named request: a temporary with captures in the awaited call is destroyed twice by
    // this compiler's coroutines.
    const auto request = [command](Internal::SshWorker *worker, int id, auto reply) {
        worker->openCommand(id, command, reply);
    };
    co_return co_await openChannel<SshChannel>(request);
}

QCoro::Task<Result<SshChannel *>> SshClient::openLocalForward(const QString &host, quint16 port) {
    // Named, for the same reason as in openCommand.
    const auto request = [host, port](Internal::SshWorker *worker, int id, auto reply) {
        worker->openDirect(id, host, port, -1, reply);
    };
    co_return co_await openChannel<SshChannel>(request);
}

QCoro::Task<Result<SshChannel *>> SshClient::openLocalForward(const QString &host, quint16 port,
                                                               int socket) {
    auto handed = std::make_shared<HandedSocket>(socket);
    // Named, for the same reason as in openCommand.
    const auto request = [host, port, handed](Internal::SshWorker *worker, int id, auto reply) {
        worker->openDirect(id, host, port, handed->take(), reply);
    };
    Result<SshChannel *> opened = co_await openChannel<SshChannel>(request);
    if (opened)
        (*opened)->m_attached = true;
    co_return opened;
}

QCoro::Task<Result<SshRemoteForward *>> SshClient::openRemoteForward(const QString &address,
                                                                     quint16 port) {
    const int id = m_shared->nextId++;
    auto reply = std::make_shared<Internal::Reply<int>>();
    auto future = reply->future();
    Internal::SshWorker *worker = m_worker;
    if (!post([worker, reply, id, address, port] {
            worker->listenForward(id, address, port, reply);
        }))
        co_return closedError();
    reply.reset();
    // Registered before the answer, so that no connection made right away goes astray.
    QPointer<SshRemoteForward> forward = new SshRemoteForward(this, id, address, port);
    m_listeners.insert(id, forward.data());
    const Result<int> result = co_await future;
    if (!forward)
        co_return closedError();
    if (!result) {
        m_listeners.remove(id);
        forward->m_cancelled = true;
        delete forward.data();
        co_return fail(result.error());
    }
    forward->m_port = quint16(*result);
    co_return forward.data();
}

void SshClient::forget(int id) {
    m_channels.remove(id);
    {
        std::lock_guard lock(m_shared->inboxMutex);
        m_shared->paused.erase(id);
    }
    Internal::SshWorker *worker = m_worker;
    post([worker, id] { worker->closeChannel(id); });
}

void SshClient::forgetListener(int id) {
    m_listeners.remove(id);
    Internal::SshWorker *worker = m_worker;
    post([worker, id] { worker->cancelForward(id); });
}

void SshClient::onDataReady() {
    std::map<int, Internal::SharedState::Inbox> taken;
    bool resume = false;
    {
        std::lock_guard lock(m_shared->inboxMutex);
        taken.swap(m_shared->inbox);
        m_shared->inboxBytes = 0;
        m_shared->deliveryPosted = false;
        resume = std::exchange(m_shared->throttled, false);
    }
    if (resume)
        wakeWorker();
    QPointer<SshClient> self(this);
    for (auto &[id, box] : taken) {
        if (!self)
            return;
        if (!box.output.isEmpty())
            if (SshChannel *channel = m_channels.value(id))
                channel->deliver(box.output, false);
        if (!self)
            return;
        if (!box.errorOutput.isEmpty())
            if (SshChannel *channel = m_channels.value(id))
                channel->deliver(box.errorOutput, true);
    }
}

void SshClient::wakeWorker() {
    Internal::SshWorker *worker = m_worker;
    post([worker] { worker->resumeReading(); });
}

void SshClient::updateBacklog(SshChannel *channel) {
    const bool behind =
        channel->m_heldBytes + channel->m_consumerBacklog > SshChannel::kBacklogLimit;
    if (behind == channel->m_paused || m_closed)
        return;
    channel->m_paused = behind;
    {
        std::lock_guard lock(m_shared->inboxMutex);
        if (behind)
            m_shared->paused.insert(channel->m_id);
        else
            m_shared->paused.erase(channel->m_id);
    }
    if (!behind)
        wakeWorker();
}

void SshClient::onEof(int id) {
    if (SshChannel *channel = m_channels.value(id))
        channel->markEof();
}

void SshClient::onWritten(int id, qint64 bytes) {
    if (SshChannel *channel = m_channels.value(id)) {
        channel->m_unsent = std::max<qint64>(0, channel->m_unsent - bytes);
        emit channel->bytesWritten(bytes);
    }
}

void SshClient::onExited(int id, int status) {
    if (SshChannel *channel = m_channels.value(id))
        channel->m_exitStatus = status;
}

void SshClient::onClosed(int id) {
    if (SshChannel *channel = m_channels.take(id))
        channel->markClosed();
}

void SshClient::setForwardedLimit(int limit) {
    Internal::SshWorker *worker = m_worker;
    post([worker, limit] { worker->setForwardedLimit(limit); });
}

void SshClient::onIncoming(int listenerId, int channelId, const QString &originator, int port) {
    SshRemoteForward *listener = m_listeners.value(listenerId);
    if (!listener) {
        Internal::SshWorker *worker = m_worker;
        post([worker, channelId] { worker->closeChannel(channelId); });
        return;
    }
    QPointer<SshChannel> channel = new SshChannel(this, channelId);
    m_channels.insert(channelId, channel.data());
    emit listener->incoming(channel, originator, port);
    // The worker holds every incoming channel unread until told, so that a handler can still
    // attach a socket to it with nothing read yet.
    if (channel && !channel->m_holding && !channel->m_closed) {
        Internal::SshWorker *worker = m_worker;
        post([worker, channelId] { worker->releaseChannel(channelId); });
    }
}

void SshClient::onTransportClosed(const QString &reason) {
    // After close() the end was ours: channels were told then, and nobody wants a reason.
    if (m_closed)
        return;
    const auto channels = m_channels;
    m_channels.clear();
    for (const QPointer<SshChannel> &channel : channels)
        if (channel)
            channel->markClosed();
    emit closedChanged(reason);
}

// Channels

SshChannel::SshChannel(SshClient *client, int id)
    : QObject(client)
    , m_client(client)
    , m_id(id) {}

SshChannel::~SshChannel() {
    if (!m_closed && m_client)
        m_client->forget(m_id);
}

void SshChannel::write(const QByteArray &data) {
    if (m_closed || !m_client || data.isEmpty())
        return;
    Internal::SshWorker *worker = m_client->m_worker;
    const int id = m_id;
    m_unsent += data.size();
    m_client->post([worker, id, data] { worker->write(id, data); });
}

void SshChannel::sendEof() {
    if (m_closed || !m_client)
        return;
    Internal::SshWorker *worker = m_client->m_worker;
    const int id = m_id;
    m_client->post([worker, id] { worker->sendEof(id); });
}

void SshChannel::close() {
    if (m_closed)
        return;
    m_closed = true;
    if (m_client)
        m_client->forget(m_id);
}

void SshChannel::attachSocket(int socket) {
    if (m_closed || !m_client || m_attached) {
        ::close(socket);
        return;
    }
    m_attached = true;
    m_holding = false;
    Internal::SshWorker *worker = m_client->m_worker;
    const int id = m_id;
    auto handed = std::make_shared<HandedSocket>(socket);
    m_client->post([worker, id, handed] { worker->attachSocket(id, handed->take()); });
}

void SshChannel::setConsumerBacklog(qint64 bytes) {
    m_consumerBacklog = std::max<qint64>(0, bytes);
    if (m_client)
        m_client->updateBacklog(this);
}

void SshChannel::deliver(const QByteArray &data, bool isStderr) {
    static const QMetaMethod dataSignal = QMetaMethod::fromSignal(&SshChannel::dataReceived);
    if (!m_held.isEmpty() || !isSignalConnected(dataSignal)) {
        m_held.append({isStderr, data});
        m_heldBytes += data.size();
        if (m_client)
            m_client->updateBacklog(this);
        return;
    }
    if (isStderr)
        emit errorDataReceived(data);
    else
        emit dataReceived(data);
}

void SshChannel::connectNotify(const QMetaMethod &signal) {
    if (signal == QMetaMethod::fromSignal(&SshChannel::dataReceived) && !m_held.isEmpty() &&
        !m_releaseQueued) {
        m_releaseQueued = true;
        QMetaObject::invokeMethod(this, &SshChannel::releaseHeld, Qt::QueuedConnection);
    }
}

void SshChannel::releaseHeld() {
    m_releaseQueued = false;
    const auto held = std::exchange(m_held, {});
    // The held bytes count until the consumer has them and has reported its own backlog.
    const QPointer<SshChannel> self(this);
    for (const auto &[isStderr, data] : held) {
        if (!self)
            return;
        if (isStderr)
            emit errorDataReceived(data);
        else
            emit dataReceived(data);
    }
    if (!self)
        return;
    m_heldBytes = 0;
    if (m_client)
        m_client->updateBacklog(this);
    if (std::exchange(m_eofHeld, false)) {
        emit eofReceivedChanged();
        if (!self)
            return;
    }
    if (std::exchange(m_closeHeld, false))
        emit closed();
}

void SshChannel::markEof() {
    if (m_eof)
        return;
    m_eof = true;
    // The end comes after the bytes before it. Bytes held for a consumer that has not come yet
    // are followed by the end again when they are released; one about to take them gets the
    // end only then.
    if (m_releaseQueued || !m_held.isEmpty())
        m_eofHeld = true;
    if (!m_releaseQueued)
        emit eofReceivedChanged();
}

void SshChannel::markClosed() {
    if (m_closed)
        return;
    m_closed = true;
    // The end comes after the bytes before it, when someone is about to take them; bytes held
    // for a consumer that has not come yet are followed by the end again when released.
    if (m_releaseQueued) {
        m_closeHeld = true;
        return;
    }
    if (!m_held.isEmpty())
        m_closeHeld = true;
    emit closed();
}

void SshShell::windowChange(int columns, int rows, int pixelWidth, int pixelHeight) {
    if (m_closed || !m_client)
        return;
    Internal::SshWorker *worker = m_client->m_worker;
    const int id = m_id;
    m_client->post([worker, id, columns, rows] { worker->windowChange(id, columns, rows); });
}

SshRemoteForward::SshRemoteForward(SshClient *client, int id, QString address, quint16 port)
    : QObject(client)
    , m_client(client)
    , m_id(id)
    , m_address(std::move(address))
    , m_port(port) {}

SshRemoteForward::~SshRemoteForward() {
    cancel();
}

void SshRemoteForward::cancel() {
    if (m_cancelled)
        return;
    m_cancelled = true;
    if (m_client)
        m_client->forgetListener(m_id);
}

} // namespace vantle::ssh
