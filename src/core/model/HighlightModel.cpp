/*
 * Converts a HighlightModel to JSON, to a diagnostic string, and to and from the stored layout.
 * There is no JSON reader here, so only readStored rebuilds a rule.
 */
#include "HighlightModel.h"

namespace vantle {

Json HighlightModel::toJson() const {
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["name"] = jsonText(name);
    json["regex"] = jsonText(regex);
    json["color"] = jsonText(color);
    json["createdAt"] = jsonDateTime(createdAt);
    return json;
}

QString HighlightModel::toString() const {
    QString s = QStringLiteral("HighlightModel{");
    s += QStringLiteral("id: ") + id;
    s += QStringLiteral(", name: ") + name;
    s += QStringLiteral(", regex: ") + regex;
    s += QStringLiteral(", color: ") + color;
    s += QStringLiteral(", createdAt: ") + isoDateTime(createdAt);
    return s + QLatin1Char('}');
}

void HighlightModel::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, id);
    w.field(1, name);
    w.field(2, regex);
    w.field(3, color);
    // createdAt is stored as a date-time value, and readStored's dateTime throws when index 4 is
    // missing or holds any other kind.
    w.field(4, createdAt);
}

RecordPtr HighlightModel::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<HighlightModel>();
    r->id = f.text(0);
    r->name = f.text(1);
    r->regex = f.text(2);
    r->color = f.text(3);
    r->createdAt = f.dateTime(4);
    return r;
}

} // namespace vantle
