/*
 * Checks the binary value codec byte for byte. Each value kind is encoded through BinaryWriter and
 * compared with a fixed hex string, and the same bytes are decoded through BinaryReader back to an
 * equal value. Further cases cover the date-time forms, lenient reading of flag bytes, and the
 * exact BoxFormatError messages for truncated, unknown, invalid or too deeply nested input and for
 * an unregistered record.
 */
#include "store/BoxCodec.h"

#include "model/RecordLayouts.h"

#include <gtest/gtest.h>

using namespace vantle;

namespace {

// The type registry is optional, and the value cases pass none.
QByteArray encode(const BoxValue &value, const TypeRegistry *types = nullptr) {
    BinaryWriter writer(types);
    writer.writeValue(value);
    return writer.buffer();
}

BoxValue decode(const QByteArray &bytes, const TypeRegistry *types = nullptr) {
    BinaryReader reader(bytes.constData(), bytes.size(), types);
    return reader.readValue();
}

struct EncodingCase {
    const char *name;
    BoxValue value;
    // The hex text may hold spaces to mark field boundaries; they are removed before parsing.
    const char *hex;
};

} // namespace

TEST(BoxCodec, EncodesValuesByteForByte) {
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    const EncodingCase cases[] = {
        {"null", BoxValue(), "00"},
        {"integer 16", BoxValue(qint64(16)), "01 0000000000003040"},
        {"integer -1", BoxValue(qint64(-1)), "01000000000000f0bf"},
        {"double 0.5", BoxValue(0.5), "02000000000000e03f"},
        {"true", BoxValue(true), "0301"},
        {"false", BoxValue(false), "0300"},
        {"text", BoxValue(QStringLiteral("é1")), "0403000000c3a931"},
        {"bytes", BoxValue(QByteArray("\x01\x02", 2)), "05020000000102"},
        {"integer list", BoxValue(QList<qint64>{1}), "0601000000000000000000f03f"},
        {"flag list", BoxValue(QList<bool>{true, false}), "0802000000 0100"},
        {"text list", BoxValue(QStringList{QStringLiteral("a"), QStringLiteral("")}),
         "0902000000 0100000061 00000000"},
        {"list with null", BoxValue(BoxList{BoxValue(), BoxValue(true)}), "0a02000000 00 0301"},
        {"map", BoxValue(BoxMap{{BoxValue(QStringLiteral("k")), BoxValue(qint64(1))}}),
         "0b01000000 04010000006b 01000000000000f03f"},
        {"utc date-time", BoxValue(utc), "12 000000000040 8f40 01"},
    };
    for (const auto &c : cases) {
        const QByteArray expected = QByteArray::fromHex(QByteArray(c.hex).replace(' ', ""));
        EXPECT_EQ(encode(c.value).toHex(), expected.toHex()) << c.name;
        // Decoding the expected bytes must give back the original value, so each case checks both
        // directions.
        EXPECT_EQ(decode(expected), c.value) << c.name;
    }
}

TEST(BoxCodec, LocalDateTimeKeepsMillisecondsAndZoneFlag) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::LocalTime);
    const QByteArray bytes = encode(local);
    // A local date-time takes the same ten bytes as the UTC case: type byte 18, eight bytes of
    // time, and a final zone byte that is 0 here and 1 for UTC.
    ASSERT_EQ(bytes.size(), 10);
    EXPECT_EQ(quint8(bytes[0]), 18);
    EXPECT_EQ(quint8(bytes[9]), 0);
    const BoxValue back = decode(bytes);
    EXPECT_EQ(back.toDateTime().toMSecsSinceEpoch(), 1700000000123);
    EXPECT_NE(back.toDateTime().timeSpec(), Qt::UTC);
}

TEST(BoxCodec, ReadsDateTimeWithoutZoneAndNonZeroFlagBytes) {
    // Type 16: milliseconds as a double, no zone byte.
    EXPECT_EQ(decode(QByteArray::fromHex("10 0000000000408f40")).toDateTime().toMSecsSinceEpoch(),
              1000);
    // Any non-zero flag byte reads as true, not only 1.
    EXPECT_EQ(decode(QByteArray::fromHex("0307")), BoxValue(true));
}

TEST(BoxCodec, RejectsMalformedInputWithClearErrors) {
    struct Bad {
        const char *hex;
        const char *message;
    } cases[] = {
        {"0100", "Not enough bytes available."},
        {"04ffffffff", "Not enough bytes available."},
        {"0affffff7f", "Not enough bytes available."},
        {"0d", "Cannot read, unknown typeId: 13. Did you forget to register an adapter?"},
        {"20", "Cannot read, unknown typeId: 32. Did you forget to register an adapter?"},
        {"01000000000000f87f", "Invalid integer value."}, // NaN
    };
    for (const auto &c : cases) {
        try {
            // Every input must throw with exactly its message. A length prefix beyond the
            // remaining data is reported as missing bytes.
            decode(QByteArray::fromHex(c.hex));
            ADD_FAILURE() << c.hex << " decoded";
        } catch (const BoxFormatError &e) {
            EXPECT_EQ(e.message().toStdString(), c.message) << c.hex;
        }
    }
}

TEST(BoxCodec, DeepNestingFailsInsteadOfOverflowingTheStack) {
    QByteArray bytes;
    // One hundred thousand nested one-element lists with no innermost value. The reader must stop
    // with BoxFormatError before the recursion exhausts the stack.
    for (int i = 0; i < 100000; ++i)
        bytes += QByteArray::fromHex("0a01000000");
    EXPECT_THROW(decode(bytes), BoxFormatError);
}

TEST(BoxCodec, UnregisteredRecordCannotBeWritten) {
    struct Stray final : Record {
        // Type number 99 is registered nowhere, and encode passes no registry, so the writer has
        // no way to write this record.
        int typeNumber() const override { return 99; }
    };
    try {
        encode(BoxValue(RecordPtr(std::make_shared<Stray>())));
        ADD_FAILURE() << "written";
    } catch (const BoxFormatError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot write, unknown type: ")));
        EXPECT_TRUE(
            e.message().endsWith(QStringLiteral(". Did you forget to register an adapter?")));
    }
}
