#pragma once

// A port-forward rule of a host.

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class ForwardModel final : public Record {
public:
    static constexpr int kTypeNumber = 13;
    static constexpr const char *kTypeName = "ForwardModel";

    QString uuid;
    QString name;
    QString hostUUID; // id of the host the rule belongs to
    QString type;     // forward kind as decimal text
    QString localIP;
    QString localPort;
    QString remoteHost;
    QString remotePort;
    bool isRunning = false;

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    static Result<std::shared_ptr<ForwardModel>> fromJson(const Json &json);
    static std::shared_ptr<ForwardModel> fromJsonOrThrow(const Json &json);
    // Diagnostic text; never holds a secret.
    QString toString() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using ForwardModelPtr = std::shared_ptr<ForwardModel>;

} // namespace vantle
