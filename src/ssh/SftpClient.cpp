#include "SftpClient.h"

#include "SshChannel.h"
#include "SshLibrary.h"

#include <QIODevice>
#include <QtEndian>
#include <deque>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

namespace vantle::ssh {

namespace {

constexpr int kReadsInFlight = 64;
constexpr int kWritesInFlight = 64;
// OpenSSH's sftp-server answers at most 255 KiB per read and closes on larger writes.
constexpr quint64 kReadCeiling = 255 * 1024;
constexpr quint64 kWriteCeiling = 255 * 1024;

Error malformed() {
    return fail(QStringLiteral("The SFTP server sent a malformed reply."));
}

QByteArray pathBytes(const QString &path) {
    return path.toUtf8();
}

} // namespace

QString sftpStatusText(const SftpReply &reply) {
    SftpReader reader(reply.payload);
    const auto code = reader.uint32();
    const auto message = reader.string();
    if (!code)
        return QStringLiteral("The SFTP server sent a malformed status.");
    switch (*code) {
    case sftp::Eof:
        return QStringLiteral("End of file");
    case sftp::NoSuchFile:
        return QStringLiteral("No such file");
    case sftp::PermissionDenied:
        return QStringLiteral("Permission denied");
    default:
        break;
    }
    if (message && !message->isEmpty())
        return QString::fromUtf8(*message);
    return QStringLiteral("Failure (SFTP status %1)").arg(*code);
}

SftpClient::SftpClient(SshChannel *channel, QObject *parent)
    : QObject(parent)
    , m_channel(channel) {
    channel->setParent(this);
    connect(channel, &SshChannel::dataReceived, this, &SftpClient::onData);
    connect(channel, &SshChannel::closed, this,
            [this] { failAll(QStringLiteral("The SFTP channel was closed.")); });
    if (channel->isClosed())
        failAll(QStringLiteral("The SFTP channel was closed."));
}

SftpClient::~SftpClient() {
    failAll(QStringLiteral("The SFTP client was closed."));
}

void SftpClient::failAll(const QString &why) {
    if (!m_failed) {
        m_failed = true;
        m_failure = why;
    }
    auto pending = std::exchange(m_pending, {});
    if (m_version)
        pending.insert(0, std::exchange(m_version, nullptr));
    for (const auto &promise : pending) {
        promise->addResult(Result<SftpReply>(fail(why)));
        promise->finish();
    }
}

void SftpClient::onData(const QByteArray &data) {
    auto replies = m_splitter.feed(data);
    if (!replies) {
        qCWarning(lcSsh) << "malformed SFTP stream";
        failAll(QStringLiteral("The SFTP server sent a malformed packet."));
        if (m_channel)
            m_channel->close();
        return;
    }
    for (SftpReply &reply : *replies) {
        std::shared_ptr<QPromise<Result<SftpReply>>> promise;
        if (reply.type == sftp::Version)
            promise = std::exchange(m_version, nullptr);
        else
            promise = m_pending.take(reply.id);
        if (!promise) {
            qCWarning(lcSsh) << "SFTP reply to no request, id" << reply.id;
            continue;
        }
        promise->addResult(Result<SftpReply>(std::move(reply)));
        promise->finish();
    }
}

std::shared_ptr<QPromise<Result<SftpReply>>> SftpClient::send(quint8 type, const QByteArray &body) {
    auto promise = std::make_shared<QPromise<Result<SftpReply>>>();
    promise->start();
    if (m_failed || !m_channel) {
        promise->addResult(Result<SftpReply>(fail(m_failure)));
        promise->finish();
        return promise;
    }
    const quint32 id = m_nextId++;
    SftpWriter writer(type, id);
    QByteArray packet = writer.packet();
    // The body follows the id; the length in front covers both.
    const quint32 length = quint32(packet.size() - 4 + body.size());
    qToBigEndian(length, packet.data());
    m_pending.insert(id, promise);
    m_channel->write(packet + body);
    return promise;
}

QCoro::Task<Result<SftpReply>> SftpClient::request(quint8 type, const QByteArray &body) {
    auto promise = send(type, body);
    auto future = promise->future();
    promise.reset();
    co_return co_await future;
}

QCoro::Task<Result<void>> SftpClient::init() {
    m_version = std::make_shared<QPromise<Result<SftpReply>>>();
    m_version->start();
    auto future = m_version->future();
    if (m_failed || !m_channel) {
        failAll(m_failure);
    } else {
        m_channel->write(SftpWriter(sftp::Init, std::nullopt).uint32(3).packet());
    }
    const Result<SftpReply> version = co_await future;
    if (!version)
        co_return fail(version.error());
    SftpReader reader(version->payload);
    const auto number = reader.uint32();
    if (!number)
        co_return malformed();
    while (!reader.atEnd()) {
        const auto name = reader.string();
        const auto data = reader.string();
        if (!name || !data)
            break;
        m_extensions.insert(*name, *data);
    }
    if (m_extensions.contains("limits@openssh.com")) {
        const Result<SftpReply> limits = co_await request(
            sftp::Extended,
            SftpWriter(0, std::nullopt).string("limits@openssh.com").packet().mid(5));
        if (limits && limits->type == sftp::ExtendedReply) {
            SftpReader values(limits->payload);
            const auto packetLength = values.uint64();
            const auto readLength = values.uint64();
            const auto writeLength = values.uint64();
            if (packetLength && readLength && writeLength) {
                if (*readLength > 0)
                    m_readChunk = quint32(std::min(*readLength, kReadCeiling));
                if (*writeLength > 0)
                    m_writeChunk = quint32(std::min(*writeLength, kWriteCeiling));
            }
        }
    }
    co_return {};
}

QCoro::Task<Result<void>> SftpClient::simple(quint8 type, const QByteArray &body) {
    const Result<SftpReply> reply = co_await request(type, body);
    if (!reply)
        co_return fail(reply.error());
    if (reply->type != sftp::Status)
        co_return malformed();
    SftpReader reader(reply->payload);
    const auto code = reader.uint32();
    if (!code)
        co_return malformed();
    if (*code != sftp::Ok)
        co_return fail(sftpStatusText(*reply));
    co_return {};
}

namespace {
QByteArray stringBody(const QByteArray &value) {
    return SftpWriter(0, std::nullopt).string(value).packet().mid(5);
}
} // namespace

QCoro::Task<Result<void>> SftpClient::makeDirectory(const QString &path) {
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

QCoro::Task<Result<QByteArray>> SftpClient::open(const QString &path, quint32 flags) {
    const Result<SftpReply> reply = co_await request(sftp::Open, SftpWriter(0, std::nullopt)
                                                                     .string(pathBytes(path))
                                                                     .uint32(flags)
                                                                     .emptyAttributes()
                                                                     .packet()
                                                                     .mid(5));
    if (!reply)
        co_return fail(reply.error());
    if (reply->type == sftp::Status)
        co_return fail(sftpStatusText(*reply));
    if (reply->type != sftp::Handle)
        co_return malformed();
    SftpReader reader(reply->payload);
    const auto handle = reader.string();
    if (!handle)
        co_return malformed();
    co_return *handle;
}

QCoro::Task<Result<void>> SftpClient::close(const QByteArray &handle) {
    co_return co_await simple(sftp::Close, stringBody(handle));
}

QCoro::Task<Result<SftpAttributes>> SftpClient::stat(const QByteArray &handle) {
    const Result<SftpReply> reply = co_await request(sftp::Fstat, stringBody(handle));
    if (!reply)
        co_return fail(reply.error());
    if (reply->type == sftp::Status)
        co_return fail(sftpStatusText(*reply));
    if (reply->type != sftp::Attrs)
        co_return malformed();
    SftpReader reader(reply->payload);
    const auto attributes = reader.attributes();
    if (!attributes)
        co_return malformed();
    co_return *attributes;
}

QCoro::Task<Result<SftpAttributes>> SftpClient::statPath(const QString &path) {
    const Result<SftpReply> reply = co_await request(sftp::Stat, stringBody(pathBytes(path)));
    if (!reply)
        co_return fail(reply.error());
    if (reply->type == sftp::Status)
        co_return fail(sftpStatusText(*reply));
    if (reply->type != sftp::Attrs)
        co_return malformed();
    SftpReader reader(reply->payload);
    const auto attributes = reader.attributes();
    if (!attributes)
        co_return malformed();
    co_return *attributes;
}

QCoro::Task<Result<QList<SftpEntry>>> SftpClient::listDirectory(const QString &path) {
    const Result<SftpReply> opened = co_await request(sftp::Opendir, stringBody(pathBytes(path)));
    if (!opened)
        co_return fail(opened.error());
    if (opened->type == sftp::Status)
        co_return fail(sftpStatusText(*opened));
    SftpReader handleReader(opened->payload);
    const auto handle = handleReader.string();
    if (opened->type != sftp::Handle || !handle)
        co_return malformed();
    QList<SftpEntry> entries;
    std::optional<QString> error;
    for (int round = 0; round < 1000000; ++round) {
        const Result<SftpReply> reply = co_await request(sftp::Readdir, stringBody(*handle));
        if (!reply) {
            error = reply.error();
            break;
        }
        if (reply->type == sftp::Status) {
            SftpReader status(reply->payload);
            if (status.uint32() != std::optional<quint32>(sftp::Eof))
                error = sftpStatusText(*reply);
            break;
        }
        if (reply->type != sftp::Name) {
            error = malformed().message;
            break;
        }
        SftpReader reader(reply->payload);
        const auto count = reader.uint32();
        if (!count) {
            error = malformed().message;
            break;
        }
        for (quint32 i = 0; i < *count && !error; ++i) {
            const auto name = reader.string();
            const auto longName = reader.string();
            const auto attributes = name && longName ? reader.attributes() : std::nullopt;
            if (!attributes) {
                error = malformed().message;
                break;
            }
            entries.append({QString::fromUtf8(*name), QString::fromUtf8(*longName), *attributes});
        }
        if (error)
            break;
    }
    const Result<void> closed = co_await close(*handle);
    if (error)
        co_return fail(*error);
    co_return entries;
}

QCoro::Task<Result<quint64>> SftpClient::read(const QByteArray &handle,
                                              std::function<void(const QByteArray &)> onChunk,
                                              std::function<void(quint64)> onProgress) {
    struct InFlight {
        quint64 offset;
        quint32 length;
        QFuture<Result<SftpReply>> reply;
    };
    auto readAt = [this, handle](quint64 offset, quint32 length) {
        return send(sftp::Read, SftpWriter(0, std::nullopt)
                                    .string(handle)
                                    .uint64(offset)
                                    .uint32(length)
                                    .packet()
                                    .mid(5))
            ->future();
    };
    std::deque<InFlight> inFlight;
    quint64 next = 0;
    quint64 total = 0;
    bool eof = false;
    std::optional<QString> error;
    while (true) {
        while (!eof && !error && int(inFlight.size()) < kReadsInFlight) {
            inFlight.push_back({next, m_readChunk, readAt(next, m_readChunk)});
            next += m_readChunk;
        }
        if (inFlight.empty())
            break;
        InFlight head = std::move(inFlight.front());
        inFlight.pop_front();
        quint64 offset = head.offset;
        quint32 wanted = head.length;
        QFuture<Result<SftpReply>> future = head.reply;
        // A short reply leaves a gap: ask for the rest of this chunk before going on.
        while (wanted > 0) {
            const Result<SftpReply> reply = co_await future;
            if (error || eof)
                break;
            if (!reply) {
                error = reply.error();
                break;
            }
            if (reply->type == sftp::Status) {
                SftpReader status(reply->payload);
                if (status.uint32() == std::optional<quint32>(sftp::Eof))
                    eof = true;
                else
                    error = sftpStatusText(*reply);
                break;
            }
            SftpReader reader(reply->payload);
            const auto data = reply->type == sftp::Data ? reader.string() : std::nullopt;
            if (!data || data->isEmpty() || quint64(data->size()) > wanted) {
                error = malformed().message;
                break;
            }
            total += quint64(data->size());
            if (onChunk)
                onChunk(*data);
            if (onProgress)
                onProgress(total);
            offset += quint64(data->size());
            wanted -= quint32(data->size());
            if (wanted > 0)
                future = readAt(offset, wanted);
        }
    }
    if (error)
        co_return fail(*error);
    co_return total;
}

QCoro::Task<Result<quint64>> SftpClient::write(const QByteArray &handle, QIODevice *source,
                                               std::function<void(quint64)> onProgress,
                                               QPointer<SftpTransferControl> control) {
    std::deque<std::pair<quint64, QFuture<Result<SftpReply>>>> inFlight;
    quint64 offset = 0;
    quint64 acknowledged = 0;
    bool sourceDone = false;
    std::optional<QString> error;
    while (true) {
        while (control && control->isPaused() && !control->isAborted() && inFlight.empty())
            co_await qCoro(control.data(), &SftpTransferControl::resumed);
        if (control && control->isAborted() && !error)
            error = QStringLiteral("The transfer was aborted.");
        const bool paused = control && control->isPaused();
        while (!sourceDone && !error && !paused && int(inFlight.size()) < kWritesInFlight) {
            const QByteArray chunk = source->read(m_writeChunk);
            if (chunk.isEmpty()) {
                sourceDone = true;
                break;
            }
            auto future = send(sftp::Write, SftpWriter(0, std::nullopt)
                                                .string(handle)
                                                .uint64(offset)
                                                .string(chunk)
                                                .packet()
                                                .mid(5))
                              ->future();
            inFlight.emplace_back(quint64(chunk.size()), future);
            offset += quint64(chunk.size());
        }
        if (inFlight.empty())
            break;
        auto [size, future] = std::move(inFlight.front());
        inFlight.pop_front();
        const Result<SftpReply> reply = co_await future;
        if (error)
            continue;
        if (!reply) {
            error = reply.error();
            continue;
        }
        SftpReader status(reply->payload);
        const auto code = reply->type == sftp::Status ? status.uint32() : std::nullopt;
        if (!code) {
            error = malformed().message;
            continue;
        }
        if (*code != sftp::Ok) {
            error = sftpStatusText(*reply);
            continue;
        }
        acknowledged += size;
        if (onProgress)
            onProgress(acknowledged);
    }
    if (error)
        co_return fail(*error);
    co_return acknowledged;
}

} // namespace vantle::ssh
