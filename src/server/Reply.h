#pragma once

// The answer envelope every endpoint uses, {"success", "data", "message", "code"}, and the
// checked reading of request bodies. Refusals are answered with HTTP 200 and success false so
// that the client shows the message.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace vantle::server::Reply {

void ok(httplib::Response &res, const QJsonValue &data = QJsonValue::Null,
        const QString &message = QStringLiteral("ok"));
void fail(httplib::Response &res, const QString &code, const QString &message);
void notSignedIn(httplib::Response &res);

// The request body as a JSON object; on failure `error` says why.
std::optional<QJsonObject> jsonObject(const httplib::Request &req, QString &error);
// A required text member; on failure `error` names the member.
std::optional<QString> text(const QJsonObject &object, const char *member, QString &error);

// The client's address: the connection's peer, or with `trustProxy` the last address the
// reverse proxy appended to X-Forwarded-For.
QString clientAddress(const httplib::Request &req, bool trustProxy);

} // namespace vantle::server::Reply
