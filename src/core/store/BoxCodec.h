#pragma once

// The byte encoding of keys and values inside box frames, and the registry of record layouts.
// Integers travel as IEEE-754 doubles, all multi-byte numbers little-endian.

#include "BoxValue.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <variant>

namespace vantle {

// Thrown while decoding or encoding; turned into an error value at the box boundary.
class BoxFormatError : public std::runtime_error {
public:
    explicit BoxFormatError(const QString &message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

namespace ValueType {
enum : quint8 {
    Null = 0,
    Int = 1,
    Double = 2,
    Bool = 3,
    Text = 4,
    ByteList = 5,
    IntList = 6,
    DoubleList = 7,
    BoolList = 8,
    TextList = 9,
    List = 10,
    Map = 11,
    DateTimeNoZone = 16,
    DateTime = 18,
    RecordBase = 32,
};
}

class TypeRegistry;

class BinaryWriter {
public:
    explicit BinaryWriter(const TypeRegistry *types = nullptr)
        : m_types(types) {}

    void writeByte(quint8 v) { m_buffer.append(char(v)); }
    void writeUint32(quint32 v);
    void writeDouble(double v);
    void writeInt(qint64 v) { writeDouble(double(v)); }
    void writeText(const QString &text);    // byte count and UTF-8 bytes, no type byte
    void writeValue(const BoxValue &value); // type byte and bytes
    void writeKey(const QString &key);

    QByteArray &buffer() { return m_buffer; }
    const TypeRegistry *types() const { return m_types; }

private:
    QByteArray m_buffer;
    const TypeRegistry *m_types;
};

class BinaryReader {
public:
    BinaryReader(const char *data, qsizetype size, const TypeRegistry *types = nullptr)
        : m_data(data)
        , m_size(size)
        , m_types(types) {}

    qsizetype remaining() const { return m_size - m_pos; }
    qsizetype position() const { return m_pos; }

    quint8 readByte();
    quint32 readUint32();
    double readDouble();
    qint64 readInt();
    QString readText();
    BoxValue readValue();

    using Key = std::variant<quint32, QString>;
    Key readKey();

    const TypeRegistry *types() const { return m_types; }

private:
    void need(qsizetype count) const;
    // Reads a 4-byte element count and checks that count elements of at least minSize
    // bytes fit in what is left, so corrupt counts never allocate.
    quint32 readCount(qsizetype minSize);
    BoxValue readTyped(quint8 type);

    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    int m_depth = 0;
    const TypeRegistry *m_types;
};

// How one record kind is read and written: its stored layout under its type number.
class TypeAdapter {
public:
    virtual ~TypeAdapter() = default;
    virtual int typeNumber() const = 0;
    virtual const char *typeName() const = 0;
    virtual bool accepts(const Record &record) const = 0;
    virtual RecordPtr read(BinaryReader &reader) const = 0;
    virtual void write(BinaryWriter &writer, const Record &record) const = 0;
};

template<typename T>
class RecordAdapter final : public TypeAdapter {
public:
    int typeNumber() const override { return T::kTypeNumber; }
    const char *typeName() const override { return T::kTypeName; }
    bool accepts(const Record &record) const override {
        return dynamic_cast<const T *>(&record) != nullptr;
    }
    RecordPtr read(BinaryReader &reader) const override { return T::readStored(reader); }
    void write(BinaryWriter &writer, const Record &record) const override {
        static_cast<const T &>(record).writeStored(writer);
    }
};

// The record whose layout is being read or written on this thread (the innermost one), for the
// secret fields of a layout: what could not be decrypted is collected while reading and looked
// up while writing.
Record::SealedSecrets *sealedSecretsBeingRead();
const Record *recordBeingWritten();

class TypeRegistry {
public:
    // Registers a layout; a second layout for the same number is ignored.
    void add(std::unique_ptr<TypeAdapter> adapter);
    template<typename T>
    void add() {
        add(std::make_unique<RecordAdapter<T>>());
    }
    const TypeAdapter *byNumber(int typeNumber) const;
    // The layout registered for the record's exact kind, or the first that accepts it.
    const TypeAdapter *forRecord(const Record &record) const;
    bool isEmpty() const { return m_adapters.empty(); }

private:
    std::map<int, std::unique_ptr<TypeAdapter>> m_adapters;
    std::vector<const TypeAdapter *> m_order;
};

} // namespace vantle
