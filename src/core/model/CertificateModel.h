#pragma once

// A private key for key authentication.

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class CertificateModel final : public Record {
public:
    static constexpr int kTypeNumber = 2;
    static constexpr const char *kTypeName = "CertificateModel";

    QString id;
    QString name;
    qint64 length = 0;                         // length of the key text in characters
    QString privateKey;                        // PEM text (secret)
    std::optional<QString> privateKeyPassword; // pass phrase (secret)
    qint64 version = 1;                        // edit counter

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    static Result<std::shared_ptr<CertificateModel>> fromJson(const Json &json);
    static std::shared_ptr<CertificateModel> fromJsonOrThrow(const Json &json);
    // Diagnostic text; never holds a secret.
    QString toString() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using CertificateModelPtr = std::shared_ptr<CertificateModel>;

} // namespace vantle
