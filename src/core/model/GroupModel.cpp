/*
 * Converts a GroupModel to and from JSON, to a diagnostic string, and to and from the binary
 * stored layout. The JSON reader uses JsonFields, which throws when a required key is missing or
 * has the wrong type; fromJson passes the work to decodeJson. writeStored saves each field under a
 * fixed index through StoredWriter, and readStored fetches it by that same index through
 * StoredFields, so the two methods must always use the same index for each field.
 */
#include "GroupModel.h"

namespace vantle {

Json GroupModel::toJson() const {
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["name"] = jsonText(name);
    json["color"] = jsonText(color);
    json["syncStatus"] = Json(std::int64_t(syncStatus));
    json["version"] = Json(std::int64_t(version));
    // An absent hostNum is written as JSON null, and optInteger on the read side turns a null or
    // missing key back into no value.
    json["hostNum"] = jsonInt(hostNum);
    return json;
}

std::shared_ptr<GroupModel> GroupModel::fromJsonOrThrow(const Json &json) {
    JsonFields j(json, kTypeName);
    auto r = std::make_shared<GroupModel>();
    r->id = j.text("id");
    r->name = j.text("name");
    r->color = j.text("color");
    r->syncStatus = j.integer("syncStatus");
    r->version = j.integer("version");
    r->hostNum = j.optInteger("hostNum");
    return r;
}

Result<std::shared_ptr<GroupModel>> GroupModel::fromJson(const Json &json) {
    return decodeJson<GroupModel>(json);
}

QString GroupModel::toString() const {
    QString s = QStringLiteral("GroupModel{");
    s += QStringLiteral("id: ") + id;
    s += QStringLiteral(", name: ") + name;
    s += QStringLiteral(", color: ") + color;
    s += QStringLiteral(", syncStatus: ") + QString::number(syncStatus);
    s += QStringLiteral(", version: ") + QString::number(version);
    s += QStringLiteral(", hostNum: ") +
         (hostNum ? QString::number(*hostNum) : QStringLiteral("null"));
    return s + QLatin1Char('}');
}

void GroupModel::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, id);
    w.field(1, name);
    w.field(2, color);
    w.field(3, syncStatus);
    w.field(4, version);
    w.field(5, hostNum);
}

RecordPtr GroupModel::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<GroupModel>();
    r->id = f.text(0);
    r->name = f.text(1);
    r->color = f.text(2);
    r->syncStatus = f.integer(3);
    r->version = f.integer(4);
    r->hostNum = f.optInteger(5);
    return r;
}

} // namespace vantle
