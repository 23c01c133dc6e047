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
#include <curl/curl.h>
#include <functional>
#include <string>

Q_LOGGING_CATEGORY(lcAi, "vantle.server.ai")

namespace vantle::server {

namespace {

constexpr int kMaxQuestion = 8000;
// However the upstream behaves, one answer holds a request thread at most this long.
constexpr int kMaxAnswerSeconds = 300;
// An upstream line longer than this is not a chat-completions stream.
constexpr size_t kMaxUpstreamLine = 1024 * 1024;
// An event stream is UTF-8 by definition, so no charset parameter is needed.
constexpr const char *kEventStream = "text/event-stream";

void setStreamHeaders(HttpResponse &res) {
    res.setHeader("Cache-Control", "no-cache");
    // Reverse proxies would otherwise collect the answer before passing it on.
    res.setHeader("X-Accel-Buffering", "no");
}

void answerOnce(HttpResponse &res, const QString &text) {
    const QByteArray body = AiHandler::events(text);
    setStreamHeaders(res);
    res.setContent(body.toStdString(), kEventStream);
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

struct Transfer {
    UpstreamReader *reader = nullptr;
    CURL *curl = nullptr;
    QDeadlineTimer deadline;
    long status = 0;
    bool tooLong = false;
};

size_t takeUpstream(char *data, size_t size, size_t count, void *user) {
    auto *transfer = static_cast<Transfer *>(user);
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &transfer->status);
    if (transfer->status != 200)
        return 0;
    if (transfer->deadline.hasExpired()) {
        transfer->tooLong = true;
        return 0;
    }
    return transfer->reader->feed(data, size * count) ? size * count : 0;
}

// Asks the upstream and relays its answer into the stream, ending with a notice when the answer
// could not be had or broke off.
void relay(const ServerOptions &options, const QString &question, HttpStream &sink) {
    auto send = [&sink](const QString &text) {
        const QByteArray bytes = AiHandler::events(text);
        return bytes.isEmpty() || sink.write(std::string_view(bytes.constData(), size_t(bytes.size())));
    };
    const QJsonObject body{{QStringLiteral("model"), options.aiModel},
                           {QStringLiteral("stream"), true},
                           {QStringLiteral("messages"),
                            QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                   {QStringLiteral("content"), question}}}}};
    const QByteArray request = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray url = QUrl(options.aiUrl).toEncoded();

    UpstreamReader reader(send);
    Transfer transfer;
    transfer.reader = &reader;
    transfer.deadline = QDeadlineTimer(kMaxAnswerSeconds * 1000);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    CURLcode error = CURLE_FAILED_INIT;
    if (curl) {
        CURL *c = curl.get();
        transfer.curl = c;
        curl_slist *headers = curl_slist_append(nullptr, "Accept: text/event-stream");
        headers = curl_slist_append(headers, "Content-Type: application/json");
        const QByteArray authorization = "Authorization: Bearer " + options.aiKey.toUtf8();
        if (!options.aiKey.isEmpty())
            headers = curl_slist_append(headers, authorization.constData());
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                              curl_slist_free_all);
        curl_easy_setopt(c, CURLOPT_URL, url.constData());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
        // An upstream silent for a minute is gone; the whole answer is bounded by the deadline.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, long(kMaxAnswerSeconds + 30));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.size()));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, takeUpstream);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
        error = curl_easy_perform(c);
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.status);
    }
    const long status = transfer.status;

    if (reader.clientGone()) {
        qCInfo(lcAi) << "the client left during an answer";
        return;
    }
    QString notice;
    if (status != 0 && status != 200)
        notice =
            QStringLiteral("AI 服务拒绝了这个问题（HTTP %1）。").arg(status);
    else if (transfer.tooLong)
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

void AiHandler::ask(const HttpRequest &req, HttpResponse &res) const {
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
                  : QStringLiteral("ai-client:") + Reply::clientKey(req, m_options.trustProxy);
    if (!RateLimiter::recordUnder(key, Database::now() - 3600, m_options.aiPerHour))
        return answerOnce(res, QStringLiteral("最近一小时内提问过多，请稍后再试。"));

    setStreamHeaders(res);
    const ServerOptions options = m_options;
    const QString asked = *question;
    // The place goes with the stream and is given back when the answer is done with.
    res.contentType = kEventStream;
    res.stream = [options, asked, place](HttpStream &sink) { relay(options, asked, sink); };
}

} // namespace vantle::server
