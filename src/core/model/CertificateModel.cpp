/*
 * Converts a certificate record to and from JSON and its stored form, and gives diagnostic text.
 * In the stored form the key and its pass phrase go through the writer's and reader's secret
 * paths. toJson carries them as plain members, and toString leaves them out.
 */
#include "CertificateModel.h"

namespace vantle {

Json CertificateModel::toJson() const {
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["name"] = jsonText(name);
    json["length"] = Json(std::int64_t(length));
    json["privateKey"] = jsonText(privateKey);
    json["privateKeyPassword"] = jsonText(privateKeyPassword);
    json["version"] = Json(std::int64_t(version));
    return json;
}

// Every member except privateKeyPassword is read with a required reader, so only the pass phrase
// may be missing.
std::shared_ptr<CertificateModel> CertificateModel::fromJsonOrThrow(const Json &json) {
    JsonFields j(json, kTypeName);
    auto r = std::make_shared<CertificateModel>();
    r->id = j.text("id");
    r->name = j.text("name");
    r->length = j.integer("length");
    r->privateKey = j.text("privateKey");
    r->privateKeyPassword = j.optText("privateKeyPassword");
    r->version = j.integer("version");
    return r;
}

Result<std::shared_ptr<CertificateModel>> CertificateModel::fromJson(const Json &json) {
    return decodeJson<CertificateModel>(json);
}

QString CertificateModel::toString() const {
    QString s = QStringLiteral("CertificateModel{");
    s += QStringLiteral("id: ") + id;
    s += QStringLiteral(", name: ") + name;
    s += QStringLiteral(", length: ") + QString::number(length);
    s += QStringLiteral(", version: ") + QString::number(version);
    return s + QLatin1Char('}');
}

void CertificateModel::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, id);
    w.field(1, name);
    w.field(2, length);
    // Slots 3 and 4 are written through secret, so readStored must read them back with secret and
    // optSecret at the same numbers.
    w.secret(3, privateKey);
    w.secret(4, privateKeyPassword);
    w.field(5, version);
}

RecordPtr CertificateModel::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<CertificateModel>();
    r->id = f.text(0);
    r->name = f.text(1);
    r->length = f.integer(2);
    r->privateKey = f.secret(3);
    r->privateKeyPassword = f.optSecret(4);
    r->version = f.integer(5);
    return r;
}

} // namespace vantle
