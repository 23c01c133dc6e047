/*
 * Converts a HostModel to and from JSON, to a diagnostic string, and to and from the binary stored
 * layout. JSON carries every field, including connectStatus. The stored layout uses indexes 0 to
 * 14 and leaves connectStatus out, so a host read from storage starts with connectStatus 0. The
 * password takes the secret path of StoredWriter and StoredFields rather than the plain field
 * path.
 */
#include "HostModel.h"

namespace vantle {

Json HostModel::toJson() const {
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["ipAddress"] = jsonText(ipAddress);
    json["port"] = Json(std::int64_t(port));
    json["groupId"] = jsonText(groupId);
    json["username"] = jsonText(username);
    json["password"] = jsonText(password);
    json["name"] = jsonText(name);
    json["remark"] = jsonText(remark);
    json["lastConnection"] = jsonDateTime(lastConnection);
    json["order"] = jsonInt(order);
    json["connectionType"] = Json(std::int64_t(connectionType));
    json["encoding"] = jsonText(encoding);
    json["syncStatus"] = Json(std::int64_t(syncStatus));
    json["certificateId"] = jsonText(certificateId);
    json["version"] = Json(std::int64_t(version));
    json["connectStatus"] = Json(std::int64_t(connectStatus));
    return json;
}

std::shared_ptr<HostModel> HostModel::fromJsonOrThrow(const Json &json) {
    JsonFields j(json, kTypeName);
    auto r = std::make_shared<HostModel>();
    r->id = j.text("id");
    r->ipAddress = j.text("ipAddress");
    // A JSON host without a port gets 22. The stored reader has no such default and throws when
    // index 2 is missing.
    r->port = j.integerOr("port", 22);
    r->groupId = j.text("groupId");
    r->username = j.text("username");
    // A null or missing password, remark, lastConnection, order or certificateId decodes to no
    // value.
    r->password = j.optText("password");
    r->name = j.text("name");
    r->remark = j.optText("remark");
    r->lastConnection = j.optDateTime("lastConnection");
    r->order = j.optInteger("order");
    r->connectionType = j.integer("connectionType");
    r->encoding = j.text("encoding");
    r->syncStatus = j.integer("syncStatus");
    r->certificateId = j.optText("certificateId");
    r->version = j.integer("version");
    r->connectStatus = j.integer("connectStatus");
    return r;
}

Result<std::shared_ptr<HostModel>> HostModel::fromJson(const Json &json) {
    return decodeJson<HostModel>(json);
}

QString HostModel::toString() const {
    // Only identity and connection fields are listed; the password, remark and certificateId are
    // left out of the text.
    return QStringLiteral("HostModel{id: ") + id + QStringLiteral(", ipAddress: ") + ipAddress +
           QStringLiteral(", port: ") + QString::number(port) + QStringLiteral(", username: ") +
           username + QStringLiteral(", name: ") + name + QStringLiteral(", connectionType: ") +
           QString::number(connectionType) + QStringLiteral(", connectStatus: ") +
           QString::number(connectStatus) + QLatin1Char('}');
}

void HostModel::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, id);
    w.field(1, ipAddress);
    w.field(2, port);
    w.field(3, groupId);
    w.field(4, username);
    // When the password is empty or absent and its stored form could not be decrypted on read,
    // secret writes that stored form back unchanged instead of clearing it.
    w.secret(5, password);
    w.field(6, name);
    w.field(7, remark);
    w.field(8, lastConnection);
    w.field(9, order);
    w.field(10, connectionType);
    w.field(11, encoding);
    w.field(12, syncStatus);
    w.field(13, certificateId);
    w.field(14, version);
}

RecordPtr HostModel::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<HostModel>();
    r->id = f.text(0);
    r->ipAddress = f.text(1);
    r->port = f.integer(2);
    r->groupId = f.text(3);
    r->username = f.text(4);
    // optSecret gives no value both when index 5 is absent and when its stored text cannot be
    // decrypted. In the second case the stored text may be kept aside so that writeStored can put
    // it back.
    r->password = f.optSecret(5);
    r->name = f.text(6);
    r->remark = f.optText(7);
    r->lastConnection = f.optDateTime(8);
    r->order = f.optInteger(9);
    r->connectionType = f.integer(10);
    r->encoding = f.text(11);
    r->syncStatus = f.integer(12);
    r->certificateId = f.optText(13);
    r->version = f.integer(14);
    return r;
}

} // namespace vantle
