/*
 * Runs the client side of SFTP version 3 over one channel. Each request gets a fresh id, and its
 * reply handler waits in m_pending until onData routes the matching reply back; the coroutine
 * methods wrap this in request() and decode the reply. init() must run first: it exchanges
 * versions and may lower the read and write chunks to the server's limits. A watch timer fails
 * every pending request and closes the channel when the server stays silent past the reply
 * timeout. Large reads and writes go to SftpTransfer, which may add lanes on helper SftpClients
 * opened on extra channels of the same SSH connection and kept as children of this one.
 */
#include "SftpClient.h"

#include "SftpTransfer.h"
#include "SshChannel.h"
#include "SshClient.h"
#include "SshLibrary.h"

#include <QIODevice>
#include <QTimer>
#include <QtEndian>
#include <qcoro/qcorofuture.h>

namespace vantle::ssh {

namespace {

// Requests outstanding per channel: enough bytes to cover a channel window several times over.
constexpr quint64 kBytesInFlightPerChannel = 4 * 1024 * 1024;
// requestHelpers stops opening helper channels once m_helperFailures reaches this count.
constexpr int kHelperFailuresAllowed = 2;
// OpenSSH's sftp-server answers at most 255 KiB per read and closes on larger writes.
constexpr quint64 kReadCeiling = 255 * 1024;
constexpr quint64 kWriteCeiling = 255 * 1024;

Error malformed() {
    return fail(QStringLiteral("The SFTP server sent a malformed reply."));
}

// Paths go to the server as UTF-8 bytes.
QByteArray pathBytes(const QString &path) {
    return path.toUtf8();
}

// For example, 32 KiB chunks give 4 MiB / 32 KiB = 128 requests, and 255 KiB chunks give 16. The
// clamp keeps the count between 8 and 128, and max(chunk, 1) avoids a division by zero.
int requestsPerChannel(quint32 chunk) {
    return int(std::clamp<quint64>(kBytesInFlightPerChannel / std::max<quint32>(chunk, 1), 8, 128));
}

} // namespace

SftpClient::SftpClient(SshChannel *channel, QObject *parent)
    : QObject(parent)
    , m_channel(channel)
    , m_replyWatch(new QTimer(this)) {
    // Reparenting makes the channel die with the client. m_channel is a QPointer, so a channel
    // deleted elsewhere reads as null.
    channel->setParent(this);
    m_replyWatch->setSingleShot(true);
    connect(m_replyWatch, &QTimer::timeout, this, &SftpClient::onReplyWatch);
    connect(channel, &SshChannel::dataReceived, this, &SftpClient::onData);
    connect(channel, &SshChannel::closed, this,
            [this] { failAll(QStringLiteral("The SFTP channel was closed.")); });
    // A channel that closed before this constructor ran will not emit closed again, so the client
    // marks itself failed at once.
    if (channel->isClosed())
        failAll(QStringLiteral("The SFTP channel was closed."));
}

// failAll answers every pending handler and the version promise while the members still exist.
// Finishing the settle promises resumes openHelpers waiters, which then find the client gone
// through their QPointer.
SftpClient::~SftpClient() {
    failAll(QStringLiteral("The SFTP client was closed."));
    for (const auto &settled : std::exchange(m_helpersSettled, {}))
        settled->finish();
}

void SftpClient::failAll(const QString &why) {
    // Only the first reason is kept, so a later failure, such as the destructor's, does not
    // replace the message that sendFramed reports.
    if (!m_failed) {
        m_failed = true;
        m_failure = why;
    }
    // Each list is emptied with exchange before any handler runs, so a handler that sends or fails
    // again never sees the entries being drained.
    if (auto version = std::exchange(m_version, nullptr)) {
        version->addResult(Result<SftpReply>(fail(why)));
        version->finish();
    }
    const auto pending = std::exchange(m_pending, {});
    for (const ReplyHandler &handler : pending)
        handler(fail(why));
    // A transfer with nothing outstanding here (paused, say) learns of the end this way.
    const auto transfers = std::exchange(m_transfers, {});
    for (const auto &weak : transfers)
        if (auto transfer = weak.lock())
            transfer->poke();
}

void SftpClient::setReplyTimeout(std::chrono::milliseconds limit) {
    // The limit is at least 1 ms, so the timer is never started with zero or a negative value.
    // Live helpers get the same limit, and a running watch restarts with the new limit.
    m_replyTimeout = std::max(limit, std::chrono::milliseconds(1));
    for (const QPointer<SftpClient> &helper : std::as_const(m_helpers))
        if (helper)
            helper->setReplyTimeout(m_replyTimeout);
    if (m_replyWatch->isActive())
        m_replyWatch->start(m_replyTimeout);
}

// While the timer runs this does nothing, so a stream of requests does not keep pushing the
// deadline back; onData moves m_lastHeard instead.
void SftpClient::watchReplies() {
    if (m_replyWatch->isActive())
        return;
    m_lastHeard = std::chrono::steady_clock::now();
    m_replyWatch->start(m_replyTimeout);
}

void SftpClient::onReplyWatch() {
    // When nothing is pending, the timer is allowed to lapse, and the next request starts a new
    // watch.
    if (m_failed || (m_pending.isEmpty() && !m_version))
        return;
    const auto quiet = std::chrono::steady_clock::now() - m_lastHeard;
    // Silence counts from the last data and not from the timer's start. For example, with a 30 s
    // limit and data arriving 20 s into the watch, the timer fires at 30 s, finds 10 s of quiet,
    // and re-arms for 20 s.
    if (quiet < m_replyTimeout) {
        m_replyWatch->start(std::chrono::ceil<std::chrono::milliseconds>(m_replyTimeout - quiet));
        return;
    }
    // The limit is shown in seconds with three significant digits: 30000 ms reads "30" and 1500 ms
    // reads "1.5".
    const QString why =
        QStringLiteral("The SFTP server did not answer for %1 seconds.")
            .arg(QString::number(double(m_replyTimeout.count()) / 1000.0, 'g', 3));
    qCWarning(lcSsh) << why.toUtf8().constData();
    failAll(why);
    // The channel is closed after failAll, so the closed signal that may follow finds nothing left
    // pending.
    if (m_channel)
        m_channel->close();
}

void SftpClient::onData(const QByteArray &data) {
    m_lastHeard = std::chrono::steady_clock::now();
    // The splitter gathers packets that arrive split across calls. A nullopt result means the
    // stream cannot be parsed, and nothing after that point can be trusted.
    auto replies = m_splitter.feed(data);
    if (!replies) {
        qCWarning(lcSsh) << "malformed SFTP stream";
        failAll(QStringLiteral("The SFTP server sent a malformed packet."));
        if (m_channel)
            m_channel->close();
        return;
    }
    // A handler may delete or fail this client, so the QPointer and m_failed are checked before
    // each further reply is handled.
    QPointer<SftpClient> self = this;
    for (SftpReply &reply : *replies) {
        if (!self || m_failed)
            return;
        // The version reply has no request id, so it goes to init's promise and not to m_pending;
        // a second version reply is dropped.
        if (reply.type == sftp::Version) {
            if (auto version = std::exchange(m_version, nullptr)) {
                version->addResult(Result<SftpReply>(std::move(reply)));
                version->finish();
            }
            continue;
        }
        // take removes the handler, so a repeated id gets only one answer; any later reply with
        // that id is logged and dropped.
        const ReplyHandler handler = m_pending.take(reply.id);
        if (!handler) {
            qCWarning(lcSsh) << "SFTP reply to no request, id" << reply.id;
            continue;
        }
        handler(Result<SftpReply>(std::move(reply)));
    }
}

void SftpClient::sendFramed(QByteArray &packet, quint8 type, ReplyHandler handler) {
    // On a failed client, the handler is called later from the event loop and never inside this
    // call, so the caller's code after send runs first.
    if (m_failed || !m_channel) {
        const QString why = m_failed ? m_failure : QStringLiteral("The SFTP channel was closed.");
        QTimer::singleShot(0, [handler = std::move(handler), why] { handler(fail(why)); });
        return;
    }
    const quint32 id = m_nextId++;
    // The length field does not count its own 4 bytes. For example, a 20-byte body makes a 29-byte
    // packet whose length field is 25.
    qToBigEndian(quint32(packet.size() - 4), packet.data());
    packet[4] = char(type);
    qToBigEndian(id, packet.data() + 5);
    // The handler is registered and the watch started before the write, so both the reply and a
    // timeout find the request.
    m_pending.insert(id, std::move(handler));
    watchReplies();
    m_channel->write(packet);
}

void SftpClient::send(quint8 type, const QByteArray &body, ReplyHandler handler) {
    // The kFrame bytes are left uninitialised because sendFramed fills them.
    QByteArray packet(kFrame, Qt::Uninitialized);
    packet.reserve(kFrame + body.size());
    packet += body;
    sendFramed(packet, type, std::move(handler));
}

QCoro::Task<Result<SftpReply>> SftpClient::request(quint8 type, const QByteArray &body) {
    // Once this coroutine's copy is dropped, the reply handler holds the only reference, so the
    // promise lives exactly as long as the pending request.
    auto promise = std::make_shared<QPromise<Result<SftpReply>>>();
    promise->start();
    auto future = promise->future();
    send(type, body, [promise](Result<SftpReply> reply) {
        promise->addResult(std::move(reply));
        promise->finish();
    });
    promise.reset();
    co_return co_await future;
}

QCoro::Task<Result<void>> SftpClient::init() {
    // The promise exists before anything can fail, so failAll can answer it even when the client
    // has already failed.
    m_version = std::make_shared<QPromise<Result<SftpReply>>>();
    m_version->start();
    auto future = m_version->future();
    // On a client that has already failed, failAll completes the promise at once with the stored
    // reason.
    if (m_failed || !m_channel) {
        failAll(m_failure);
    } else {
        watchReplies();
        // The Init packet carries version 3 and has no request id.
        m_channel->write(SftpWriter(sftp::Init, std::nullopt).uint32(3).packet());
    }
    // The client can be deleted while it waits (its connection closed with it): then only the
    // failure that its destructor gave is handed back, and no member is touched.
    QPointer<SftpClient> self(this);
    const Result<SftpReply> version = co_await future;
    // The error is checked before self, so after a deletion the destructor's message is handed
    // back without touching any member.
    if (!version)
        co_return fail(version.error());
    if (!self)
        co_return fail(QStringLiteral("The SFTP client was closed."));
    const auto decoded = decodeVersion(*version);
    if (!decoded)
        co_return malformed();
    m_extensions = decoded->extensions;
    // Without this extension, the chunks stay at 32 KiB. A failed or undecodable limits reply is
    // not an error either; the defaults simply stay.
    if (m_extensions.contains("limits@openssh.com")) {
        const Result<SftpReply> reply = co_await request(
            sftp::Extended,
            SftpWriter(0, std::nullopt).string("limits@openssh.com").packet().mid(5));
        if (!self)
            co_return fail(QStringLiteral("The SFTP client was closed."));
        const auto limits = reply ? decodeLimits(*reply) : std::nullopt;
        if (limits) {
            // Zero means the server gave no limit. For example, a limit of 1 MiB is capped at 255
            // KiB, while a limit of 16 KiB lowers the chunk to 16 KiB.
            if (limits->readLength > 0)
                m_readChunk = quint32(std::min(limits->readLength, kReadCeiling));
            if (limits->writeLength > 0)
                m_writeChunk = quint32(std::min(limits->writeLength, kWriteCeiling));
        }
    }
    co_return {};
}

QCoro::Task<Result<void>> SftpClient::simple(quint8 type, const QByteArray &body) {
    const Result<SftpReply> reply = co_await request(type, body);
    if (!reply)
        co_return fail(reply.error());
    // Any reply that does not decode as a status counts as malformed.
    const auto status = decodeStatus(*reply);
    if (!status)
        co_return malformed();
    if (status->code != sftp::Ok)
        co_return fail(sftpStatusText(*reply));
    co_return {};
}

namespace {
QByteArray stringBody(const QByteArray &value) {
    return SftpWriter(0, std::nullopt).string(value).packet().mid(5);
}
} // namespace

QCoro::Task<Result<void>> SftpClient::makeDirectory(const QString &path) {
    // With empty attributes, the server creates the folder with its default permissions.
    co_return co_await simple(
        sftp::Mkdir,
        SftpWriter(0, std::nullopt).string(pathBytes(path)).emptyAttributes().packet().mid(5));
}

QCoro::Task<Result<void>> SftpClient::removeDirectory(const QString &path) {
    co_return co_await simple(sftp::Rmdir, stringBody(pathBytes(path)));
}

QCoro::Task<Result<void>> SftpClient::removeFile(const QString &path) {
    co_return co_await simple(sftp::Remove, stringBody(pathBytes(path)));
}

QCoro::Task<Result<void>> SftpClient::rename(const QString &from, const QString &to) {
    co_return co_await simple(
        sftp::Rename,
        SftpWriter(0, std::nullopt).string(pathBytes(from)).string(pathBytes(to)).packet().mid(5));
}

QCoro::Task<Result<void>> SftpClient::posixRename(const QString &from, const QString &to) {
    co_return co_await simple(sftp::Extended, SftpWriter(0, std::nullopt)
                                                  .string("posix-rename@openssh.com")
                                                  .string(pathBytes(from))
                                                  .string(pathBytes(to))
                                                  .packet()
                                                  .mid(5));
}

QCoro::Task<Result<QString>> SftpClient::realPath(const QString &path) {
    const Result<SftpReply> reply = co_await request(sftp::Realpath, stringBody(pathBytes(path)));
    if (!reply)
        co_return fail(reply.error());
    // Realpath answers with a Name packet of exactly one entry, or with a Status packet on
    // failure.
    if (reply->type == sftp::Status)
        co_return fail(sftpStatusText(*reply));
    const auto names = decodeNames(*reply);
    if (!names || names->size() != 1)
        co_return malformed();
    co_return names->first().name;
}

QCoro::Task<Result<void>> SftpClient::setPermissions(const QString &path, quint32 mode) {
    co_return co_await simple(
        sftp::Setstat,
        SftpWriter(0, std::nullopt).string(pathBytes(path)).permissions(mode).packet().mid(5));
}

QCoro::Task<Result<QByteArray>> SftpClient::open(const QString &path, quint32 flags,
                                                 std::optional<quint32> mode) {
    // In the Open body, the attributes follow the flags, and permissions are sent only when a mode
    // is given.
    SftpWriter body(0, std::nullopt);
    body.string(pathBytes(path)).uint32(flags);
    if (mode)
        body.permissions(*mode);
    else
        body.emptyAttributes();
    const Result<SftpReply> reply = co_await request(sftp::Open, body.packet().mid(5));
    if (!reply)
        co_return fail(reply.error());
    if (reply->type == sftp::Status)
        co_return fail(sftpStatusText(*reply));
    const auto handle = decodeHandle(*reply);
    if (!handle)
        co_return malformed();
    // Remembered so that helper channels can open the same file for a large transfer.
    m_openFiles.insert(*handle, {path, flags});
    co_return *handle;
}

QCoro::Task<Result<void>> SftpClient::close(const QByteArray &handle) {
    // The handle is forgotten before the reply arrives, so a failed close still leaves no stale
    // entry for helpers.
    m_openFiles.remove(handle);
    co_return co_await simple(sftp::Close, stringBody(handle));
}

QCoro::Task<Result<SftpAttributes>> SftpClient::stat(const QByteArray &handle) {
    // The body is built as a temporary; attributesOf takes it by value, so it lives in that
    // coroutine's frame.
    return attributesOf(sftp::Fstat, stringBody(handle));
}

QCoro::Task<Result<SftpAttributes>> SftpClient::statPath(const QString &path) {
    return attributesOf(sftp::Stat, stringBody(pathBytes(path)));
}

QCoro::Task<Result<SftpAttributes>> SftpClient::attributesOf(quint8 type, QByteArray body) {
    const Result<SftpReply> reply = co_await request(type, body);
    if (!reply)
        co_return fail(reply.error());
    if (reply->type == sftp::Status)
        co_return fail(sftpStatusText(*reply));
    const auto attributes = decodeAttributes(*reply);
    if (!attributes)
        co_return malformed();
    co_return *attributes;
}

QCoro::Task<Result<QList<SftpEntry>>> SftpClient::listDirectory(const QString &path, int maxEntries,
                                                                qint64 maxBytes) {
    const Result<SftpReply> opened = co_await request(sftp::Opendir, stringBody(pathBytes(path)));
    if (!opened)
        co_return fail(opened.error());
    if (opened->type == sftp::Status)
        co_return fail(sftpStatusText(*opened));
    const auto handle = decodeHandle(*opened);
    if (!handle)
        co_return malformed();
    QList<SftpEntry> entries;
    qint64 bytes = 0;
    std::optional<QString> error;
    QPointer<SftpClient> self(this);
    // Readdir returns batches of names until an Eof status arrives; the round count puts an upper
    // bound on the loop.
    for (int round = 0; round < 1000000; ++round) {
        const Result<SftpReply> reply = co_await request(sftp::Readdir, stringBody(*handle));
        if (!reply) {
            error = reply.error();
            break;
        }
        if (reply->type == sftp::Status) {
            const auto status = decodeStatus(*reply);
            // Eof is the normal end of a listing. Any other status becomes the error.
            if (!status || status->code != sftp::Eof)
                error = sftpStatusText(*reply);
            break;
        }
        const auto names = decodeNames(*reply);
        if (!names) {
            error = malformed().message;
            break;
        }
        entries += *names;
        // bytes counts the reply payloads and not the names, so it limits how much is taken from
        // the server.
        bytes += reply->payload.size();
        // The check runs after each batch is appended. For example, with maxEntries 10 and batches
        // of 8 names, the listing fails on the second batch, at 16 names.
        if (entries.size() > maxEntries || bytes > maxBytes) {
            error = QStringLiteral("The directory %1 is too large to list (more than %2 names or "
                                   "%3 bytes).")
                        .arg(path)
                        .arg(maxEntries)
                        .arg(maxBytes);
            break;
        }
    }
    // When the client is gone, the directory handle stays open on the server, and only the error
    // is given back.
    if (!self) // closed while listing: no handle left to close
        co_return fail(error.value_or(QStringLiteral("The SFTP client was closed.")));
    // The handle is closed whenever the client still exists; the outcome depends on the error
    // alone and not on whether the close succeeded.
    const Result<void> closed = co_await close(*handle);
    if (error)
        co_return fail(*error);
    co_return entries;
}

void SftpClient::setParallelTransfers(int channels, quint64 threshold) {
    // The channel count is kept between 1 and 16; the threshold is in bytes.
    m_parallelChannels = std::clamp(channels, 1, 16);
    m_parallelThreshold = threshold;
}

QCoro::Task<int> SftpClient::openHelpers() {
    // Any missing helpers are started first. While some are still opening, this waits on a promise
    // that is finished when the last opening ends or when the client is destroyed.
    requestHelpers();
    if (m_helpersOpening > 0) {
        auto settled = std::make_shared<QPromise<void>>();
        settled->start();
        m_helpersSettled.push_back(settled);
        const auto future = settled->future();
        settled.reset();
        QPointer<SftpClient> self(this);
        co_await future;
        if (!self)
            co_return 0;
    }
    co_return helperCount();
}

QList<quint64> SftpClient::channelTraffic() const {
    // This client's count comes first, then one for each helper that still exists.
    QList<quint64> traffic{m_traffic};
    for (const QPointer<SftpClient> &helper : m_helpers)
        if (helper)
            traffic.append(helper->m_traffic);
    return traffic;
}

int SftpClient::helperCount() const {
    int count = 0;
    for (const QPointer<SftpClient> &helper : m_helpers)
        count += helper && !helper->isClosed() ? 1 : 0;
    return count;
}

bool SftpClient::wantsHelpers(const QByteArray &handle, quint64 size) const {
    const auto file = m_openFiles.constFind(handle);
    // Appending writes land wherever the file ends, whatever their offset: one channel only.
    return m_ssh && m_parallelChannels > 1 && size >= m_parallelThreshold &&
           file != m_openFiles.cend() && !(file->flags & sftp::FlagAppend);
}

void SftpClient::attachHelpers(const std::shared_ptr<Internal::SftpTransfer> &transfer,
                               const QByteArray &handle, quint32 openFlags) {
    // The path and flags this client opened with are reopened on each helper, which gets its own
    // handle.
    const QString path = m_openFiles.value(handle).path;
    std::weak_ptr<Internal::SftpTransfer> weak = transfer;
    // The counter is shared by every call of attach, including later calls from openHelper. For
    // example, with 4 channels, wanted is 3 helper lanes.
    auto attached = std::make_shared<int>(0);
    const int wanted = m_parallelChannels - 1;
    // Opens the file on a helper and adds it as a lane, unless the transfer is over by then.
    auto attach = [weak, path, openFlags, attached, wanted](SftpClient *helper) {
        if (*attached >= wanted || weak.expired())
            return;
        // A slot is counted before the open finishes, so a helper that fails to open still uses up
        // one of the wanted lanes.
        ++*attached;
        // The coroutine lambda captures nothing and gets its values as parameters, so they are
        // copied into its frame and outlive this call.
        [](std::weak_ptr<Internal::SftpTransfer> weak, QPointer<SftpClient> helper, QString path,
           quint32 flags) -> QCoro::Task<> {
            const Result<QByteArray> handle = co_await helper->open(path, flags);
            if (!handle) {
                qCWarning(lcSsh) << "a helper channel could not open the file:" << handle.error();
                co_return;
            }
            auto transfer = weak.lock();
            if (!helper)
                co_return;
            // The handle is only a lane of this transfer, so the helper does not keep it among its
            // own open files.
            helper->m_openFiles.remove(*handle);
            if (transfer)
                transfer->addLane(helper, *handle, true);
            else
                helper->send(sftp::Close, stringBody(*handle), [](Result<SftpReply>) {});
        }(weak, helper, path, openFlags);
    };
    for (const QPointer<SftpClient> &helper : std::as_const(m_helpers))
        if (helper && !helper->isClosed())
            attach(helper);
    // When the ready helpers already give enough lanes, no listener is registered.
    if (*attached >= wanted)
        return;
    // Listeners of finished or vanished transfers are pruned first, so the list does not grow with
    // each transfer.
    std::erase_if(m_helperListeners, [](const auto &entry) {
        const auto transfer = entry.first.lock();
        return !transfer || transfer->isFinished();
    });
    m_helperListeners.emplace_back(weak, attach);
    requestHelpers();
}

void SftpClient::requestHelpers() {
    // Closed or deleted helpers are dropped first, so their slots can be filled again.
    m_helpers.removeIf([](const QPointer<SftpClient> &h) { return !h || h->isClosed(); });
    // For example, with 4 channels, 1 helper ready and 1 opening, one more is started. No helper
    // is started once the failure count has been reached.
    while (int(m_helpers.size()) + m_helpersOpening < m_parallelChannels - 1 &&
           m_helperFailures < kHelperFailuresAllowed) {
        ++m_helpersOpening;
        openHelper(this);
    }
}

// The function is static and reaches its owner only through QPointers, each checked after an
// await, because the owner may be deleted while the coroutine is suspended.
QCoro::Task<> SftpClient::openHelper(QPointer<SftpClient> self) {
    QPointer<SshClient> ssh = self->m_ssh;
    // The channel, when given, is alive at this point: the opening coroutine resumes us.
    // No co_await inside a conditional expression: this compiler's coroutines then destroy the
    // temporaries of the branch that did not run.
    Result<SshChannel *> channel = fail(QStringLiteral("no client"));
    if (ssh) {
        Result<SshChannel *> opened = co_await ssh->openSftpChannel();
        channel = std::move(opened);
    }
    QPointer<SftpClient> helper;
    if (channel && self) {
        // The helper is made a child of this client and gets the same reply timeout.
        helper = new SftpClient(*channel, self);
        helper->setReplyTimeout(self->m_replyTimeout);
    }
    else if (channel)
        delete *channel;
    Result<void> started = fail(QStringLiteral("no channel"));
    if (helper) {
        Result<void> initialised = co_await helper->init();
        started = std::move(initialised);
    }
    // If the owner is gone, the helper, as its child, was deleted along with it.
    if (!self)
        co_return;
    // Waiters are released when the last opening ends, whether it succeeded or failed.
    if (--self->m_helpersOpening == 0) {
        for (const auto &settled : std::exchange(self->m_helpersSettled, {}))
            settled->finish();
    }
    // Each failure counts toward kHelperFailuresAllowed; when the helper was never made, the
    // deleted pointer is null.
    if (!started || !helper) {
        ++self->m_helperFailures;
        qCWarning(lcSsh) << "no helper channel for a large transfer:"
                         << (channel ? started.error() : channel.error());
        delete helper.data();
        co_return;
    }
    self->m_helpers.append(helper);
    // A copy of the list is walked, so a listener that changes m_helperListeners cannot break this
    // loop.
    const auto listeners = self->m_helperListeners;
    for (const auto &[weak, listener] : listeners) {
        const auto transfer = weak.lock();
        // self and helper are checked again for each listener, because a listener's work may
        // delete either of them.
        if (self && helper && transfer && !transfer->isFinished())
            listener(helper);
    }
}

QCoro::Task<Result<quint64>> SftpClient::read(const QByteArray &handle,
                                              std::function<void(const QByteArray &)> onChunk,
                                              std::function<void(quint64)> onProgress,
                                              QPointer<SftpTransferControl> control) {
    auto transfer =
        Internal::SftpTransfer::reading(std::move(onChunk), std::move(onProgress), control,
                                        m_readChunk, requestsPerChannel(m_readChunk));
    // This client is the first lane, and the transfer starts before the file's size is known.
    transfer->addLane(this, handle, false);
    transfer->start();
    const auto future = transfer->future();
    // The size is asked for while the first requests already run.
    if (m_ssh && m_parallelChannels > 1 && m_openFiles.contains(handle)) {
        QPointer<SftpClient> self = this;
        const Result<SftpAttributes> attributes = co_await stat(handle);
        // Helpers are attached only for a known size that reaches the threshold, and only while
        // the transfer has not already finished, as a small file may have.
        if (self && attributes && attributes->size && !transfer->isFinished() &&
            wantsHelpers(handle, *attributes->size))
            attachHelpers(transfer, handle, sftp::FlagRead);
    }
    // The transfer stays held here, also while paused with nothing outstanding.
    co_return co_await future;
}

QCoro::Task<Result<quint64>> SftpClient::write(const QByteArray &handle, QIODevice *source,
                                               std::function<void(quint64)> onProgress,
                                               QPointer<SftpTransferControl> control) {
    auto transfer = Internal::SftpTransfer::writing(source, std::move(onProgress), control,
                                                    m_writeChunk, requestsPerChannel(m_writeChunk));
    transfer->addLane(this, handle, false);
    // The size counts only what remains after the current position. A sequential source counts as
    // 0 bytes, so it stays on one channel unless the threshold is 0.
    const quint64 size = source && !source->isSequential()
                             ? quint64(std::max<qint64>(0, source->size() - source->pos()))
                             : 0;
    transfer->start();
    // Unlike read, write decides at once from the source's size, with no stat round trip.
    if (wantsHelpers(handle, size))
        attachHelpers(transfer, handle, sftp::FlagWrite);
    // The transfer stays referenced in this frame until its future finishes.
    co_return co_await transfer->future();
}

} // namespace vantle::ssh
