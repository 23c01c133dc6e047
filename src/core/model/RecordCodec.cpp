/*
 * Shared helpers behind the record conversions: ISO 8601 date-time text, JSON builders and
 * readers, conversion between BoxValue and JSON, and the indexed stored layout. JsonFields reads
 * one JSON object and throws JsonError naming the record type and the key. StoredFields reads a
 * count byte followed by index and value pairs, and throws BoxFormatError in the same way.
 * StoredWriter writes that layout and fills in the count when it is destroyed. A stored secret
 * that cannot be decrypted is kept aside on read, so a later write can put it back unchanged.
 */
#include "RecordCodec.h"

#include "crypto/SecretCipher.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace vantle {

// ---- date-times ----

QString isoDateTime(const QDateTime &time) {
    // Milliseconds are always written. A UTC time gets a trailing Z, while any other time spec is
    // written as wall-clock text with no zone.
    QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (time.timeSpec() == Qt::UTC)
        text += QLatin1Char('Z');
    return text;
}

std::optional<QDateTime> parseIsoDateTime(const QString &text) {
    // Accepts a signed year of 4 to 6 digits, then an optional time after T or a space, with or
    // without colons. The time may have a 1 to 9 digit fraction after a dot or comma, and may be
    // followed by Z or a ±HH offset with optional minutes. Missing time parts capture as empty
    // text, which toInt turns into 0, so a date alone means local midnight.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-(\d\d)-(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d{1,9}))?)?)?)"
        R"(\s*(Z|z|[+-]\d\d(?::?\d\d)?)?)?$)"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    QString fraction = m.captured(7);
    int ms = 0;
    // The fraction is padded and cut to three digits: "5" becomes 500 ms, "123456" becomes 123 ms,
    // and any extra precision is dropped.
    if (!fraction.isEmpty())
        ms = (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    // QDate and QTime reject out-of-range parts such as month 13 or hour 25, which makes the whole
    // text unparseable.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    QDateTime utc(date, time, Qt::UTC);
    // The offset is subtracted to reach UTC. For "10:00+05:30", digits is "+0530", sign is 1, and
    // 5 h 30 min gives 19800 s removed, for 04:30 UTC. "-08" has no minutes and adds 8 hours.
    if (zone.compare(QStringLiteral("z"), Qt::CaseInsensitive) != 0) {
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int sign = digits.startsWith(QLatin1Char('-')) ? -1 : 1;
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.size() > 3 ? digits.mid(3, 2).toInt() : 0;
        utc = utc.addSecs(-sign * (hours * 3600 + minutes * 60));
    }
    return utc;
}

// ---- JSON ----

Json jsonText(const QString &text) {
    return text.toStdString();
}

// Absent optionals become JSON null, which the JsonFields readers treat the same as a missing key.
Json jsonText(const std::optional<QString> &text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

Json jsonInt(const std::optional<qint64> &value) {
    return value ? Json(std::int64_t(*value)) : Json(nullptr);
}

Json jsonDateTime(const std::optional<QDateTime> &time) {
    return time ? Json(isoDateTime(*time).toStdString()) : Json(nullptr);
}

Json jsonFromBox(const BoxValue &value) {
    using K = BoxValue::Kind;
    switch (value.kind()) {
    case K::Null:
        return nullptr;
    case K::Int:
        return std::int64_t(value.toInt());
    case K::Double:
        return value.toDouble();
    case K::Bool:
        return value.toBool();
    case K::Text:
        return value.toText().toStdString();
    // Each char goes through quint8, so a byte with all bits set becomes 255, not -1.
    case K::Bytes: {
        Json list = Json::array();
        for (char c : value.toBytes())
            list.push_back(int(quint8(c)));
        return list;
    }
    case K::IntList: {
        Json list = Json::array();
        for (qint64 v : value.toIntList())
            list.push_back(std::int64_t(v));
        return list;
    }
    case K::DoubleList: {
        Json list = Json::array();
        for (double v : value.toDoubleList())
            list.push_back(v);
        return list;
    }
    case K::BoolList: {
        Json list = Json::array();
        for (bool v : value.toBoolList())
            list.push_back(v);
        return list;
    }
    case K::TextList: {
        Json list = Json::array();
        for (const QString &v : value.toTextList())
            list.push_back(v.toStdString());
        return list;
    }
    case K::List: {
        Json list = Json::array();
        for (const BoxValue &v : value.toList())
            list.push_back(jsonFromBox(v));
        return list;
    }
    case K::Map: {
        Json object = Json::object();
        for (const auto &[k, v] : value.toMap()) {
            // JSON keys must be text. A text key is used as it is; any other key is converted to
            // JSON and dumped, so an integer key 7 becomes "7". When two keys give the same text,
            // the later value wins.
            const std::string key = k.kind() == K::Text
                                        ? k.toText().toStdString()
                                        : jsonToString(jsonFromBox(k)).toStdString();
            object[key] = jsonFromBox(v);
        }
        return object;
    }
    case K::DateTime:
        return isoDateTime(value.toDateTime()).toStdString();
    case K::Record:
        return nullptr; // records carry their own JSON forms
    }
    return nullptr;
}

// Arrays always become a generic BoxList and objects a BoxMap with text keys. So a round trip
// through jsonFromBox does not restore typed lists, bytes, date-times or non-text map keys.
BoxValue boxFromJson(const Json &json) {
    switch (json.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::boolean:
        return json.get<bool>();
    case Json::value_t::number_integer:
        return qint64(json.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return qint64(json.get<std::uint64_t>());
    case Json::value_t::number_float:
        return json.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(json.get<std::string>());
    case Json::value_t::array: {
        BoxList list;
        for (const Json &element : json)
            list.append(boxFromJson(element));
        return list;
    }
    case Json::value_t::object: {
        BoxMap map;
        for (auto it = json.begin(); it != json.end(); ++it)
            map.append({QString::fromStdString(it.key()), boxFromJson(it.value())});
        return map;
    }
    case Json::value_t::binary:
        break;
    }
    return {};
}

QString jsonToString(const Json &json) {
    // Writes compact output (indent -1) and replaces invalid UTF-8 instead of throwing.
    return QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

JsonFields::JsonFields(const Json &json, const char *typeName)
    : m_json(json)
    , m_typeName(typeName) {
    if (!json.is_object())
        throw JsonError(QStringLiteral("%1: expected a JSON object").arg(QLatin1String(typeName)));
}

void JsonFields::wrongType(const char *key, const char *expected) const {
    throw JsonError(
        QStringLiteral("%1: key \"%2\" must be %3")
            .arg(QLatin1String(m_typeName), QLatin1String(key), QLatin1String(expected)));
}

bool JsonFields::has(const char *key) const {
    return m_json.contains(key);
}

const Json *JsonFields::value(const char *key) const {
    auto it = m_json.find(key);
    // A key holding null counts as absent, so the optional and Or readers return their fallback
    // for it.
    if (it == m_json.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString JsonFields::text(const char *key) const {
    const Json *v = value(key);
    // A required key that is present but null is reported as a wrong type; only a key that is
    // truly missing is reported as missing.
    if (!v) {
        if (has(key))
            wrongType(key, "a text");
        throw JsonError(QStringLiteral("%1: required key \"%2\" is missing")
                            .arg(QLatin1String(m_typeName), QLatin1String(key)));
    }
    if (!v->is_string())
        wrongType(key, "a text");
    return QString::fromStdString(v->get<std::string>());
}

std::optional<QString> JsonFields::optText(const char *key) const {
    if (!value(key))
        return std::nullopt;
    return text(key);
}

QString JsonFields::textOr(const char *key, const QString &fallback) const {
    return value(key) ? text(key) : fallback;
}

qint64 JsonFields::integer(const char *key) const {
    const Json *v = value(key);
    if (!v) {
        if (has(key))
            wrongType(key, "an integer");
        throw JsonError(QStringLiteral("%1: required key \"%2\" is missing")
                            .arg(QLatin1String(m_typeName), QLatin1String(key)));
    }
    if (v->is_number_integer())
        return qint64(v->get<std::int64_t>());
    // A float is accepted only when it is finite, whole and below 9e15 in size: 3.0 gives 3, while
    // 3.5 or 1e16 throw.
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return qint64(d);
    }
    wrongType(key, "an integer");
}

std::optional<qint64> JsonFields::optInteger(const char *key) const {
    if (!value(key))
        return std::nullopt;
    return integer(key);
}

qint64 JsonFields::integerOr(const char *key, qint64 fallback) const {
    return value(key) ? integer(key) : fallback;
}

bool JsonFields::flagOr(const char *key, bool fallback) const {
    const Json *v = value(key);
    if (!v)
        return fallback;
    if (!v->is_boolean())
        wrongType(key, "a flag");
    return v->get<bool>();
}

QDateTime JsonFields::dateTime(const char *key) const {
    // The value must first be JSON text and then parse as ISO 8601; either failure throws.
    const QString raw = text(key);
    auto time = parseIsoDateTime(raw);
    if (!time)
        wrongType(key, "an ISO 8601 date-time");
    return *time;
}

std::optional<QDateTime> JsonFields::optDateTime(const char *key) const {
    if (!value(key))
        return std::nullopt;
    return dateTime(key);
}

// ---- stored layout ----

StoredWriter::StoredWriter(BinaryWriter &writer)
    : m_writer(writer)
    , m_countAt(writer.buffer().size()) {
    // The constructor records where the count byte sits and writes 0 there as a placeholder. The
    // destructor overwrites it with the number of fields written, so every field must be written
    // while this object is alive.
    writer.writeByte(0);
}

void StoredWriter::field(int index, const BoxValue &value) {
    // The index and the count are one byte each, so indexes must stay within 0 to 255 and a record
    // can hold at most 255 fields.
    m_writer.writeByte(quint8(index));
    m_writer.writeValue(value);
    ++m_count;
}

void StoredWriter::secret(int index, const std::optional<QString> &plain) {
    // A field that could not be decrypted when read and has not been given a value since keeps
    // its stored form.
    if (!plain || plain->isEmpty()) {
        if (const Record *record = recordBeingWritten()) {
            for (const auto &[sealedIndex, stored] : record->sealedSecrets()) {
                if (sealedIndex == index) {
                    field(index, stored);
                    return;
                }
            }
        }
    }
    // Otherwise a present text, empty included, is sealed with secretToStore, and no value is
    // written as a stored null.
    field(index, plain ? BoxValue(secretToStore(*plain)) : BoxValue());
}

StoredWriter::~StoredWriter() {
    // Overwrites the placeholder written by the constructor with the final field count.
    m_writer.buffer()[m_countAt] = char(quint8(m_count));
}

StoredFields::StoredFields(BinaryReader &reader, const char *typeName)
    : m_typeName(typeName) {
    // Reads exactly the count that StoredWriter wrote. Indexes the record never asks for are kept
    // but ignored.
    const int count = reader.readByte();
    m_fields.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int index = reader.readByte();
        BoxValue value = reader.readValue();
        auto same = std::find_if(m_fields.begin(), m_fields.end(),
                                 [index](const auto &field) { return field.first == index; });
        // A repeated index replaces the earlier value, so the last occurrence wins.
        if (same != m_fields.end())
            same->second = std::move(value);
        else
            m_fields.emplace_back(index, std::move(value));
    }
}

void StoredFields::wrongType(int index, const char *expected) const {
    throw BoxFormatError(QStringLiteral("%1: stored field %2 must be %3")
                             .arg(QLatin1String(m_typeName))
                             .arg(index)
                             .arg(QLatin1String(expected)));
}

void StoredFields::missing(int index) const {
    throw BoxFormatError(QStringLiteral("%1: required stored field %2 is missing")
                             .arg(QLatin1String(m_typeName))
                             .arg(index));
}

const BoxValue &StoredFields::raw(int index) const {
    // An index that is not present yields a shared null value, so has and the Or readers treat a
    // missing index and a stored null alike.
    static const BoxValue null;
    for (const auto &field : m_fields)
        if (field.first == index)
            return field.second;
    return null;
}

bool StoredFields::has(int index) const {
    return !raw(index).isNull();
}

QString StoredFields::text(int index) const {
    const BoxValue &v = raw(index);
    if (v.isNull())
        missing(index);
    if (v.kind() != BoxValue::Kind::Text)
        wrongType(index, "a text");
    return v.toText();
}

std::optional<QString> StoredFields::optText(int index) const {
    if (!has(index))
        return std::nullopt;
    return text(index);
}

QString StoredFields::textOr(int index, const QString &fallback) const {
    return has(index) ? text(index) : fallback;
}

std::optional<QString> StoredFields::openSecret(int index) const {
    const QString stored = text(index);
    std::optional<QString> plain = secretFromStore(stored);
    // When decryption fails, the stored text and its index are added to the list from
    // sealedSecretsBeingRead, when there is one, so StoredWriter::secret can write it back
    // unchanged.
    if (!plain) {
        if (Record::SealedSecrets *sealed = sealedSecretsBeingRead())
            sealed->append({index, stored});
    }
    return plain;
}

QString StoredFields::secret(int index) const {
    // An undecryptable secret reads as empty text here, which StoredWriter::secret then treats as
    // not set.
    return openSecret(index).value_or(QString());
}

std::optional<QString> StoredFields::optSecret(int index) const {
    if (!has(index))
        return std::nullopt;
    return openSecret(index);
}

qint64 StoredFields::integer(int index) const {
    const BoxValue &v = raw(index);
    if (v.isNull())
        missing(index);
    if (v.kind() == BoxValue::Kind::Int)
        return v.toInt();
    if (v.kind() == BoxValue::Kind::Double) {
        const double d = v.toDouble();
        // Uses the same whole-number rule as the JSON reader, but with a wider bound of 9e18.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18)
            return qint64(d);
    }
    wrongType(index, "an integer");
}

std::optional<qint64> StoredFields::optInteger(int index) const {
    if (!has(index))
        return std::nullopt;
    return integer(index);
}

qint64 StoredFields::integerOr(int index, qint64 fallback) const {
    return has(index) ? integer(index) : fallback;
}

bool StoredFields::flagOr(int index, bool fallback) const {
    const BoxValue &v = raw(index);
    if (v.isNull())
        return fallback;
    if (v.kind() != BoxValue::Kind::Bool)
        wrongType(index, "a flag");
    return v.toBool();
}

QDateTime StoredFields::dateTime(int index) const {
    const BoxValue &v = raw(index);
    if (v.isNull())
        missing(index);
    // A stored date-time must have the date-time kind; unlike the JSON reader, text is not parsed
    // here.
    if (v.kind() != BoxValue::Kind::DateTime)
        wrongType(index, "a date-time");
    return v.toDateTime();
}

std::optional<QDateTime> StoredFields::optDateTime(int index) const {
    if (!has(index))
        return std::nullopt;
    return dateTime(index);
}

} // namespace vantle
