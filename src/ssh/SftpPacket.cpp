/*
 * Encodes and decodes SFTP packets. SftpSplitter::feed cuts the channel's byte stream at each
 * 4-byte big-endian length into SftpReply values holding the type, the id and the remaining
 * payload. The decode functions then run an SftpReader over a payload; every read checks the bytes
 * left and gives none when they are too few. SftpWriter builds a request body field by field, and
 * packet() puts the length in front.
 */
#include "SftpPacket.h"

#include <QtEndian>

namespace vantle::ssh {

namespace {
// Flag bits in the attributes' leading uint32; each set bit means its fields follow, read in the
// order they are tested in attributes().
constexpr quint32 kSize = 0x1;
constexpr quint32 kUidGid = 0x2;
constexpr quint32 kPermissions = 0x4;
constexpr quint32 kTimes = 0x8;
constexpr quint32 kExtended = 0x80000000;
} // namespace

std::optional<quint8> SftpReader::byte() {
    // m_pos never passes the end, so the difference is the count of unread bytes; a short buffer
    // gives none and leaves m_pos unchanged.
    if (m_bytes.size() - m_pos < 1)
        return std::nullopt;
    return quint8(m_bytes.at(m_pos++));
}

std::optional<quint32> SftpReader::uint32() {
    if (m_bytes.size() - m_pos < 4)
        return std::nullopt;
    const quint32 value = qFromBigEndian<quint32>(m_bytes.constData() + m_pos);
    m_pos += 4;
    return value;
}

std::optional<quint64> SftpReader::uint64() {
    if (m_bytes.size() - m_pos < 8)
        return std::nullopt;
    const quint64 value = qFromBigEndian<quint64>(m_bytes.constData() + m_pos);
    m_pos += 8;
    return value;
}

std::optional<QByteArray> SftpReader::string() {
    // The length prefix is consumed even when the body then proves too short, so a failed read
    // leaves the position moved; every caller here stops reading after a failure.
    const auto length = uint32();
    // Compared in 64 bits so a length near 2^32 cannot wrap; with 10 bytes left, a length of 12
    // gives none.
    if (!length || quint64(*length) > quint64(m_bytes.size() - m_pos))
        return std::nullopt;
    QByteArray value = m_bytes.mid(m_pos, qsizetype(*length));
    m_pos += qsizetype(*length);
    return value;
}

// Only the fields the flags select are read, in the fixed order size, uid and gid, permissions,
// times, extended, and bits outside these are ignored. Extended name and data pairs are checked
// and skipped, not kept. Any field cut short fails the whole set.
std::optional<SftpAttributes> SftpReader::attributes() {
    SftpAttributes attributes;
    const auto flags = uint32();
    if (!flags)
        return std::nullopt;
    if (*flags & kSize) {
        attributes.size = uint64();
        if (!attributes.size)
            return std::nullopt;
    }
    if (*flags & kUidGid) {
        attributes.uid = uint32();
        attributes.gid = uint32();
        if (!attributes.uid || !attributes.gid)
            return std::nullopt;
    }
    if (*flags & kPermissions) {
        attributes.permissions = uint32();
        if (!attributes.permissions)
            return std::nullopt;
    }
    if (*flags & kTimes) {
        attributes.accessTime = uint32();
        attributes.modifyTime = uint32();
        if (!attributes.accessTime || !attributes.modifyTime)
            return std::nullopt;
    }
    if (*flags & kExtended) {
        const auto count = uint32();
        if (!count)
            return std::nullopt;
        // Each pair needs at least 8 bytes, so a huge count fails at the first missing string
        // without allocating anything.
        for (quint32 i = 0; i < *count; ++i) {
            if (!string() || !string())
                return std::nullopt;
        }
    }
    return attributes;
}

// A null id writes only the type byte.
SftpWriter::SftpWriter(quint8 type, std::optional<quint32> id) {
    m_body.append(char(type));
    if (id)
        uint32(*id);
}

SftpWriter &SftpWriter::uint32(quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    m_body.append(bytes, 4);
    return *this;
}

SftpWriter &SftpWriter::uint64(quint64 value) {
    char bytes[8];
    qToBigEndian(value, bytes);
    m_body.append(bytes, 8);
    return *this;
}

// An empty value writes just four zero bytes of length.
SftpWriter &SftpWriter::string(const QByteArray &value) {
    uint32(quint32(value.size()));
    m_body.append(value);
    return *this;
}

SftpWriter &SftpWriter::emptyAttributes() {
    return uint32(0);
}

SftpWriter &SftpWriter::permissions(quint32 mode) {
    return uint32(0x00000004).uint32(mode); // SSH_FILEXFER_ATTR_PERMISSIONS
}

// Example: type 1, no id and uint32(3) make a 5-byte body, so the packet is 00 00 00 05 01 00 00
// 00 03.
QByteArray SftpWriter::packet() const {
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(m_body.size()), bytes.data());
    return bytes + m_body;
}

// pos tracks how far parsing got, and the consumed prefix is removed once at the end, so a packet
// split across calls waits in m_buffer. Once spoilt, every later call gives none, because packet
// boundaries can no longer be found.
std::optional<QList<SftpReply>> SftpSplitter::feed(const QByteArray &bytes) {
    if (m_spoilt)
        return std::nullopt;
    m_buffer += bytes;
    QList<SftpReply> replies;
    qsizetype pos = 0;
    while (m_buffer.size() - pos >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + pos);
        // A zero length leaves no type byte. An oversized length is refused before its bytes
        // arrive, so the buffer cannot grow without bound.
        if (length < 1 || length > sftp::kMaxPacket) {
            m_spoilt = true;
            return std::nullopt;
        }
        // Incomplete packet: stop and keep its bytes for the next feed.
        if (quint64(m_buffer.size() - pos - 4) < length)
            break;
        SftpReader reader(m_buffer.mid(pos + 4, qsizetype(length)));
        SftpReply reply;
        // length is at least 1 here, so the type byte is always present.
        reply.type = *reader.byte();
        if (reply.type != sftp::Version) {
            const auto id = reader.uint32();
            if (!id) {
                m_spoilt = true;
                return std::nullopt;
            }
            reply.id = *id;
            // The payload skips the length, type and id, 9 bytes in all; the id read succeeding
            // means length is at least 5, e.g. length 9 gives a 4-byte payload.
            reply.payload = m_buffer.mid(pos + 9, qsizetype(length) - 5);
        } else {
            reply.payload = m_buffer.mid(pos + 5, qsizetype(length) - 1);
        }
        replies.append(std::move(reply));
        pos += 4 + qsizetype(length);
    }
    m_buffer.remove(0, pos);
    return replies;
}

std::optional<SftpStatus> decodeStatus(const SftpReply &reply) {
    if (reply.type != sftp::Status)
        return std::nullopt;
    SftpReader reader(reply.payload);
    const auto code = reader.uint32();
    if (!code)
        return std::nullopt;
    // The message and language tag are optional in what servers send before version 3.
    return SftpStatus{*code, reader.string().value_or(QByteArray())};
}

std::optional<SftpVersion> decodeVersion(const SftpReply &reply) {
    if (reply.type != sftp::Version)
        return std::nullopt;
    SftpReader reader(reply.payload);
    const auto number = reader.uint32();
    if (!number)
        return std::nullopt;
    SftpVersion version{*number, {}};
    // Extension pairs until the end; a broken pair ends the list rather than the session.
    while (!reader.atEnd()) {
        const auto name = reader.string();
        const auto data = name ? reader.string() : std::nullopt;
        if (!data)
            break;
        version.extensions.insert(*name, *data);
    }
    return version;
}

std::optional<SftpLimits> decodeLimits(const SftpReply &reply) {
    if (reply.type != sftp::ExtendedReply)
        return std::nullopt;
    SftpReader reader(reply.payload);
    const auto packet = reader.uint64();
    const auto read = reader.uint64();
    const auto write = reader.uint64();
    if (!packet || !read || !write)
        return std::nullopt;
    return SftpLimits{*packet, *read, *write};
}

std::optional<QByteArray> decodeHandle(const SftpReply &reply) {
    if (reply.type != sftp::Handle)
        return std::nullopt;
    SftpReader reader(reply.payload);
    return reader.string();
}

std::optional<QByteArray> decodeData(SftpReply reply) {
    if (reply.type != sftp::Data || reply.payload.size() < 4)
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(reply.payload.constData());
    // A payload longer than its length is cut to it below: 4 + 10 bytes with length 8 yields 8
    // bytes.
    if (length == 0 || quint64(length) > quint64(reply.payload.size() - 4))
        return std::nullopt;
    // The payload is taken over: dropping its first bytes moves its start, it copies nothing.
    QByteArray data = std::move(reply.payload);
    data.remove(0, 4);
    data.truncate(qsizetype(length));
    return data;
}

std::optional<QList<SftpEntry>> decodeNames(const SftpReply &reply) {
    if (reply.type != sftp::Name)
        return std::nullopt;
    SftpReader reader(reply.payload);
    const auto count = reader.uint32();
    if (!count)
        return std::nullopt;
    QList<SftpEntry> entries;
    // Each entry takes at least 12 bytes: a count beyond that is a lie, not a reason to reserve.
    entries.reserve(qsizetype(std::min<quint64>(*count, quint64(reply.payload.size()) / 12)));
    for (quint32 i = 0; i < *count; ++i) {
        const auto name = reader.string();
        const auto longName = name ? reader.string() : std::nullopt;
        const auto attributes = longName ? reader.attributes() : std::nullopt;
        // One unreadable entry fails the whole listing.
        if (!attributes)
            return std::nullopt;
        entries.append({QString::fromUtf8(*name), QString::fromUtf8(*longName), *attributes});
    }
    return entries;
}

std::optional<SftpAttributes> decodeAttributes(const SftpReply &reply) {
    if (reply.type != sftp::Attrs)
        return std::nullopt;
    SftpReader reader(reply.payload);
    return reader.attributes();
}

// Eof, NoSuchFile and PermissionDenied get fixed texts whatever the server wrote; other codes use
// the server's message or, when it is empty, the number: code 4 with no message gives "Failure
// (SFTP status 4)".
QString sftpStatusText(const SftpReply &reply) {
    const auto status = decodeStatus(reply);
    if (!status)
        return QStringLiteral("The SFTP server sent a malformed status.");
    switch (status->code) {
    case sftp::Eof:
        return QStringLiteral("End of file");
    case sftp::NoSuchFile:
        return QStringLiteral("No such file");
    case sftp::PermissionDenied:
        return QStringLiteral("Permission denied");
    default:
        break;
    }
    if (!status->message.isEmpty())
        return QString::fromUtf8(status->message);
    return QStringLiteral("Failure (SFTP status %1)").arg(status->code);
}

} // namespace vantle::ssh
