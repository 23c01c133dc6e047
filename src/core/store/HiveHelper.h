#pragma once

// The key-value store of the program: the data folder "VantlePro" in the user's documents
// folder, the registered record layouts, and the open boxes, each opened once and kept open.

#include "Box.h"
#include "BoxCodec.h"
#include "util/Result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace vantle {

class HiveHelper {
public:
    static constexpr const char *kDataFolderName = "VantlePro";

    static HiveHelper &instance();

    // Asked, with the reason, when the desktop's secret service did not give the store key (no
    // answer in time, a refusal, an error): true to ask it again, false to give up.
    using KeyRetryAsker = std::function<QCoro::Task<bool>(QString reason)>;

    // Finds the documents folder, prints the data folder, creates it (readable only by the
    // user), obtains the key for secret fields and initialises the store there. Without an
    // asker a secret service that does not give the key ends the attempt at once.
    QCoro::Task<Result<void>> initHive(KeyRetryAsker askRetry = {});
    // The same on a given folder with a given key (tests, tools); olderKeys are tried too when
    // reading secrets.
    Result<void> initAt(const QString &dataFolder, const QByteArray &storeKey,
                        const QList<QByteArray> &olderKeys = {});
    // Creates folder and its missing parents; the folder itself is made (or narrowed to)
    // readable and writable by the user only.
    static Result<void> makePrivateFolder(const QString &folder);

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
