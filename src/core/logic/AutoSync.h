#pragma once

#include <QObject>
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

Q_SIGNALS:
    void uploadStarted();

private:
    std::function<void()> m_upload;
};

// Reads the sync_time setting; when it is 2 ("on every change") starts the upload without
// waiting for it. Any other value, or no setting, does nothing.
void autoSyncCloud();

} // namespace vantle
