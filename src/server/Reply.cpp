#include "Reply.h"

#include <QJsonDocument>
#include <httplib.h>

namespace vantle::server::Reply {

namespace {

void send(httplib::Response &res, bool success, const QJsonValue &data, const QString &message,
          const QString &code) {
    const QJsonObject envelope{{QStringLiteral("success"), success},
                               {QStringLiteral("data"), data},
                               {QStringLiteral("message"), message},
                               {QStringLiteral("code"), code}};
    const QByteArray body = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    res.set_content(body.constData(), size_t(body.size()), "application/json; charset=utf-8");
}

} // namespace

void ok(httplib::Response &res, const QJsonValue &data, const QString &message) {
    send(res, true, data, message, QStringLiteral("200"));
}

void fail(httplib::Response &res, const QString &code, const QString &message) {
    send(res, false, QJsonValue::Null, message, code);
}

void notSignedIn(httplib::Response &res) {
    fail(res, QStringLiteral("401"), QStringLiteral("Not signed in, or the sign-in has expired."));
}

std::optional<QJsonObject> jsonObject(const httplib::Request &req, QString &error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(req.body.data(), qsizetype(req.body.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("The request body is not valid JSON.");
        return std::nullopt;
    }
    if (!document.isObject()) {
        error = QStringLiteral("The request body must be a JSON object.");
        return std::nullopt;
    }
    return document.object();
}

std::optional<QString> text(const QJsonObject &object, const char *member, QString &error) {
    const QJsonValue value = object.value(QLatin1String(member));
    if (!value.isString()) {
        error = QStringLiteral("The member \"%1\" is missing or is not text.")
                    .arg(QLatin1String(member));
        return std::nullopt;
    }
    return value.toString();
}

QString clientAddress(const httplib::Request &req, bool trustProxy) {
    if (trustProxy && req.has_header("X-Forwarded-For")) {
        const QString chain = QString::fromStdString(req.get_header_value("X-Forwarded-For"));
        const QString last = chain.section(QLatin1Char(','), -1).trimmed();
        if (!last.isEmpty() && last.size() <= 64)
            return last;
    }
    return QString::fromStdString(req.remote_addr);
}

} // namespace vantle::server::Reply
