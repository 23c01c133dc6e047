#pragma once

// The answer envelope every endpoint uses, {"success", "data", "message", "code"}, and the
// checked reading of request bodies. Refusals are answered with HTTP 200 and success false so
// that the client shows the message.

#include "HttpMessage.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace vantle::server::Reply {

void ok(HttpResponse &res, const QJsonValue &data = QJsonValue::Null,
        const QString &message = QStringLiteral("ok"));
void fail(HttpResponse &res, const QString &code, const QString &message);
void notSignedIn(HttpResponse &res);

// The request body as a JSON object; on failure `error` says why.
std::optional<QJsonObject> jsonObject(const HttpRequest &req, QString &error);
// A required text member; on failure `error` names the member.
std::optional<QString> text(const QJsonObject &object, const char *member, QString &error);

// The client's address: the connection's peer, or with `trustProxy` the last address the
// reverse proxy appended to X-Forwarded-For.
QString clientAddress(const HttpRequest &req, bool trustProxy);
// The client as rate limits count it: its address, or for IPv6 the /64 it holds.
QString clientKey(const HttpRequest &req, bool trustProxy);

} // namespace vantle::server::Reply
