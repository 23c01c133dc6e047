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

    // While one lives, uploads that changes start wait; when the last ends, one starts if any
    // was asked for (a restore stores many records and uploads once).
    class Hold {
    public:
        Hold() { ++AutoSync::instance().m_holds; }
        ~Hold() { AutoSync::instance().release(); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
    };

    // The upload awaited before the program closes; installed by the cloud sync.
    using CloseUpload = std::function<QCoro::Task<>()>;
    void setCloseUpload(CloseUpload upload) { m_closeUpload = std::move(upload); }
    QCoro::Task<> uploadBeforeClose();

Q_SIGNALS:
    void uploadStarted();
    void closeUploadStarted();

private:
    void release();

    std::function<void()> m_upload;
    int m_holds = 0;
    bool m_heldUpload = false;
    CloseUpload m_closeUpload;
};

// Reads the sync_time setting; when it is 2 ("on every change") starts the upload without
// waiting for it. Any other value, or no setting, does nothing.
void autoSyncCloud();

} // namespace vantle
