/*
 * Runs the assistant's chat: each question adds a user message and a streaming reply to m_messages
 * and gets an Exchange that owns that reply's request. attempt posts the question, takeBytes
 * checks the response head and then feeds the body to an EventStreamReader, appending each event's
 * text to the reply, and finishAttempt decides between done, another try after the retry timer, or
 * failure. endExchange sets the final notice and erases the Exchange on a later event-loop turn.
 * The quiet timer restarts on every upload progress and every read, and aborts a request that
 * stays silent for m_quietLimit.
 */
#include "AiChat.h"

#include "http/EventStream.h"
#include "http/ServerSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace vantle {

namespace {

QUrl askUrl(const QUrl &base) {
    QUrl url = base;
    QString prefix = base.path(QUrl::FullyEncoded);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    url.setPath(prefix + QStringLiteral("/ai"), QUrl::TolerantMode);
    return url;
}

// Bytes of an HTTP error body that takeBytes reads and drops before it aborts the reply.
constexpr qint64 kMaxErrorBody = 64 * 1024;

// Several connection-level errors share one message; any other error falls back to Qt's own error
// string.
QString describe(const QNetworkReply *reply) {
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("无法连接到云服务");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("连接被中断");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("安全连接失败，服务器的证书未通过验证");
    default:
        return reply->errorString();
    }
}

} // namespace

// State of one question's request across all of its attempts; it lives in m_exchanges until
// endExchange erases it.
struct AiChat::Exchange {
    // Position of the reply in m_messages, where takeBytes and setNotice write.
    int index = 0;
    // Compact JSON of the question, built once and posted again unchanged on each retry.
    QByteArray body;
    int attempts = 0;
    // Some text of the answer has been appended to the reply: asking again would repeat it.
    bool received = false;
    // Set once a status code has been seen and judged; until then takeBytes only waits for the
    // head.
    bool headChecked = false;
    // Error-body bytes dropped so far in this attempt, compared with kMaxErrorBody.
    qint64 discarded = 0;
    // Replaced at each attempt, so event parsing starts fresh after a retry.
    std::unique_ptr<EventStreamReader> reader;
    // Becomes null once Qt deletes the reply, which lets the handlers bail out on a reply already
    // handled.
    QPointer<QNetworkReply> reply;
    // Why the current attempt was cut short by this side; empty when it was not.
    QString failure;
    // The timers are members, so their lambdas, which capture the raw Exchange pointer, go away
    // together with it.
    QTimer quiet;
    QTimer retry;
};

AiChat::AiChat(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this)) {
    // The welcome is message 0 and keeps the default Done state.
    m_messages.append(AiMessage{QStringLiteral("ai"), welcomeText()});
}

// Each reply is disconnected before abort, so a finished signal that abort raises cannot reach
// finishAttempt while the object is being destroyed.
AiChat::~AiChat() {
    for (const auto &exchange : m_exchanges) {
        if (QNetworkReply *reply = exchange->reply) {
            reply->disconnect(this);
            reply->abort();
            delete reply;
        }
    }
}

QString AiChat::welcomeText() {
    return QStringLiteral("欢迎使用 Vantle 大模型！我可以帮您解答问题。");
}

void AiChat::sendMessage(const QString &question) {
    m_messages.append(AiMessage{QStringLiteral("user"), question});
    // The question and the empty reply each get their own messageAdded, with the reply always one
    // index after its question.
    Q_EMIT messageAdded(int(m_messages.size() - 1));
    AiMessage reply{QStringLiteral("ai"), QString()};
    reply.state = AiMessage::State::Streaming;
    m_messages.append(reply);
    const int index = int(m_messages.size() - 1);
    Q_EMIT messageAdded(index);

    auto exchange = std::make_unique<Exchange>();
    Exchange *raw = exchange.get();
    raw->index = index;
    raw->body = QJsonDocument(QJsonObject{{QStringLiteral("question"), question}})
                    .toJson(QJsonDocument::Compact);
    raw->retry.setSingleShot(true);
    connect(&raw->retry, &QTimer::timeout, this, [this, raw] { attempt(raw); });
    raw->quiet.setSingleShot(true);
    // With the default 90000 ms limit this reports 90 s, since (90000 + 500) / 1000 = 90; a 200 ms
    // limit still reports 1 s. Setting failure before the abort makes finishAttempt report the
    // silence instead of the abort.
    connect(&raw->quiet, &QTimer::timeout, this, [this, raw] {
        raw->failure = QStringLiteral("%1 秒内没有收到任何数据")
                           .arg(qMax<qint64>(1, (m_quietLimit.count() + 500) / 1000));
        if (raw->reply)
            raw->reply->abort();
    });
    m_exchanges.push_back(std::move(exchange));
    // Called directly, so a bad base URL can end the exchange before sendMessage returns; this is
    // why endExchange defers the erase.
    attempt(raw);
}

void AiChat::attempt(Exchange *exchange) {
    ++exchange->attempts;
    // Copies the count into the message before any network call, so the reply shows how many
    // requests it has cost.
    m_messages[exchange->index].attempts = exchange->attempts;
    exchange->reader = std::make_unique<EventStreamReader>();
    exchange->failure.clear();
    exchange->headChecked = false;
    exchange->discarded = 0;

    const auto base = ServerSettings::checkBaseUrl(ServerSettings::baseUrl());
    // A bad base URL ends the exchange at once, with no retry.
    if (!base) {
        // Asking again would meet the same address.
        endExchange(exchange, base.error());
        return;
    }
    QNetworkRequest request(askUrl(*base));
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    // A compressed stream would arrive in the compressor's bursts, not event by event.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json; charset=utf-8"));
    // The question goes to the configured service only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = m_network->post(request, exchange->body);
    exchange->reply = reply;
    // Upload progress also counts as movement, so a slow upload of the question is not taken as
    // silence.
    const auto moved = [this, exchange] { exchange->quiet.start(m_quietLimit); };
    connect(reply, &QNetworkReply::uploadProgress, this, moved);
    // Headers can arrive without a body, so the head is checked as soon as the metadata changes
    // and not only on readyRead.
    connect(reply, &QNetworkReply::metaDataChanged, this,
            [this, exchange] { takeBytes(exchange); });
    connect(reply, &QNetworkReply::readyRead, this, [this, exchange] { takeBytes(exchange); });
    connect(reply, &QNetworkReply::finished, this, [this, exchange] { finishAttempt(exchange); });
    // Started before the first byte, so a server that never answers also ends the request.
    exchange->quiet.start(m_quietLimit);
    // On a retry this switches the reply from Retrying back to Streaming and clears the retry
    // notice.
    setNotice(exchange->index, QString(), AiMessage::State::Streaming);
}

void AiChat::takeBytes(Exchange *exchange) {
    QNetworkReply *reply = exchange->reply;
    if (!reply)
        return;
    // Once this side has judged the attempt a failure, later bytes are only counted and never
    // parsed.
    if (!exchange->failure.isEmpty()) {
        // The body of an HTTP error: read and dropped, and not for long.
        exchange->discarded += reply->readAll().size();
        if (exchange->discarded > kMaxErrorBody && reply->isRunning())
            reply->abort();
        return;
    }
    exchange->quiet.start(m_quietLimit);
    if (!exchange->headChecked) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A status of 0 means the head has not arrived; headChecked stays false, so the next call
        // tries again.
        if (status == 0)
            return; // the head has not arrived
        exchange->headChecked = true;
        const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        if (status != 200)
            exchange->failure = QStringLiteral("云服务回答 HTTP %1").arg(status);
        else if (!type.startsWith(QLatin1String("text/event-stream"), Qt::CaseInsensitive))
            exchange->failure = QStringLiteral("云服务的回答不是事件流");
        if (!exchange->failure.isEmpty()) {
            // A reply that carries an HTTP error already ends by itself.
            if (reply->error() == QNetworkReply::NoError)
                reply->abort();
            return;
        }
    }
    const QStringList events = exchange->reader->feed(reply->readAll());
    for (const QString &data : events) {
        const QString text = EventStreamReader::appendedText(data);
        AiMessage &message = m_messages[exchange->index];
        // Checked before appending, so the reply never grows past kMaxReplyChars; text already
        // shown stays, and received is usually true by then, so finishAttempt does not retry.
        if (message.message.size() + text.size() > kMaxReplyChars) {
            exchange->failure =
                QStringLiteral("回答超过 %1 个字符，其余部分未显示").arg(kMaxReplyChars);
            reply->abort();
            return;
        }
        if (!text.isEmpty()) {
            message.message += text;
            exchange->received = true;
            Q_EMIT messageChanged(exchange->index);
        }
        // Emitted for every event, even one that adds no text, so listeners can tell the stream is
        // alive.
        Q_EMIT eventArrived(exchange->index);
    }
    // A malformed stream is turned into this side's failure and cut off like the other cases.
    if (exchange->reader->failed()) {
        exchange->failure = exchange->reader->failure();
        reply->abort();
    }
}

void AiChat::finishAttempt(Exchange *exchange) {
    QNetworkReply *reply = exchange->reply;
    // A null reply means this attempt has already been finished and disconnected.
    if (!reply)
        return;
    exchange->quiet.stop();
    // Reads what arrived together with the end; a reply that carried no body gets its head checked
    // here.
    if (exchange->failure.isEmpty())
        takeBytes(exchange); // what came with the end, and the head of a reply without a body
    // The failure this side recorded comes first, then Qt's network error, then a reply that ended
    // without any head.
    QString failure = exchange->failure;
    if (failure.isEmpty() && reply->error() != QNetworkReply::NoError)
        failure = describe(reply);
    if (failure.isEmpty() && !exchange->headChecked)
        failure = QStringLiteral("云服务没有回答");
    // Disconnecting before deleteLater keeps a reply that is being deleted from calling back into
    // this exchange.
    reply->disconnect(this);
    reply->deleteLater();
    exchange->reply = nullptr;
    exchange->reader.reset();

    if (failure.isEmpty()) {
        endExchange(exchange, QString());
        return;
    }
    // attempts counts the first request too, so retries happen after attempts 1, 2 and 3, shown as
    // 1/3 to 3/3, and a fourth failure is final; once any text has arrived there is no retry.
    if (!exchange->received && exchange->attempts <= kMaxRetries) {
        // Rounded the same way as the quiet limit: 5000 ms shows 5 s.
        const qint64 seconds = qMax<qint64>(1, (m_retryDelay.count() + 500) / 1000);
        setNotice(exchange->index,
                  QStringLiteral("请求失败：%1。%2 秒后重试（%3/%4）")
                      .arg(failure)
                      .arg(seconds)
                      .arg(exchange->attempts)
                      .arg(kMaxRetries),
                  AiMessage::State::Retrying);
        exchange->retry.start(m_retryDelay);
        return;
    }
    endExchange(exchange, failure);
}

void AiChat::endExchange(Exchange *exchange, const QString &failure) {
    // Both timers stop so nothing fires between now and the deferred erase.
    exchange->quiet.stop();
    exchange->retry.stop();
    if (failure.isEmpty())
        setNotice(exchange->index, QString(), AiMessage::State::Done);
    else
        setNotice(
            exchange->index,
            (exchange->received ? QStringLiteral("回答中断：") : QStringLiteral("请求失败：")) +
                failure,
            AiMessage::State::Failed);
    // Not at once: the caller may still be inside one of this exchange's handlers.
    QTimer::singleShot(0, this, [this, exchange] {
        // After this erase the Exchange pointer is dangling, but its timers and reply connections
        // are gone by then.
        std::erase_if(m_exchanges, [exchange](const auto &e) { return e.get() == exchange; });
    });
}

void AiChat::setNotice(int index, const QString &notice, AiMessage::State state) {
    AiMessage &message = m_messages[index];
    // Emits messageChanged only on a real change, so repeated identical notices cause no redraws.
    if (message.notice == notice && message.state == state)
        return;
    message.notice = notice;
    message.state = state;
    Q_EMIT messageChanged(index);
}

} // namespace vantle
