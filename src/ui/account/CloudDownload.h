#pragma once

// The restore dialog: the account's cloud backups, one card each with its time and record
// counts and a button that restores it, and the reset of the local sync password.

#include <QWidget>

class QVBoxLayout;

namespace vantle {

class NewDialog;

class CloudDownload : public QWidget {
    Q_OBJECT
public:
    explicit CloudDownload(QWidget *parent = nullptr);

private:
    void showClouds();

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

NewDialog *openCloudDownload(QWidget *anchor);

} // namespace vantle
