/*
 * Serves the command market: the list of classes, a paged search of shared commands, sharing a
 * command under a per-account limit, counting and taking back a download, and deleting one's own
 * share. Each handler first checks its query, path or JSON body with the helpers below, stopping
 * at the first bad value. It then runs its statements through Database and answers through
 * Reply::ok or Reply::fail. The only state the handlers share is the store. The search reads a
 * count and then a page within a single time budget, and a new share's count-and-insert is
 * serialised per account.
 */
#include "CommandHandlers.h"

#include "Database.h"
#include "Reply.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cmath>

// Records only that a command was shared or deleted, never its id, title, content or account.
Q_LOGGING_CATEGORY(lcCommands, "vantle.server.commands")

namespace vantle::server::CommandHandlers {

namespace {

// Limits are counted in UTF-16 units, as QString::size counts them. The title limit applies to the
// trimmed title; the content limit applies to the content as sent.
constexpr int kMaxTitle = 200;
constexpr int kMaxContent = 64 * 1024;
// Shared by share, use and the path ids of unUse and remove, so a sync id accepted by one is
// accepted by all.
constexpr int kMaxSyncId = 128;
constexpr int kMaxKeyword = 200;
// With kMaxPage the largest offset is (1000000 - 1) * 100, about 1e8, far inside qint64.
constexpr qint64 kMaxPageSize = 100;
// Deep enough for any real catalogue, and it keeps the offset far from overflowing.
constexpr qint64 kMaxPage = 1000000;

// Used when the store could not run or read a statement, as opposed to a bad request, which gets a
// 400.
void storeFailed(HttpResponse &res) {
    Reply::fail(res, QStringLiteral("500"), QStringLiteral("服务器暂时无法读取数据，请稍后再试。"));
}

// A whole number from the query; the fallback when the parameter is missing or empty.
std::optional<qint64> queryNumber(const HttpRequest &req, const char *name, qint64 fallback,
                                  qint64 min, qint64 max, QString &error) {
    // The text is trimmed, and an empty value returns the fallback unchecked. This is why page's
    // share fallback of -1 passes even though its range is 0 to 1.
    const QString text = QString::fromStdString(req.param(name)).trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    // toLongLong fails on "12abc" and on values outside qint64. For example, "size=0" fails the
    // min of 1 and sets error to "from 1 to 100".
    const qint64 number = text.toLongLong(&ok);
    if (!ok || number < min || number > max) {
        error = QStringLiteral("The parameter \"%1\" must be a whole number from %2 to %3.")
                    .arg(QLatin1String(name))
                    .arg(min)
                    .arg(max);
        return std::nullopt;
    }
    return number;
}

// A whole number from a JSON member, written as a number or as text: clients send ids both
// ways.
std::optional<qint64> memberNumber(const QJsonObject &object, const char *member, QString &error) {
    // Doubles pass only when finite, integral and below 1e15 in size, so the cast to qint64 is
    // exact: 3.5 and 1e20 are refused. Strings are trimmed and parsed with no range check. A
    // missing member, a boolean or null falls through to the error.
    const QJsonValue value = object.value(QLatin1String(member));
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && number == std::floor(number) && std::abs(number) < 1e15)
            return qint64(number);
    } else if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
    }
    error = QStringLiteral("The member \"%1\" is missing or is not a whole number.")
                .arg(QLatin1String(member));
    return std::nullopt;
}

// The id at the end of the path (".../ID"), at most kMaxSyncId characters.
std::optional<QString> pathId(const HttpRequest &req) {
    // Fewer than two matches means the route's pattern captured nothing.
    if (req.matches.size() < 2)
        return std::nullopt;
    const QString id = QString::fromStdString(req.match(1));
    if (id.isEmpty() || id.size() > kMaxSyncId)
        return std::nullopt;
    return id;
}

// A market id given as text; -1, which matches no row, when the text is not a number.
qint64 marketId(const QString &text) {
    // "12" gives 12, while "abc", "0" and "-5" all give -1.
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok && id > 0 ? id : -1;
}

// The keyword as a LIKE pattern matching it anywhere, with '%', '_' and the escape character
// itself taken literally.
QString containsPattern(const QString &keyword) {
    // For example, "50%_off" becomes "%50!%!_off%". The '!' must stay the same as the ESCAPE '!'
    // in page's query.
    QString escaped;
    escaped.reserve(keyword.size() + 8);
    for (const QChar c : keyword) {
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('!');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// The sharer as others see them: the account name is also what one signs in with, so others
// get its first character and stars, never the name itself.
QString sharerName(const QString &name, bool myself) {
    // For example, another viewer sees "alice" as "a***". An empty name stays empty.
    if (myself || name.isEmpty())
        return name;
    return name.left(1) + QStringLiteral("***");
}

// Maps one row of page's SELECT by column position: 0 id, 1 owner, 2 class, 3 title, 4 content, 5
// share, 6 sync id, 7 and 8 times, 9 class name, 10 account name, 11 uses by all, 12 uses by the
// viewer. Reordering that SELECT breaks this. The id goes out as text, the owner as a number.
// Fields the market does not keep (parentId, remark, score, likeNum, deleted, like) are sent as
// fixed values.
QJsonObject record(const QSqlQuery &query, std::optional<qint64> accountId) {
    const qint64 owner = query.value(1).toLongLong();
    const bool myself = accountId && *accountId == owner;
    return QJsonObject{
        {QStringLiteral("id"), QString::number(query.value(0).toLongLong())},
        {QStringLiteral("parentId"), 0},
        {QStringLiteral("userId"), owner},
        {QStringLiteral("classId"), query.value(2).toLongLong()},
        {QStringLiteral("title"), query.value(3).toString()},
        {QStringLiteral("remark"), QString()},
        {QStringLiteral("content"), query.value(4).toString()},
        {QStringLiteral("share"), query.value(5).toInt()},
        {QStringLiteral("score"), 0},
        {QStringLiteral("useNum"), query.value(11).toLongLong()},
        {QStringLiteral("likeNum"), 0},
        {QStringLiteral("createTime"), Database::isoTime(query.value(7).toLongLong())},
        {QStringLiteral("updateTime"), Database::isoTime(query.value(8).toLongLong())},
        {QStringLiteral("deleted"), 0},
        {QStringLiteral("commandClassName"), query.value(9).toString()},
        {QStringLiteral("like"), false},
        {QStringLiteral("use"), query.value(12).toLongLong() > 0},
        {QStringLiteral("myself"), myself},
        {QStringLiteral("userName"), sharerName(query.value(10).toString(), myself)},
        {QStringLiteral("syncCommandId"), query.value(6).toString()}};
}

} // namespace

// Every class, ordered by sort and then id. userId is always 0.
void classes(const HttpRequest &, HttpResponse &res) {
    auto query = Database::run(QStringLiteral(
        "SELECT id, name, sort, created_at, updated_at FROM command_classes ORDER BY sort, id"));
    if (!query)
        return storeFailed(res);
    QJsonArray list;
    while (query->next())
        list.append(QJsonObject{
            {QStringLiteral("id"), query->value(0).toLongLong()},
            {QStringLiteral("name"), query->value(1).toString()},
            {QStringLiteral("userId"), 0},
            {QStringLiteral("sort"), query->value(2).toInt()},
            {QStringLiteral("createTime"), Database::isoTime(query->value(3).toLongLong())},
            {QStringLiteral("updateTime"), Database::isoTime(query->value(4).toLongLong())}});
    Reply::ok(res, list);
}

// Each parameter is read only if the one before it succeeded, so error holds the first failure.
// classId is read last, so its absence covers every earlier failure.
void page(const HttpRequest &req, HttpResponse &res, std::optional<qint64> accountId,
          std::chrono::milliseconds searchTime) {
    QString error;
    const auto current = queryNumber(req, "current", 1, 1, kMaxPage, error);
    const auto size = current ? queryNumber(req, "size", 20, 1, kMaxPageSize, error) : std::nullopt;
    const auto share = size ? queryNumber(req, "share", -1, 0, 1, error) : std::nullopt;
    const auto classId =
        share ? queryNumber(req, "classId", kAllClasses, 0, Q_INT64_C(1) << 52, error)
              : std::nullopt;
    if (!classId)
        return Reply::fail(res, QStringLiteral("400"), error);
    const QString keyword = QString::fromStdString(req.param("keyword")).trimmed();
    if (keyword.size() > kMaxKeyword)
        return Reply::fail(res, QStringLiteral("400"),
                           QStringLiteral("关键字太长，最多 %1 个字符。").arg(kMaxKeyword));
    // Ids start at 1, so 0 stands for "nobody" when no one is signed in.
    const qint64 me = accountId.value_or(0);

    // A command is seen by everyone once shared, and always by the account that stored it.
    QStringList conditions{QStringLiteral("(c.share = 1 OR c.account_id = ?)")};
    // The values must stay in the same order as the '?' marks of the conditions they follow.
    QVariantList values{me};
    // A share of -1 means no filter. Combined with the first condition, share=0 yields only the
    // caller's own unshared commands.
    if (*share >= 0) {
        conditions << QStringLiteral("c.share = ?");
        values << *share;
    }
    // With no one signed in, me is 0, so asking for one's own commands yields nothing.
    if (*classId == kMyCommands) {
        conditions << QStringLiteral("c.account_id = ?");
        values << me;
    } else if (*classId != kAllClasses) {
        conditions << QStringLiteral("c.class_id = ?");
        values << *classId;
    }
    if (!keyword.isEmpty()) {
        // LOWER on both sides, so that each store compares its own way consistently.
        conditions << QStringLiteral("(LOWER(c.title) LIKE LOWER(?) ESCAPE '!' OR "
                                     "LOWER(c.content) LIKE LOWER(?) ESCAPE '!')");
        values << containsPattern(keyword) << containsPattern(keyword);
    }
    const QString where = conditions.join(QStringLiteral(" AND "));
    // Both reads draw on one deadline. For example, with 2000 ms, a count that takes 1500 ms
    // leaves the page read about 500 ms. left() never goes below 1 ms, so a spent budget still
    // passes a positive limit.
    const auto end = std::chrono::steady_clock::now() + searchTime;
    const auto left = [end] {
        return std::max(std::chrono::milliseconds(1),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()));
    };
    // TooSlow becomes a 503 asking for a more specific keyword; any other outcome that is not Done
    // becomes a 500.
    const auto answerFor = [&res](Database::Read read) {
        if (read == Database::Read::TooSlow)
            return Reply::fail(res, QStringLiteral("503"),
                               QStringLiteral("搜索用时过长，请换一个更具体的关键字再试。"));
        storeFailed(res);
    };

    std::optional<qint64> total;
    Database::Read read = Database::readWithin(
        left(), QStringLiteral("SELECT COUNT(*) FROM commands c WHERE ") + where, values,
        [&total](QSqlQuery &counted) {
            if (counted.next())
                total = counted.value(0).toLongLong();
        });
    // A count that finished without returning a row is treated as a failed read.
    if (read != Database::Read::Done || !total)
        return answerFor(read == Database::Read::Done ? Database::Read::Failed : read);

    // The first '?' is the viewer in the per-viewer use count, then the WHERE values, then LIMIT
    // and OFFSET. For example, current=3 and size=20 give LIMIT 20 OFFSET 40.
    QVariantList pageValues{me};
    pageValues << values << *size << (*current - 1) * *size;
    QJsonArray records;
    // c.id breaks ties between equal update times, so rows keep one order from page to page.
    read = Database::readWithin(
        left(),
        QStringLiteral("SELECT c.id, c.account_id, c.class_id, c.title, c.content, c.share, "
                       "c.sync_command_id, c.created_at, c.updated_at, k.name, a.name, "
                       "(SELECT COUNT(*) FROM command_uses u WHERE u.command_id = c.id), "
                       "(SELECT COUNT(*) FROM command_uses u "
                       "WHERE u.command_id = c.id AND u.account_id = ?) "
                       "FROM commands c JOIN command_classes k ON k.id = c.class_id "
                       "JOIN accounts a ON a.id = c.account_id WHERE ") +
            where + QStringLiteral(" ORDER BY c.updated_at DESC, c.id DESC LIMIT ? OFFSET ?"),
        pageValues, [&records, accountId](QSqlQuery &query) {
            while (query.next())
                records.append(record(query, accountId));
        });
    if (read != Database::Read::Done)
        return answerFor(read);
    Reply::ok(res, QJsonObject{{QStringLiteral("records"), records},
                               {QStringLiteral("total"), *total},
                               {QStringLiteral("current"), *current},
                               {QStringLiteral("size"), *size}});
}

// The same chain as page: classId is parsed last, so its absence covers a bad body and every
// earlier member.
void share(const HttpRequest &req, HttpResponse &res, qint64 accountId, int maxCommands) {
    QString error;
    const auto body = Reply::jsonObject(req, error);
    std::optional<QString> title, content, syncId;
    std::optional<qint64> shared, classId;
    if (body && (title = Reply::text(*body, "title", error)) &&
        (content = Reply::text(*body, "content", error)) &&
        (syncId = Reply::text(*body, "syncCommandId", error)) &&
        (shared = memberNumber(*body, "share", error)))
        classId = memberNumber(*body, "classId", error);
    if (!classId)
        return Reply::fail(res, QStringLiteral("400"), error);
    // The trimmed title is what is stored and checked. The content is stored untrimmed and only
    // needs to be non-blank.
    const QString name = title->trimmed();
    if (name.isEmpty() || name.size() > kMaxTitle)
        return Reply::fail(res, QStringLiteral("400"),
                           QStringLiteral("命令名称须为 1 到 %1 个字符。").arg(kMaxTitle));
    if (content->trimmed().isEmpty() || content->size() > kMaxContent)
        return Reply::fail(res, QStringLiteral("400"),
                           QStringLiteral("命令内容须为 1 到 %1 个字符。").arg(kMaxContent));
    if (syncId->isEmpty() || syncId->size() > kMaxSyncId)
        return Reply::fail(res, QStringLiteral("400"),
                           QStringLiteral("The member \"syncCommandId\" must hold 1 to %1 "
                                          "characters.")
                               .arg(kMaxSyncId));
    if (*shared != 0 && *shared != 1)
        return Reply::fail(res, QStringLiteral("400"),
                           QStringLiteral("The member \"share\" must be 0 or 1."));
    // An unknown class is refused before anything is written. finish() releases the query before
    // the next statement.
    auto known = Database::run(QStringLiteral("SELECT COUNT(*) FROM command_classes WHERE id = ?"),
                               {*classId});
    if (!known || !known->next())
        return storeFailed(res);
    if (known->value(0).toLongLong() == 0)
        return Reply::fail(res, QStringLiteral("400"),
                           QStringLiteral("没有这个命令分类，请另选一个。"));
    known->finish();

    // Sharing the same local command again replaces what was shared before.
    const qint64 now = Database::now();
    // The update matches only the caller's own row with that sync id, so another account's share
    // with the same sync id is never touched. A replacement does not count against the limit.
    auto updated = Database::run(
        QStringLiteral("UPDATE commands SET title = ?, content = ?, share = ?, class_id = ?, "
                       "updated_at = ? WHERE account_id = ? AND sync_command_id = ?"),
        {name, *content, *shared, *classId, now, accountId, *syncId});
    if (!updated)
        return storeFailed(res);
    // No earlier share was found, so this becomes a new row. The store lock's name carries the
    // account id, so only this account's shares wait on each other. The CASTs give the untyped
    // parameters their column types. With a limit of 50 and 50 rows stored, the WHERE selects
    // nothing, no row is added, and the caller gets a 403.
    if (updated->numRowsAffected() == 0) {
        updated->finish();
        // Counted and added in one step, so that shares sent together cannot pass the limit.
        auto inserted = Database::runExclusive(
            QStringLiteral("commands:%1").arg(accountId),
            QStringLiteral("INSERT INTO commands (account_id, class_id, title, content, share, "
                           "sync_command_id, created_at, updated_at) "
                           "SELECT CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS TEXT), "
                           "CAST(? AS TEXT), CAST(? AS INTEGER), CAST(? AS TEXT), "
                           "CAST(? AS BIGINT), CAST(? AS BIGINT) "
                           "WHERE (SELECT COUNT(*) FROM commands WHERE account_id = ?) < ?"),
            {accountId, *classId, name, *content, *shared, *syncId, now, now, accountId,
             maxCommands});
        if (!inserted)
            return Reply::fail(res, QStringLiteral("500"),
                               QStringLiteral("命令未能保存，请稍后再试。"));
        if (inserted->numRowsAffected() == 0)
            return Reply::fail(
                res, QStringLiteral("403"),
                QStringLiteral("此账号在命令市场已有 %1 条命令，已达上限，请删除一条后再分享。")
                    .arg(maxCommands));
        qCInfo(lcCommands) << "a command was shared";
    }
    Reply::ok(res, QJsonValue::Null, QStringLiteral("The command was shared."));
}

// Parsed in the same chained way: syncId is read last, so its absence covers every earlier
// failure.
void use(const HttpRequest &req, HttpResponse &res, qint64 accountId) {
    QString error;
    const auto body = Reply::jsonObject(req, error);
    std::optional<qint64> commandId;
    std::optional<QString> syncId;
    if (body && (commandId = memberNumber(*body, "commandId", error)))
        syncId = Reply::text(*body, "syncCommandId", error);
    if (!syncId)
        return Reply::fail(res, QStringLiteral("400"), error);
    if (syncId->isEmpty() || syncId->size() > kMaxSyncId)
        return Reply::fail(res, QStringLiteral("400"),
                           QStringLiteral("The member \"syncCommandId\" must hold 1 to %1 "
                                          "characters.")
                               .arg(kMaxSyncId));
    // A command that exists but is private to another account also gets the 404, so its existence
    // is not revealed.
    auto visible = Database::run(QStringLiteral("SELECT COUNT(*) FROM commands "
                                                "WHERE id = ? AND (share = 1 OR account_id = ?)"),
                                 {*commandId, accountId});
    if (!visible || !visible->next())
        return storeFailed(res);
    if (visible->value(0).toLongLong() == 0)
        return Reply::fail(res, QStringLiteral("404"), QStringLiteral("该命令已不存在。"));
    visible->finish();

    // One use per account: downloading again only moves the use to the newest local copy.
    // Two downloads at once may both find no use; the second insert then fails on the key
    // and falls back to the update.
    const QString moveUse = QStringLiteral("UPDATE command_uses SET sync_command_id = ? "
                                           "WHERE command_id = ? AND account_id = ?");
    // Moving the use comes first, and inserting happens only when no use exists yet. If the insert
    // fails for any reason, the retried move must touch exactly one row, or the caller gets a 500.
    auto moved = Database::run(moveUse, {*syncId, *commandId, accountId});
    if (!moved)
        return storeFailed(res);
    if (moved->numRowsAffected() == 0) {
        moved->finish();
        auto inserted = Database::run(
            QStringLiteral("INSERT INTO command_uses (command_id, account_id, sync_command_id, "
                           "created_at) VALUES (?, ?, ?, ?)"),
            {*commandId, accountId, *syncId, Database::now()});
        if (!inserted) {
            auto retried = Database::run(moveUse, {*syncId, *commandId, accountId});
            if (!retried || retried->numRowsAffected() != 1)
                return Reply::fail(res, QStringLiteral("500"),
                                   QStringLiteral("下载未能记录，请稍后再试。"));
        }
    }
    Reply::ok(res, QJsonValue::Null, QStringLiteral("The download was counted."));
}

// Removes only the caller's uses, matched by local copy id or market id. A non-numeric id reaches
// command_id as -1. The reply succeeds whether or not a use existed; only the message differs.
void unUse(const HttpRequest &req, HttpResponse &res, qint64 accountId) {
    const auto id = pathId(req);
    if (!id)
        return Reply::fail(res, QStringLiteral("400"), QStringLiteral("The id is missing."));
    // The id is that of the local copy a download made; the market id is taken as well.
    auto removed = Database::run(QStringLiteral("DELETE FROM command_uses WHERE account_id = ? "
                                                "AND (sync_command_id = ? OR command_id = ?)"),
                                 {accountId, *id, marketId(*id)});
    if (!removed)
        return storeFailed(res);
    Reply::ok(res, QJsonValue::Null,
              removed->numRowsAffected() > 0 ? QStringLiteral("The download was taken back.")
                                             : QStringLiteral("There was no download to take "
                                                              "back."));
}

// One read counts every matching command and the caller's share of them. None at all gives a 404;
// matches that all belong to others give a 403. For example, if "17" is another account's market
// id and also the caller's sync id, all is 2 and mine is 1, so the DELETE, limited by account_id,
// removes only the caller's row.
void remove(const HttpRequest &req, HttpResponse &res, qint64 accountId) {
    const auto id = pathId(req);
    if (!id)
        return Reply::fail(res, QStringLiteral("400"), QStringLiteral("The id is missing."));
    // The client names a shared command by the id of the sharer's local command; the market
    // id is taken as well.
    const QString match = QStringLiteral("(sync_command_id = ? OR id = ?)");
    auto owners = Database::run(
        QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN account_id = ? THEN 1 ELSE 0 "
                       "END), 0) FROM commands WHERE ") +
            match,
        {accountId, *id, marketId(*id)});
    if (!owners || !owners->next())
        return storeFailed(res);
    const qint64 all = owners->value(0).toLongLong();
    const qint64 mine = owners->value(1).toLongLong();
    owners->finish();
    if (all == 0)
        return Reply::fail(res, QStringLiteral("404"), QStringLiteral("该命令已不存在。"));
    if (mine == 0)
        return Reply::fail(res, QStringLiteral("403"),
                           QStringLiteral("Only the account that shared a command can delete "
                                          "it."));
    auto removed =
        Database::run(QStringLiteral("DELETE FROM commands WHERE account_id = ? AND ") + match,
                      {accountId, *id, marketId(*id)});
    if (!removed)
        return Reply::fail(res, QStringLiteral("500"),
                           QStringLiteral("命令未能删除，请稍后再试。"));
    qCInfo(lcCommands) << "a shared command was deleted";
    Reply::ok(res, QJsonValue::Null, QStringLiteral("The command was deleted."));
}

} // namespace vantle::server::CommandHandlers
