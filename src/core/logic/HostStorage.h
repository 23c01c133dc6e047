#pragma once

// The one-time import of the earlier version's key-value store: a JSON object whose keys
// "groups", "secures", "hosts", "commandFolder" and "command" each hold a text with a JSON array
// of old records. Each old record becomes a current record, added through its record service
// (which seals the secrets); the setting is_import_old_data then says the import is done, so
// later starts read nothing. A damaged record or key is skipped and logged, never retried for
// ever: the rest is imported and the setting is still set.

#include "registry/Registry.h"

#include <QString>

namespace vantle {

class HostStorage : public Controller {
    Q_OBJECT
public:
    // The earlier version's store, in the data folder of the documents folder.
    static constexpr const char *kStoreFileName = "legacy_store.json";
    // A store is a few hosts and commands; anything far larger is not one.
    static constexpr qint64 kMaxStoreBytes = 64 * 1024 * 1024;
    // The setting that records that the import has run.
    static constexpr const char *kDoneSetting = "is_import_old_data";

    static QString defaultStorePath();

    explicit HostStorage(QString storePath = defaultStorePath());

    // Runs the import unless the setting says it has run; the store is read only then.
    void onInit() override;

    const QString &storePath() const { return m_storePath; }
    // Whether this run imported an existing store completely: its file, with passwords and
    // private keys in plain text, is then no longer needed.
    bool importedStore() const { return m_importedStore; }

private:
    QString m_storePath;
    bool m_importedStore = false;
};

} // namespace vantle
