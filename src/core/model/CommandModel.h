#pragma once

// A saved command with its parameters.

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class CommandModel final : public Record {
public:
    static constexpr int kTypeNumber = 4;
    static constexpr const char *kTypeName = "CommandModel";

    QString id;
    QString name;
    QString code;                                         // command text with parameter marks
    std::optional<QString> groupId = QStringLiteral("0"); // command group id; "0" means no group
    QString createTime;                                   // "yyyy-MM-dd HH:mm:ss"
    qint64 version = 1;                                   // edit counter
    qint64 syncStatus = 0;
    qint64 share = 0;
    // Each parameter is a text-keyed map.
    std::optional<QList<BoxMap>> codeParams;

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    static Result<std::shared_ptr<CommandModel>> fromJson(const Json &json);
    static std::shared_ptr<CommandModel> fromJsonOrThrow(const Json &json);
    // Diagnostic text; never holds a secret.
    QString toString() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using CommandModelPtr = std::shared_ptr<CommandModel>;

} // namespace vantle
