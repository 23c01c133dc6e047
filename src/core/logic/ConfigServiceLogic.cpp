#include "ConfigServiceLogic.h"

#include <utility>

namespace vantle {

ConfigServiceLogic::ConfigServiceLogic()
    : m_state(&Registry::instance().putNew<ConfigState>()) {}

void ConfigServiceLogic::onInit() {
    auto box = m_box.open();
    if (!box)
        return;
    if (auto merged = m_state->fetchConfigs(*box); !merged)
        reportBackgroundError(QStringLiteral("Cannot merge the settings: ") + merged.error());
}

ConfigItemPtr ConfigServiceLogic::loadConfig(const QString &name) {
    auto box = m_box.open();
    if (!box)
        return nullptr;
    return (*box)->record<ConfigItem>(name);
}

Result<void> ConfigServiceLogic::saveConfig(const ConfigItemPtr &item) {
    return m_box.put(item->name, item);
}

Result<void> ConfigServiceLogic::updateConfig(const QString &name, const BoxValue &value) {
    // A settings file that cannot be opened stores nothing: that is a failure, not an unknown name.
    if (auto opened = m_box.open(); !opened)
        return fail(opened.error());
    ConfigItemPtr item = loadConfig(name);
    if (!item)
        return {};
    Box *box = item->box();
    if (!box)
        return fail(QStringLiteral("The setting %1 has no box.").arg(name));
    // The item is the stored record itself: a value that could not be stored must not linger.
    BoxValue previous = std::exchange(item->value, value);
    if (auto saved = box->put(item->boxKey(), BoxValue(item)); !saved) {
        item->value = std::move(previous);
        return saved;
    }
    return m_state->fetchConfigs(box);
}

} // namespace vantle
