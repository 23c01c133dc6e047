#pragma once

// A highlight rule for terminal output.

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class HighlightModel final : public Record {
public:
    static constexpr int kTypeNumber = 10;
    static constexpr const char *kTypeName = "HighlightModel";

    QString id;
    QString name;
    QString regex; // matched against terminal output
    QString color; // such as "#55A9D3"
    QDateTime createdAt;

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    // Diagnostic text; never holds a secret.
    QString toString() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using HighlightModelPtr = std::shared_ptr<HighlightModel>;

} // namespace vantle
