/*
 * Moves the local records to and from the cloud service as encrypted snapshots, and lists the
 * snapshots stored there. autoSync queues callers and runUploads serves them in rounds; each round
 * gets the password from checkSynPwd, checks the target account with mayUploadToAccount and
 * uploads through syncToServer. A small JSON file in the data folder records the account and
 * digest of the last upload. This lets an unchanged backup be skipped and a change of account be
 * questioned. syncFromServer fetches one snapshot, decrypts it with the same password and merges
 * it into the local data.
 */
#include "CloudSync.h"

#include "crypto/SyncEncryption.h"
#include "http/HttpService.h"
#include "http/ServerSettings.h"
#include "logic/CloudBackup.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/UserServiceLogic.h"
#include "registry/Registry.h"
#include "store/HiveHelper.h"
#include "util/Console.h"
#include "util/Format.h"
#include "util/BoundedJson.h"
#include "util/Notifier.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <memory>
#include <qcoro/qcorofuture.h>

namespace vantle {

namespace {

// A missing or non-string member gives an empty string, so callers cannot tell absent from empty.
QString textMember(const Json &json, const char *name) {
    const auto it = json.find(name);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : QString();
}

// What this installation last uploaded, kept beside the boxes: to which account of which
// service, and the digest of the encrypted backup (never the plain text or the password).
struct LastUpload {
    QString account; // the service's address and the account's id
    QString name;    // the account's name, for the question
    QByteArray digest;
};

// Empty when there is no data folder. Both the reader and the writer check the file name and do
// nothing then.
QString lastUploadPath() {
    const QString folder = HiveHelper::instance().dataFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/sync_state.json");
}

LastUpload readLastUpload() {
    QFile file(lastUploadPath());
    // A missing, unreadable or over-64-KiB file gives an empty LastUpload. mayUploadToAccount
    // treats that as no earlier account, and syncToServer treats it as no match.
    if (file.fileName().isEmpty() || file.size() > 64 * 1024 || !file.open(QIODevice::ReadOnly))
        return {};
    const Json json = parseBoundedJson<Json>(file.readAll().toStdString());
    if (!json.is_object())
        return {};
    return {textMember(json, "account"), textMember(json, "name"),
            textMember(json, "digest").toLatin1()};
}

void writeLastUpload(const LastUpload &last) {
    // QSaveFile writes to a temporary file and replaces the note only on commit, so a failed write
    // leaves the previous note in place.
    QSaveFile file(lastUploadPath());
    if (file.fileName().isEmpty() || !file.open(QIODevice::WriteOnly)) {
        consoleLine(QStringLiteral("The last upload cannot be noted: ") + file.errorString());
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const Json json = {{"account", last.account.toStdString()},
                       {"name", last.name.toStdString()},
                       {"digest", last.digest.toStdString()}};
    file.write(QByteArray::fromStdString(json.dump()));
    if (!file.commit())
        consoleLine(QStringLiteral("The last upload cannot be noted: ") + file.errorString());
}

// The signed-in account of the configured service, and its name; empty when signed out.
std::pair<QString, QString> currentAccount() {
    const UserModelPtr user = Registry::instance().putNew<UserServiceLogic>().state().user.value();
    if (!user || !user->id)
        return {};
    // The base URL and the id are joined by a newline, so the same id on another server counts as
    // another account. The display name falls back to the id.
    return {ServerSettings::baseUrl() + QLatin1Char('\n') + *user->id,
            user->name.value_or(*user->id)};
}

} // namespace

Result<SynV2> SynV2::fromJson(const Json &json) {
    if (!json.is_object())
        return fail(QStringLiteral("a snapshot is not an object"));
    SynV2 snapshot;
    const auto id = json.find("id");
    // Integer and string ids are both stored as text: 17 becomes "17".
    if (id == json.end() || !(id->is_string() || id->is_number_integer()))
        return fail(QStringLiteral("a snapshot has no id"));
    snapshot.id = id->is_string() ? QString::fromStdString(id->get<std::string>())
                                  : QString::number(id->get<qint64>());
    const auto user = json.find("userId");
    if (user != json.end() && user->is_number_integer())
        snapshot.userId = user->get<qint64>();
    snapshot.content = textMember(json, "content");
    snapshot.createAt = textMember(json, "createAt");
    snapshot.numberContent = textMember(json, "numberContent");
    return snapshot;
}

QString SynV2::backupTime() const {
    return localTimeText(createAt, QStringLiteral("yyyy-MM-dd HH:mm"));
}

qint64 SynV2::count(const char *member) const {
    // Parsed on every call. Unparsable text, or anything that is not an object, gives 0 for every
    // member.
    const Json counts = parseBoundedJson<Json>(numberContent.toStdString());
    if (!counts.is_object())
        return 0;
    const auto it = counts.find(member);
    // A count that is no whole number (1e300, say) reads as 0, never through a cast.
    return it != counts.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

CloudSync &CloudSync::instance() {
    // A function-local static, so there is one instance per process, created on the first call.
    static CloudSync sync;
    return sync;
}

QCoro::Task<QString> CloudSync::checkSynPwd() {
    auto &users = Registry::instance().putNew<UserServiceLogic>();
    // Every path that cannot sync returns an empty password, and each caller stops on empty.
    if (!users.isLogin()) {
        showToastFlat(QStringLiteral("无法同步"), QStringLiteral("未登录，请先选择登录"),
                      QStringLiteral("warning"));
        co_return QString();
    }
    co_await users.fetchUser();
    // A refused sign-in has signed the user out and said so: the sync ends here.
    if (!users.isLogin())
        co_return QString();
    auto &configs = Registry::instance().putNew<ConfigServiceLogic>();
    const ConfigItemPtr item = configs.loadConfig(QStringLiteral("syn_pwd"));
    // A missing config item also ends the sync silently, with no dialog.
    if (!item)
        co_return QString();
    // A stored, non-empty text password is used directly with no dialog.
    if (item->value.kind() == BoxValue::Kind::Text && !item->value.toText().isEmpty())
        co_return item->value.toText();
    // One set of dialogs, however many ask at once.
    if (m_asking) {
        // m_asking holds the future of the prompt already open. A second caller awaits that same
        // answer, so both get the password or both get empty.
        const QFuture<QString> shared = *m_asking;
        const QString answer = co_await shared;
        co_return answer;
    }
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    // Set before the first co_await, so callers arriving while the dialogs are open find it.
    m_asking = promise->future();
    QString password;
    // With no dialog handler set, the password stays empty, and so does every shared answer.
    if (m_dialogs) {
        const std::pair<QString, QString> entries = co_await m_dialogs();
        // The entries come in as a pair: the password and its repetition. Only a matching,
        // non-empty pair that was saved successfully is returned.
        if (entries.first.isEmpty() || entries.second.isEmpty())
            showToastFlat(QStringLiteral("提示"), QStringLiteral("输入不能为空"),
                          QStringLiteral("warning"));
        else if (entries.first != entries.second)
            showToastFlat(QStringLiteral("提示"), QStringLiteral("两次密码输入不一致"),
                          QStringLiteral("warning"));
        else if (configs.updateConfig(QStringLiteral("syn_pwd"), BoxValue(entries.first)).ok())
            password = entries.first;
    }
    // Cleared before the result is published, so a call after an empty answer opens the dialogs
    // again.
    m_asking.reset();
    promise->addResult(password);
    promise->finish();
    co_return password;
}

QCoro::Task<Result<void>> CloudSync::syncToServer(QString password) {
    cloud_backup::Counts counts;
    // plainText also fills counts, which numberContent turns into the summary sent with the
    // snapshot.
    const Result<QString> plain = cloud_backup::plainText(&counts);
    if (!plain) {
        consoleLine(QStringLiteral("Sync to server error: ") + plain.error());
        showBottomNotice(QStringLiteral("Error"), QStringLiteral("Failed to sync data to server"));
        co_return fail(plain.error());
    }
    const QString content = sync_encryption::encryption(password, *plain);
    HttpService *service = httpService();
    if (content.isEmpty() || !service) {
        const QString why = content.isEmpty() ? QStringLiteral("the backup could not be encrypted")
                                              : QStringLiteral("the cloud service is not set up");
        consoleLine(QStringLiteral("Sync to server error: ") + why);
        showBottomNotice(QStringLiteral("Error"), QStringLiteral("Failed to sync data to server"));
        co_return fail(why);
    }
    // The cipher is deterministic: an unchanged backup under the same password is the same text.
    const auto [account, accountName] = currentAccount();
    const QByteArray digest =
        QCryptographicHash::hash(content.toUtf8(), QCryptographicHash::Sha256).toHex();
    // Skips only when signed in and both account and digest match the note. An empty account never
    // skips and never writes a note.
    if (const LastUpload last = readLastUpload();
        !account.isEmpty() && last.account == account && last.digest == digest) {
        consoleLine(QStringLiteral("The backup equals the last one uploaded; nothing sent."));
        co_return Result<void>{};
    }
    // The size passed is the byte length of the Base64 text.
    const QString numbers = cloud_backup::numberContent(counts, content.toUtf8().size());
    // Shared so the onError callback and this coroutine see the same text, which is read after the
    // await.
    auto failure = std::make_shared<QString>();
    HttpCallbacks callbacks;
    callbacks.onError = [failure](const QString &why) { *failure = why; };
    const std::optional<Json> answer = co_await service->syncToServer(content, numbers, callbacks);
    if (!answer)
        co_return fail(failure->isEmpty() ? QStringLiteral("the cloud service did not answer")
                                          : *failure);
    if (!answerSucceeded(*answer)) {
        const QString message = answerMessage(*answer);
        co_return fail(message.isEmpty() ? QStringLiteral("the cloud service refused the backup")
                                         : message);
    }
    // Counts accepted uploads only. Skipped uploads and failures leave it unchanged.
    ++m_uploadsDone;
    if (!account.isEmpty())
        writeLastUpload({account, accountName, digest});
    co_return Result<void>{};
}

QCoro::Task<void> CloudSync::autoSync() {
    // Each caller gets its own promise, finished by the round that took it from the queue.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> done = promise->future();
    m_waiting.push_back(promise);
    // Only one loop runs at a time. Its task is not awaited here: it goes on by itself while this
    // caller waits on done.
    if (!m_uploading)
        runUploads();
    co_await done;
}

QCoro::Task<void> CloudSync::runUploads() {
    m_uploading = true;
    while (!m_waiting.empty()) {
        // This round reads the records now: it covers everyone who asked until here.
        std::vector<std::shared_ptr<QPromise<void>>> covered = std::exchange(m_waiting, {});
        const QString password = co_await checkSynPwd();
        if (!password.isEmpty() && co_await mayUploadToAccount()) {
            showToastFlat(QStringLiteral("同步中"), QStringLiteral("数据同步中，请稍等"),
                          QStringLiteral("info"));
            const Result<void> uploaded = co_await syncToServer(password);
            if (uploaded.ok())
                showToastFlat(QStringLiteral("同步完成"), QStringLiteral("全部数据已同步完成"),
                              QStringLiteral("success"));
            else if (Registry::instance().putNew<UserServiceLogic>().isLogin())
                // (A refused token has signed the user out and said so already.)
                showToastFlat(QStringLiteral("同步失败"), uploaded.error(), QStringLiteral("error"));
        }
        // Waiters are finished whether the round uploaded, was skipped or failed, so they learn no
        // outcome from done.
        for (const auto &waiter : covered)
            waiter->finish();
    }
    m_uploading = false;
}

QCoro::Task<bool> CloudSync::mayUploadToAccount() {
    const auto [account, name] = currentAccount();
    const LastUpload last = readLastUpload();
    // No question is asked when there is no current account, no earlier account, or the same one.
    if (account.isEmpty() || last.account.isEmpty() || last.account == account)
        co_return true;
    // A declined account is not asked about again by this instance, and its uploads are skipped
    // quietly.
    if (account == m_declinedAccount)
        co_return false;
    bool upload = false;
    // Without a question handler the upload is refused, but the account is not marked as declined.
    if (m_accountQuestion)
        upload = co_await m_accountQuestion(last.name, name);
    else
        consoleLine(QStringLiteral("The records were last uploaded to another account; not sent."));
    // The account may have changed while the question was open.
    if (currentAccount().first != account)
        co_return false;
    // Only a decline is remembered. A yes takes effect through the note that the next successful
    // upload writes.
    if (!upload)
        m_declinedAccount = account;
    co_return upload;
}

QCoro::Task<Result<QList<SynV2>>> CloudSync::listClouds() {
    HttpService *service = httpService();
    if (!service)
        co_return fail(QStringLiteral("the cloud service is not set up"));
    auto failure = std::make_shared<QString>();
    HttpCallbacks callbacks;
    callbacks.onError = [failure](const QString &why) { *failure = why; };
    const QString path = QStringLiteral("/synV2");
    const std::optional<Json> answer = co_await service->get(path, Json(), callbacks);
    // A missing answer uses the text passed to onError when there is one.
    if (!answer)
        co_return fail(failure->isEmpty() ? QStringLiteral("the cloud service did not answer")
                                          : *failure);
    const auto data = answer->is_object() ? answer->find("data") : answer->end();
    // success must be JSON true exactly; a string "true" or the number 1 fails.
    if (answer->value("success", Json(false)) != Json(true) || data == answer->end() ||
        !data->is_array()) {
        const QString message = answer->is_object() ? textMember(*answer, "message") : QString();
        co_return fail(message.isEmpty() ? QStringLiteral("the snapshot list cannot be read")
                                         : message);
    }
    QList<SynV2> list;
    // One unreadable element fails the whole list; no partial list is returned.
    for (const Json &element : *data) {
        Result<SynV2> snapshot = SynV2::fromJson(element);
        if (!snapshot)
            co_return fail(snapshot.error());
        list.append(std::move(*snapshot));
    }
    co_return list;
}

bool CloudSync::resetSyncPassword() {
    auto &configs = Registry::instance().putNew<ConfigServiceLogic>();
    // Returns false when the item does not exist. Otherwise it stores empty text, which
    // checkSynPwd treats as unset, so the next sync asks again.
    if (!configs.loadConfig(QStringLiteral("syn_pwd")))
        return false;
    return configs.updateConfig(QStringLiteral("syn_pwd"), BoxValue(QString())).ok();
}

QCoro::Task<Result<void>> CloudSync::syncFromServer(QString id) {
    // The password comes first, so the dialogs may open before any network call.
    const QString password = co_await checkSynPwd();
    if (password.isEmpty())
        co_return fail(QStringLiteral("no sync password"));
    HttpService *service = httpService();
    std::optional<Json> answer;
    // Without a service, answer stays empty and is reported as no answer.
    if (service) {
        const std::optional<Json> fetched = co_await service->syncFromServer(id);
        answer = fetched;
    }
    QString why;
    QString content;
    if (!answer || !answer->is_object()) {
        why = QStringLiteral("the cloud service did not answer");
    } else {
        const auto data = answer->find("data");
        // content must be a string inside an object under "data". Anything else stops here, before
        // decryption.
        if (data == answer->end() || !data->is_object() || !data->contains("content") ||
            !(*data)["content"].is_string())
            why = QStringLiteral("the snapshot has no content");
        else
            content = QString::fromStdString((*data)["content"].get<std::string>());
    }
    if (why.isEmpty()) {
        const QString plain = sync_encryption::decode(password, content);
        const Json backup = parseBoundedJson<Json>(plain.toStdString());
        // decode has already shown its toast for a wrong password. This check also stops an empty
        // plain text and JSON that is not an object.
        if (plain.isEmpty() || backup.is_discarded() || !backup.is_object()) {
            why = QStringLiteral("the snapshot could not be decrypted or read");
        } else {
            // The merge runs only after the snapshot is decrypted and parsed; its own error text
            // is passed on unchanged.
            const Result<void> merged = cloud_backup::updateLocalData(backup);
            if (!merged.ok())
                why = merged.error();
        }
    }
    if (!why.isEmpty()) {
        consoleLine(QStringLiteral("Sync from server error: ") + why);
        showBottomNotice(QStringLiteral("Error"), QStringLiteral("Failed to sync data from server"));
        co_return fail(why);
    }
    // The success notice appears only after the merge has succeeded.
    showBottomNotice(QStringLiteral("Success"), QStringLiteral("同步成功"));
    co_return Result<void>{};
}

} // namespace vantle
