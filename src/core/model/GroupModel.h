#pragma once

// A host group with its colour.

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class GroupModel final : public Record {
public:
    static constexpr int kTypeNumber = 1;
    static constexpr const char *kTypeName = "GroupModel";

    QString id;
    QString name;
    QString color; // AARRGGBB, upper case, no prefix
    qint64 syncStatus = 0;
    qint64 version = 1;                // edit counter
    std::optional<qint64> hostNum = 0; // 0 for every group this program makes

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    static Result<std::shared_ptr<GroupModel>> fromJson(const Json &json);
    static std::shared_ptr<GroupModel> fromJsonOrThrow(const Json &json);
    // Diagnostic text; never holds a secret.
    QString toString() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using GroupModelPtr = std::shared_ptr<GroupModel>;

} // namespace vantle
