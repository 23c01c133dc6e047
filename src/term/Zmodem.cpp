/*
 * Implements ZMODEM framing: table-driven CRC-16, CRC-32 through zlib, escaping of outgoing bytes,
 * building hex and binary headers and data subpackets, encoding and decoding of file information,
 * and a byte-driven Decoder. Outgoing frames are built by hexHeader, binaryHeader and
 * appendSubpacket, with escaping done by an Escaper that keeps its last byte between calls.
 * Decoder::next consumes input incrementally, stops as soon as one Event completes and returns how
 * many bytes it used, so the caller calls it again with the rest. Decoder state, partial headers,
 * data and CRC bytes persist across calls; a header whose type carries data moves the decoder
 * straight into subpacket decoding.
 */
#include "Zmodem.h"

#include <QList>
#include <zlib.h>

namespace vantle::zmodem {

namespace {

// Entry i is the 16-bit register after shifting byte i, high bit first, through eight rounds;
// crc16 then handles one byte per table lookup.
constexpr std::array<quint16, 256> makeCrc16Table() {
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = quint16((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[size_t(i)] = crc;
    }
    return table;
}

constexpr auto kCrc16Table = makeCrc16Table();

constexpr char kHexDigits[] = "0123456789abcdef";

// The byte that ZDLE followed by c stands for, or -1 when c is no escape.
int unescaped(uint8_t c) {
    // Two letters map to fixed bytes; otherwise a byte whose 0x60 bits read 0x40 has bit 0x40
    // flipped back, so 'M' (0x4d) yields 0x0d, reversing Escaper's c ^ 0x40.
    if (c == 'l')
        return 0x7f;
    if (c == 'm')
        return 0xff;
    if ((c & 0x60) == 0x40)
        return c ^ 0x40;
    return -1;
}

bool carriesData(uint8_t type) {
    // These header types are followed by data subpackets, so the decoder goes straight into data
    // mode after them.
    return type == ZFILE || type == ZDATA || type == ZSINIT || type == ZCOMMAND;
}

} // namespace

HeaderBytes positionBytes(quint32 position) {
    // Positions are little-endian: 0x01020304 gives bytes 04 03 02 01, and positionOf reverses it.
    return {uint8_t(position), uint8_t(position >> 8), uint8_t(position >> 16),
            uint8_t(position >> 24)};
}

quint32 positionOf(const HeaderBytes &bytes) {
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 |
           quint32(bytes[3]) << 24;
}

quint16 crc16(const char *data, qsizetype size, quint16 crc) {
    // The crc argument lets one CRC run over several buffers, as appendSubpacket and dataDone do
    // for the data and then the end byte.
    for (qsizetype i = 0; i < size; ++i)
        crc = quint16(kCrc16Table[((crc >> 8) ^ uint8_t(data[i])) & 0xff] ^ (crc << 8));
    return crc;
}

quint32 crc32(const char *data, qsizetype size, quint32 crc) {
    // zlib's is the same checksum, computed several bytes at a time.
    while (size > 0) {
        // zlib takes its length as uInt, so the input is fed in pieces of at most 2^30 bytes.
        const uInt piece = uInt(std::min<qsizetype>(size, 1 << 30));
        crc = quint32(::crc32(crc, reinterpret_cast<const Bytef *>(data), piece));
        data += piece;
        size -= piece;
    }
    return crc;
}

Escaper::Escaper(bool escapeControls) {
    // These bytes are always escaped; with escapeControls every byte whose 0x60 bits are zero is
    // escaped too, i.e. 0x00-0x1f and 0x80-0x9f.
    for (int c : {0x18, 0x10, 0x90, 0x11, 0x91, 0x13, 0x93})
        m_escape[size_t(c)] = true;
    if (escapeControls)
        for (int c = 0; c < 256; ++c)
            if ((c & 0x60) == 0)
                m_escape[size_t(c)] = true;
}

void Escaper::append(QByteArray &out, const char *data, qsizetype size) {
    // Unescaped bytes are copied in runs and flushed only before an escaped byte and at the end.
    qsizetype run = 0; // start of the bytes copied as they are
    for (qsizetype i = 0; i < size; ++i) {
        const uint8_t c = uint8_t(data[i]);
        // m_last survives between calls, so a '@' ending one call still makes a following CR
        // escaped; either parity bit counts.
        const bool escape = m_escape[c] || ((c & 0x7f) == '\r' && (m_last & 0x7f) == '@');
        m_last = char(c);
        if (!escape)
            continue;
        out.append(data + run, i - run);
        out.append(kDle);
        // An escaped byte becomes kDle followed by the byte with bit 0x40 flipped, e.g. 0x0d
        // becomes kDle, 'M'.
        out.append(char(c ^ 0x40));
        run = i + 1;
    }
    out.append(data + run, size - run);
}

QByteArray hexHeader(Type type, const HeaderBytes &bytes) {
    char raw[5] = {char(type), char(bytes[0]), char(bytes[1]), char(bytes[2]), char(bytes[3])};
    // The CRC-16 covers the type and the four bytes; each of these seven bytes becomes two
    // lowercase hex digits, the 14 characters the decoder collects.
    const quint16 crc = crc16(raw, 5);
    QByteArray out("**\x18"
                   "B");
    auto hex = [&out](uint8_t c) {
        out.append(kHexDigits[c >> 4]);
        out.append(kHexDigits[c & 15]);
    };
    for (char c : raw)
        hex(uint8_t(c));
    hex(uint8_t(crc >> 8));
    hex(uint8_t(crc));
    out.append("\r\x8a");
    // The trailing kXon is left off only for ZFIN and ZACK.
    if (type != ZFIN && type != ZACK)
        out.append(kXon);
    return out;
}

QByteArray binaryHeader(Type type, const HeaderBytes &bytes, bool crc32Header, Escaper &escaper) {
    char raw[5] = {char(type), char(bytes[0]), char(bytes[1]), char(bytes[2]), char(bytes[3])};
    QByteArray out;
    out.append(kPad);
    out.append(kDle);
    // The format byte after kDle tells the receiver which CRC follows, and the decoder picks its
    // CRC width from it.
    out.append(crc32Header ? kBin32 : kBin16);
    escaper.append(out, raw, 5);
    if (crc32Header) {
        const quint32 crc = crc32(raw, 5);
        // CRC-32 is sent low byte first, CRC-16 high byte first, matching what headerDone reads.
        const char c[4] = {char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};
        escaper.append(out, c, 4);
    } else {
        const quint16 crc = crc16(raw, 5);
        const char c[2] = {char(crc >> 8), char(crc)};
        escaper.append(out, c, 2);
    }
    return out;
}

void appendSubpacket(QByteArray &out, const char *data, qsizetype size, End end, bool crc32Data,
                     Escaper &escaper) {
    escaper.append(out, data, size);
    out.append(kDle);
    out.append(char(end));
    const char endByte = char(end);
    if (crc32Data) {
        // The CRC covers the data and then the end byte, not the kDle in front of it; the end
        // marker itself goes out unescaped.
        const quint32 crc = crc32(&endByte, 1, crc32(data, size));
        const char c[4] = {char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};
        escaper.append(out, c, 4);
    } else {
        const quint16 crc = crc16(&endByte, 1, crc16(data, size));
        const char c[2] = {char(crc >> 8), char(crc)};
        escaper.append(out, c, 2);
    }
}

QByteArray cancelSequence() {
    // Ten kDle bytes then ten backspaces; the decoder treats five kDle in a row as a cancel.
    return QByteArray(10, kDle) + QByteArray(10, '\b');
}

QByteArray encodeFileInfo(const FileInfo &info) {
    // Layout: pathname, NUL, then space-separated length in decimal (0 when unknown), modification
    // time in octal, mode or "0", a literal 0, files remaining, bytes remaining, and a closing
    // NUL.
    QByteArray out = info.pathname.toUtf8();
    out.append('\0');
    out.append(QByteArray::number(info.length.value_or(0)));
    out.append(' ');
    out.append(QByteArray::number(info.modificationTime, 8));
    out.append(' ');
    out.append(info.mode.isEmpty() ? QByteArray("0") : info.mode.toLatin1());
    out.append(" 0 ");
    out.append(QByteArray::number(info.filesRemaining));
    out.append(' ');
    out.append(QByteArray::number(info.bytesRemaining));
    out.append('\0');
    return out;
}

FileInfo decodeFileInfo(const QByteArray &data) {
    FileInfo info;
    const qsizetype nul = data.indexOf('\0');
    // Without a NUL the whole buffer is the pathname and every other field keeps its default.
    info.pathname = QString::fromUtf8(nul < 0 ? data : data.left(nul));
    if (nul < 0)
        return info;
    QByteArray rest = data.mid(nul + 1);
    if (const qsizetype end = rest.indexOf('\0'); end >= 0)
        rest.truncate(end);
    // simplified() collapses runs of whitespace, so fields split on single spaces; field 3 is
    // never read.
    const QList<QByteArray> fields = rest.simplified().split(' ');
    bool ok = false;
    if (fields.size() > 0) {
        const qint64 length = fields[0].toLongLong(&ok);
        // A length that does not parse or is negative leaves info.length unset.
        if (ok && length >= 0)
            info.length = length;
    }
    if (fields.size() > 1)
        info.modificationTime = fields[1].toLongLong(&ok, 8);
    if (fields.size() > 2 && !fields[2].isEmpty())
        info.mode = QString::fromLatin1(fields[2]);
    if (fields.size() > 4)
        info.filesRemaining = fields[4].toInt();
    if (fields.size() > 5)
        info.bytesRemaining = fields[5].toLongLong();
    return info;
}

void Decoder::reset() {
    // Drops any partial header, data subpacket, collected outside bytes and cancel count.
    m_state = State::Seek;
    m_outside.clear();
    m_cans = 0;
    m_headerSize = 0;
    m_data.clear();
    m_crcSize = 0;
}

void Decoder::startData() {
    m_state = State::Data;
    m_data.clear();
    m_crcSize = 0;
}

bool Decoder::headerDone(Event &event) {
    // Always returns true; callers test it only to return from next().
    event = {};
    event.crc32 = m_crc32;
    bool good = true;
    if (m_state == State::HexHeader) {
        uint8_t raw[7];
        for (int i = 0; i < 7; ++i) {
            // The 14 hex characters decode into 7 bytes; any non-hex digit marks the header bad.
            const int hi = hexDigitValue(m_header[size_t(2 * i)]);
            const int lo = hexDigitValue(m_header[size_t(2 * i + 1)]);
            good = good && hi >= 0 && lo >= 0;
            raw[i] = uint8_t(hi << 4 | lo);
        }
        const quint16 crc = crc16(reinterpret_cast<const char *>(raw), 5);
        good = good && crc == quint16(raw[5] << 8 | raw[6]);
        // The decoded type and four bytes are copied to the front of m_header so the code below
        // reads hex and binary headers alike.
        std::copy(raw, raw + 5, m_header.begin());
    } else if (m_crc32) {
        const quint32 crc = crc32(reinterpret_cast<const char *>(m_header.data()), 5);
        good = crc == (quint32(m_header[5]) | quint32(m_header[6]) << 8 |
                       quint32(m_header[7]) << 16 | quint32(m_header[8]) << 24);
    } else {
        const quint16 crc = crc16(reinterpret_cast<const char *>(m_header.data()), 5);
        good = crc == quint16(m_header[5] << 8 | m_header[6]);
    }
    m_headerSize = 0;
    if (!good) {
        event.kind = Event::BadHeader;
        m_state = State::Seek;
        return true;
    }
    event.kind = Event::Header;
    event.type = Type(m_header[0]);
    std::copy(m_header.begin() + 1, m_header.begin() + 5, event.bytes.begin());
    // A data-carrying header fixes the data CRC width from the header's own format and starts the
    // first subpacket at once.
    if (carriesData(m_header[0])) {
        m_dataCrc32 = m_crc32;
        startData();
    } else if (m_state == State::HexHeader) {
        // A hex header without data goes on to swallow up to three trailer bytes before seeking
        // again.
        m_state = State::HexTrailer;
        m_trailer = 0;
    } else {
        m_state = State::Seek;
    }
    return true;
}

bool Decoder::dataDone(Event &event) {
    event = {};
    const char endByte = char(m_end);
    bool good;
    if (m_dataCrc32) {
        // The CRC covers the data and then the end byte, as appendSubpacket computes it.
        const quint32 crc = crc32(&endByte, 1, crc32(m_data.constData(), m_data.size()));
        good = crc == (quint32(m_crc[0]) | quint32(m_crc[1]) << 8 | quint32(m_crc[2]) << 16 |
                       quint32(m_crc[3]) << 24);
    } else {
        const quint16 crc = crc16(&endByte, 1, crc16(m_data.constData(), m_data.size()));
        good = crc == quint16(m_crc[0] << 8 | m_crc[1]);
    }
    event.crc32 = m_dataCrc32;
    if (!good) {
        event.kind = Event::BadData;
        m_data.clear();
        m_state = State::Seek;
        return true;
    }
    event.kind = Event::Data;
    event.end = m_end;
    event.data = std::move(m_data);
    // The moved-from buffer is replaced with an empty array so the next subpacket starts clean.
    m_data = QByteArray();
    // ZCRCG and ZCRCQ are followed by another subpacket; any other end closes the frame and the
    // decoder seeks the next header.
    if (m_end == ZCRCG || m_end == ZCRCQ)
        startData();
    else
        m_state = State::Seek;
    return true;
}

Decoder::Escaped Decoder::escapedByte(uint8_t c, State plain, State escape, uint8_t &value) {
    // Shared by the header and CRC states: in the plain state kDle switches to the escape state
    // and flow-control bytes are skipped.
    if (m_state == plain) {
        if (c == uint8_t(kDle)) {
            m_state = escape;
            return Escaped::Waiting;
        }
        if (isFlowControl(c))
            return Escaped::Waiting;
        value = c;
        return Escaped::Took;
    }
    const int byte = unescaped(c);
    if (byte < 0) // a CAN run (counted by the caller) waits; anything else is broken
        return c == uint8_t(kDle) ? Escaped::Waiting : Escaped::Broken;
    value = uint8_t(byte);
    m_state = plain;
    return Escaped::Took;
}

qsizetype Decoder::next(const char *data, qsizetype size, Event &event) {
    // Returns how many bytes were used; the event stays None when all input was consumed without
    // completing anything.
    event.kind = Event::None;
    auto bad = [&](Event::Kind kind) {
        event = {};
        event.kind = kind;
        m_data.clear();
        m_headerSize = 0;
        m_state = State::Seek;
    };
    for (qsizetype i = 0; i < size; ++i) {
        // Plain data bytes go in runs.
        if (m_state == State::Data) {
            // Fast path: bytes up to the next kDle or flow-control byte are appended as one run,
            // and a subpacket growing past kMaxSubpacket is rejected.
            qsizetype j = i;
            while (j < size) {
                const uint8_t c = uint8_t(data[j]);
                if (c == uint8_t(kDle) || isFlowControl(c))
                    break;
                ++j;
            }
            if (j > i) {
                m_cans = 0;
                m_data.append(data + i, j - i);
                if (m_data.size() > kMaxSubpacket) {
                    bad(Event::BadData);
                    return j;
                }
                i = j;
                // A run reaching the end of the input ends the call; otherwise the byte that
                // stopped it is handled below.
                if (i == size)
                    break;
            }
        }
        const uint8_t c = uint8_t(data[i]);
        if (c == uint8_t(kDle)) {
            // Cancel counting happens in every state, so five kDle in a row cancel even inside a
            // header or subpacket.
            if (++m_cans >= 5) {
                reset();
                event = {};
                event.kind = Event::Cancel;
                return i + 1;
            }
        } else {
            m_cans = 0;
        }
        if (m_state == State::HexTrailer) {
            // Up to three trailer bytes are swallowed; any other byte is handled as in the Seek
            // state.
            if (isHeaderTrailer(char(c)) && m_trailer < 3) {
                ++m_trailer;
                continue;
            }
            m_state = State::Seek;
        }
        switch (m_state) {
        case State::Seek:
            if (c == uint8_t(kPad))
                m_state = State::Pad;
            else if (!isFlowControl(c) && c != uint8_t(kDle) && m_outside.size() < kMaxOutside)
                m_outside.append(char(c));
            break;
        case State::HexTrailer:
            break;
        case State::Pad:
            // Repeated pads and flow-control bytes keep waiting; kDle moves on to the format byte.
            if (c == uint8_t(kDle))
                m_state = State::Format;
            else if (c != uint8_t(kPad) && !isFlowControl(c))
                m_state = State::Seek;
            break;
        case State::Format:
            m_headerSize = 0;
            if (c == uint8_t(kBin16) || c == uint8_t(kBin32)) {
                m_crc32 = c == uint8_t(kBin32);
                m_state = State::BinaryHeader;
            } else if (c == uint8_t(kHex)) {
                m_crc32 = false;
                m_state = State::HexHeader;
            } else if (c != uint8_t(kDle)) {
                m_state = State::Seek;
            }
            break;
        case State::HexHeader:
            m_header[size_t(m_headerSize++)] = c;
            if (m_headerSize == 14 && headerDone(event))
                return i + 1;
            break;
        case State::BinaryHeader:
        case State::BinaryHeaderEscape: {
            uint8_t value = 0;
            const Escaped got =
                escapedByte(c, State::BinaryHeader, State::BinaryHeaderEscape, value);
            if (got == Escaped::Broken) {
                bad(Event::BadHeader);
                return i + 1;
            }
            if (got == Escaped::Waiting)
                break;
            m_header[size_t(m_headerSize++)] = value;
            // A binary header is the type, four bytes and four or two CRC bytes, so 9 or 7 in all.
            if (m_headerSize == (m_crc32 ? 9 : 7) && headerDone(event))
                return i + 1;
            break;
        }
        case State::Data:
            if (c == uint8_t(kDle))
                m_state = State::DataEscape;
            break; // flow-control bytes are dropped
        case State::DataEscape:
            // End markers are tested before unescaping, so they never get appended as data.
            if (c == ZCRCE || c == ZCRCG || c == ZCRCQ || c == ZCRCW) {
                m_end = End(c);
                m_crcSize = 0;
                m_state = State::DataCrc;
            } else if (const int byte = unescaped(c); byte >= 0) {
                m_data.append(char(byte));
                m_state = State::Data;
            } else if (c != uint8_t(kDle)) {
                bad(Event::BadData);
                return i + 1;
            }
            if (m_data.size() > kMaxSubpacket) {
                bad(Event::BadData);
                return i + 1;
            }
            break;
        case State::DataCrc:
        case State::DataCrcEscape: {
            uint8_t value = 0;
            const Escaped got = escapedByte(c, State::DataCrc, State::DataCrcEscape, value);
            if (got == Escaped::Broken) {
                bad(Event::BadData);
                return i + 1;
            }
            if (got == Escaped::Waiting)
                break;
            m_crc[size_t(m_crcSize++)] = value;
            // Four CRC bytes for CRC-32 data, two for CRC-16, as chosen by the header that opened
            // the frame.
            if (m_crcSize == (m_dataCrc32 ? 4 : 2) && dataDone(event))
                return i + 1;
            break;
        }
        }
    }
    return size;
}

} // namespace vantle::zmodem
