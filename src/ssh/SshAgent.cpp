/*
 * Speaks the SSH agent protocol over Unix sockets, where each message is a four-byte big-endian
 * length and then a body whose first byte is the message number. Every wait goes through poll
 * against one steady-clock end point, so a slow or silent peer ends the call instead of blocking
 * it. listAgentKeys opens one connection, asks for the identities and parses the list. AgentFilter
 * answers libssh over one end of a socket pair from its own thread: it lists its chosen keys
 * itself and passes sign requests for those keys only to the real agent. It connects to the real
 * agent at the first signing and again after a failed exchange.
 */
#include "SshAgent.h"

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantle::ssh::Internal {

namespace {

using Clock = std::chrono::steady_clock;

// Message numbers of the agent protocol.
constexpr char kFailure = 5;
constexpr char kRequestIdentities = 11;
constexpr char kIdentitiesAnswer = 12;
constexpr char kSignRequest = 13;
// More than any real key list or signature; a larger message is not read.
constexpr quint32 kMaxMessage = 256 * 1024;
constexpr int kMaxKeys = 1024;

// Clamped at zero, so poll never gets a negative (endless) timeout; once the deadline has passed,
// poll checks once and returns without waiting.
int remainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// An interrupted poll is retried with whatever time is then left; a timeout or any other error
// gives false.
bool waitFor(int fd, short events, Clock::time_point end) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, remainingMs(end));
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

// Sends without blocking and polls between sends; EAGAIN loops back to the poll, and MSG_NOSIGNAL
// turns a closed peer into an error instead of SIGPIPE.
bool sendAll(int fd, const QByteArray &bytes, Clock::time_point end) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (!waitFor(fd, POLLOUT, end))
            return false;
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A recv of zero bytes means the peer closed, which fails the read like an error does.
bool receiveAll(int fd, char *into, size_t size, Clock::time_point end) {
    size_t done = 0;
    while (done < size) {
        if (!waitFor(fd, POLLIN, end))
            return false;
        const ssize_t n = ::recv(fd, into + done, size - done, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// One message without its length; none when the peer closed, was too slow or too large.
std::optional<QByteArray> receiveMessage(int fd, Clock::time_point end) {
    char length[4];
    if (!receiveAll(fd, length, sizeof length, end))
        return std::nullopt;
    const quint32 size = qFromBigEndian<quint32>(length);
    // Refusing an empty body means every message returned has at least one byte, so callers read
    // its number with at(0) without a size check.
    if (size == 0 || size > kMaxMessage)
        return std::nullopt;
    QByteArray body(qsizetype(size), Qt::Uninitialized);
    if (!receiveAll(fd, body.data(), size, end))
        return std::nullopt;
    return body;
}

QByteArray framed(const QByteArray &body) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    return out + body;
}

void appendString(QByteArray &out, const QByteArray &text) {
    char length[4];
    qToBigEndian<quint32>(quint32(text.size()), length);
    out.append(length, 4);
    out.append(text);
}

// Reads a string at *at; false when the message ends first.
bool readString(const QByteArray &message, qsizetype *at, QByteArray *into) {
    // The length is compared in 64 bits, so a huge length field cannot wrap. For example, a
    // 10-byte message with *at at 1 and a length of 100 leaves 5 bytes, which are fewer than 100,
    // so the result is false.
    if (message.size() - *at < 4)
        return false;
    const quint32 size = qFromBigEndian<quint32>(message.constData() + *at);
    *at += 4;
    if (quint64(message.size() - *at) < size)
        return false;
    *into = message.mid(*at, qsizetype(size));
    *at += qsizetype(size);
    return true;
}

int connectAgent(const QString &socketPath, Clock::time_point end) {
    const QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL, which the zeroed address already holds
    // after the memcpy.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A local socket connects at once or not at all.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        !waitFor(fd, POLLOUT, end)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

Result<QList<AgentKey>> listAgentKeys(const QString &socketPath,
                                      std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    const int fd = connectAgent(socketPath, end);
    if (fd < 0)
        return fail(QStringLiteral("The SSH agent at %1 could not be reached: %2")
                        .arg(socketPath, QString::fromLocal8Bit(std::strerror(errno))));
    std::optional<QByteArray> reply;
    if (sendAll(fd, framed(QByteArray(1, kRequestIdentities)), end))
        reply = receiveMessage(fd, end);
    ::close(fd);
    // One byte for the number and four for the key count are needed before the count is read.
    if (!reply || reply->at(0) != kIdentitiesAnswer || reply->size() < 5)
        return fail(QStringLiteral("The SSH agent at %1 did not list its keys.").arg(socketPath));
    const quint32 count = qFromBigEndian<quint32>(reply->constData() + 1);
    qsizetype at = 5;
    QList<AgentKey> keys;
    // Entries beyond kMaxKeys are dropped without an error. A count larger than the entries
    // actually sent fails at readString.
    for (quint32 i = 0; i < count && i < quint32(kMaxKeys); ++i) {
        AgentKey key;
        QByteArray comment;
        if (!readString(*reply, &at, &key.blob) || !readString(*reply, &at, &comment))
            return fail(
                QStringLiteral("The SSH agent at %1 sent a broken key list.").arg(socketPath));
        key.comment = QString::fromUtf8(comment);
        keys << key;
    }
    return keys;
}

AgentFilter::AgentFilter(QString socketPath, QList<AgentKey> keys)
    : m_socketPath(std::move(socketPath))
    , m_keys(std::move(keys)) {
    // When the pair cannot be made, both ends stay -1 and no thread starts, so takeClientSocket
    // gives -1.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    m_ours = pair[0];
    m_theirs = pair[1];
    m_thread = std::thread([this] { serve(); });
}

AgentFilter::~AgentFilter() {
    // serve checks the flag at least every 100 ms, so the join waits about that long unless an
    // exchange is in progress.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_ours >= 0)
        ::close(m_ours);
    if (m_theirs >= 0)
        ::close(m_theirs);
    if (m_agent >= 0)
        ::close(m_agent);
}

int AgentFilter::takeClientSocket() {
    // After the first call m_theirs is -1, so a second call gets -1 and the destructor leaves
    // libssh's end open.
    return std::exchange(m_theirs, -1);
}

// A closed peer, a timeout or a send failure ends the thread for good; nothing restarts it.
void AgentFilter::serve() {
    while (!m_stop) {
        pollfd p{m_ours, POLLIN, 0};
        const int rc = ::poll(&p, 1, 100);
        if (rc < 0 && errno != EINTR)
            return;
        if (rc <= 0)
            continue;
        // libssh writes a request whole and then waits for the answer.
        const std::optional<QByteArray> request =
            receiveMessage(m_ours, Clock::now() + std::chrono::seconds(10));
        if (!request)
            return;
        if (!sendAll(m_ours, framed(answer(*request)), Clock::now() + std::chrono::seconds(10)))
            return;
    }
}

QByteArray AgentFilter::answer(const QByteArray &request) {
    const QByteArray failure(1, kFailure);
    if (request.at(0) == kRequestIdentities) {
        // The answer is the number, the key count, and then a blob and a comment string for each
        // key, in the order they were given.
        QByteArray out(1, kIdentitiesAnswer);
        char count[4];
        qToBigEndian<quint32>(quint32(m_keys.size()), count);
        out.append(count, 4);
        for (const AgentKey &key : m_keys) {
            appendString(out, key.blob);
            appendString(out, key.comment.toUtf8());
        }
        return out;
    }
    if (request.at(0) != kSignRequest)
        return failure;
    // Only the keys shown are signed with.
    qsizetype at = 1;
    QByteArray blob;
    if (!readString(request, &at, &blob) ||
        std::none_of(m_keys.cbegin(), m_keys.cend(),
                     [&blob](const AgentKey &key) { return key.blob == blob; }))
        return failure;
    // The real agent may ask its user to confirm a signature: it gets a minute.
    const auto end = Clock::now() + std::chrono::minutes(1);
    // Because m_agent stays connected between signings, later requests reuse one connection.
    if (m_agent < 0)
        m_agent = connectAgent(m_socketPath, end);
    std::optional<QByteArray> reply;
    if (m_agent >= 0 && sendAll(m_agent, framed(request), end))
        reply = receiveMessage(m_agent, end);
    if (!reply) {
        if (m_agent >= 0)
            ::close(std::exchange(m_agent, -1));
        return failure;
    }
    // This counts each sign request the real agent answered, whatever its answer was.
    ++m_signatures;
    return *reply;
}

} // namespace vantle::ssh::Internal
