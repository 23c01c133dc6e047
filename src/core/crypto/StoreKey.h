#pragma once

#include "util/Result.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

namespace vantle {

// Finds the key that encrypts secret fields at rest: a key file in the data folder when one
// exists (it is only ever written where no secret service answered), else the desktop's
// secret store, where a new key is created on first use. Without a secret service the key is
// written to a file readable only by the user, and the log says so.
class StoreKey {
public:
    static constexpr const char *kKeyFileName = ".store-key";
    static constexpr const char *kServiceName = "VantlePro";
    static constexpr const char *kEntryName = "store-key";

    static QCoro::Task<Result<QByteArray>> obtain(QString dataFolder, int keychainTimeoutMs = 5000);

    static Result<QByteArray> readKeyFile(const QString &path);
    static Result<void> writeKeyFile(const QString &path, const QByteArray &key);
};

} // namespace vantle
