#pragma once

#include "ConfigState.h"
#include "logic/RecordBox.h"
#include "model/ConfigItem.h"
#include "registry/Registry.h"

namespace vantle {

// The settings service: reads and changes the ConfigItem records of the box "configs".
class ConfigServiceLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kBoxName = "configs";

    ConfigServiceLogic();
    void onInit() override;

    ConfigState &state() const { return *m_state; }

    ConfigItemPtr loadConfig(const QString &name);
    Result<void> saveConfig(const ConfigItemPtr &item);
    // Sets the value of a stored setting, saves it in place and merges again; an unknown name
    // changes nothing.
    Result<void> updateConfig(const QString &name, const BoxValue &value);

private:
    ConfigState *m_state;
    RecordBox<ConfigItem> m_box{QLatin1String(kBoxName)};
};

} // namespace vantle
