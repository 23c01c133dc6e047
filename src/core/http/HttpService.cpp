/*
 * Sends every cloud request through one QNetworkAccessManager and turns each reply into either a
 * decoded JSON answer or a failure. get, postJson and postForm each build a sender lambda and hand
 * it to exchange. exchange resolves the base URL, attaches the token through applyRequestHook,
 * arms the connect, quiet and total timers and the size limit in watchConnection, awaits the reply
 * and sorts the result into an Outcome. settle then maps that Outcome onto the caller's callbacks
 * and an optional answer, while postForm reads the Outcome directly. The limits record why they
 * aborted a reply as dynamic properties on that reply, and the process-wide instance is held in a
 * guarded pointer.
 */
#include "HttpService.h"

#include "CloudSync.h"
#include "ServerSettings.h"
#include "UserApi.h"
#include "logic/CertificateServiceLogic.h"
#include "logic/CommandServiceLogic.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/ForwardServiceLogic.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/NoteGroupsServiceLogic.h"
#include "logic/NotesServiceLogic.h"
#include "logic/UserServiceLogic.h"
#include "nav/IndexLogic.h"
#include "nav/MenuLogic.h"
#include "util/BoundedJson.h"
#include "util/Console.h"
#include "util/Notifier.h"

#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace vantle {

// A non-object answer, a missing "success" or a "success" that is not a JSON boolean all count as
// failure, so a string "true" is not accepted.
bool answerSucceeded(const Json &answer) {
    if (!answer.is_object())
        return false;
    const auto success = answer.find("success");
    return success != answer.end() && success->is_boolean() && success->get<bool>();
}

// No answer at all, as after a failed call, is a failure.
bool answerSucceeded(const std::optional<Json> &answer) {
    return answer && answerSucceeded(*answer);
}

// An empty text comes back both for a non-object answer and for a message that is not a string,
// e.g. a numeric "message": 42.
QString answerMessage(const Json &answer) {
    if (!answer.is_object())
        return QString();
    const auto message = answer.find("message");
    return message != answer.end() && message->is_string()
               ? QString::fromStdString(message->get<std::string>())
               : QString();
}

// Tells a call that produced no answer apart from an envelope with no usable message, so the user
// sees which of the two happened.
QString answerReason(const std::optional<Json> &answer) {
    if (!answer)
        return QStringLiteral("无法连接云服务，请检查服务器地址");
    const QString message = answerMessage(*answer);
    return message.isEmpty() ? QStringLiteral("云服务未说明原因") : message;
}

Q_LOGGING_CATEGORY(lcHttp, "vantle.http")

namespace Internal {
namespace {

// A function-local static, so the guarded pointer is built on first use; QPointer clears itself
// when the service is destroyed, so httpService() then returns null instead of a dangling pointer.
QPointer<HttpService> &processService() {
    static QPointer<HttpService> service;
    return service;
}

// These are dynamic property names set on a reply just before a limit aborts it. exchange reads
// them afterwards to report which limit fired, since an aborted reply's own error only says that
// it was cancelled.
constexpr const char *kConnectTimedOut = "vantleConnectTimedOut";
constexpr const char *kQuietTimedOut = "vantleQuietTimedOut";
constexpr const char *kTotalTimedOut = "vantleTotalTimedOut";
constexpr const char *kTooLarge = "vantleTooLarge";

// A value of a query or form as text: texts as they are, other values in their JSON form.
QString valueText(const Json &value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // A null value becomes empty text, so {"q": null} gives "q=" rather than "q=null".
    if (value.is_null())
        return QString();
    return jsonToString(value);
}

// Percent-encodes everything outside the unreserved characters, "/" included, so the result fits
// into one path segment or one query key or value.
QString encoded(const QString &text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QUrl targetUrl(const QUrl &base, const QString &path, const Json &query) {
    QUrl url = base;
    QString prefix = base.path(QUrl::FullyEncoded);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    url.setPath(prefix + path, QUrl::TolerantMode);
    // A non-object or empty query leaves the URL without a query, because checkBaseUrl refuses a
    // base that has one.
    if (query.is_object() && !query.empty()) {
        QStringList pairs;
        for (auto it = query.begin(); it != query.end(); ++it)
            pairs << encoded(QString::fromStdString(it.key())) + QLatin1Char('=') +
                         encoded(valueText(it.value()));
        url.setQuery(pairs.join(QLatin1Char('&')), QUrl::TolerantMode);
    }
    return url;
}

int defaultPort(const QUrl &url) {
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

// Same scheme, host and port, and a path at or below the base URL's path.
bool isUnderBase(const QUrl &url, const QUrl &base) {
    if (url.scheme() != base.scheme() || url.host() != base.host() ||
        url.port(defaultPort(url)) != base.port(defaultPort(base)))
        return false;
    // The prefix must end at a slash boundary: base path "/api" accepts "/api" and "/api/x" but
    // not "/apix". An empty base path accepts every path on that origin.
    QString prefix = base.path(QUrl::FullyEncoded);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    const QString path = url.path(QUrl::FullyEncoded);
    return prefix.isEmpty() || path == prefix || path.startsWith(prefix + QLatin1Char('/'));
}

// Only the string "401" in "code" counts; a numeric 401 does not trigger a sign-out.
bool meansSignedOut(const Json &answer) {
    if (!answer.is_object())
        return false;
    auto code = answer.find("code");
    return code != answer.end() && code->is_string() && code->get<std::string>() == "401";
}

// The service says the account is not signed in (any more): forget it and open the login.
void signOut() {
    showToastFlat(QStringLiteral("操作失败"), QStringLiteral("未登录，请先进行登录"),
                  QStringLiteral("error"));
    // Deleting the stored account is best effort. A missing service, no signed-in user or a failed
    // delete still ends on the login page, with only a logged warning.
    if (auto *users = Registry::instance().tryFind<UserServiceLogic>()) {
        if (const UserModelPtr user = users->state().user.value()) {
            if (auto deleted = users->deleteUser(user); !deleted)
                qCWarning(lcHttp) << "Cannot delete the stored account:" << deleted.error();
        }
    }
    goToPage(QStringLiteral("login"));
}

// Waits until a reply finishes or is destroyed. The call resumes through the event loop with the
// application as context, not the reply: a reply that is deleted with its client (the service
// going away) takes a queued resume with it, and the call would never end.
// Kept as a named, trivially destructible local: g++ 12 mishandles the destruction of temporaries
// with destructors inside co_await expressions.
struct ReplyEnd {
    QNetworkReply *reply; // alive when awaited

    // A null reply or one that has already finished needs no suspension, so the coroutine goes on
    // at once.
    bool await_ready() const { return !reply || reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting) {
        // Both finished and destroyed can fire for one reply, first on finishing and then on
        // deletion. The shared flag lets only the first of them schedule a resume, because
        // resuming a coroutine twice is undefined behaviour.
        auto resumed = std::make_shared<bool>(false);
        auto resume = [awaiting, resumed] {
            if (std::exchange(*resumed, true))
                return;
            // The queued call resumes the coroutine from the event loop, not from inside the
            // reply's signal emission.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [awaiting] { awaiting.resume(); },
                Qt::QueuedConnection);
        };
        QObject::connect(reply, &QNetworkReply::finished, QCoreApplication::instance(), resume,
                         Qt::DirectConnection);
        QObject::connect(reply, &QObject::destroyed, QCoreApplication::instance(), resume,
                         Qt::DirectConnection);
    }
    void await_resume() const {}
};

// Turns a caught exception into text for onError; an exception that is not a std::exception gets a
// fixed message.
QString exceptionText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace
} // namespace Internal

HttpService::HttpService(QObject *parent)
    : QObject(parent) {
    Registry &registry = Registry::instance();
    // Tested before putNew, which reuses existing registrations, so only the first HttpService
    // starts the deferred account refresh below.
    const bool firstRegistration = !registry.contains<UserServiceLogic>();
    auto &users = registry.putNew<UserServiceLogic>();
    registry.putNew<ConfigServiceLogic>();
    registry.putNew<HostServiceLogic>();
    registry.putNew<GroupServiceLogic>();
    registry.putNew<CertificateServiceLogic>();
    registry.putNew<CommandServiceLogic>();
    registry.putNew<NotesServiceLogic>();
    registry.putNew<NoteGroupsServiceLogic>();
    registry.putNew<ForwardServiceLogic>();
    registry.putNew<MenuLogic>();
    registry.putNew<IndexLogic>();

    // The client is a child of this service, and the replies are children of the client; the
    // destructor relies on that to find the pending ones.
    m_client = new QNetworkAccessManager(this);

    // This instance while it lives; the process-wide one after that.
    users.setFetcher([self = QPointer<HttpService>(this)]() {
        return self ? self->get(QStringLiteral("/user")) : UserApi::getUserInfo();
    });
    // Registering the account service could not refresh a stored account yet, as it had no
    // fetcher then; the refresh it would have started starts now.
    if (firstRegistration && users.isLogin())
        users.fetchUser();
}

HttpService::~HttpService() {
    // Every pending call ends as a failure: aborting finishes its reply while the client still
    // exists, and the awaiting call resumes from the event loop without needing the reply (which
    // goes with the client), see ReplyEnd.
    const auto replies = m_client->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->abort();
}

QCoro::Task<std::optional<Json>> HttpService::get(QString path, Json queryParameters,
                                                  HttpCallbacks callbacks) {
    return settle(exchange("GET", std::move(path), std::move(queryParameters),
                           [](QNetworkAccessManager &client, const QNetworkRequest &request) {
                               return client.get(request);
                           }),
                  std::move(callbacks));
}

QCoro::Task<std::optional<Json>> HttpService::postJson(QString path, std::optional<Json> data,
                                                       HttpCallbacks callbacks) {
    // The body is serialised before the sender is built, so the lambda captures the finished
    // bytes. Without data the POST still goes out, with an empty body and a JSON content type.
    QByteArray body;
    if (data)
        body = jsonToString(*data).toUtf8();
    return settle(exchange("POST", std::move(path), Json(),
                           [body](QNetworkAccessManager &client, const QNetworkRequest &request) {
                               QNetworkRequest json(request);
                               json.setHeader(QNetworkRequest::ContentTypeHeader,
                                              QByteArrayLiteral("application/json"));
                               return client.post(json, body);
                           }),
                  std::move(callbacks));
}

// Unlike get and postJson, this call bypasses settle and takes no callbacks. A sign-out and a
// failure both give none, and the path is always the login endpoint.
QCoro::Task<std::optional<Json>> HttpService::postForm(Json fields) {
    auto send = [fields = std::move(fields)](QNetworkAccessManager &client,
                                             const QNetworkRequest &request) {
        // The multipart must outlive the upload, so after post its ownership passes to the reply;
        // until then the unique_ptr owns it.
        auto form = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        // A fields value that is not an object sends an empty form.
        if (fields.is_object()) {
            for (auto it = fields.begin(); it != fields.end(); ++it) {
                QHttpPart part;
                part.setHeader(
                    QNetworkRequest::ContentDispositionHeader,
                    QStringLiteral("form-data; name=\"%1\"").arg(QString::fromStdString(it.key())));
                part.setBody(Internal::valueText(it.value()).toUtf8());
                form->append(part);
            }
        }
        QNetworkReply *reply = client.post(request, form.get());
        form.release()->setParent(reply);
        return reply;
    };
    Outcome outcome = co_await exchange("POST", QStringLiteral("/user/login"), Json(), send);
    if (outcome.kind != Outcome::Kind::Answer)
        co_return std::nullopt;
    co_return std::move(outcome.answer);
}

QCoro::Task<std::optional<Json>> HttpService::syncFromServer(const QString &id) {
    // The id is encoded as one segment, so "a/b" becomes "a%2Fb". The "/synV2/one/" prefix makes
    // answerLimit apply the backup limit.
    return get(QStringLiteral("/synV2/one/") + pathSegment(id));
}

QCoro::Task<std::optional<Json>> HttpService::syncToServer(const QString &content,
                                                           const QString &numberContent,
                                                           HttpCallbacks callbacks) {
    // This is a POST, so the answer gets the normal size limit and not the backup one, which
    // answerLimit keeps for GETs.
    Json body = Json::object();
    body["content"] = jsonText(content);
    body["numberContent"] = jsonText(numberContent);
    return postJson(QStringLiteral("/synV2"), std::move(body), std::move(callbacks));
}

QCoro::Task<QString> HttpService::checkSynPwd() {
    co_return co_await CloudSync::instance().checkSynPwd();
}

QCoro::Task<void> HttpService::autoSync() {
    co_await CloudSync::instance().autoSync();
}

// With no callbacks given, a failed ping writes nothing, because get just returns none.
QCoro::Task<> HttpService::startUpPing() {
    const std::optional<Json> answer = co_await get(QStringLiteral("/download/13"));
    if (answer)
        consoleLine(jsonToString(*answer));
}

void HttpService::applyRequestHook(QNetworkRequest &request) {
    // A null value removes the header: only the lines below may add it.
    request.setRawHeader(kTokenHeader, QByteArray());
    // As a public static method, it reads and checks the base URL itself instead of relying on the
    // check in exchange. Each early return below leaves the request without a token.
    const auto base = ServerSettings::checkBaseUrl(ServerSettings::baseUrl());
    if (!base || !Internal::isUnderBase(request.url(), *base))
        return;
    auto *state = Registry::instance().tryFind<UserState>();
    if (!state)
        return;
    const UserModelPtr user = state->user.value();
    if (!user || !user->token || user->token->isEmpty())
        return;
    const QByteArray token = user->token->toUtf8();
    // A token containing CR or LF is not sent at all, because a raw header value cannot contain
    // line breaks.
    if (token.contains('\r') || token.contains('\n'))
        return;
    request.setRawHeader(kTokenHeader, token);
}

QString HttpService::pathSegment(const QString &value) {
    return Internal::encoded(value);
}

QCoro::Task<HttpService::Outcome> HttpService::exchange(QByteArray method, QString path, Json query,
                                                        Sender send) {
    Outcome outcome;
    // The setting is read on every call, so a changed address applies to the next request.
    const QString baseText = ServerSettings::baseUrl();
    const auto base = ServerSettings::checkBaseUrl(baseText);
    if (!base) {
        // An unset address is an ordinary state (no cloud service configured); a wrong one is
        // a mistake the user should be able to see.
        if (!baseText.isEmpty())
            consoleLine(QStringLiteral("Cloud request not sent: ") + base.error());
        // The kind stays Failure and carries the checker's text, which settle passes to onError.
        outcome.failure = base.error();
        co_return outcome;
    }

    // The path is appended as it is, so callers encode variable parts with pathSegment.
    QNetworkRequest request(Internal::targetUrl(*base, path, query));
    // A redirect must not carry the token to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    applyRequestHook(request);

    // Chosen before sending, because watchConnection enforces the limit while the bytes are still
    // arriving.
    const qint64 limit = answerLimit(method, path);
    // A QPointer, so the check after the await notices a reply that was deleted meanwhile, such as
    // one that went away with the client when the service was destroyed.
    QPointer<QNetworkReply> reply = send(*m_client, request);
    watchConnection(reply, limit);
    Internal::ReplyEnd replyEnd{reply.data()};
    co_await replyEnd;
    if (!reply) {
        outcome.failure = QStringLiteral("The request was dropped.");
        co_return outcome;
    }
    // deleteLater and not delete, because the reply is still read below.
    reply->deleteLater();

    // The status is 0 when no HTTP status arrived, as on a connection failure. The status branch
    // lets 0 through to the network-error branch.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The abort flags are tested first, because an aborted reply also carries an error and only
    // the flag says which limit ended it. bytesAvailable is a second check on the buffered body
    // itself.
    if (reply->property(Internal::kConnectTimedOut).toBool()) {
        outcome.failure = QStringLiteral("No connection to the cloud service within %1 ms.")
                              .arg(m_connectTimeout.count());
    } else if (reply->property(Internal::kQuietTimedOut).toBool()) {
        outcome.failure =
            QStringLiteral("The cloud service sent nothing for %1 ms.").arg(m_quietTimeout.count());
    } else if (reply->property(Internal::kTotalTimedOut).toBool()) {
        outcome.failure =
            QStringLiteral("The cloud service did not finish its answer within %1 ms.")
                .arg(m_totalTimeout.count());
    } else if (reply->property(Internal::kTooLarge).toBool() || reply->bytesAvailable() > limit) {
        outcome.failure =
            QStringLiteral("The answer of the cloud service is larger than %1 bytes.").arg(limit);
    } else if (status != 0 && (status < 200 || status > 299)) {
        outcome.failure =
            QStringLiteral("The cloud service answered with HTTP status %1.").arg(status);
    } else if (reply->error() != QNetworkReply::NoError) {
        outcome.failure = reply->errorString();
    } else {
        const QByteArray bytes = reply->readAll();
        Json answer = parseBoundedJson<Json>(bytes.begin(), bytes.end());
        // is_discarded marks a body that did not parse as JSON.
        if (answer.is_discarded()) {
            outcome.failure = QStringLiteral("The answer of the cloud service is not valid JSON.");
        } else if (Internal::meansSignedOut(answer)) {
            Internal::signOut();
            outcome.kind = Outcome::Kind::SignedOut;
            co_return outcome;
        } else {
            outcome.kind = Outcome::Kind::Answer;
            outcome.answer = std::move(answer);
            co_return outcome;
        }
    }
    // Only failures reach this point, because the answer and sign-out cases returned above.
    qCDebug(lcHttp).noquote() << method << path << "failed:" << outcome.failure;
    co_return outcome;
}

QCoro::Task<std::optional<Json>> HttpService::settle(QCoro::Task<Outcome> pending,
                                                     HttpCallbacks callbacks) {
    Outcome outcome = co_await pending;
    // Matches the rule in the header that a "401" answer ends the call without any callback, not
    // even onDone.
    if (outcome.kind == Outcome::Kind::SignedOut)
        co_return std::nullopt;

    QString failure = outcome.failure;
    if (outcome.kind == Outcome::Kind::Answer) {
        // An exception thrown by onSuccess does not propagate from here. It turns the call into a
        // failure, onError receives its text, and the call returns none.
        std::exception_ptr thrown;
        try {
            if (callbacks.onSuccess)
                callbacks.onSuccess(outcome.answer);
        } catch (...) {
            thrown = std::current_exception();
        }
        if (!thrown) {
            if (callbacks.onDone)
                callbacks.onDone();
            co_return std::move(outcome.answer);
        }
        failure = Internal::exceptionText(thrown);
    }

    // If onError itself throws, onDone still runs once before the exception leaves the coroutine,
    // which keeps onDone at one run per call.
    if (callbacks.onError) {
        try {
            callbacks.onError(failure);
        } catch (...) {
            if (callbacks.onDone)
                callbacks.onDone();
            throw;
        }
    }
    if (callbacks.onDone)
        callbacks.onDone();
    co_return std::nullopt;
}

// Only GETs of "/synV2" or "/synV2/one/…" get the backup limit. With the defaults, GET
// "/synV2/one/7" allows 128 MiB, while GET "/user" and POST "/synV2" allow 4 MiB.
qint64 HttpService::answerLimit(const QByteArray &method, const QString &path) const {
    const bool backup = method == "GET" && (path == QLatin1String("/synV2") ||
                                            path.startsWith(QLatin1String("/synV2/one/")));
    return backup ? m_maxBackupAnswerBytes : m_maxAnswerBytes;
}

void HttpService::watchConnection(QNetworkReply *reply, qint64 answerLimit) const {
    // The timers are children of the reply, so they are destroyed along with it.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    // Any sign of progress, such as the request being sent, headers, data, the TLS handshake or
    // uploaded bytes, proves that a connection exists and stops the connect limit.
    const auto established = [timer] { timer->stop(); };
    connect(reply, &QNetworkReply::requestSent, timer, established);
    connect(reply, &QNetworkReply::metaDataChanged, timer, established);
    connect(reply, &QNetworkReply::readyRead, timer, established);
    connect(reply, &QNetworkReply::finished, timer, established);
    // A report of zero bytes sent does not count as progress.
    connect(reply, &QNetworkReply::uploadProgress, timer, [timer](qint64 sent, qint64) {
        if (sent > 0)
            timer->stop();
    });
#if QT_CONFIG(ssl)
    connect(reply, &QNetworkReply::encrypted, timer, established);
#endif
    // The flag is set before abort, because abort finishes the reply and the flag must already be
    // there by then.
    connect(timer, &QTimer::timeout, reply, [reply] {
        reply->setProperty(Internal::kConnectTimedOut, true);
        reply->abort();
    });
    timer->start(m_connectTimeout);

    // Once connected, any byte either way restarts the quiet limit.
    auto *quiet = new QTimer(reply);
    quiet->setSingleShot(true);
    // Restarts with the duration captured here, so a later setQuietTimeout does not affect a
    // request already under way.
    const auto moved = [quiet, limit = m_quietTimeout] { quiet->start(limit); };
    connect(reply, &QNetworkReply::requestSent, quiet, moved);
    connect(reply, &QNetworkReply::uploadProgress, quiet, moved);
    connect(reply, &QNetworkReply::downloadProgress, quiet, moved);
    connect(reply, &QNetworkReply::readyRead, quiet, moved);
    connect(reply, &QNetworkReply::metaDataChanged, quiet, moved);
    connect(reply, &QNetworkReply::finished, quiet, [quiet] { quiet->stop(); });
    connect(quiet, &QTimer::timeout, reply, [reply] {
        reply->setProperty(Internal::kQuietTimedOut, true);
        reply->abort();
    });
    // The connect limit covers the time before the connection; this one everything after.
    connect(timer, &QTimer::timeout, quiet, [quiet] { quiet->stop(); });
    // The first quiet period spans the connect limit plus one quiet limit. With the defaults that
    // is 5000 + 60000 = 65000 ms, so the quiet timer cannot fire before the connect timer has had
    // its chance.
    quiet->start(m_connectTimeout + m_quietTimeout);

    // However the bytes come, the whole request and the answer's size have a limit.
    auto *total = new QTimer(reply);
    total->setSingleShot(true);
    connect(reply, &QNetworkReply::finished, total, [total] { total->stop(); });
    connect(total, &QTimer::timeout, reply, [reply] {
        reply->setProperty(Internal::kTotalTimedOut, true);
        reply->abort();
    });
    // Progress never restarts this timer; with the default it ends any request after 900000 ms.
    total->start(m_totalTimeout);
    // announced is -1 when the size is unknown, and that passes this check, so received enforces
    // the limit as bytes arrive. With a limit of 4194304, a Content-Length of 5000000 aborts at
    // the first report.
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, limit = answerLimit](qint64 received, qint64 announced) {
                if (received <= limit && announced <= limit)
                    return;
                reply->setProperty(Internal::kTooLarge, true);
                reply->abort();
            });
}

HttpService *httpService() {
    return Internal::processService();
}

void setHttpService(HttpService *service) {
    Internal::processService() = service;
}

} // namespace vantle
