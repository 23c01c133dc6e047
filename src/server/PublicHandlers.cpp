/*
 * Answers the public read-only routes straight from the store. Each handler runs one SELECT
 * through Database::run, turns the row or rows into JSON with camel-case keys, and hands the
 * result to Reply::ok. A failed query gives the same "500" failure from storeFailed. On an empty
 * table the single-row answers give "404", while the list answers give an empty array.
 */
#include "PublicHandlers.h"

#include "Database.h"
#include "Reply.h"

#include <QJsonArray>
#include <QJsonObject>

namespace vantle::server::PublicHandlers {

namespace {
// The one failure every handler gives when Database::run returns no query; its message asks the
// client to try again later.
void storeFailed(HttpResponse &res) {
    Reply::fail(res, QStringLiteral("500"), QStringLiteral("服务器暂时无法读取数据，请稍后再试。"));
}
} // namespace

void notice(const HttpRequest &, HttpResponse &res) {
    // Only the notice with the highest id is sent.
    auto query = Database::run(QStringLiteral(
        "SELECT id, title, content, url, created_at FROM notices ORDER BY id DESC LIMIT 1"));
    if (!query)
        return storeFailed(res);
    if (!query->next())
        return Reply::fail(res, QStringLiteral("404"), QStringLiteral("There is no notice."));
    // value(n) follows the SELECT's column order, so adding a column means renumbering here.
    // created_at is read as a number and sent as an ISO time through Database::isoTime.
    Reply::ok(res, QJsonObject{{QStringLiteral("id"), query->value(0).toLongLong()},
                               {QStringLiteral("title"), query->value(1).toString()},
                               {QStringLiteral("content"), query->value(2).toString()},
                               {QStringLiteral("url"), query->value(3).toString()},
                               {QStringLiteral("createAt"),
                                Database::isoTime(query->value(4).toLongLong())}});
}

void version(const HttpRequest &, HttpResponse &res) {
    // The highest vers_num wins; among equal ones, the row with the highest id wins.
    auto query = Database::run(QStringLiteral(
        "SELECT vers_num, down_url, sha256, note, created_at, signature FROM versions "
        "ORDER BY vers_num DESC, id DESC LIMIT 1"));
    if (!query)
        return storeFailed(res);
    if (!query->next())
        return Reply::fail(res, QStringLiteral("404"), QStringLiteral("No version is published."));
    // signature is read from index 5, not the next index, because the SELECT lists it last.
    Reply::ok(res, QJsonObject{{QStringLiteral("versNum"), query->value(0).toInt()},
                               {QStringLiteral("downUrl"), query->value(1).toString()},
                               {QStringLiteral("sha256"), query->value(2).toString()},
                               {QStringLiteral("signature"), query->value(5).toString()},
                               {QStringLiteral("note"), query->value(3).toString()},
                               {QStringLiteral("createAt"),
                                Database::isoTime(query->value(4).toLongLong())}});
}

void friends(const HttpRequest &, HttpResponse &res) {
    auto query = Database::run(
        QStringLiteral("SELECT id, name, description, svg_black, svg_white, url, state, sort "
                       "FROM friends ORDER BY sort, id"));
    if (!query)
        return storeFailed(res);
    // An empty table gives a successful empty array rather than a 404.
    QJsonArray list;
    while (query->next())
        list.append(QJsonObject{{QStringLiteral("id"), query->value(0).toLongLong()},
                                {QStringLiteral("name"), query->value(1).toString()},
                                {QStringLiteral("description"), query->value(2).toString()},
                                {QStringLiteral("svgBlack"), query->value(3).toString()},
                                {QStringLiteral("svgWhite"), query->value(4).toString()},
                                {QStringLiteral("url"), query->value(5).toString()},
                                {QStringLiteral("state"), query->value(6).toInt()},
                                {QStringLiteral("sort"), query->value(7).toInt()}});
    Reply::ok(res, list);
}

void qrcodes(const HttpRequest &, HttpResponse &res) {
    auto query =
        Database::run(QStringLiteral("SELECT id, name, url, type, state FROM qrcodes ORDER BY id"));
    if (!query)
        return storeFailed(res);
    QJsonArray list;
    while (query->next())
        list.append(QJsonObject{{QStringLiteral("id"), query->value(0).toLongLong()},
                                {QStringLiteral("name"), query->value(1).toString()},
                                {QStringLiteral("url"), query->value(2).toString()},
                                {QStringLiteral("type"), query->value(3).toInt()},
                                {QStringLiteral("state"), query->value(4).toInt()}});
    Reply::ok(res, list);
}

// Answers success with no data and without touching the store.
void ping(const HttpRequest &, HttpResponse &res) {
    Reply::ok(res);
}

} // namespace vantle::server::PublicHandlers
