#pragma once

// A saved host: where to connect, how to log in, and the terminal character set.

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class HostModel final : public Record {
public:
    static constexpr int kTypeNumber = 0;
    static constexpr const char *kTypeName = "HostModel";

    QString id;
    QString ipAddress; // host name or address
    qint64 port = 22;
    QString groupId; // "default" when no group is chosen
    QString username;
    std::optional<QString> password; // secret
    QString name;
    std::optional<QString> remark;
    std::optional<QDateTime> lastConnection;    // when the last terminal to this host was opened
    std::optional<qint64> order;                // position in the host list; none sorts as 0
    qint64 connectionType = 0;                  // 0 password, 1 private key
    QString encoding = QStringLiteral("utf-8"); // terminal character set
    qint64 syncStatus = 0;
    std::optional<QString> certificateId; // private key for key authentication
    qint64 version = 1;                   // edit counter
    qint64 connectStatus = 0;             // JSON only, never stored

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    static Result<std::shared_ptr<HostModel>> fromJson(const Json &json);
    static std::shared_ptr<HostModel> fromJsonOrThrow(const Json &json);
    // Diagnostic text; never holds a secret.
    QString toString() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using HostModelPtr = std::shared_ptr<HostModel>;

} // namespace vantle
