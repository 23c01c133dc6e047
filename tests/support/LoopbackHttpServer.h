#pragma once

// A small scriptable HTTP/1.1 server on 127.0.0.1 for tests of the cloud calls. Per path it
// answers with a status and a body, or holds the request unanswered until released; every
// request is recorded with its method, path, query, headers and body.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <optional>
#include <utility>

namespace vantle::test {

struct RecordedRequest {
    QByteArray method;
    QByteArray path;                                  // as sent, percent-encoded, without the query
    QByteArray query;                                 // as sent, without "?"
    QList<std::pair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray &name) const;
    // The query's items, decoded, in order.
    QList<std::pair<QString, QString>> queryItems() const;
    // The path's segments, decoded.
    QStringList pathSegments() const;
    // The parts of a multipart/form-data body by name, in order.
    QList<std::pair<QString, QByteArray>> formFields() const;
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>" followed by prefix.
    QString url(const QString &prefix = {}) const;

    // The answer to requests for path (encoded, without the query). Paths without an answer get
    // 200 with {"success":true}.
    void answer(const QByteArray &path, int status, const QByteArray &body,
                const QByteArray &contentType = "application/json");
    // Requests for path are recorded but not answered until release(path).
    void hold(const QByteArray &path);
    // Answers the held requests for path with its answer and stops holding it.
    void release(const QByteArray &path);

    const QList<RecordedRequest> &requests() const { return m_requests; }
    // The last request, or an empty record when none came.
    RecordedRequest last() const {
        return m_requests.isEmpty() ? RecordedRequest{} : m_requests.last();
    }

private:
    struct Answer {
        int status = 200;
        QByteArray body = "{\"success\":true}";
        QByteArray contentType = "application/json";
        bool held = false;
    };
    void readFrom(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Answer &answer);
    Answer answerFor(const QByteArray &path) const;

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> m_held;
    QList<RecordedRequest> m_requests;
};

} // namespace vantle::test
