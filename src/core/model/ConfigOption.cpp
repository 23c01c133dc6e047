/*
 * Converts one option choice to JSON, to diagnostic text and to its three-slot stored form.
 */
#include "ConfigOption.h"

namespace vantle {

Json ConfigOption::toJson() const {
    Json json = Json::object();
    json["id"] = Json(std::int64_t(id));
    json["name"] = jsonText(name);
    json["tips"] = jsonText(tips);
    return json;
}

QString ConfigOption::toString() const {
    QString s = QStringLiteral("ConfigOption{");
    s += QStringLiteral("id: ") + QString::number(id);
    s += QStringLiteral(", name: ") + name;
    s += QStringLiteral(", tips: ") + tips;
    return s + QLatin1Char('}');
}

// Slots 0 to 2 hold id, name and tips, and readStored reads the same slots; ConfigItem stores
// these records inside its slot 4.
void ConfigOption::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, id);
    w.field(1, name);
    w.field(2, tips);
}

RecordPtr ConfigOption::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<ConfigOption>();
    r->id = f.integer(0);
    r->name = f.text(1);
    r->tips = f.text(2);
    return r;
}

} // namespace vantle
