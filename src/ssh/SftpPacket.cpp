#include "SftpPacket.h"

#include <QtEndian>

namespace vantle::ssh {

namespace {
constexpr quint32 kSize = 0x1;
constexpr quint32 kUidGid = 0x2;
constexpr quint32 kPermissions = 0x4;
constexpr quint32 kTimes = 0x8;
constexpr quint32 kExtended = 0x80000000;
} // namespace

std::optional<quint8> SftpReader::byte() {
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
    const auto length = uint32();
    if (!length || quint64(*length) > quint64(m_bytes.size() - m_pos))
        return std::nullopt;
    QByteArray value = m_bytes.mid(m_pos, qsizetype(*length));
    m_pos += qsizetype(*length);
    return value;
}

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
        for (quint32 i = 0; i < *count; ++i) {
            if (!string() || !string())
                return std::nullopt;
        }
    }
    return attributes;
}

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

SftpWriter &SftpWriter::string(const QByteArray &value) {
    uint32(quint32(value.size()));
    m_body.append(value);
    return *this;
}

SftpWriter &SftpWriter::emptyAttributes() {
    return uint32(0);
}

QByteArray SftpWriter::packet() const {
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(m_body.size()), bytes.data());
    return bytes + m_body;
}

std::optional<QList<SftpReply>> SftpSplitter::feed(const QByteArray &bytes) {
    if (m_spoilt)
        return std::nullopt;
    m_buffer += bytes;
    QList<SftpReply> replies;
    qsizetype pos = 0;
    while (m_buffer.size() - pos >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + pos);
        if (length < 1 || length > sftp::kMaxPacket) {
            m_spoilt = true;
            return std::nullopt;
        }
        if (quint64(m_buffer.size() - pos - 4) < length)
            break;
        SftpReader reader(m_buffer.mid(pos + 4, qsizetype(length)));
        SftpReply reply;
        reply.type = *reader.byte();
        if (reply.type != sftp::Version) {
            const auto id = reader.uint32();
            if (!id) {
                m_spoilt = true;
                return std::nullopt;
            }
            reply.id = *id;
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

} // namespace vantle::ssh
