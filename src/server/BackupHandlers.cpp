#include "BackupHandlers.h"

#include "Database.h"
#include "Reply.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <httplib.h>

Q_LOGGING_CATEGORY(lcBackups, "vantle.server.backups")

namespace vantle::server {

namespace {

QJsonObject record(const QSqlQuery &query) {
    return QJsonObject{{QStringLiteral("id"), QString::number(query.value(0).toLongLong())},
                       {QStringLiteral("userId"), query.value(1).toLongLong()},
                       {QStringLiteral("content"), query.value(2).toString()},
                       {QStringLiteral("createAt"), Database::isoTime(query.value(3).toLongLong())},
                       {QStringLiteral("numberContent"), query.value(4).toString()}};
}

} // namespace

void BackupHandlers::upload(const httplib::Request &req, httplib::Response &res,
                            qint64 accountId) const {
    const QString tooLarge = QStringLiteral("The backup is larger than this server's limit of "
                                            "%1 MiB.")
                                 .arg(m_options.maxBackupMib);
    // Checked before parsing too, so an oversized body costs no JSON work.
    if (qint64(req.body.size()) > m_options.maxBackupBytes() + 64 * 1024)
        return Reply::fail(res, QStringLiteral("413"), tooLarge);
    QString error;
    const auto body = Reply::jsonObject(req, error);
    std::optional<QString> content, numberContent;
    if (body && (content = Reply::text(*body, "content", error)))
        numberContent = Reply::text(*body, "numberContent", error);
    if (!numberContent)
        return Reply::fail(res, QStringLiteral("400"), error);
    if (content->isEmpty())
        return Reply::fail(res, QStringLiteral("400"), QStringLiteral("The backup is empty."));
    const QByteArray contentUtf8 = content->toUtf8();
    if (qint64(contentUtf8.size()) > m_options.maxBackupBytes())
        return Reply::fail(res, QStringLiteral("413"), tooLarge);
    if (numberContent->size() > 4096)
        return Reply::fail(res, QStringLiteral("400"),
                           QStringLiteral("The member \"numberContent\" is too long."));
    auto inserted = Database::run(
        QStringLiteral("INSERT INTO backups (account_id, content, number_content, created_at) "
                       "VALUES (?, ?, ?, ?) RETURNING id"),
        {accountId, *content, *numberContent, Database::now()});
    if (!inserted || !inserted->next())
        return Reply::fail(res, QStringLiteral("500"),
                           QStringLiteral("The backup was not stored."));
    const qint64 id = inserted->value(0).toLongLong();
    inserted->finish();
    Database::run(QStringLiteral("DELETE FROM backups WHERE account_id = ? AND id NOT IN ("
                                 "SELECT id FROM backups WHERE account_id = ? "
                                 "ORDER BY created_at DESC, id DESC LIMIT ?)"),
                  {accountId, accountId, m_options.keepBackups});
    qCInfo(lcBackups) << "stored a backup of" << contentUtf8.size() << "bytes";
    Reply::ok(res, QJsonObject{{QStringLiteral("id"), QString::number(id)}},
              QStringLiteral("The backup was stored."));
}

void BackupHandlers::list(httplib::Response &res, qint64 accountId) const {
    // The list names the backups; each one's content comes from /synV2/one/ when it is restored,
    // so a list of many large backups stays small.
    auto query = Database::run(
        QStringLiteral("SELECT id, account_id, '' AS content, created_at, number_content "
                       "FROM backups WHERE account_id = ? ORDER BY created_at DESC, id DESC"),
        {accountId});
    if (!query)
        return Reply::fail(res, QStringLiteral("500"),
                           QStringLiteral("The backups were not read."));
    QJsonArray list;
    while (query->next())
        list.append(record(*query));
    Reply::ok(res, list);
}

void BackupHandlers::one(const httplib::Request &req, httplib::Response &res,
                         qint64 accountId) const {
    bool ok = false;
    const qint64 id = QString::fromStdString(req.matches[1].str()).toLongLong(&ok);
    std::optional<QSqlQuery> query;
    if (ok)
        query = Database::run(
            QStringLiteral("SELECT id, account_id, content, created_at, number_content "
                           "FROM backups WHERE id = ? AND account_id = ?"),
            {id, accountId});
    if (!query || !query->next())
        return Reply::fail(res, QStringLiteral("404"),
                           QStringLiteral("There is no such backup in this account."));
    Reply::ok(res, record(*query));
}

} // namespace vantle::server
