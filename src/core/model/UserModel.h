#pragma once

// The signed-in account as the cloud service sent it.

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class UserModel final : public Record {
public:
    static constexpr int kTypeNumber = 3;
    static constexpr const char *kTypeName = "UserModel";

    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> pwd; // secret
    std::optional<QString> email;
    std::optional<QString> createAt;
    std::optional<QString> regIp;
    std::optional<QString> source;
    std::optional<QString> personId;
    std::optional<QString> shareToken;
    std::optional<QString> token; // access token (secret)
    qint64 status = 0;            // account status code

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    static Result<std::shared_ptr<UserModel>> fromJson(const Json &json);
    static std::shared_ptr<UserModel> fromJsonOrThrow(const Json &json);
    // Diagnostic text; never holds a secret.
    QString toString() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using UserModelPtr = std::shared_ptr<UserModel>;

} // namespace vantle
