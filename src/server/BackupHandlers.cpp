/*
 * Serves the backup endpoints of a signed-in account: upload stores one backup and prunes older
 * ones, list names the account's backups without their content, and one returns a single backup in
 * full. Upload first checks sizes and free disk space. Then, in one transaction, it reads the
 * account's backups, lets keptIds decide which survive, checks the quota over those, writes the
 * new backup or overwrites the newest, records the upload in rate_events, and deletes the rest.
 * list and one share record(), so both must select the same five columns in the same order.
 */
#include "BackupHandlers.h"

#include "Database.h"
#include "RateLimiter.h"
#include "Reply.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <set>
#include <sys/statvfs.h>
#include <vector>

Q_LOGGING_CATEGORY(lcBackups, "vantle.server.backups")

namespace vantle::server {

namespace {

// Seconds in a day; backup times are Unix seconds, as fromSecsSinceEpoch reads them.
constexpr qint64 kDay = 86400;

// One backup as keptIds sees it: only its id, time and size, never its content.
struct Stored {
    qint64 id = 0; // 0: the upload being stored
    qint64 at = 0;
    qint64 bytes = 0;
};

// Which backups stay, newest first: the newest `newest`, and the newest of each day of the last
// 30 days and of each month of the last 12, so that however many uploads come, older history
// thins out instead of going.
std::set<qint64> keptIds(const std::vector<Stored> &all, int newest, qint64 now) {
    // `all` must be ordered newest first, because the first entry seen for a UTC day or month is
    // taken as that period's newest. Example with newest = 1 and uploads at 18:00 and 10:00 today
    // plus one yesterday: the 18:00 one is kept by position, the 10:00 one finds today and this
    // month already taken and goes, and yesterday's is kept as the first of its day.
    std::set<qint64> kept;
    std::set<QString> days, months;
    for (size_t i = 0; i < all.size(); ++i) {
        const Stored &backup = all[i];
        const QDate date = QDateTime::fromSecsSinceEpoch(backup.at, Qt::UTC).date();
        const qint64 age = now - backup.at;
        // Position alone decides this part, so the first `newest` entries stay whatever their
        // dates.
        bool keep = int(i) < newest;
        // insert(...).second is true only for the first backup of that date, which the ordering
        // makes its newest.
        if (age <= 30 * kDay && days.insert(date.toString(QStringLiteral("yyyy-MM-dd"))).second)
            keep = true;
        // Monthly picks reach back 366 days of age; older backups survive only through the newest
        // count.
        if (age <= 366 * kDay && months.insert(date.toString(QStringLiteral("yyyy-MM"))).second)
            keep = true;
        if (keep)
            kept.insert(backup.id);
    }
    return kept;
}

// Maps the five selected columns (id, account id, content, created_at, number_content) to the
// client's names. The id goes out as a string and the account id as a number.
QJsonObject record(const QSqlQuery &query) {
    return QJsonObject{{QStringLiteral("id"), QString::number(query.value(0).toLongLong())},
                       {QStringLiteral("userId"), query.value(1).toLongLong()},
                       {QStringLiteral("content"), query.value(2).toString()},
                       {QStringLiteral("createAt"), Database::isoTime(query.value(3).toLongLong())},
                       {QStringLiteral("numberContent"), query.value(4).toString()}};
}

} // namespace

void BackupHandlers::upload(const HttpRequest &req, HttpResponse &res, qint64 accountId) const {
    const QString tooLarge =
        QStringLiteral("备份超过了此服务器 %1 MiB 的上限。").arg(m_options.maxBackupMib);
    // Checked before parsing too, so an oversized body costs no JSON work.
    if (qint64(req.body.size()) > m_options.maxBackupBytes() + 64 * 1024)
        return Reply::fail(res, QStringLiteral("413"), tooLarge);
    QString error;
    const auto body = Reply::jsonObject(req, error);
    std::optional<QString> content, numberContent;
    // numberContent is only read after content was found, so testing numberContent alone also
    // covers a bad body and a missing content, with `error` holding the reason.
    if (body && (content = Reply::text(*body, "content", error)))
        numberContent = Reply::text(*body, "numberContent", error);
    if (!numberContent)
        return Reply::fail(res, QStringLiteral("400"), error);
    if (content->isEmpty())
        return Reply::fail(res, QStringLiteral("400"), QStringLiteral("The backup is empty."));
    const QByteArray contentUtf8 = content->toUtf8();
    // The limit applies to the UTF-8 size, the same byte count stored in content_bytes and charged
    // to the quota.
    if (qint64(contentUtf8.size()) > m_options.maxBackupBytes())
        return Reply::fail(res, QStringLiteral("413"), tooLarge);
    // This counts the QString's UTF-16 units, not bytes.
    if (numberContent->size() > 4096)
        return Reply::fail(res, QStringLiteral("400"),
                           QStringLiteral("The member \"numberContent\" is too long."));
    const qint64 now = Database::now();
    const qint64 bytes = contentUtf8.size();
    // Free space on the store's disk (SQLite in the data folder); a PostgreSQL server keeps its
    // own.
    if (m_options.databaseUrl.isEmpty()) {
        struct statvfs disk {};
        const QByteArray folder = QFile::encodeName(m_options.dataDir);
        // Refuses when the space left, less twice the upload's size, falls below minFreeMib.
        // Example: 600 MiB free, a 50 MiB upload and minFreeMib 512 give 500 < 512, so the upload
        // is refused. If statvfs fails, the check is skipped.
        if (::statvfs(folder.constData(), &disk) == 0 &&
            qint64(disk.f_bavail) * qint64(disk.f_frsize) - 2 * bytes <
                m_options.minFreeMib * 1024 * 1024) {
            qCWarning(lcBackups) << "a backup was refused: the store's disk is nearly full";
            return Reply::fail(
                res, QStringLiteral("507"),
                QStringLiteral("服务器存储空间不足，备份未保存，请联系服务器管理员。"));
        }
    }
    // Read, check, store and prune as one transaction: one write to the disk, and two uploads
    // of one account one after the other.
    enum class Outcome { Stored, Failed, OverQuota } outcome = Outcome::Failed;
    qint64 id = 0;
    const bool committed =
        Database::inTransaction(QStringLiteral("backups:%1").arg(accountId), [&]() {
            auto listed = Database::run(
                QStringLiteral("SELECT id, created_at, content_bytes FROM backups "
                               "WHERE account_id = ? ORDER BY created_at DESC, id DESC"),
                {accountId});
            if (!listed)
                return false;
            std::vector<Stored> stored;
            while (listed->next())
                stored.push_back({listed->value(0).toLongLong(), listed->value(1).toLongLong(),
                                  listed->value(2).toLongLong()});
            // Ends the read before the writes that follow in the same transaction.
            listed->finish();
            const QString uploadsKey = QStringLiteral("backup-uploads:%1").arg(accountId);
            const int lastHour = RateLimiter::countSince(uploadsKey, now - 3600);
            // Beyond the hour's uploads, this one takes the newest backup's place.
            const bool replacing = lastHour >= m_options.uploadsPerHour && !stored.empty();
            // The backups as they would be once stored, newest first: the upload as id 0 at `now`,
            // then the stored rows, without the one being replaced.
            std::vector<Stored> after{{0, now, bytes}};
            after.insert(after.end(), stored.begin() + (replacing ? 1 : 0), stored.end());
            const std::set<qint64> kept = keptIds(after, m_options.keepBackups, now);
            // The quota counts only kept backups, so rows about to be pruned do not count. The
            // upload is always among them, as the first entry of today.
            qint64 total = 0;
            for (const Stored &backup : after)
                if (kept.count(backup.id))
                    total += backup.bytes;
            if (total > m_options.quotaMib * 1024 * 1024) {
                outcome = Outcome::OverQuota;
                return false;
            }
            if (replacing) {
                // The replaced row keeps its id, so that id now names the new content.
                id = stored.front().id;
                auto updated = Database::run(
                    QStringLiteral(
                        "UPDATE backups SET content = ?, number_content = ?, "
                        "created_at = ?, content_bytes = ? WHERE id = ? AND account_id = ?"),
                    {*content, *numberContent, now, bytes, id, accountId});
                if (!updated || updated->numRowsAffected() != 1)
                    return false;
            } else {
                auto inserted = Database::run(
                    QStringLiteral(
                        "INSERT INTO backups (account_id, content, number_content, "
                        "created_at, content_bytes) VALUES (?, ?, ?, ?, ?) RETURNING id"),
                    {accountId, *content, *numberContent, now, bytes});
                if (!inserted || !inserted->next())
                    return false;
                id = inserted->value(0).toLongLong();
                inserted->finish();
            }
            // Every stored upload is counted, replacing ones included, so overwriting continues
            // until older events leave the hour.
            if (!Database::run(
                    QStringLiteral("INSERT INTO rate_events (rate_key, at) VALUES (?, ?)"),
                    {uploadsKey, now}))
                return false;
            // Deletes each listed backup keptIds dropped. Id 0 is the upload itself, and the
            // replaced row is not in `after`, so neither is touched here.
            for (const Stored &backup : after)
                if (backup.id != 0 && !kept.count(backup.id) &&
                    !Database::run(
                        QStringLiteral("DELETE FROM backups WHERE id = ? AND account_id = ?"),
                        {backup.id, accountId}))
                    return false;
            outcome = Outcome::Stored;
            return true;
        });
    // Tested before `committed`, because the quota path also makes the lambda return false.
    if (outcome == Outcome::OverQuota)
        return Reply::fail(
            res, QStringLiteral("507"),
            QStringLiteral("云端备份已达到此服务器为每个账号设定的 %1 MiB 上限，备份未保存。")
                .arg(m_options.quotaMib));
    if (!committed || outcome != Outcome::Stored)
        return Reply::fail(res, QStringLiteral("500"),
                           QStringLiteral("The backup was not stored."));
    qCInfo(lcBackups) << "stored a backup of" << contentUtf8.size() << "bytes";
    Reply::ok(res, QJsonObject{{QStringLiteral("id"), QString::number(id)}},
              QStringLiteral("The backup was stored."));
}

void BackupHandlers::list(HttpResponse &res, qint64 accountId) const {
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

void BackupHandlers::one(const HttpRequest &req, HttpResponse &res, qint64 accountId) const {
    bool ok = false;
    // match(1) is the id taken from the path. A non-number skips the query, and an id of another
    // account matches no row because the query also requires account_id; both answer with the same
    // 404.
    const qint64 id = QString::fromStdString(req.match(1)).toLongLong(&ok);
    std::optional<QSqlQuery> query;
    if (ok)
        query = Database::run(
            QStringLiteral("SELECT id, account_id, content, created_at, number_content "
                           "FROM backups WHERE id = ? AND account_id = ?"),
            {id, accountId});
    if (!query || !query->next())
        return Reply::fail(res, QStringLiteral("404"), QStringLiteral("此账号没有这个备份。"));
    Reply::ok(res, record(*query));
}

} // namespace vantle::server
