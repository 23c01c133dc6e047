#pragma once

// One choice of an option setting; stored only inside a ConfigItem.

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class ConfigOption final : public Record {
public:
    static constexpr int kTypeNumber = 7;
    static constexpr const char *kTypeName = "ConfigOption";

    qint64 id = 0; // value stored in the item when this choice is made
    QString name;
    QString tips;

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    // Diagnostic text; never holds a secret.
    QString toString() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using ConfigOptionPtr = std::shared_ptr<ConfigOption>;

} // namespace vantle
