#pragma once

// Helpers shared by the record kinds: the stored layout (a count byte, then index and value per
// field) and the JSON forms (ordered objects, failures that name the key).

#include "store/BoxCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vantle {

using Json = nlohmann::ordered_json;

class JsonError : public std::runtime_error {
public:
    explicit JsonError(const QString &message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// ---- date-times ----

// ISO 8601 as the program writes it: local time with milliseconds, "Z" for UTC times.
QString isoDateTime(const QDateTime &time);
// Accepts ISO 8601 with or without fraction and zone; a zone gives a UTC time.
std::optional<QDateTime> parseIsoDateTime(const QString &text);

// ---- JSON ----

Json jsonText(const QString &text);
Json jsonText(const std::optional<QString> &text);
Json jsonInt(const std::optional<qint64> &value);
Json jsonDateTime(const std::optional<QDateTime> &time);
Json jsonFromBox(const BoxValue &value);
BoxValue boxFromJson(const Json &json);
QString jsonToString(const Json &json); // compact UTF-8 text

class JsonFields {
public:
    JsonFields(const Json &json, const char *typeName);

    bool has(const char *key) const;
    QString text(const char *key) const;
    std::optional<QString> optText(const char *key) const;
    QString textOr(const char *key, const QString &fallback) const;
    qint64 integer(const char *key) const;
    std::optional<qint64> optInteger(const char *key) const;
    qint64 integerOr(const char *key, qint64 fallback) const;
    bool flagOr(const char *key, bool fallback) const;
    QDateTime dateTime(const char *key) const;
    std::optional<QDateTime> optDateTime(const char *key) const;
    const Json *value(const char *key) const; // nullptr when absent or null

    [[noreturn]] void wrongType(const char *key, const char *expected) const;

private:
    const Json &m_json;
    const char *m_typeName;
};

template<typename T>
Result<std::shared_ptr<T>> decodeJson(const Json &json) {
    try {
        return T::fromJsonOrThrow(json);
    } catch (const JsonError &e) {
        return fail(e.message());
    } catch (const nlohmann::json::exception &e) {
        return fail(
            QStringLiteral("%1: %2").arg(QLatin1String(T::kTypeName), QString::fromUtf8(e.what())));
    }
}

// ---- stored layout ----

class StoredWriter {
public:
    explicit StoredWriter(BinaryWriter &writer);
    void field(int index, const BoxValue &value);
    void secret(int index, const std::optional<QString> &plain);
    ~StoredWriter(); // writes the field count into the byte reserved for it

private:
    BinaryWriter &m_writer;
    qsizetype m_countAt;
    int m_count = 0;
};

class StoredFields {
public:
    StoredFields(BinaryReader &reader, const char *typeName);

    const BoxValue &raw(int index) const;
    bool has(int index) const;
    QString text(int index) const;
    std::optional<QString> optText(int index) const;
    QString textOr(int index, const QString &fallback) const;
    // A secret field's plain value. One that cannot be decrypted reads as empty (nothing for the
    // optional form) and its stored form is kept with the record being read.
    QString secret(int index) const;
    std::optional<QString> optSecret(int index) const;
    qint64 integer(int index) const;
    std::optional<qint64> optInteger(int index) const;
    qint64 integerOr(int index, qint64 fallback) const;
    bool flagOr(int index, bool fallback) const;
    QDateTime dateTime(int index) const;
    std::optional<QDateTime> optDateTime(int index) const;

    [[noreturn]] void wrongType(int index, const char *expected) const;
    [[noreturn]] void missing(int index) const;

private:
    std::optional<QString> openSecret(int index) const;

    std::vector<std::pair<int, BoxValue>> m_fields; // few fields: a linear search wins
    const char *m_typeName;
};

} // namespace vantle
