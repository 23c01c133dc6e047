#pragma once

// ZMODEM framing: the checksums, the escaping of bytes that a terminal line may eat, the hex and
// binary headers, the data sub-packets, and an incremental decoder for what the peer sends. The
// protocol's state machine (ZmodemSession) and the detection inside a terminal stream
// (ZmodemMux) are built on this; nothing here knows about time, files or the terminal.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace vantle::zmodem {

inline constexpr char kPad = '*';
inline constexpr char kDle = 0x18; // ZDLE, also the cancel byte (CAN)
inline constexpr char kBin16 = 'A';
inline constexpr char kHex = 'B';
inline constexpr char kBin32 = 'C';
inline constexpr char kXon = 0x11;

// Frame types.
enum Type : uint8_t {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCRC = 13,
    ZCHALLENGE = 14,
    ZCOMPL = 15,
    ZCAN = 16,
    ZFREECNT = 17,
    ZCOMMAND = 18,
    ZSTDERR = 19,
};

// How a data sub-packet ends: what follows it and whether the receiver answers.
enum End : char {
    ZCRCE = 'h', // end of frame, a header follows, no answer
    ZCRCG = 'i', // more data follows, no answer
    ZCRCQ = 'j', // more data follows, the receiver answers ZACK
    ZCRCW = 'k', // end of frame, the receiver answers ZACK
};

// ZRINIT capability flags (ZF0).
enum ReceiverFlags : uint8_t {
    CANFDX = 0x01,
    CANOVIO = 0x02,
    CANBRK = 0x04,
    CANFC32 = 0x20,
    ESCCTL = 0x40,
    ESC8 = 0x80,
};

// Positions travel little-endian in the four header bytes; ZRINIT's flags sit in the last.
using HeaderBytes = std::array<uint8_t, 4>;
HeaderBytes positionBytes(quint32 position);
quint32 positionOf(const HeaderBytes &bytes);

quint16 crc16(const char *data, qsizetype size, quint16 crc = 0);
// The value of a hexadecimal digit (either case), or -1.
inline int hexDigitValue(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// The CRC-32 of zlib and ZMODEM; pass the previous result to continue.
quint32 crc32(const char *data, qsizetype size, quint32 crc = 0);

// The bytes escaped with ZDLE: ZDLE itself, DLE, XON and XOFF (also with the high bit set), a
// CR after '@'; with escapeControls every control character.
class Escaper {
public:
    explicit Escaper(bool escapeControls = false);
    void append(QByteArray &out, const char *data, qsizetype size);
    void append(QByteArray &out, char byte) { append(out, &byte, 1); }

private:
    std::array<bool, 256> m_escape{};
    char m_last = 0;
};

QByteArray hexHeader(Type type, const HeaderBytes &bytes);
QByteArray binaryHeader(Type type, const HeaderBytes &bytes, bool crc32, Escaper &escaper);
// One sub-packet: the escaped data, ZDLE and its end, the escaped checksum over both.
void appendSubpacket(QByteArray &out, const char *data, qsizetype size, End end, bool crc32,
                     Escaper &escaper);
// Ten CANs and ten backspaces: both lrzsz programs give up on five CANs in a row.
QByteArray cancelSequence();

// The file information of a ZFILE frame: "name\0size mtime mode serial files bytes\0" with
// the size and counts in decimal, the time and mode in octal; all but the name optional.
struct FileInfo {
    QString pathname;
    std::optional<qint64> length;
    qint64 modificationTime = 0;
    QString mode; // octal digits, e.g. "100644"
    int filesRemaining = 0;
    qint64 bytesRemaining = 0;
};
QByteArray encodeFileInfo(const FileInfo &info);
FileInfo decodeFileInfo(const QByteArray &data);

// What the decoder found.
struct Event {
    enum Kind : uint8_t {
        None,      // every byte taken, nothing complete yet
        Header,    // type and bytes valid
        Data,      // a sub-packet: data and end valid
        BadHeader, // a header whose checksum or hex digits were wrong
        BadData,   // a sub-packet with a wrong checksum, bad escape or too long
        Cancel,    // five CANs in a row
    };
    Kind kind = None;
    Type type = ZRQINIT;
    HeaderBytes bytes{};
    bool crc32 = false; // of the header, and so of the sub-packets that follow it
    End end = ZCRCE;
    QByteArray data;

    quint32 position() const { return positionOf(bytes); }
};

// Reads the peer's bytes one event at a time. After a header that carries data (ZFILE, ZDATA,
// ZSINIT, ZCOMMAND) it reads sub-packets until one ends the frame. Everything is bounded: a
// sub-packet longer than kMaxSubpacket is bad data.
class Decoder {
public:
    static constexpr qsizetype kMaxSubpacket = 8192;

    // Consumes bytes until an event is complete (or all of them); gives how many were taken.
    qsizetype next(const char *data, qsizetype size, Event &event);
    // Whether it is inside a frame (a header or sub-packet begun and not ended).
    bool inFrame() const { return m_state != State::Seek && m_state != State::Pad; }
    void reset();
    // Whether it is inside a data sub-packet, and how many of its bytes have come.
    bool inData() const { return m_state == State::Data || m_state == State::DataEscape; }
    qsizetype dataSize() const { return m_data.size(); }
    // Ends an unfinished sub-packet and gives its bytes so far; the next byte is read as one
    // outside frames.
    QByteArray takeData() {
        m_state = State::Seek;
        return std::exchange(m_data, {});
    }
    // Whether the last data sub-packet's checksum was 32 bits long.
    bool dataCrc32() const { return m_dataCrc32; }
    // The bytes found outside frames since the last call, without the line ends and flow
    // control that follow headers: the peer's messages (lrzsz's "sz: skipped: NAME"). At most
    // kMaxOutside are kept.
    QByteArray takeOutside() { return std::exchange(m_outside, {}); }
    static constexpr qsizetype kMaxOutside = 4096;

private:
    enum class State : uint8_t {
        Seek,
        Pad,
        Format,
        BinaryHeader,
        BinaryHeaderEscape,
        HexHeader,
        HexTrailer,
        Data,
        DataEscape,
        DataCrc,
        DataCrcEscape,
    };
    bool headerDone(Event &event);
    bool dataDone(Event &event);
    // One byte of a field sent escaped (a binary header, a data checksum), the state moving
    // between plain and escape: Took gives the byte; Waiting while an escape, a flow-control
    // byte or a CAN run goes by; Broken on a ZDLE followed by no escape.
    enum class Escaped { Took, Waiting, Broken };
    Escaped escapedByte(uint8_t c, State plain, State escape, uint8_t &value);
    void startData();

    State m_state = State::Seek;
    int m_cans = 0;
    bool m_crc32 = false;
    bool m_dataCrc32 = false;
    // Header bytes (raw: type, four bytes, CRC) or hex digits collected so far.
    std::array<uint8_t, 16> m_header{};
    int m_headerSize = 0;
    QByteArray m_data;
    End m_end = ZCRCE;
    std::array<uint8_t, 4> m_crc{};
    int m_crcSize = 0;
    int m_trailer = 0;
    QByteArray m_outside;
};

// XON and XOFF, also with the high bit: dropped wherever they arrive unescaped.
inline bool isFlowControl(uint8_t c) {
    return c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93;
}

// CR, LF (also with the high bit) and XON: what follows a hex header.
inline bool isHeaderTrailer(char c) {
    return c == '\r' || c == '\n' || c == char(0x8a) || c == char(0x8d) || c == kXon;
}

} // namespace vantle::zmodem
