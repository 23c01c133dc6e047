/*
 * Converts a saved command to and from JSON and its stored form, and gives diagnostic text.
 * codeParams and groupId get special handling on both paths. The parameters are checked to be a
 * list of maps, and a missing group id becomes "0", the no-group mark that the member also
 * defaults to.
 */
#include "CommandModel.h"

namespace vantle {

Json CommandModel::toJson() const {
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["name"] = jsonText(name);
    json["code"] = jsonText(code);
    // Absent parameters are written as JSON null, not as an empty list.
    if (codeParams) {
        Json list = Json::array();
        for (const BoxMap &param : *codeParams)
            list.push_back(jsonFromBox(param));
        json["codeParams"] = std::move(list);
    } else {
        json["codeParams"] = nullptr;
    }
    json["groupId"] = jsonText(groupId);
    json["createTime"] = jsonText(createTime);
    json["version"] = Json(std::int64_t(version));
    json["syncStatus"] = Json(std::int64_t(syncStatus));
    json["share"] = Json(std::int64_t(share));
    return json;
}

std::shared_ptr<CommandModel> CommandModel::fromJsonOrThrow(const Json &json) {
    JsonFields j(json, kTypeName);
    auto r = std::make_shared<CommandModel>();
    r->id = j.text("id");
    r->name = j.text("name");
    r->code = j.text("code");
    // Any shape other than a list of objects is reported through wrongType. JSON object keys are
    // always strings, so unlike readStored this path needs no key check.
    if (const Json *params = j.value("codeParams")) {
        if (!params->is_array())
            j.wrongType("codeParams", "a list of maps");
        QList<BoxMap> list;
        for (const Json &param : *params) {
            if (!param.is_object())
                j.wrongType("codeParams", "a list of maps");
            list.append(boxFromJson(param).toMap());
        }
        r->codeParams = std::move(list);
    }
    // A command with no groupId key gets "0", e.g. {"groupId": "12"} gives "12" and a missing key
    // gives "0".
    r->groupId = j.has("groupId") && j.value("groupId")
                     ? j.optText("groupId")
                     : std::optional<QString>(QStringLiteral("0"));
    r->createTime = j.text("createTime");
    r->version = j.integer("version");
    r->syncStatus = j.integer("syncStatus");
    r->share = j.integer("share");
    return r;
}

Result<std::shared_ptr<CommandModel>> CommandModel::fromJson(const Json &json) {
    return decodeJson<CommandModel>(json);
}

QString CommandModel::toString() const {
    QString s = QStringLiteral("CommandModel{");
    s += QStringLiteral("id: ") + id;
    s += QStringLiteral(", name: ") + name;
    s += QStringLiteral(", code: ") + code;
    s += QStringLiteral(", groupId: ") + groupId.value_or(QStringLiteral("null"));
    s += QStringLiteral(", createTime: ") + createTime;
    s += QStringLiteral(", version: ") + QString::number(version);
    s += QStringLiteral(", syncStatus: ") + QString::number(syncStatus);
    s += QStringLiteral(", share: ") + QString::number(share);
    return s + QLatin1Char('}');
}

void CommandModel::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, id);
    w.field(1, name);
    w.field(2, code);
    // The parameters go into slot 3 as a list of maps; when they are absent, an empty BoxValue
    // fills the slot.
    if (codeParams) {
        BoxList list;
        for (const BoxMap &param : *codeParams)
            list.append(param);
        w.field(3, list);
    } else {
        w.field(3, BoxValue());
    }
    w.field(4, groupId);
    w.field(5, createTime);
    w.field(6, version);
    w.field(7, syncStatus);
    w.field(8, share);
}

RecordPtr CommandModel::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<CommandModel>();
    r->id = f.text(0);
    r->name = f.text(1);
    r->code = f.text(2);
    // Stored maps may have keys of any kind, so each key is checked to be text before the map is
    // kept, matching the text-keyed maps the member holds.
    if (f.has(3)) {
        const BoxValue &params = f.raw(3);
        if (params.kind() != BoxValue::Kind::List)
            f.wrongType(3, "a list of maps");
        QList<BoxMap> list;
        for (const BoxValue &param : params.toList()) {
            if (param.kind() != BoxValue::Kind::Map)
                f.wrongType(3, "a list of maps");
            for (const auto &entry : param.toMap())
                if (entry.first.kind() != BoxValue::Kind::Text)
                    f.wrongType(3, "a list of text-keyed maps");
            list.append(param.toMap());
        }
        r->codeParams = std::move(list);
    }
    // A record with no slot 4 gets "0", the same fallback that fromJsonOrThrow uses.
    r->groupId = f.has(4) ? f.optText(4) : std::optional<QString>(QStringLiteral("0"));
    r->createTime = f.text(5);
    r->version = f.integer(6);
    r->syncStatus = f.integer(7);
    r->share = f.integer(8);
    return r;
}

} // namespace vantle
