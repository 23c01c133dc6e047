#pragma once

#include "util/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace vantle {

// Finds the key that encrypts secret fields at rest. Its home is the desktop's secret store,
// where a new key is created on first use. Only where no secret service exists at all (no
// session bus, or no provider of the service on it) does the key live in a file in the data
// folder, readable only by the user. A secret service that answers late (an unlock prompt the
// user is still typing into), refuses or fails never makes a new key: the caller is told, and
// may ask the user to try again.
class StoreKey {
public:
    static constexpr const char *kKeyFileName = ".store-key";
    static constexpr const char *kServiceName = "VantlePro";
    static constexpr const char *kEntryName = "store-key";

    struct Found {
        enum class Status {
            Ready,       // key holds the key to use
            Unavailable, // the secret service did not answer in time, refused or failed
            Failed,      // nothing to retry: a damaged key file, an unwritable folder
        };
        Status status = Status::Failed;
        QByteArray key;              // encrypts new values
        QList<QByteArray> olderKeys; // also tried when reading (a key file beside the service)
        QString message;             // why, when not Ready
        bool ok() const { return status == Status::Ready; }
    };

    static QCoro::Task<Found> obtain(QString dataFolder, int keychainTimeoutMs = 5000);

    // Whether a secret service can be reached: a session bus with a provider of
    // org.freedesktop.secrets (running or startable) or of a KDE wallet.
    static bool secretServiceExists();

    static Result<QByteArray> readKeyFile(const QString &path);
    // Written atomically: a temporary file, flushed to disk, renamed over the path, and the
    // folder flushed, so a crash leaves either no key file or a whole one. Never replaces an
    // existing key file.
    static Result<void> writeKeyFile(const QString &path, const QByteArray &key);
};

} // namespace vantle
