#pragma once

// SFTP version 3 packets: a bounds-checked reader for what the server sends (outside input,
// fuzzed), a writer for requests, and the splitter that cuts the channel's byte stream into
// packets.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace vantle::ssh {

namespace sftp {
enum Type : quint8 {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fstat = 8,
    Setstat = 9,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};
enum StatusCode : quint32 { Ok = 0, Eof = 1, NoSuchFile = 2, PermissionDenied = 3, Failure = 4 };
enum OpenFlag : quint32 {
    FlagRead = 1,
    FlagWrite = 2,
    FlagAppend = 4,
    FlagCreate = 8,
    FlagTruncate = 16,
    FlagExclusive = 32
};
// The largest packet accepted from a server: a 255 KiB read reply and its header, with room.
inline constexpr quint32 kMaxPacket = 512 * 1024;
} // namespace sftp

// File attributes as SFTP version 3 carries them; absent fields stay empty.
struct SftpAttributes {
    std::optional<quint64> size;
    std::optional<quint32> uid;
    std::optional<quint32> gid;
    std::optional<quint32> permissions;
    std::optional<quint32> accessTime;
    std::optional<quint32> modifyTime;

    bool isDirectory() const { return permissions && (*permissions & 0170000) == 0040000; }
};

struct SftpEntry {
    QString name;
    QString longName;
    SftpAttributes attributes;
};

class SftpReader {
public:
    explicit SftpReader(QByteArray bytes)
        : m_bytes(std::move(bytes)) {}

    std::optional<quint8> byte();
    std::optional<quint32> uint32();
    std::optional<quint64> uint64();
    std::optional<QByteArray> string();
    std::optional<SftpAttributes> attributes();
    bool atEnd() const { return m_pos >= m_bytes.size(); }

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
};

class SftpWriter {
public:
    SftpWriter(quint8 type, std::optional<quint32> id);
    SftpWriter &uint32(quint32 value);
    SftpWriter &uint64(quint64 value);
    SftpWriter &string(const QByteArray &value);
    SftpWriter &emptyAttributes();
    // Attributes carrying only the permission bits.
    SftpWriter &permissions(quint32 mode);
    // The packet with its length in front.
    QByteArray packet() const;

private:
    QByteArray m_body;
};

// One reply: its type, request id (none for VERSION) and the rest to read.
struct SftpReply {
    quint8 type = 0;
    quint32 id = 0;
    QByteArray payload;
};

// Cuts the stream into packets; a length beyond the limit or below one byte spoils the stream.
class SftpSplitter {
public:
    // Adds bytes; gives the packets completed by them, or none when the stream is spoilt.
    std::optional<QList<SftpReply>> feed(const QByteArray &bytes);

private:
    QByteArray m_buffer;
    bool m_spoilt = false;
};

// What the replies carry, decoded; each decoder gives none for a reply of another type or a
// payload that does not hold what that type promises.
struct SftpStatus {
    quint32 code = 0;
    QByteArray message;
};
struct SftpVersion {
    quint32 version = 0;
    QHash<QByteArray, QByteArray> extensions;
};
// The "limits@openssh.com" reply: 0 means no limit.
struct SftpLimits {
    quint64 packetLength = 0;
    quint64 readLength = 0;
    quint64 writeLength = 0;
};
std::optional<SftpStatus> decodeStatus(const SftpReply &reply);
std::optional<SftpVersion> decodeVersion(const SftpReply &reply);
std::optional<SftpLimits> decodeLimits(const SftpReply &reply);
std::optional<QByteArray> decodeHandle(const SftpReply &reply);
// A DATA reply's bytes; an empty one is malformed (a server ends a file with EOF). A reply
// moved in gives its bytes without a copy.
std::optional<QByteArray> decodeData(SftpReply reply);
std::optional<QList<SftpEntry>> decodeNames(const SftpReply &reply);
std::optional<SftpAttributes> decodeAttributes(const SftpReply &reply);

// The text of an SFTP status reply ("No such file", "Permission denied", ...).
QString sftpStatusText(const SftpReply &reply);

} // namespace vantle::ssh
