/*
 * Converts a NoteModel to and from JSON, to a diagnostic string, and to and from the binary stored
 * layout. writeStored and readStored share indexes 0 to 9. The JSON reader is more forgiving than
 * the stored one: it fills in empty text or 0 for everything except id and the two date-times.
 */
#include "NoteModel.h"

namespace vantle {

Json NoteModel::toJson() const {
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["title"] = jsonText(title);
    json["content"] = jsonText(content);
    json["createdAt"] = jsonDateTime(createdAt);
    json["updatedAt"] = jsonDateTime(updatedAt);
    json["groupId"] = jsonText(groupId);
    json["plainText"] = jsonText(plainText);
    json["version"] = Json(std::int64_t(version));
    json["syncStatus"] = Json(std::int64_t(syncStatus));
    json["type"] = Json(std::int64_t(type));
    return json;
}

std::shared_ptr<NoteModel> NoteModel::fromJsonOrThrow(const Json &json) {
    JsonFields j(json, kTypeName);
    auto r = std::make_shared<NoteModel>();
    r->id = j.text("id");
    // title, content, groupId and plainText may be missing or null in JSON, and then become empty
    // text.
    r->title = j.textOr("title", QString());
    r->content = j.textOr("content", QString());
    r->createdAt = j.dateTime("createdAt");
    r->updatedAt = j.dateTime("updatedAt");
    r->groupId = j.textOr("groupId", QString());
    r->plainText = j.textOr("plainText", QString());
    r->syncStatus = j.integerOr("syncStatus", 0);
    r->version = j.integerOr("version", 0);
    r->type = j.integerOr("type", 0);
    return r;
}

Result<std::shared_ptr<NoteModel>> NoteModel::fromJson(const Json &json) {
    return decodeJson<NoteModel>(json);
}

QString NoteModel::toString() const {
    QString s = QStringLiteral("NoteModel{");
    s += QStringLiteral("id: ") + id;
    s += QStringLiteral(", title: ") + title;
    // content and plainText are written in full, so the diagnostic text grows with the size of the
    // note.
    s += QStringLiteral(", content: ") + content;
    s += QStringLiteral(", createdAt: ") + isoDateTime(createdAt);
    s += QStringLiteral(", updatedAt: ") + isoDateTime(updatedAt);
    s += QStringLiteral(", groupId: ") + groupId;
    s += QStringLiteral(", plainText: ") + plainText;
    s += QStringLiteral(", syncStatus: ") + QString::number(syncStatus);
    s += QStringLiteral(", version: ") + QString::number(version);
    s += QStringLiteral(", type: ") + QString::number(type);
    return s + QLatin1Char('}');
}

void NoteModel::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, id);
    w.field(1, title);
    w.field(2, content);
    w.field(3, createdAt);
    w.field(4, updatedAt);
    w.field(5, groupId);
    w.field(6, plainText);
    w.field(7, syncStatus);
    w.field(8, version);
    w.field(9, type);
}

RecordPtr NoteModel::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<NoteModel>();
    r->id = f.text(0);
    // Indexes 0 to 5 are required in stored data and throw when missing. plainText and the three
    // counters at indexes 6 to 9 fall back to empty text or 0.
    r->title = f.text(1);
    r->content = f.text(2);
    r->createdAt = f.dateTime(3);
    r->updatedAt = f.dateTime(4);
    r->groupId = f.text(5);
    // textOr treats a stored null the same as a missing index.
    r->plainText = f.textOr(6, QStringLiteral(""));
    r->syncStatus = f.integerOr(7, 0);
    r->version = f.integerOr(8, 0);
    r->type = f.integerOr(9, 0);
    return r;
}

} // namespace vantle
