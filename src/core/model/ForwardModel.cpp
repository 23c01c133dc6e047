/*
 * Converts a port forward record to and from JSON and its stored form, and gives diagnostic text.
 * Ports and addresses are kept as text on every path. isRunning is the only flag and the only
 * member that may be missing, and it is read as false on both the JSON and stored paths.
 */
#include "ForwardModel.h"

namespace vantle {

Json ForwardModel::toJson() const {
    Json json = Json::object();
    json["uuid"] = jsonText(uuid);
    json["name"] = jsonText(name);
    json["hostUUID"] = jsonText(hostUUID);
    json["type"] = jsonText(type);
    json["localIP"] = jsonText(localIP);
    json["localPort"] = jsonText(localPort);
    json["remoteHost"] = jsonText(remoteHost);
    json["remotePort"] = jsonText(remotePort);
    json["isRunning"] = Json(isRunning);
    return json;
}

std::shared_ptr<ForwardModel> ForwardModel::fromJsonOrThrow(const Json &json) {
    JsonFields j(json, kTypeName);
    auto r = std::make_shared<ForwardModel>();
    r->uuid = j.text("uuid");
    r->name = j.text("name");
    r->hostUUID = j.text("hostUUID");
    r->type = j.text("type");
    r->localIP = j.text("localIP");
    r->localPort = j.text("localPort");
    r->remoteHost = j.text("remoteHost");
    r->remotePort = j.text("remotePort");
    // A JSON answer without isRunning yields false, e.g. an object with only the eight text
    // members decodes with isRunning false.
    r->isRunning = j.flagOr("isRunning", false);
    return r;
}

Result<std::shared_ptr<ForwardModel>> ForwardModel::fromJson(const Json &json) {
    return decodeJson<ForwardModel>(json);
}

QString ForwardModel::toString() const {
    return QStringLiteral("Forward{uuid: ") + uuid + QStringLiteral(", name: ") + name +
           QStringLiteral(", hostUUID: ") + hostUUID + QStringLiteral(", type: ") + type +
           QStringLiteral(", localIP: ") + localIP + QStringLiteral(", localPort: ") + localPort +
           QStringLiteral(", remoteHost: ") + remoteHost + QStringLiteral(", remotePort: ") +
           remotePort + QStringLiteral(", isRunning: ") +
           QLatin1String(isRunning ? "true" : "false") + QLatin1Char('}');
}

// Slots 0 to 7 hold the text members in the same order as toJson, and slot 8 holds the flag;
// readStored must read the same numbers.
void ForwardModel::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, uuid);
    w.field(1, name);
    w.field(2, hostUUID);
    w.field(3, type);
    w.field(4, localIP);
    w.field(5, localPort);
    w.field(6, remoteHost);
    w.field(7, remotePort);
    w.field(8, isRunning);
}

RecordPtr ForwardModel::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<ForwardModel>();
    r->uuid = f.text(0);
    r->name = f.text(1);
    r->hostUUID = f.text(2);
    r->type = f.text(3);
    r->localIP = f.text(4);
    r->localPort = f.text(5);
    r->remoteHost = f.text(6);
    r->remotePort = f.text(7);
    // A stored record without slot 8 reads as not running.
    r->isRunning = f.flagOr(8, false);
    return r;
}

} // namespace vantle
