/*
 * Converts a NoteGroupModel to and from JSON, to a diagnostic string, and to and from the binary
 * stored layout. writeStored and readStored share indexes 0 to 5. Both readers are lenient only
 * where they supply defaults.
 */
#include "NoteGroupModel.h"

namespace vantle {

Json NoteGroupModel::toJson() const {
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["name"] = jsonText(name);
    json["createdAt"] = jsonDateTime(createdAt);
    json["updatedAt"] = jsonDateTime(updatedAt);
    json["syncStatus"] = Json(std::int64_t(syncStatus));
    json["version"] = Json(std::int64_t(version));
    return json;
}

std::shared_ptr<NoteGroupModel> NoteGroupModel::fromJsonOrThrow(const Json &json) {
    JsonFields j(json, kTypeName);
    auto r = std::make_shared<NoteGroupModel>();
    r->id = j.text("id");
    // Only id, createdAt and updatedAt are required in JSON. A missing or null name becomes empty
    // text, and missing counters become 0.
    r->name = j.textOr("name", QString());
    r->createdAt = j.dateTime("createdAt");
    r->updatedAt = j.dateTime("updatedAt");
    r->syncStatus = j.integerOr("syncStatus", 0);
    // version defaults to 0, the same as the field's own default, so an imported group without a
    // counter starts at 0.
    r->version = j.integerOr("version", 0);
    return r;
}

Result<std::shared_ptr<NoteGroupModel>> NoteGroupModel::fromJson(const Json &json) {
    return decodeJson<NoteGroupModel>(json);
}

QString NoteGroupModel::toString() const {
    QString s = QStringLiteral("NoteGroupModel{");
    s += QStringLiteral("id: ") + id;
    s += QStringLiteral(", name: ") + name;
    s += QStringLiteral(", createdAt: ") + isoDateTime(createdAt);
    s += QStringLiteral(", updatedAt: ") + isoDateTime(updatedAt);
    s += QStringLiteral(", syncStatus: ") + QString::number(syncStatus);
    s += QStringLiteral(", version: ") + QString::number(version);
    return s + QLatin1Char('}');
}

void NoteGroupModel::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, id);
    w.field(1, name);
    w.field(2, createdAt);
    w.field(3, updatedAt);
    w.field(4, syncStatus);
    w.field(5, version);
}

RecordPtr NoteGroupModel::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<NoteGroupModel>();
    r->id = f.text(0);
    r->name = f.text(1);
    r->createdAt = f.dateTime(2);
    r->updatedAt = f.dateTime(3);
    // The counters may be absent from stored data and then read as 0, while name and both
    // date-times must be present.
    r->syncStatus = f.integerOr(4, 0);
    r->version = f.integerOr(5, 0);
    return r;
}

} // namespace vantle
