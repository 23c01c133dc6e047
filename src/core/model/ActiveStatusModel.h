#pragma once

// The one status record of the program, under key "1".

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class ActiveStatusModel final : public Record {
public:
    static constexpr int kTypeNumber = 9;
    static constexpr const char *kTypeName = "ActiveStatusModel";

    QString id = QStringLiteral("1");  // always "1"
    std::optional<QString> noticeRead; // last notice read
    std::optional<qint64> skipVersion; // version skipped in the update check

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    // Diagnostic text; never holds a secret.
    QString toString() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using ActiveStatusModelPtr = std::shared_ptr<ActiveStatusModel>;

} // namespace vantle
