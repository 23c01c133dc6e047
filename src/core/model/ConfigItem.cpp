/*
 * Converts a setting to JSON, to diagnostic text and to its stored form, compares option lists and
 * copies settings. The setting named kSecretName is handled apart: its value is masked in
 * toString, and its text value goes through the secret path when stored and read. Options are
 * stored as nested ConfigOption records inside slot 4.
 */
#include "ConfigItem.h"

#include "crypto/SecretCipher.h"

namespace vantle {

Json ConfigItem::toJson() const {
    Json json = Json::object();
    json["name"] = jsonText(name);
    json["tips"] = jsonText(tips);
    json["type"] = jsonText(type);
    json["value"] = jsonFromBox(value);
    if (options) {
        Json list = Json::array();
        for (const ConfigOptionPtr &option : *options)
            list.push_back(option->toJson());
        json["options"] = std::move(list);
    } else {
        json["options"] = nullptr;
    }
    json["group"] = jsonText(group);
    return json;
}

QString ConfigItem::toString() const {
    const bool secret = name == QLatin1String(kSecretName);
    QString shown = secret ? QStringLiteral("***") : jsonToString(jsonFromBox(value));
    return QStringLiteral("ConfigItem{name: ") + name + QStringLiteral(", tips: ") + tips +
           QStringLiteral(", type: ") + type + QStringLiteral(", value: ") + shown +
           QStringLiteral(", group: ") + group + QLatin1Char('}');
}

// The lists are equal when both are absent, or when both hold the same number of options with the
// same id, name and tips at each position. Order matters, e.g. options with ids [1, 2] and [2, 1]
// differ.
bool ConfigItem::optionsEqual(const std::optional<QList<ConfigOptionPtr>> &other) const {
    if (!options || !other)
        return !options && !other;
    if (options->size() != other->size())
        return false;
    for (qsizetype i = 0; i < options->size(); ++i) {
        const ConfigOption &a = *options->at(i);
        const ConfigOption &b = *other->at(i);
        if (a.id != b.id || a.name != b.name || a.tips != b.tips)
            return false;
    }
    return true;
}

// The options list is copied, but its elements are shared pointers, so the copy and the original
// share the same ConfigOption objects.
std::shared_ptr<ConfigItem> ConfigItem::clone() const {
    auto copy = std::make_shared<ConfigItem>();
    copy->name = name;
    copy->tips = tips;
    copy->type = type;
    copy->value = value;
    copy->options = options;
    copy->group = group;
    return copy;
}

void ConfigItem::writeStored(BinaryWriter &writer) const {
    StoredWriter w(writer);
    w.field(0, name);
    w.field(1, tips);
    w.field(2, type);
    // Only a text value of the secret setting is written as a secret; a value of any other kind is
    // written plainly.
    if (name == QLatin1String(kSecretName) && value.kind() == BoxValue::Kind::Text)
        w.secret(3, value.toText());
    else
        w.field(3, value);
    if (options) {
        BoxList list;
        for (const ConfigOptionPtr &option : *options)
            list.append(BoxValue(option));
        w.field(4, list);
    } else {
        w.field(4, BoxValue());
    }
    w.field(5, group);
}

RecordPtr ConfigItem::readStored(BinaryReader &reader) {
    StoredFields f(reader, kTypeName);
    auto r = std::make_shared<ConfigItem>();
    r->name = f.text(0);
    r->tips = f.text(1);
    r->type = f.text(2);
    r->value = f.raw(3);
    // This mirrors writeStored: the raw value is read first, then a text value of the secret
    // setting is read again through secret.
    if (r->name == QLatin1String(kSecretName) && r->value.kind() == BoxValue::Kind::Text)
        r->value = f.secret(3);
    if (f.has(4)) {
        const BoxValue &raw = f.raw(4);
        if (raw.kind() != BoxValue::Kind::List)
            f.wrongType(4, "a list of options");
        QList<ConfigOptionPtr> options;
        for (const BoxValue &element : raw.toList()) {
            // Each element must hold a ConfigOption record; anything else is reported through
            // wrongType.
            auto option = element.toRecordOf<ConfigOption>();
            if (!option)
                f.wrongType(4, "a list of options");
            options.append(option);
        }
        r->options = std::move(options);
    }
    r->group = f.text(5);
    return r;
}

} // namespace vantle
