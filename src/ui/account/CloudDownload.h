#pragma once

// The restore dialog: the account's cloud backups, one card each with its time and record
// counts and a button that restores it, and the reset of the local sync password.

#include "http/CloudSync.h"
#include "registry/Reactive.h"
#include "util/Result.h"

#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace vantle {

class NewDialog;

// Where the dialog finds the cloud backups: the list the host list's logic keeps, and the call
// that reads it again (its clouds and getClouds).
struct CloudBackups {
    Reactive<QList<SynV2>> *clouds = nullptr;
    std::function<QCoro::Task<Result<void>>()> getClouds;
};

class CloudDownload : public QWidget {
    Q_OBJECT
public:
    explicit CloudDownload(CloudBackups backups, QWidget *parent = nullptr);

private:
    void showClouds();

    CloudBackups m_backups;

    QVBoxLayout *m_list;
    QWidget *m_cards = nullptr;
};

// The notice before the local sync password is forgotten; its button forgets it.
class ResetSyncPasswordNotice : public QWidget {
    Q_OBJECT
public:
    explicit ResetSyncPasswordNotice(QWidget *parent = nullptr);
    static QString text();

Q_SIGNALS:
    void done();
};

NewDialog *openCloudDownload(QWidget *anchor, CloudBackups backups);

} // namespace vantle
