#pragma once

// Cloud backups: the sync password, the upload of one encrypted snapshot of every record and the
// restore of one. Uploads are serialised: at most one runs and one more waits, and the one that
// waits covers every change asked for meanwhile, so a burst of changes gives at most two
// uploads and the newest snapshot on the server is always the newest state.

#include "model/RecordCodec.h"
#include "util/Result.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

namespace vantle {

// One snapshot as the service lists it.
struct SynV2 {
    QString id;
    qint64 userId = 0;
    QString content;
    QString createAt;      // as the service gave it
    QString numberContent; // the upload's record counts, a JSON text

    static Result<SynV2> fromJson(const Json &json);
    // "createAt" as "yyyy-MM-dd HH:mm": in local time when the service named the zone,
    // otherwise in the zone it gave; the text itself when it cannot be read.
    QString backupTime() const;
    // One count of numberContent ("hosts", "commands", "notes", "size"); 0 when absent.
    qint64 count(const char *member) const;
    bool operator==(const SynV2 &) const = default;
};

class CloudSync : public QObject {
    Q_OBJECT
public:
    static CloudSync &instance();

    // Shows the notice and the password dialog of a new sync password and gives both entries
    // (empty when cancelled). Installed by the interface; without it no password can be set.
    using PasswordDialogs = std::function<QCoro::Task<std::pair<QString, QString>>()>;
    void setPasswordDialogs(PasswordDialogs dialogs) { m_dialogs = std::move(dialogs); }
    // Asks whether the records, last uploaded to the account named previous, may now go to the
    // signed-in account named current; true to upload. Installed by the interface; without it
    // nothing goes to another account.
    using AccountQuestion = std::function<QCoro::Task<bool>(QString previous, QString current)>;
    void setAccountQuestion(AccountQuestion question) { m_accountQuestion = std::move(question); }

    // The sync password, asking for a new one when none is set; "" when no sync may happen
    // (signed out, cancelled, the entries empty or different: each has said why). Callers that
    // ask while the dialogs are open share their answer.
    QCoro::Task<QString> checkSynPwd();
    // Builds, encrypts and uploads the backup; a refusal or no answer is a failure. A backup
    // equal to the last one the service accepted for this account is not sent again (it would
    // push an older, different backup out of the ones the service keeps).
    QCoro::Task<Result<void>> syncToServer(QString password);
    // Asks for the password, then uploads (serialised, see above) with its toasts; ends when an
    // upload that began after the call has ended.
    QCoro::Task<void> autoSync();
    // Fetches, decrypts and merges one snapshot, with its notices.
    QCoro::Task<Result<void>> syncFromServer(QString id);
    // The account's snapshots, in the service's order; a failure when there was no answer or an
    // element cannot be read.
    static QCoro::Task<Result<QList<SynV2>>> listClouds();
    // Forgets the local sync password; false when the setting does not exist.
    static bool resetSyncPassword();

    // Uploads that reached the server (for tests and the status of the host list).
    int uploadsDone() const { return m_uploadsDone; }

private:
    QCoro::Task<void> runUploads();
    // Whether the records may go to the signed-in account: yes when they were last uploaded to
    // it (or never), otherwise as the user answers, once a run.
    QCoro::Task<bool> mayUploadToAccount();

    PasswordDialogs m_dialogs;
    AccountQuestion m_accountQuestion;
    // The account the user declined to upload to in this run.
    QString m_declinedAccount;
    std::optional<QFuture<QString>> m_asking;
    bool m_uploading = false;
    // Callers waiting for the next round of upload, and for the one that runs.
    std::vector<std::shared_ptr<QPromise<void>>> m_waiting;
    int m_uploadsDone = 0;
};

} // namespace vantle
