#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace vantle {

class Box;
class BoxValue;

// A stored record: a plain object with a type number under which its layout is registered.
// It remembers the box and key it was last read from or written to, so it can be saved in place.
class Record {
public:
    virtual ~Record() = default;
    virtual int typeNumber() const = 0;

    Box *box() const { return m_box; }
    const QString &boxKey() const { return m_boxKey; }
    void attach(Box *box, const QString &key) {
        m_box = box;
        m_boxKey = key;
    }

    // Secret fields whose stored form could not be decrypted when the record was read, by field
    // index. The record holds no value for them, so nothing undecrypted is ever used as a
    // password or shown; writing the record back keeps the stored form while the field is still
    // empty, so the right key can open it later.
    using SealedSecrets = QList<std::pair<int, QString>>;
    const SealedSecrets &sealedSecrets() const { return m_sealedSecrets; }
    void setSealedSecrets(SealedSecrets sealed) { m_sealedSecrets = std::move(sealed); }

private:
    Box *m_box = nullptr;
    QString m_boxKey;
    SealedSecrets m_sealedSecrets;
};

using RecordPtr = std::shared_ptr<Record>;

// A date-time as the store keeps it: milliseconds since 1970 and whether it is UTC.
struct StoredDateTime {
    QDateTime time;
    bool operator==(const StoredDateTime &) const = default;
};

using BoxList = QList<BoxValue>;
using BoxMap = QList<std::pair<BoxValue, BoxValue>>; // insertion order is kept

// One value of the store's value encoding. Lists of a known element type keep it, so that they
// are written with their compact type bytes.
class BoxValue {
public:
    enum class Kind {
        Null,
        Int,
        Double,
        Bool,
        Text,
        Bytes,
        IntList,
        DoubleList,
        BoolList,
        TextList,
        List,
        Map,
        DateTime,
        Record
    };

    BoxValue() = default;
    BoxValue(std::nullptr_t) {}
    BoxValue(qint64 v)
        : m_data(v) {}
    BoxValue(int v)
        : m_data(qint64(v)) {}
    BoxValue(double v)
        : m_data(v) {}
    BoxValue(bool v)
        : m_data(v) {}
    BoxValue(QString v)
        : m_data(std::move(v)) {}
    BoxValue(const char *v)
        : m_data(QString::fromUtf8(v)) {}
    BoxValue(QByteArray v)
        : m_data(std::move(v)) {}
    BoxValue(QList<qint64> v)
        : m_data(std::move(v)) {}
    BoxValue(QList<double> v)
        : m_data(std::move(v)) {}
    BoxValue(QList<bool> v)
        : m_data(std::move(v)) {}
    BoxValue(QStringList v)
        : m_data(std::move(v)) {}
    BoxValue(BoxList v)
        : m_data(std::move(v)) {}
    BoxValue(BoxMap v)
        : m_data(std::move(v)) {}
    BoxValue(QDateTime v)
        : m_data(StoredDateTime{std::move(v)}) {}
    BoxValue(RecordPtr v) {
        if (v)
            m_data = std::move(v);
    }
    template<typename T>
    requires std::is_base_of_v<Record, T> BoxValue(std::shared_ptr<T> v)
        : BoxValue(RecordPtr(std::move(v))) {}
    template<typename T>
    BoxValue(const std::optional<T> &v) {
        if (v)
            *this = BoxValue(*v);
    }

    Kind kind() const { return Kind(m_data.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    qint64 toInt() const { return std::get<qint64>(m_data); }
    double toDouble() const { return std::get<double>(m_data); }
    bool toBool() const { return std::get<bool>(m_data); }
    const QString &toText() const { return std::get<QString>(m_data); }
    const QByteArray &toBytes() const { return std::get<QByteArray>(m_data); }
    const QList<qint64> &toIntList() const { return std::get<QList<qint64>>(m_data); }
    const QList<double> &toDoubleList() const { return std::get<QList<double>>(m_data); }
    const QList<bool> &toBoolList() const { return std::get<QList<bool>>(m_data); }
    const QStringList &toTextList() const { return std::get<QStringList>(m_data); }
    const BoxList &toList() const { return std::get<BoxList>(m_data); }
    const BoxMap &toMap() const { return std::get<BoxMap>(m_data); }
    const QDateTime &toDateTime() const { return std::get<StoredDateTime>(m_data).time; }
    const RecordPtr &toRecord() const { return std::get<RecordPtr>(m_data); }

    template<typename T>
    std::shared_ptr<T> toRecordOf() const {
        return kind() == Kind::Record ? std::dynamic_pointer_cast<T>(toRecord()) : nullptr;
    }

    bool operator==(const BoxValue &other) const = default;

    // A short description of the value's kind, for error messages.
    QString kindName() const;

private:
    std::variant<std::monostate, qint64, double, bool, QString, QByteArray, QList<qint64>,
                 QList<double>, QList<bool>, QStringList, BoxList, BoxMap, StoredDateTime,
                 RecordPtr>
        m_data;
};

} // namespace vantle
