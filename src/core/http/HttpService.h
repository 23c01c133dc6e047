#pragma once

// The program's one gateway to the maker's cloud service, a JSON-over-HTTP server under one
// base URL (a setting, see ServerSettings). Every cloud call of the account screens, the sync,
// the command market, the notices and the update check goes through it: it adds the signed-in
// account's token ("itoken") to requests under the base URL, turns an answer whose "code" is
// "401" into a sign-out and a jump to the login page, and hands back the decoded answer, or
// none on any failure. The endpoint groups (UserApi, CommandMarketApi, ConfigApi, NoticeApi)
// call it through the process-wide instance httpService().
//
// Every answer of the service is an envelope {"success", "data", "message", "code"}; it is
// handed back as decoded, and callers test it with answerSucceeded() and answerMessage().

#include "model/RecordCodec.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace vantle {

// Whether an answer is an envelope whose "success" is true.
bool answerSucceeded(const Json &answer);
bool answerSucceeded(const std::optional<Json> &answer);
// The envelope's "message" when it is text; empty otherwise.
QString answerMessage(const Json &answer);
// Why a call did not succeed, for the user: the envelope's message, or why there is none (no
// answer at all, or an envelope that gives no reason).
QString answerReason(const std::optional<Json> &answer);

// Optional callbacks of get and postJson. onDone runs exactly once per call, after onSuccess
// or onError, except for a "401" answer, which ends the call without any callback.
struct HttpCallbacks {
    std::function<void(const Json &)> onSuccess;
    std::function<void(const QString &)> onError;
    std::function<void()> onDone;
};

class HttpService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    static constexpr std::chrono::milliseconds kQuietTimeout{60000};
    static constexpr std::chrono::milliseconds kTotalTimeout{15 * 60 * 1000};
    // Answers are small JSON envelopes; only a backup (its list and one backup) is large.
    static constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;
    static constexpr qint64 kMaxBackupAnswerBytes = 128 * 1024 * 1024;
    static constexpr const char *kTokenHeader = "itoken";

    // Registers the record services and the navigation controllers (reusing registered ones),
    // creates the client and installs the account fetcher of UserServiceLogic.
    explicit HttpService(QObject *parent = nullptr);
    // Pending calls end as failures.
    ~HttpService() override;

    // GET base URL + path; the members of queryParameters (a JSON object) become the query,
    // each value as text.
    QCoro::Task<std::optional<Json>> get(QString path, Json queryParameters = {},
                                         HttpCallbacks callbacks = {});
    // POST base URL + path with data as a JSON body; without data the body is empty.
    QCoro::Task<std::optional<Json>> postJson(QString path, std::optional<Json> data = {},
                                              HttpCallbacks callbacks = {});
    // POST base URL + "/user/login" as a multipart form, one text part per member of fields.
    QCoro::Task<std::optional<Json>> postForm(Json fields);

    // One backup of the cloud sync, by its id.
    QCoro::Task<std::optional<Json>> syncFromServer(const QString &id);
    // Uploads one backup: its encrypted content and the JSON text of its record counts.
    QCoro::Task<std::optional<Json>> syncToServer(const QString &content,
                                                  const QString &numberContent,
                                                  HttpCallbacks callbacks = {});
    // The start-up ping: the answer is written to standard output, a failure is ignored.
    QCoro::Task<> startUpPing();

    // The cloud sync's own steps, kept by CloudSync (which serialises uploads and owns the
    // password dialogs): the sync password ("" when no sync may happen) and an upload with its
    // toasts.
    static QCoro::Task<QString> checkSynPwd();
    static QCoro::Task<void> autoSync();

    // The limit for establishing a connection.
    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    // The limit for a connected request during which no byte moves either way: a server that
    // accepts a request and then stays silent ends it as a failure instead of holding it (and
    // everything queued behind it, such as the next backup upload) for ever.
    std::chrono::milliseconds quietTimeout() const { return m_quietTimeout; }
    void setQuietTimeout(std::chrono::milliseconds timeout) { m_quietTimeout = timeout; }
    // The limit for a whole request, however it trickles: a server sending a byte now and then
    // holds it no longer than this.
    std::chrono::milliseconds totalTimeout() const { return m_totalTimeout; }
    void setTotalTimeout(std::chrono::milliseconds timeout) { m_totalTimeout = timeout; }
    // The largest answer read; a longer one fails. Backups ("/synV2", "/synV2/one/...") have
    // a limit of their own.
    qint64 maxAnswerBytes() const { return m_maxAnswerBytes; }
    void setMaxAnswerBytes(qint64 bytes) { m_maxAnswerBytes = bytes; }
    qint64 maxBackupAnswerBytes() const { return m_maxBackupAnswerBytes; }
    void setMaxBackupAnswerBytes(qint64 bytes) { m_maxBackupAnswerBytes = bytes; }

    QNetworkAccessManager *client() const { return m_client; }

    // Runs before every request: sets "itoken" to the signed-in account's token when the
    // request goes under the base URL, and removes it otherwise.
    static void applyRequestHook(QNetworkRequest &request);
    // A value from data as one percent-encoded path segment ("/", "?", "#", "%" included).
    static QString pathSegment(const QString &value);

private:
    // How one exchange with the service ended.
    struct Outcome {
        enum class Kind { Answer, Failure, SignedOut };
        Kind kind = Kind::Failure;
        Json answer;
        QString failure;
    };
    using Sender = std::function<QNetworkReply *(QNetworkAccessManager &, const QNetworkRequest &)>;

    QCoro::Task<Outcome> exchange(QByteArray method, QString path, Json query, Sender send);
    static QCoro::Task<std::optional<Json>> settle(QCoro::Task<Outcome> pending,
                                                   HttpCallbacks callbacks);
    void watchConnection(QNetworkReply *reply, qint64 answerLimit) const;
    qint64 answerLimit(const QByteArray &method, const QString &path) const;

    QNetworkAccessManager *m_client = nullptr;
    std::chrono::milliseconds m_connectTimeout = kConnectTimeout;
    std::chrono::milliseconds m_quietTimeout = kQuietTimeout;
    std::chrono::milliseconds m_totalTimeout = kTotalTimeout;
    qint64 m_maxAnswerBytes = kMaxAnswerBytes;
    qint64 m_maxBackupAnswerBytes = kMaxBackupAnswerBytes;
};

// The process-wide instance, set once by the start-up code; null before that or after it is
// destroyed.
HttpService *httpService();
void setHttpService(HttpService *service);

} // namespace vantle
