#pragma once

#include "model/ConfigItem.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"
#include "store/Box.h"

#include <QList>
#include <QString>

namespace vantle {

// The settings: every stored item in key order, and the program's version for display.
class ConfigState : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kVersion = "2.0.5";

    Reactive<QList<ConfigItemPtr>> configs;
    Reactive<QString> version{QString::fromLatin1(kVersion)};

    // The program's settings with their defaults, in the order the program defines them.
    static QList<ConfigItemPtr> getDefaultConfigs();
    static QString defaultDownloadPath();

    // Merges the stored items with the defaults (new settings appear, changed labels, types or
    // choices reach the stored items) and replaces the list with every stored item.
    Result<void> fetchConfigs(Box *box);
};

} // namespace vantle
