/*
 * Keeps the automatic upload as an installed callback and counts live Holds, so that uploads asked
 * for during them fold into one upload at the end.
 */
#include "AutoSync.h"

#include "logic/ConfigServiceLogic.h"
#include "registry/Registry.h"

#include <utility>

namespace vantle {

AutoSync &AutoSync::instance() {
    static AutoSync sync;
    return sync;
}

void AutoSync::startUpload() {
    // During a hold the request is only remembered; uploadStarted is not emitted yet.
    if (m_holds > 0) {
        m_heldUpload = true;
        return;
    }
    Q_EMIT uploadStarted();
    if (m_upload)
        m_upload();
}

void AutoSync::release() {
    // Only the end of the last hold can start an upload, and only if one was asked for. exchange
    // clears the flag, so the held upload starts once.
    if (--m_holds > 0 || !std::exchange(m_heldUpload, false))
        return;
    startUpload();
}

QCoro::Task<> AutoSync::uploadBeforeClose() {
    Q_EMIT closeUploadStarted();
    if (m_closeUpload)
        co_await m_closeUpload();
}

void autoSyncCloud() {
    auto *configs = Registry::instance().tryFind<ConfigServiceLogic>();
    if (!configs)
        return;
    const ConfigItemPtr item = configs->loadConfig(QStringLiteral("sync_time"));
    // The setting must be stored as an integer; a 2 stored in any other kind does nothing.
    if (item && item->value.kind() == BoxValue::Kind::Int && item->value.toInt() == 2)
        AutoSync::instance().startUpload();
}

} // namespace vantle
