/*
 * Converts a command group record to and from JSON and its stored form, and gives diagnostic text.
 * JSON uses the member names as keys, while the stored form uses slot numbers, which writeStored
 * and readStored must keep identical.
 */
#include "CommandGroupModel.h"

namespace vantle {

Json CommandGroupModel::toJson() const {
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["name"] = jsonText(name);
    json["createTime"] = jsonText(createTime);
    json["version"] = Json(std::int64_t(version));
    json["syncStatus"] = Json(std::int64_t(syncStatus));
    return json;
}

// Every member is read with a required reader.
std::shared_ptr<CommandGroupModel> CommandGroupModel::fromJsonOrThrow(const Json &json) {
    JsonFields j(json, kTypeName);
    auto r = std::make_shared<CommandGroupModel>();
    r->id = j.text("id");
    r->name = j.text("name");
    r->createTime = j.text("createTime");
    r->version = j.integer("version");
    r->syncStatus = j.integer("syncStatus");
    return r;
}

Result<std::shared_ptr<CommandGroupModel>> CommandGroupModel::fromJson(const Json &json) {
    return decodeJson<CommandGroupModel>(json);
}

QString CommandGroupModel::toString() const {
    QString s = QStringLiteral("CommandGroupModel{");
    s += QStringLiteral("id: ") + id;
    s += QStringLiteral(", name: ") + name;
    s += QStringLiteral(", createTime: ") + createTime;
    s += QStringLiteral(", version: ") + QString::number(version);
    s += QStringLiteral(", syncStatus: ") + QString::number(syncStatus);
    return s + QLatin1Char('}');
}

void CommandGroupModel::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, id);
    w.field(1, name);
    // The slots jump from 1 to 5. createTime, version and syncStatus use 5, 6 and 7, the same
    // slots CommandModel gives them. Renumbering them would make groups stored earlier be read
    // from other slots.
    w.field(5, createTime);
    w.field(6, version);
    w.field(7, syncStatus);
}

RecordPtr CommandGroupModel::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<CommandGroupModel>();
    r->id = f.text(0);
    r->name = f.text(1);
    r->createTime = f.text(5);
    r->version = f.integer(6);
    r->syncStatus = f.integer(7);
    return r;
}

} // namespace vantle
