/*
 * Converts the single status record to JSON, to diagnostic text, and to and from its stored form.
 */
#include "ActiveStatusModel.h"

namespace vantle {

Json ActiveStatusModel::toJson() const {
    Json json = Json::object();
    json["id"] = jsonText(id);
    json["noticeRead"] = jsonText(noticeRead);
    json["skipVersion"] = jsonInt(skipVersion);
    return json;
}

QString ActiveStatusModel::toString() const {
    QString s = QStringLiteral("ActiveStatusModel{");
    s += QStringLiteral("id: ") + id;
    // Optional values that are missing show as "null".
    s += QStringLiteral(", noticeRead: ") + noticeRead.value_or(QStringLiteral("null"));
    s += QStringLiteral(", skipVersion: ") +
         (skipVersion ? QString::number(*skipVersion) : QStringLiteral("null"));
    return s + QLatin1Char('}');
}

// Slots 0 to 2 are the stored keys, and readStored reads each member back from the same slot
// number, so the two lists must change together.
void ActiveStatusModel::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, id);
    w.field(1, noticeRead);
    w.field(2, skipVersion);
}

// noticeRead and skipVersion are read with the optional readers to match their std::optional
// members, while id is read as plain text.
RecordPtr ActiveStatusModel::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<ActiveStatusModel>();
    r->id = f.text(0);
    r->noticeRead = f.optText(1);
    r->skipVersion = f.optInteger(2);
    return r;
}

} // namespace vantle
