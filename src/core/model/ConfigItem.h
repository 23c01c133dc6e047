#pragma once

// One setting, keyed by its name. The value keeps its own type: a flag for "switch", an
// integer for "number" and "option" (the chosen option's id), a text for "text".

#include "ConfigOption.h"
#include "RecordCodec.h"
#include "store/BoxValue.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vantle {

class ConfigItem final : public Record {
public:
    static constexpr int kTypeNumber = 6;
    static constexpr const char *kTypeName = "ConfigItem";
    // The one setting whose value is a secret.
    static constexpr const char *kSecretName = "syn_pwd";

    QString name; // setting key, e.g. "theme_model"
    QString tips; // label shown for the setting
    QString type; // "switch", "number", "text" or "option"
    BoxValue value;
    std::optional<QList<ConfigOptionPtr>> options;
    QString group; // "通用", "终端" or "杂项"

    int typeNumber() const override { return kTypeNumber; }
    Json toJson() const;
    QString toString() const;

    bool optionsEqual(const std::optional<QList<ConfigOptionPtr>> &other) const;
    std::shared_ptr<ConfigItem> clone() const;

    void writeStored(BinaryWriter &writer) const;
    static RecordPtr readStored(BinaryReader &reader);
};

using ConfigItemPtr = std::shared_ptr<ConfigItem>;

} // namespace vantle
