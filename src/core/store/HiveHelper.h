#pragma once

// The key-value store of the program: the data folder "VantlePro" in the user's documents
// folder, the registered record layouts, and the open boxes, each opened once and kept open.

#include "Box.h"
#include "BoxCodec.h"
#include "util/Result.h"

#include <QHash>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace vantle {

class HiveHelper {
public:
    static constexpr const char *kDataFolderName = "VantlePro";

    static HiveHelper &instance();

    // Finds the documents folder, prints the data folder, creates it, obtains the key for
    // secret fields and initialises the store there.
    QCoro::Task<Result<void>> initHive();
    // The same on a given folder with a given key (tests, tools).
    Result<void> initAt(const QString &dataFolder, const QByteArray &storeKey);

    bool isInitialised() const { return !m_dataFolder.isEmpty(); }
    const QString &dataFolder() const { return m_dataFolder; }
    static QString documentsDataFolder();

    // The open box of that name (names are case-insensitive), opening it on first use.
    Result<Box *> openBox(const QString &name);
    bool isBoxOpen(const QString &name) const;

    TypeRegistry &types() { return m_types; }

    // Closes every box and forgets the folder: a fresh start within one process (tests).
    void reset();

private:
    QString m_dataFolder;
    TypeRegistry m_types;
    QHash<QString, std::shared_ptr<Box>> m_boxes;
};

} // namespace vantle
