/*
 * Builds the JSON envelope every reply carries, and reads request bodies and the client's
 * identity. ok, fail and notSignedIn all go through send, which fills the four members and sets
 * the body. jsonObject and text report failure as an empty optional plus an error string the
 * caller can show. clientKey builds on clientAddress to give the key a client is counted under.
 */
#include "Reply.h"

#include <QJsonDocument>
#include <algorithm>
#include <arpa/inet.h>

namespace vantle::server::Reply {

namespace {

void send(HttpResponse &res, bool success, const QJsonValue &data, const QString &message,
          const QString &code) {
    const QJsonObject envelope{{QStringLiteral("success"), success},
                               {QStringLiteral("data"), data},
                               {QStringLiteral("message"), message},
                               {QStringLiteral("code"), code}};
    const QByteArray body = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    res.setContent(body.toStdString(), "application/json; charset=utf-8");
}

} // namespace

void ok(HttpResponse &res, const QJsonValue &data, const QString &message) {
    // The code member is text: "200" on success, while fail carries whatever code its caller
    // passes.
    send(res, true, data, message, QStringLiteral("200"));
}

void fail(HttpResponse &res, const QString &code, const QString &message) {
    send(res, false, QJsonValue::Null, message, code);
}

void notSignedIn(HttpResponse &res) {
    fail(res, QStringLiteral("401"), QStringLiteral("未登录或登录已过期。"));
}

std::optional<QJsonObject> jsonObject(const HttpRequest &req, QString &error) {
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

QString clientAddress(const HttpRequest &req, bool trustProxy) {
    if (trustProxy && req.hasHeader("X-Forwarded-For")) {
        const QString chain = QString::fromStdString(req.header("X-Forwarded-For"));
        // section with -1 takes the text after the last comma, so for "a, b, c" the result is "c".
        // That is the entry the nearest proxy appended, rather than entries that arrived with the
        // request from further away.
        const QString last = chain.section(QLatin1Char(','), -1).trimmed();
        // An empty or over-long last entry falls back to the connection's peer address.
        if (!last.isEmpty() && last.size() <= 64)
            return last;
    }
    return QString::fromStdString(req.remoteAddress);
}

QString clientKey(const HttpRequest &req, bool trustProxy) {
    const QString address = clientAddress(req, trustProxy);
    unsigned char bytes[16];
    const QByteArray text = address.toLatin1();
    // Text without a colon, or that inet_pton does not accept as IPv6, is returned unchanged, so
    // IPv4 addresses and unparsable text count as themselves.
    if (!address.contains(QLatin1Char(':')) || ::inet_pton(AF_INET6, text.constData(), bytes) != 1)
        return address;
    // Ten zero bytes followed by ff ff is the IPv4-mapped form.
    const bool v4Mapped = std::all_of(bytes, bytes + 10, [](unsigned char b) { return b == 0; }) &&
                          bytes[10] == 0xff && bytes[11] == 0xff;
    // "::ffff:" followed by an IPv4 address becomes that dotted address, so it shares a count with
    // the same client reaching the server over IPv4.
    if (v4Mapped)
        return QStringLiteral("%1.%2.%3.%4").arg(bytes[12]).arg(bytes[13]).arg(bytes[14]).arg(bytes[15]);
    // Zeroing the last eight bytes keeps the first four groups, so a:b:c:d:e:f:g:h becomes
    // a:b:c:d::/64 and every address in one /64 shares a key.
    std::fill(bytes + 8, bytes + 16, 0);
    char prefix[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, bytes, prefix, sizeof prefix);
    return QString::fromLatin1(prefix) + QStringLiteral("/64");
}

} // namespace vantle::server::Reply
