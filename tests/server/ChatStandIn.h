#pragma once

// A stand-in for the assistant's upstream, the OpenAI-compatible chat-completions service that
// vantle-server relays: a cpp-httplib server on 127.0.0.1 in its own thread, with helpers that
// write the upstream's event stream. The server tests and the client's assistant tests start
// the real vantle-server with "--ai-url" pointing here.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantle::test {

// A loopback stand-in for an OpenAI-compatible chat-completions service: it answers every
// request with the given bytes, written in the given pieces (or the pieces `answer` gives for
// the question asked), and can stop half-way, answer with an error status, or hold after its
// first piece until the test has seen that piece (only for `holdQuestion` when one is named).
class ChatStandIn final {
public:
    struct Script {
        std::vector<std::string> pieces;
        int status = 200;
        bool failAfterPieces = false;
        bool holdAfterFirstPiece = false;
        std::function<std::vector<std::string>(const QString &question)> answer = {};
        QString holdQuestion = {};
    };

    explicit ChatStandIn(Script script)
        : m_script(std::move(script)) {
        m_server.Post("/v1/chat/completions", [this](const httplib::Request &req,
                                                     httplib::Response &res) {
            {
                const std::lock_guard lock(m_mutex);
                m_authorization = req.get_header_value("Authorization");
                m_body = req.body;
                ++m_requests;
            }
            const QString question = questionOf(req.body);
            if (m_script.status != 200) {
                res.status = m_script.status;
                res.set_content(R"({"error":{"message":"no"}})", "application/json");
                return;
            }
            const bool hold = m_script.holdAfterFirstPiece && (m_script.holdQuestion.isEmpty() ||
                                                               m_script.holdQuestion == question);
            auto pieces = std::make_shared<std::vector<std::string>>(
                m_script.answer ? m_script.answer(question) : m_script.pieces);
            res.set_chunked_content_provider(
                "text/event-stream", [this, hold, pieces](size_t, httplib::DataSink &sink) {
                    for (size_t i = 0; i < pieces->size(); ++i) {
                        if (!sink.write((*pieces)[i].data(), (*pieces)[i].size()))
                            return false;
                        if (i == 0 && hold)
                            waitForRelease();
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    if (m_script.failAfterPieces)
                        return false; // the connection breaks without the chunked end
                    sink.done();
                    return true;
                });
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop before the server runs would be lost and leave the thread listening.
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    ~ChatStandIn() {
        release();
        m_server.stop();
        m_thread.join();
    }

    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(m_port);
    }
    std::string authorization() const {
        const std::lock_guard lock(m_mutex);
        return m_authorization;
    }
    QJsonObject body() const {
        const std::lock_guard lock(m_mutex);
        return QJsonDocument::fromJson(QByteArray::fromStdString(m_body)).object();
    }
    int requests() const {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Lets a held answer go on; true when it was still held, that is when the test saw the
    // first piece before the stand-in sent the rest.
    bool release() {
        const std::lock_guard lock(m_mutex);
        const bool wasHeld = !m_released && !m_gaveUp;
        m_released = true;
        m_released_cv.notify_all();
        return wasHeld;
    }

private:
    static QString questionOf(const std::string &body) {
        const QJsonObject object =
            QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
        return object.value(QStringLiteral("messages"))
            .toArray()
            .at(0)
            .toObject()
            .value(QStringLiteral("content"))
            .toString();
    }

    void waitForRelease() {
        std::unique_lock lock(m_mutex);
        if (!m_released_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; }))
            m_gaveUp = true;
    }

    Script m_script;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_released_cv;
    bool m_released = false;
    bool m_gaveUp = false;
    std::string m_authorization;
    std::string m_body;
    int m_requests = 0;
};

inline std::string chunk(const QJsonObject &delta, const char *lineEnd) {
    const QJsonObject object{
        {QStringLiteral("id"), QStringLiteral("chatcmpl-1")},
        {QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}}}}};
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + lineEnd +
           lineEnd;
}

// The upstream's event stream for these pieces of answer text.
inline std::string upstreamStream(const QStringList &deltas, bool done = true,
                                  const char *lineEnd = "\n") {
    std::string stream = std::string(": keep-alive") + lineEnd + lineEnd;
    stream += chunk({{QStringLiteral("role"), QStringLiteral("assistant")}}, lineEnd);
    for (const QString &delta : deltas)
        stream += chunk({{QStringLiteral("content"), delta}}, lineEnd);
    if (done) {
        stream += chunk({}, lineEnd);
        stream += std::string("data: [DONE]") + lineEnd + lineEnd;
    }
    return stream;
}

// Cut into pieces of 1, 2, 3, 5 and 7 bytes in turn: many cuts fall inside the three bytes
// of a CJK character and inside JSON and "data:" lines.
inline std::vector<std::string> oddPieces(const std::string &bytes) {
    static const size_t sizes[] = {1, 2, 3, 5, 7};
    std::vector<std::string> pieces;
    size_t at = 0;
    for (size_t i = 0; at < bytes.size(); ++i) {
        const size_t size = std::min(sizes[i % 5], bytes.size() - at);
        pieces.push_back(bytes.substr(at, size));
        at += size;
    }
    return pieces;
}

// The arguments that make vantle-server relay to the stand-in.
inline QStringList aiArguments(const ChatStandIn &standIn, int perHour = 30) {
    return {QStringLiteral("--ai-url"),      standIn.url(),
            QStringLiteral("--ai-model"),    QStringLiteral("stand-in-model"),
            QStringLiteral("--ai-per-hour"), QString::number(perHour)};
}

} // namespace vantle::test
