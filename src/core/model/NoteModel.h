#pragma once

// A note in rich text or Markdown.

#include "RecordCodec.h"
#include "store/BoxValue.h"
#include "util/Result.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class NoteModel final : public Record {
public:
    static constexpr int kTypeNumber = 11;
    static constexpr const char *kTypeName = "NoteModel";

    QString id;
    QString title;
    QString content; // the editor's own format
    QDateTime createdAt;
    QDateTime updatedAt; // notes are listed newest first by this
    QString groupId;
    QString plainText = QStringLiteral(""); // the content as plain text, for the search
    qint64 syncStatus = 0;
    qint64 version = 0; // edit counter
    qint64 type = 0;    // 0 rich text, 1 Markdown

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    static Result<std::shared_ptr<NoteModel>> fromJson(const Json &json);
    static std::shared_ptr<NoteModel> fromJsonOrThrow(const Json &json);
    // Diagnostic text; never holds a secret.
    QString toString() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using NoteModelPtr = std::shared_ptr<NoteModel>;

} // namespace vantle
