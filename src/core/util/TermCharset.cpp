/*
 * Turns a host's encoding label into a converter object for a terminal session. The label's
 * position in encodings() picks a converter name from kCharsets, a parallel table, and forLabel
 * builds the matching implementation. UTF-8 uses Qt's own stateful codecs, ISO-8859-16 is done
 * with a local table, and every other name gets a pair of ICU converters, one per direction, so
 * decoding and encoding keep separate state. A name ICU cannot open falls back to UTF-8.
 */
#include "TermCharset.h"

#include "TermEncodings.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <unicode/ucnv.h>
#include <vector>

namespace vantle {

namespace {

// The converter for each label of encodings(), by position.
constexpr const char *kCharsets[] = {
    "UTF-8",        "GBK",          "KOI8-R",       "KOI8-R",      "KOI8-U",       "Big5",
    "ibm-850",      "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-3",  "ISO-8859-4",   "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-9",  "ISO-8859-10",  "ISO-8859-11",
    "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16", "windows-1250", "windows-1251",
    "windows-1252", "windows-1253", "windows-1254", "windows-1256"};

class IcuCharset final : public TermCharset {
public:
    // Both converters are opened from the same name. status is reset between the calls because an
    // ICU function does nothing when handed a failure status. A failed open leaves its pointer
    // null, which isValid reports.
    explicit IcuCharset(const char *name) {
        UErrorCode status = U_ZERO_ERROR;
        m_decoder = ucnv_open(name, &status);
        status = U_ZERO_ERROR;
        m_encoder = ucnv_open(name, &status);
        m_name = QString::fromLatin1(name);
    }
    ~IcuCharset() override {
        if (m_decoder)
            ucnv_close(m_decoder);
        if (m_encoder)
            ucnv_close(m_encoder);
    }
    bool isValid() const { return m_decoder && m_encoder; }

    // Decodes into a buffer sized from the input; for example, 10 bytes start an 18-unit buffer.
    // While ICU reports overflow, the buffer doubles and decoding resumes where it stopped, for at
    // most 64 rounds. Bytes of an unfinished character stay in m_decoder for the next call.
    QString decode(const char *bytes, qsizetype length) override {
        QString out;
        out.resize(length + 8);
        const char *source = bytes;
        const char *sourceEnd = bytes + length;
        qsizetype written = 0;
        for (int rounds = 0; rounds < 64; ++rounds) {
            UChar *target = reinterpret_cast<UChar *>(out.data()) + written;
            UChar *targetStart = target;
            UChar *targetEnd = reinterpret_cast<UChar *>(out.data()) + out.size();
            UErrorCode status = U_ZERO_ERROR;
            // flush = false: an incomplete character at the end waits in the converter.
            ucnv_toUnicode(m_decoder, &target, targetEnd, &source, sourceEnd, nullptr, false,
                           &status);
            // target has advanced by what ICU wrote and source past what it consumed, so the next
            // round continues from both points.
            written += target - targetStart;
            if (status != U_BUFFER_OVERFLOW_ERROR)
                break;
            out.resize(out.size() * 2);
        }
        // Trims the spare space down to the units actually produced.
        out.resize(written);
        return out;
    }

    // Encodes with the same grow-and-resume loop. The first buffer allows four bytes per UTF-16
    // unit plus 16, so 5 units start at 36 bytes. flush is false here too, so a trailing lone high
    // surrogate waits in m_encoder.
    QByteArray encode(const QString &text) override {
        QByteArray out;
        out.resize(text.size() * 4 + 16);
        const UChar *source = reinterpret_cast<const UChar *>(text.constData());
        const UChar *sourceEnd = source + text.size();
        qsizetype written = 0;
        for (int rounds = 0; rounds < 64; ++rounds) {
            char *target = out.data() + written;
            char *targetStart = target;
            UErrorCode status = U_ZERO_ERROR;
            ucnv_fromUnicode(m_encoder, &target, out.data() + out.size(), &source, sourceEnd,
                             nullptr, false, &status);
            written += target - targetStart;
            if (status != U_BUFFER_OVERFLOW_ERROR)
                break;
            out.resize(out.size() * 2);
        }
        out.resize(written);
        return out;
    }

private:
    UConverter *m_decoder = nullptr;
    UConverter *m_encoder = nullptr;
};

// ISO 8859-16 (South-Eastern European), which the converter data here does not carry: ASCII and
// C1 as they are, 0xA0..0xFF by table.
constexpr std::array<char16_t, 96> kIso885916 = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

class Iso885916Charset final : public TermCharset {
public:
    Iso885916Charset() { m_name = QStringLiteral("ISO-8859-16"); }
    // Maps each byte below 0xA0 to the same code point and each higher byte to kIso885916[b -
    // 0xA0]. One byte always gives one UTF-16 unit, so no state is carried between calls.
    QString decode(const char *bytes, qsizetype length) override {
        QString out(length, Qt::Uninitialized);
        for (qsizetype i = 0; i < length; ++i) {
            const uchar b = uchar(bytes[i]);
            out[i] = QChar(b < 0xA0 ? char16_t(b) : kIso885916[b - 0xA0]);
        }
        return out;
    }
    // Writes code points below 0xA0 as themselves and finds the others by a linear search of
    // kIso885916; an unlisted character becomes '?'. A character outside the BMP gives a single
    // '?': its high surrogate misses the table and its low surrogate is dropped.
    QByteArray encode(const QString &text) override {
        QByteArray out;
        out.reserve(text.size());
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0xA0) {
                out += char(u);
                continue;
            }
            char byte = '?';
            for (size_t i = 0; i < kIso885916.size(); ++i) {
                if (kIso885916[i] == u) {
                    byte = char(0xA0 + i);
                    break;
                }
            }
            if (!c.isLowSurrogate())
                out += byte;
        }
        return out;
    }
};

// UTF-8 through the toolkit's own codec: the common case never loads the converter library.
class Utf8Charset final : public TermCharset {
public:
    Utf8Charset() { m_name = QStringLiteral("UTF-8"); }
    QString decode(const char *bytes, qsizetype length) override {
        return m_decoder.decode(QByteArrayView(bytes, length));
    }
    QByteArray encode(const QString &text) override { return m_encoder.encode(text); }

private:
    // Stateful codecs: a partial UTF-8 sequence at the end of one decode call is held and
    // completed by the next.
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QStringEncoder m_encoder{QStringEncoder::Utf8};
};

} // namespace

// Finds the label by exact match in encodings() and returns the converter name at the same index.
// A missing label, or one whose index lies past the end of kCharsets, gives UTF-8. Example: the
// first label maps to kCharsets[0], which is UTF-8.
QString TermCharset::charsetName(const QString &label) {
    const qsizetype index = encodings().indexOf(label);
    if (index < 0 || index >= qsizetype(std::size(kCharsets)))
        return QStringLiteral("UTF-8");
    return QString::fromLatin1(kCharsets[index]);
}

// The converter name is compared as text, so UTF-8 and ISO-8859-16 never reach ICU.
std::unique_ptr<TermCharset> TermCharset::forLabel(const QString &label) {
    const QString name = charsetName(label);
    if (name == QLatin1String("UTF-8"))
        return std::make_unique<Utf8Charset>();
    if (name == QLatin1String("ISO-8859-16"))
        return std::make_unique<Iso885916Charset>();
    auto charset = std::make_unique<IcuCharset>(name.toLatin1().constData());
    // A name ICU cannot open gives UTF-8 instead of an object whose converters are null.
    if (!charset->isValid())
        return std::make_unique<Utf8Charset>();
    return charset;
}

} // namespace vantle
