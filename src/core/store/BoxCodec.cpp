/*
 * Encodes and decodes box keys and values. BinaryWriter appends little-endian fields to a growing
 * buffer, and BinaryReader parses a bounded byte range, throwing BoxFormatError on any shortfall,
 * bad count or unknown tag. Records go through a TypeAdapter looked up in TypeRegistry, and their
 * tag byte carries the adapter's type number. While an adapter runs, thread-local pointers expose
 * the record being written or the sealed secrets being collected. These pointers are restored on
 * normal and exceptional exit, so nested records see their own.
 */
#include "BoxCodec.h"

#include <QtEndian>
#include <cmath>
#include <cstring>
#include <utility>

namespace vantle {

namespace {
// thread_local, so coding on different threads does not share them; they are null outside any
// adapter call.
thread_local Record::SealedSecrets *readingSealed = nullptr;
thread_local const Record *writingRecord = nullptr;
} // namespace

Record::SealedSecrets *sealedSecretsBeingRead() {
    return readingSealed;
}

const Record *recordBeingWritten() {
    return writingRecord;
}

namespace {
// Maximum nesting accepted by readValue; the top-level value is depth 1.
constexpr int kMaxDepth = 64;

// Dart-like double-to-integer conversion: truncates, and refuses what no integer can hold.
qint64 integerFromDouble(double d) {
    // NaN, infinities and values outside the qint64 range throw; the upper bound is exclusive
    // because it has no qint64 value, while the lower one does. The cast truncates toward zero:
    // 2.9 gives 2, -2.9 gives -2.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        throw BoxFormatError(QStringLiteral("Invalid integer value."));
    return qint64(d);
}
} // namespace

QString BoxValue::kindName() const {
    static const char *const names[] = {
        "null",        "integer",   "double",    "flag", "text", "bytes",     "integer list",
        "double list", "flag list", "text list", "list", "map",  "date-time", "record"};
    // Indexed by the kind's integer value, so the array must follow the enumerator order of
    // BoxValue::Kind.
    return QString::fromLatin1(names[int(kind())]);
}

// ---- writer ----

void BinaryWriter::writeUint32(quint32 v) {
    char bytes[4];
    qToLittleEndian(v, bytes);
    m_buffer.append(bytes, 4);
}

void BinaryWriter::writeDouble(double v) {
    char bytes[8];
    qToLittleEndian(v, bytes);
    m_buffer.append(bytes, 8);
}

void BinaryWriter::writeText(const QString &text) {
    // The prefix counts UTF-8 bytes, not characters: "é" gets a prefix of 2.
    const QByteArray utf8 = text.toUtf8();
    writeUint32(quint32(utf8.size()));
    m_buffer.append(utf8);
}

void BinaryWriter::writeKey(const QString &key) {
    const QByteArray utf8 = key.toUtf8();
    // The length fits in one byte, so keys longer than 255 UTF-8 bytes throw before anything is
    // appended. Type byte 1 marks a text key; this writer never emits integer keys (type 0).
    if (utf8.size() > 255)
        throw BoxFormatError(QStringLiteral("Key \"%1\" is longer than 255 bytes.").arg(key));
    writeByte(1);
    writeByte(quint8(utf8.size()));
    m_buffer.append(utf8);
}

void BinaryWriter::writeValue(const BoxValue &value) {
    using K = BoxValue::Kind;
    // Each value starts with its ValueType tag byte; lists and maps then give a quint32 element
    // count.
    switch (value.kind()) {
    case K::Null:
        writeByte(ValueType::Null);
        return;
    case K::Int:
        writeByte(ValueType::Int);
        writeInt(value.toInt());
        return;
    case K::Double:
        writeByte(ValueType::Double);
        writeDouble(value.toDouble());
        return;
    case K::Bool:
        writeByte(ValueType::Bool);
        writeByte(value.toBool() ? 1 : 0);
        return;
    case K::Text:
        writeByte(ValueType::Text);
        writeText(value.toText());
        return;
    case K::Bytes:
        writeByte(ValueType::ByteList);
        writeUint32(quint32(value.toBytes().size()));
        m_buffer.append(value.toBytes());
        return;
    case K::IntList:
        writeByte(ValueType::IntList);
        writeUint32(quint32(value.toIntList().size()));
        for (qint64 v : value.toIntList())
            writeInt(v);
        return;
    case K::DoubleList:
        writeByte(ValueType::DoubleList);
        writeUint32(quint32(value.toDoubleList().size()));
        for (double v : value.toDoubleList())
            writeDouble(v);
        return;
    case K::BoolList:
        writeByte(ValueType::BoolList);
        writeUint32(quint32(value.toBoolList().size()));
        for (bool v : value.toBoolList())
            writeByte(v ? 1 : 0);
        return;
    case K::TextList:
        writeByte(ValueType::TextList);
        writeUint32(quint32(value.toTextList().size()));
        for (const QString &v : value.toTextList())
            writeText(v);
        return;
    case K::List:
        writeByte(ValueType::List);
        writeUint32(quint32(value.toList().size()));
        for (const BoxValue &v : value.toList())
            writeValue(v);
        return;
    case K::Map:
        writeByte(ValueType::Map);
        writeUint32(quint32(value.toMap().size()));
        // Map keys are written as full values, so any value kind may serve as a key; order follows
        // toMap().
        for (const auto &[k, v] : value.toMap()) {
            writeValue(k);
            writeValue(v);
        }
        return;
    case K::DateTime: {
        const QDateTime &time = value.toDateTime();
        // Only the UTC flag is kept with the milliseconds. Any other time spec is written as 0 and
        // read back as local time.
        const bool utc = time.timeSpec() == Qt::UTC;
        writeByte(ValueType::DateTime);
        writeInt(time.toMSecsSinceEpoch());
        writeByte(utc ? 1 : 0);
        return;
    }
    case K::Record: {
        const Record &record = *value.toRecord();
        // Without a registry, or without an accepting adapter, the record cannot be written.
        const TypeAdapter *adapter = m_types ? m_types->forRecord(record) : nullptr;
        if (!adapter)
            throw BoxFormatError(QStringLiteral("Cannot write, unknown type: %1. Did you forget "
                                                "to register an adapter?")
                                     .arg(QString::fromLatin1(typeid(record).name())));
        writeByte(quint8(ValueType::RecordBase + adapter->typeNumber()));
        // writingRecord points at this record while its adapter runs and is restored even if the
        // adapter throws.
        const Record *outer = std::exchange(writingRecord, &record);
        try {
            adapter->write(*this, record);
        } catch (...) {
            writingRecord = outer;
            throw;
        }
        writingRecord = outer;
        return;
    }
    }
}

// ---- reader ----

void BinaryReader::need(qsizetype count) const {
    // Comparing against m_size - m_pos avoids overflowing m_pos + count; negative counts are
    // refused.
    if (count < 0 || m_size - m_pos < count)
        throw BoxFormatError(QStringLiteral("Not enough bytes available."));
}

quint8 BinaryReader::readByte() {
    need(1);
    return quint8(m_data[m_pos++]);
}

quint32 BinaryReader::readUint32() {
    need(4);
    quint32 v = qFromLittleEndian<quint32>(m_data + m_pos);
    m_pos += 4;
    return v;
}

double BinaryReader::readDouble() {
    need(8);
    double v = qFromLittleEndian<double>(m_data + m_pos);
    m_pos += 8;
    return v;
}

qint64 BinaryReader::readInt() {
    // Integers are read as 8-byte doubles and truncated by integerFromDouble.
    return integerFromDouble(readDouble());
}

QString BinaryReader::readText() {
    const quint32 length = readUint32();
    // The declared length is checked against the remaining bytes before any text is built.
    need(qsizetype(length));
    QString text = QString::fromUtf8(m_data + m_pos, qsizetype(length));
    m_pos += length;
    return text;
}

quint32 BinaryReader::readCount(qsizetype minSize) {
    const quint32 count = readUint32();
    // Refuses counts that cannot fit when each element needs at least minSize bytes, so a damaged
    // count cannot cause a huge reserve. Example: 16 bytes left with minSize 8 allow at most 2
    // elements, so 3 throws. Division avoids overflow.
    if (minSize > 0 && qsizetype(count) > remaining() / minSize)
        throw BoxFormatError(QStringLiteral("Not enough bytes available."));
    return count;
}

BinaryReader::Key BinaryReader::readKey() {
    // Type 0 is a 4-byte integer key, and type 1 a text key of up to 255 bytes; any other type
    // throws.
    const quint8 type = readByte();
    if (type == 0)
        return readUint32();
    if (type == 1) {
        const quint8 length = readByte();
        need(length);
        QString key = QString::fromUtf8(m_data + m_pos, length);
        m_pos += length;
        return key;
    }
    throw BoxFormatError(QStringLiteral("Unsupported key type. Frame might be corrupted."));
}

BoxValue BinaryReader::readValue() {
    const quint8 type = readByte();
    // Nested lists, maps and adapter-read records each add a level; the 65th level throws.
    if (++m_depth > kMaxDepth)
        throw BoxFormatError(QStringLiteral("Value is nested too deeply."));
    BoxValue value = readTyped(type);
    --m_depth;
    return value;
}

BoxValue BinaryReader::readTyped(quint8 type) {
    switch (type) {
    case ValueType::Null:
        return {};
    case ValueType::Int:
        return readInt();
    case ValueType::Double:
        return readDouble();
    case ValueType::Bool:
        return readByte() != 0;
    case ValueType::Text:
        return readText();
    case ValueType::ByteList: {
        // With minSize 1 the count is at most the remaining bytes, so the copy stays in bounds.
        const quint32 count = readCount(1);
        QByteArray bytes(m_data + m_pos, qsizetype(count));
        m_pos += count;
        return bytes;
    }
    case ValueType::IntList: {
        const quint32 count = readCount(8);
        QList<qint64> list;
        list.reserve(count);
        for (quint32 i = 0; i < count; ++i)
            list.append(readInt());
        return list;
    }
    case ValueType::DoubleList: {
        const quint32 count = readCount(8);
        QList<double> list;
        list.reserve(count);
        for (quint32 i = 0; i < count; ++i)
            list.append(readDouble());
        return list;
    }
    case ValueType::BoolList: {
        const quint32 count = readCount(1);
        QList<bool> list;
        list.reserve(count);
        for (quint32 i = 0; i < count; ++i)
            list.append(readByte() != 0);
        return list;
    }
    case ValueType::TextList: {
        // Each text needs at least its 4-byte length prefix.
        const quint32 count = readCount(4);
        QStringList list;
        list.reserve(count);
        for (quint32 i = 0; i < count; ++i)
            list.append(readText());
        return list;
    }
    case ValueType::List: {
        const quint32 count = readCount(1);
        BoxList list;
        list.reserve(count);
        for (quint32 i = 0; i < count; ++i)
            list.append(readValue());
        return list;
    }
    case ValueType::Map: {
        // Each pair needs at least two tag bytes.
        const quint32 count = readCount(2);
        BoxMap map;
        map.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            BoxValue key = readValue();
            BoxValue value = readValue();
            map.append({std::move(key), std::move(value)});
        }
        return map;
    }
    // The writer never emits this tag; it carries no zone byte and is read as local time.
    case ValueType::DateTimeNoZone:
        return QDateTime::fromMSecsSinceEpoch(readInt(), Qt::LocalTime);
    case ValueType::DateTime: {
        const qint64 ms = readInt();
        const bool utc = readByte() != 0;
        return QDateTime::fromMSecsSinceEpoch(ms, utc ? Qt::UTC : Qt::LocalTime);
    }
    default:
        break;
    }
    // Any tag at or above RecordBase is a record tag; without a registry or an adapter for its
    // number it throws below.
    if (type >= ValueType::RecordBase && m_types) {
        if (const TypeAdapter *adapter = m_types->byNumber(type - ValueType::RecordBase)) {
            Record::SealedSecrets sealed;
            // Each record gets its own SealedSecrets, which the adapter fills through
            // sealedSecretsBeingRead(); the outer pointer is restored even on a throw.
            Record::SealedSecrets *outer = std::exchange(readingSealed, &sealed);
            RecordPtr record;
            try {
                record = adapter->read(*this);
            } catch (...) {
                readingSealed = outer;
                throw;
            }
            readingSealed = outer;
            // Secrets are attached only when the adapter collected some.
            if (record && !sealed.isEmpty())
                record->setSealedSecrets(std::move(sealed));
            return record;
        }
    }
    throw BoxFormatError(QStringLiteral("Cannot read, unknown typeId: %1. Did you forget to "
                                        "register an adapter?")
                             .arg(type));
}

// ---- registry ----

void TypeRegistry::add(std::unique_ptr<TypeAdapter> adapter) {
    const int number = adapter->typeNumber();
    // The first adapter for a type number wins; a later duplicate is destroyed with its
    // unique_ptr.
    if (m_adapters.count(number))
        return;
    // m_order keeps registration order for the fallback search in forRecord.
    m_order.push_back(adapter.get());
    m_adapters.emplace(number, std::move(adapter));
}

const TypeAdapter *TypeRegistry::byNumber(int typeNumber) const {
    auto it = m_adapters.find(typeNumber);
    return it == m_adapters.end() ? nullptr : it->second.get();
}

const TypeAdapter *TypeRegistry::forRecord(const Record &record) const {
    // The adapter registered under the record's own type number is used only if it accepts the
    // record; otherwise the first adapter, in registration order, that accepts it is used.
    if (const TypeAdapter *exact = byNumber(record.typeNumber()); exact && exact->accepts(record))
        return exact;
    for (const TypeAdapter *adapter : m_order)
        if (adapter->accepts(record))
            return adapter;
    return nullptr;
}

} // namespace vantle
