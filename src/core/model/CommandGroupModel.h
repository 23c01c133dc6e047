/*
 * Declares the command group record and the conversions between it and JSON, diagnostic text and
 * its stored form.
 */
#pragma once

// A group of saved commands.

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class CommandGroupModel final : public Record {
public:
    // Type number 8 tells stored command groups apart from other records; the other records here
    // use 2, 4, 6, 7 and 9, so 8 must not be reused.
    static constexpr int kTypeNumber = 8;
    static constexpr const char *kTypeName = "CommandGroupModel";

    QString id;
    QString name;
    QString createTime; // "yyyy-MM-dd HH:mm:ss"
    qint64 version = 1; // edit counter
    qint64 syncStatus = 0;

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    static Result<std::shared_ptr<CommandGroupModel>> fromJson(const Json &json);
    static std::shared_ptr<CommandGroupModel> fromJsonOrThrow(const Json &json);
    // Diagnostic text; never holds a secret.
    QString toString() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using CommandGroupModelPtr = std::shared_ptr<CommandGroupModel>;

} // namespace vantle
