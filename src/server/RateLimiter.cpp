/*
 * Counts events per key in the rate_events table. Callers either check with countSince and then
 * call record, or use recordUnder, which checks and records in one statement. Every recording also
 * deletes rows older than kKeepSeconds, for all keys at once.
 */
#include "RateLimiter.h"

#include "Database.h"

#include <limits>

namespace vantle::server {

namespace {
constexpr qint64 kKeepSeconds = 2 * 24 * 3600; // longer than the longest window
}

// Counts only events strictly after since.
int RateLimiter::countSince(const QString &key, qint64 since) {
    auto query = Database::run(
        QStringLiteral("SELECT COUNT(*) FROM rate_events WHERE rate_key = ? AND at > ?"),
        {key, since});
    // Without an answer from the store, count the limit as reached: refuse rather than allow.
    if (!query || !query->next())
        return std::numeric_limits<int>::max();
    return query->value(0).toInt();
}

void RateLimiter::record(const QString &key) {
    const qint64 now = Database::now();
    Database::run(QStringLiteral("INSERT INTO rate_events (rate_key, at) VALUES (?, ?)"),
                  {key, now});
    Database::run(QStringLiteral("DELETE FROM rate_events WHERE at < ?"), {now - kKeepSeconds});
}

// The count and the insert are one statement, run through Database::runExclusive under "rate:"
// plus the key. For example, with a limit of 5 and five events already after since, the count 5 is
// not below 5, so nothing is inserted and the result is false.
bool RateLimiter::recordUnder(const QString &key, qint64 since, int limit) {
    const qint64 now = Database::now();
    auto inserted = Database::runExclusive(
        QStringLiteral("rate:") + key,
        QStringLiteral("INSERT INTO rate_events (rate_key, at) "
                       "SELECT CAST(? AS TEXT), CAST(? AS BIGINT) WHERE "
                       "(SELECT COUNT(*) FROM rate_events WHERE rate_key = ? AND at > ?) < ?"),
        {key, now, key, since, limit});
    // Anything but exactly one inserted row, a store failure included, counts as over the limit.
    if (!inserted || inserted->numRowsAffected() != 1)
        return false;
    inserted->finish();
    Database::run(QStringLiteral("DELETE FROM rate_events WHERE at < ?"), {now - kKeepSeconds});
    return true;
}

// Removes only the key's newest event, the one with the highest id, so one recorded event can be
// taken back.
void RateLimiter::forgetLast(const QString &key) {
    Database::run(QStringLiteral("DELETE FROM rate_events WHERE id = "
                                 "(SELECT MAX(id) FROM rate_events WHERE rate_key = ?)"),
                  {key});
}

} // namespace vantle::server
