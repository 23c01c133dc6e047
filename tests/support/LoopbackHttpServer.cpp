/*
 * A minimal HTTP/1.1 server on a loopback port: each connection's bytes gather in a per-socket
 * buffer, readFrom cuts complete requests out of it, records them and replies with the answer set
 * for their path, or a default-constructed Answer. A held path parks its sockets in m_held until
 * release sends the answer, so tests can observe requests in flight.
 */
#include "LoopbackHttpServer.h"

#include <QUrl>

namespace vantle::test {

namespace {

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

QString decoded(const QByteArray &text) {
    return QUrl::fromPercentEncoding(text);
}

} // namespace

std::optional<QByteArray> RecordedRequest::header(const QByteArray &name) const {
    // readFrom stores header names lowercased, so lowering the name here makes the lookup
    // case-insensitive; the first match wins when a header repeats.
    const QByteArray lower = name.toLower();
    for (const auto &[key, value] : headers) {
        if (key == lower)
            return value;
    }
    return std::nullopt;
}

QList<std::pair<QString, QString>> RecordedRequest::queryItems() const {
    QList<std::pair<QString, QString>> items;
    if (query.isEmpty())
        return items;
    // A pair without '=' gives an empty value, so "a&b=1" yields (a, "") and (b, 1); both sides
    // are percent-decoded.
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0)
            items.append({decoded(pair), QString()});
        else
            items.append({decoded(pair.left(equals)), decoded(pair.mid(equals + 1))});
    }
    return items;
}

QStringList RecordedRequest::pathSegments() const {
    QStringList segments;
    const QList<QByteArray> parts = path.split('/');
    // Starts at 1 because the path begins with '/': "/a/b" splits into "", "a", "b", giving
    // segments a and b.
    for (qsizetype i = 1; i < parts.size(); ++i)
        segments << decoded(parts[i]);
    return segments;
}

QList<std::pair<QString, QByteArray>> RecordedRequest::formFields() const {
    QList<std::pair<QString, QByteArray>> fields;
    const QByteArray type = header("content-type").value_or(QByteArray());
    const qsizetype at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0)
        return fields;
    // Nine is the length of "boundary="; a quoted boundary is cut to the text between the quotes.
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        const qsizetype start = pos + delimiter.size();
        // A delimiter followed by "--" is the closing one, so no parts follow.
        if (body.mid(start, 2) == "--")
            break;
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0)
            break;
        // Skips the CRLF after the delimiter; the part ends before the CRLF that precedes the next
        // delimiter.
        const QByteArray part = body.mid(start + 2, next - start - 2);
        const qsizetype split = part.indexOf("\r\n\r\n");
        // Headers and content split at the first blank line; a part without one counts as all
        // headers with empty content.
        const QByteArray head = split < 0 ? part : part.left(split);
        const QByteArray content = split < 0 ? QByteArray() : part.mid(split + 4);
        const qsizetype nameAt = head.indexOf("name=\"");
        if (nameAt >= 0) {
            const qsizetype nameEnd = head.indexOf('"', nameAt + 6);
            fields.append({QString::fromUtf8(head.mid(nameAt + 6, nameEnd - nameAt - 6)), content});
        }
        pos = next + 2;
    }
    return fields;
}

LoopbackHttpServer::LoopbackHttpServer() {
    // Port 0 lets the system pick a free port, which url() then reads back through port().
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_buffers.insert(socket, QByteArray());
            QObject::connect(socket, &QTcpSocket::readyRead, &m_server,
                             [this, socket] { readFrom(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, &m_server, [this, socket] {
                // The buffer goes with the socket; deleteLater defers the delete because the
                // signal is still being delivered from it.
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    m_server.close();
    for (auto it = m_buffers.keyBegin(); it != m_buffers.keyEnd(); ++it) {
        // Disconnecting first keeps the disconnected handler from editing m_buffers while it is
        // being iterated.
        QObject::disconnect(*it, nullptr, &m_server, nullptr);
        (*it)->abort();
        (*it)->deleteLater();
    }
}

QString LoopbackHttpServer::url(const QString &prefix) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port()) + prefix;
}

void LoopbackHttpServer::answer(const QByteArray &path, int status, const QByteArray &body,
                                const QByteArray &contentType) {
    Answer &entry = m_answers[path];
    entry.status = status;
    entry.body = body;
    entry.contentType = contentType;
}

void LoopbackHttpServer::hold(const QByteArray &path) {
    // Copies the current answer, or the default, so holding keeps any status and body set before.
    Answer entry = answerFor(path);
    entry.held = true;
    m_answers.insert(path, entry);
}

void LoopbackHttpServer::release(const QByteArray &path) {
    m_answers[path].held = false;
    const Answer entry = answerFor(path);
    // Held sockets are wrapped in QPointer, so ones that closed meanwhile are null and are just
    // dropped.
    for (qsizetype i = 0; i < m_held.size();) {
        if (m_held[i].second == path) {
            if (m_held[i].first)
                respond(m_held[i].first, entry);
            m_held.removeAt(i);
        } else {
            ++i;
        }
    }
}

LoopbackHttpServer::Answer LoopbackHttpServer::answerFor(const QByteArray &path) const {
    return m_answers.value(path, Answer{});
}

void LoopbackHttpServer::readFrom(QTcpSocket *socket) {
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Loops because one read can bring several pipelined requests; it returns when the head or
    // body is incomplete and resumes on the next readyRead.
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        const QByteArray target = first.value(1);
        const qsizetype question = target.indexOf('?');
        request.path = question < 0 ? target : target.left(question);
        request.query = question < 0 ? QByteArray() : target.mid(question + 1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length")
                length = value.toLongLong();
        }
        // Example: headEnd 100 and Content-Length 20 need 124 buffered bytes; a shorter buffer
        // waits for more data.
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        m_requests.append(request);
        const Answer entry = answerFor(request.path);
        // Requests are recorded whether or not their answer is held, so a test sees a held request
        // before it is answered.
        if (entry.held)
            m_held.append({QPointer<QTcpSocket>(socket), request.path});
        else
            respond(socket, entry);
    }
}

void LoopbackHttpServer::respond(QTcpSocket *socket, const Answer &answer) {
    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n";
    response += "Content-Type: " + answer.contentType + "\r\n";
    response += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    response += "Connection: keep-alive\r\n\r\n";
    response += answer.body;
    socket->write(response);
}

} // namespace vantle::test
