/*
 * Converts a user account between JSON, a diagnostic string and the stored binary layout. JSON
 * carries every field, including pwd and token as plain text, while the stored layout writes those
 * two through StoredWriter::secret and reads them back with optSecret. writeStored and readStored
 * must give each field the same index, 1 to 11, or a record read back gets its values under the
 * wrong fields.
 */
#include "UserModel.h"

namespace vantle {

// Json is ordered, so keys come out in the order set here; fromJsonOrThrow looks each key up by
// name, so the two orders need not agree.
Json UserModel::toJson() const {
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["name"] = jsonText(name);
    json["pwd"] = jsonText(pwd);
    json["token"] = jsonText(token);
    json["email"] = jsonText(email);
    json["createAt"] = jsonText(createAt);
    json["regIp"] = jsonText(regIp);
    json["source"] = jsonText(source);
    json["personId"] = jsonText(personId);
    json["shareToken"] = jsonText(shareToken);
    json["status"] = Json(std::int64_t(status));
    return json;
}

std::shared_ptr<UserModel> UserModel::fromJsonOrThrow(const Json &json) {
    JsonFields j(json, kTypeName);
    auto r = std::make_shared<UserModel>();
    r->id = j.optText("id");
    r->name = j.optText("name");
    r->pwd = j.optText("pwd");
    r->email = j.optText("email");
    r->createAt = j.optText("createAt");
    r->regIp = j.optText("regIp");
    r->source = j.optText("source");
    r->personId = j.optText("personId");
    r->shareToken = j.optText("shareToken");
    r->token = j.optText("token");
    // Unlike the text fields, status is read with the plain integer form rather than an optional
    // one.
    r->status = j.integer("status");
    return r;
}

// A JsonError or nlohmann exception thrown while decoding becomes a failed Result through
// decodeJson, named with kTypeName.
Result<std::shared_ptr<UserModel>> UserModel::fromJson(const Json &json) {
    return decodeJson<UserModel>(json);
}

// Absent fields print as "null"; status prints as its number, e.g. "status: 0"; pwd and token are
// left out.
QString UserModel::toString() const {
    QString s = QStringLiteral("UserModel{");
    s += QStringLiteral("id: ") + id.value_or(QStringLiteral("null"));
    s += QStringLiteral(", name: ") + name.value_or(QStringLiteral("null"));
    s += QStringLiteral(", email: ") + email.value_or(QStringLiteral("null"));
    s += QStringLiteral(", createAt: ") + createAt.value_or(QStringLiteral("null"));
    s += QStringLiteral(", regIp: ") + regIp.value_or(QStringLiteral("null"));
    s += QStringLiteral(", source: ") + source.value_or(QStringLiteral("null"));
    s += QStringLiteral(", personId: ") + personId.value_or(QStringLiteral("null"));
    s += QStringLiteral(", shareToken: ") + shareToken.value_or(QStringLiteral("null"));
    s += QStringLiteral(", status: ") + QString::number(status);
    return s + QLatin1Char('}');
}

void UserModel::writeStored(BinaryWriter &writer) const {
    // The StoredWriter's destructor fills in the field count when w goes out of scope at the end
    // of this method, after all eleven fields.
    StoredWriter w(writer);
    w.field(1, id);
    w.field(2, name);
    w.secret(3, pwd);
    w.field(4, email);
    w.field(5, createAt);
    w.field(6, regIp);
    w.field(7, source);
    w.field(8, personId);
    w.field(9, shareToken);
    w.secret(10, token);
    w.field(11, status);
}

RecordPtr UserModel::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<UserModel>();
    r->id = f.optText(1);
    r->name = f.optText(2);
    // A stored pwd that cannot be decrypted reads as none here, and its stored form stays with
    // this record.
    r->pwd = f.optSecret(3);
    r->email = f.optText(4);
    r->createAt = f.optText(5);
    r->regIp = f.optText(6);
    r->source = f.optText(7);
    r->personId = f.optText(8);
    r->shareToken = f.optText(9);
    r->token = f.optSecret(10);
    r->status = f.integer(11);
    return r;
}

} // namespace vantle
