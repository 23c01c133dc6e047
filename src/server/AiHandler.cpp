#include "AiHandler.h"

#include "AccountHandlers.h"
#include "Database.h"
#include "RateLimiter.h"
#include "Reply.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>
#include <functional>
#include <httplib.h>
#include <string>

Q_LOGGING_CATEGORY(lcAi, "vantle.server.ai")

namespace vantle::server {

namespace {

constexpr int kMaxQuestion = 8000;
// However the upstream behaves, one answer holds a request thread at most this long.
constexpr int kMaxAnswerSeconds = 300;
// An upstream line longer than this is not a chat-completions stream.
constexpr size_t kMaxUpstreamLine = 1024 * 1024;
// Exactly this type: the HTTP library compresses every other "text/" answer for a client that
// accepts gzip, and a compressor holds the answer back until its buffer fills or the answer
// ends. An event stream is UTF-8 by definition, so no charset parameter is needed.
constexpr const char *kEventStream = "text/event-stream";

void setStreamHeaders(httplib::Response &res) {
    res.set_header("Cache-Control", "no-cache");
    // Reverse proxies would otherwise collect the answer before passing it on.
    res.set_header("X-Accel-Buffering", "no");
}

void answerOnce(httplib::Response &res, const QString &text) {
    const QByteArray body = AiHandler::events(text);
    setStreamHeaders(res);
    res.set_content(body.constData(), size_t(body.size()), kEventStream);
}

// One of the limited places for answers being relayed, held from the moment a question is
// accepted until its answer's stream is gone, however it ends.
class RelayPlace final {
public:
    static std::shared_ptr<RelayPlace> take(const std::shared_ptr<std::atomic<int>> &relaying,
                                            int limit) {
        if (relaying->fetch_add(1) >= limit) {
            relaying->fetch_sub(1);
            return nullptr;
        }
        return std::shared_ptr<RelayPlace>(new RelayPlace(relaying));
    }
    ~RelayPlace() { m_relaying->fetch_sub(1); }
    RelayPlace(const RelayPlace &) = delete;
    RelayPlace &operator=(const RelayPlace &) = delete;

private:
    explicit RelayPlace(std::shared_ptr<std::atomic<int>> relaying)
        : m_relaying(std::move(relaying)) {}
    std::shared_ptr<std::atomic<int>> m_relaying;
};

// Splits the upstream's event stream into lines, whatever the pieces it arrives in, and hands
// on the text of each chunk's choices[0].delta.content. Lines are split at the byte '\n',
// which never occurs inside a UTF-8 sequence, so characters cut between pieces come out whole.
class UpstreamReader final {
public:
    explicit UpstreamReader(std::function<bool(const QString &)> forward)
        : m_forward(std::move(forward)) {}

    // False stops the transfer: the client went away, or the upstream reported an error or
    // sent something that is not a chat-completions stream.
    bool feed(const char *data, size_t size) {
        m_pending.append(data, size);
        size_t start = 0;
        for (size_t end = m_pending.find('\n'); end != std::string::npos;
             end = m_pending.find('\n', start)) {
            std::string line = m_pending.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!takeLine(line))
                return false;
        }
        m_pending.erase(0, start);
        if (m_pending.size() > kMaxUpstreamLine) {
            m_broken = true;
            return false;
        }
        return true;
    }

    bool finished() const { return m_finished; }
    bool broken() const { return m_broken; }
    bool clientGone() const { return m_clientGone; }
    qint64 forwardedBytes() const { return m_forwardedBytes; }

private:
    bool takeLine(const std::string &line) {
        if (m_finished || line.rfind("data:", 0) != 0)
            return true; // comments, "event:" and "id:" lines, and anything after the end
        std::string value = line.substr(5);
        if (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        if (value == "[DONE]") {
            m_finished = true;
            return true;
        }
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(value.data(), qsizetype(value.size())));
        if (!document.isObject() || document.object().contains(QLatin1String("error"))) {
            m_broken = true;
            return false;
        }
        const QString text = document.object()
                                 .value(QLatin1String("choices"))
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value(QLatin1String("delta"))
                                 .toObject()
                                 .value(QLatin1String("content"))
                                 .toString();
        if (text.isEmpty())
            return true;
        if (!m_forward(text)) {
            m_clientGone = true;
            return false;
        }
        m_forwardedBytes += text.toUtf8().size();
        return true;
    }

    std::function<bool(const QString &)> m_forward;
    std::string m_pending;
    bool m_finished = false;
    bool m_broken = false;
    bool m_clientGone = false;
    qint64 m_forwardedBytes = 0;
};

// Asks the upstream and relays its answer into the sink, ending with a notice when the answer
// could not be had or broke off.
void relay(const ServerOptions &options, const QString &question, httplib::DataSink &sink) {
    auto send = [&sink](const QString &text) {
        const QByteArray bytes = AiHandler::events(text);
        return bytes.isEmpty() ||
               (sink.is_writable() && sink.write(bytes.constData(), size_t(bytes.size())));
    };
    const QUrl url(options.aiUrl);
    const bool https = url.scheme() == QLatin1String("https");
    QString host = url.host();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString origin =
        QStringLiteral("%1://%2:%3").arg(url.scheme(), host).arg(url.port(https ? 443 : 80));
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (url.hasQuery())
        path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);

    httplib::Client client(origin.toStdString());
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(60, 0);
    client.set_write_timeout(30, 0);
    client.set_follow_location(false);
    client.enable_server_certificate_verification(true);

    const QJsonObject body{{QStringLiteral("model"), options.aiModel},
                           {QStringLiteral("stream"), true},
                           {QStringLiteral("messages"),
                            QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                   {QStringLiteral("content"), question}}}}};
    httplib::Request request;
    request.method = "POST";
    request.path = path.toStdString();
    request.headers = {{"Accept", "text/event-stream"}, {"Content-Type", "application/json"}};
    if (!options.aiKey.isEmpty())
        request.headers.emplace("Authorization", "Bearer " + options.aiKey.toStdString());
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();

    int status = 0;
    request.response_handler = [&status](const httplib::Response &response) {
        status = response.status;
        return response.status == 200;
    };
    UpstreamReader reader(send);
    const QDeadlineTimer deadline(kMaxAnswerSeconds * 1000);
    bool tooLong = false;
    request.content_receiver = [&](const char *data, size_t size, uint64_t, uint64_t) {
        if (deadline.hasExpired()) {
            tooLong = true;
            return false;
        }
        return reader.feed(data, size);
    };
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    client.send(request, response, error);

    if (reader.clientGone()) {
        qCInfo(lcAi) << "the client left during an answer";
        return;
    }
    QString notice;
    if (status != 0 && status != 200)
        notice =
            QStringLiteral("AI 服务拒绝了这个问题（HTTP %1）。").arg(status);
    else if (tooLong)
        notice = QStringLiteral("回答用时过长，已被截断。");
    else if (reader.broken())
        notice = QStringLiteral("AI 服务报告了错误，回答不完整。");
    else if (!reader.finished())
        notice = status == 0 ? QStringLiteral("无法连接 AI 服务。")
                             : QStringLiteral("AI 服务在回答中途停止，回答不完整。");
    if (notice.isEmpty()) {
        qCInfo(lcAi) << "relayed an answer of" << reader.forwardedBytes() << "bytes";
        return;
    }
    // The status and the transfer's error code only: the upstream's own words may echo the
    // request.
    qCWarning(lcAi) << "the assistant service failed: HTTP" << status << "transfer error"
                    << int(error) << "after" << reader.forwardedBytes() << "bytes";
    // Set apart from a partial answer, as one event.
    send(reader.forwardedBytes() > 0 ? QStringLiteral("\n\n") + notice + QLatin1Char('\n')
                                     : notice);
}

} // namespace

QByteArray AiHandler::events(const QString &text) {
    // Carriage returns would end lines on the client; line breaks are sent as line feeds.
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QByteArray out;
    // An event of the data lines "", L1, ..., Ln makes the client append "L1\n...\nLn\n": the
    // first line feed it drops is the one after the empty first line. So everything up to the
    // last line break goes in one such event, and the rest in a one-line event.
    const qsizetype lastBreak = normalized.lastIndexOf(QLatin1Char('\n'));
    if (lastBreak >= 0) {
        out += "data:\n";
        for (const QString &line : normalized.left(lastBreak).split(QLatin1Char('\n')))
            out += "data:" + line.toUtf8() + '\n';
        out += '\n';
    }
    const QString tail = normalized.mid(lastBreak + 1);
    if (!tail.isEmpty())
        out += "data:" + tail.toUtf8() + "\n\n";
    return out;
}

void AiHandler::ask(const httplib::Request &req, httplib::Response &res) const {
    QString error;
    const auto body = Reply::jsonObject(req, error);
    std::optional<QString> question;
    if (body)
        question = Reply::text(*body, "question", error);
    if (!question)
        return answerOnce(res, error);
    if (question->trimmed().isEmpty())
        return answerOnce(res, QStringLiteral("问题为空。"));
    if (question->size() > kMaxQuestion)
        return answerOnce(
            res, QStringLiteral("问题超过了 %1 个字符。").arg(kMaxQuestion));
    if (m_options.aiUrl.isEmpty())
        return answerOnce(res, QStringLiteral("此服务器未配置 AI 助手，请联系服务器管理员。"));
    // Each answer holds a request thread for as long as the upstream talks. Beyond the limit
    // a question is turned away at once, so that answers never take the threads sign-ins and
    // backups need.
    auto place = RelayPlace::take(m_relaying, m_options.aiConcurrent);
    if (!place) {
        qCInfo(lcAi) << "a question was turned away:" << m_options.aiConcurrent
                     << "answers are being relayed";
        return answerOnce(res, QStringLiteral("AI 助手正忙，请稍后再试。"));
    }
    // The client asks without its token; a signed-in request is counted per account, any
    // other per address.
    const auto accountId = m_accounts.authenticate(req);
    const QString key =
        accountId ? QStringLiteral("ai-account:%1").arg(*accountId)
                  : QStringLiteral("ai-client:") + Reply::clientAddress(req, m_options.trustProxy);
    if (!RateLimiter::recordUnder(key, Database::now() - 3600, m_options.aiPerHour))
        return answerOnce(res, QStringLiteral("最近一小时内提问过多，请稍后再试。"));

    setStreamHeaders(res);
    const ServerOptions options = m_options;
    const QString asked = *question;
    // The place goes with the stream and is given back when the answer is done with.
    res.set_chunked_content_provider(kEventStream,
                                     [options, asked, place](size_t, httplib::DataSink &sink) {
                                         relay(options, asked, sink);
                                         sink.done();
                                         return true;
                                     });
}

} // namespace vantle::server
