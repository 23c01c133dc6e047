#pragma once

// The dialogs that set a new sync password: the notice of what it is for, then the two entries.
// Neither closes on a click outside.

#include <QDialog>
#include <chrono>
#include <qcoro/qcorotask.h>
#include <utility>

class QLineEdit;

namespace vantle {

class SyncNoticeDialog : public QDialog {
    Q_OBJECT
public:
    explicit SyncNoticeDialog(QWidget *parent = nullptr);
    static QString text();
};

class SyncPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit SyncPasswordDialog(QWidget *parent = nullptr);
    QLineEdit *first() const { return m_first; }
    QLineEdit *second() const { return m_second; }

private:
    QLineEdit *m_first;
    QLineEdit *m_second;
};

// Shows the notice, then the password dialog; gives both entries, empty when cancelled.
QCoro::Task<std::pair<QString, QString>> askNewSyncPassword();

// How long closing the program waits for its upload before it closes anyway.
inline constexpr std::chrono::seconds kCloseUploadLimit{15};
// Changes that limit (tests).
void setCloseUploadLimit(std::chrono::milliseconds limit);
// Puts the cloud sync behind the program's uploads: the dialogs of a new sync password, the
// upload that changes start and the bounded upload before closing.
void installCloudSync();

} // namespace vantle
