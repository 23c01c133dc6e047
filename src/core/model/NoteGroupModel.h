/*
 * Declares the note group record, which holds an id, a name, creation and update times, a sync
 * status and an edit counter, along with its JSON, text and stored conversions.
 */
#pragma once

// A group of notes.

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class NoteGroupModel final : public Record {
public:
    static constexpr int kTypeNumber = 12;
    static constexpr const char *kTypeName = "NoteGroupModel";

    QString id;
    QString name;
    QDateTime createdAt;
    QDateTime updatedAt;
    qint64 syncStatus = 0;
    qint64 version = 0; // edit counter

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    static Result<std::shared_ptr<NoteGroupModel>> fromJson(const Json &json);
    static std::shared_ptr<NoteGroupModel> fromJsonOrThrow(const Json &json);
    // Diagnostic text; never holds a secret.
    QString toString() const;

    // writeStored and readStored must be changed together, because both pair each field with a
    // fixed stored index.
    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using NoteGroupModelPtr = std::shared_ptr<NoteGroupModel>;

} // namespace vantle
