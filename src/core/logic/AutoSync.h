#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>
#include <functional>

namespace vantle {

// The automatic cloud upload that record changes start when the user syncs on every change.
class AutoSync : public QObject {
    Q_OBJECT
public:
    static AutoSync &instance();
    // The cloud sync installs the upload; until then starting it only announces it.
    void setUpload(std::function<void()> upload) { m_upload = std::move(upload); }
    void startUpload();

    // The upload awaited before the program closes; installed by the cloud sync.
    using CloseUpload = std::function<QCoro::Task<>()>;
    void setCloseUpload(CloseUpload upload) { m_closeUpload = std::move(upload); }
    QCoro::Task<> uploadBeforeClose();

Q_SIGNALS:
    void uploadStarted();
    void closeUploadStarted();

private:
    std::function<void()> m_upload;
    CloseUpload m_closeUpload;
};

// Reads the sync_time setting; when it is 2 ("on every change") starts the upload without
// waiting for it. Any other value, or no setting, does nothing.
void autoSyncCloud();

} // namespace vantle
