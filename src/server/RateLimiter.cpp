#include "RateLimiter.h"

#include "Database.h"

#include <limits>

namespace vantle::server {

namespace {
constexpr qint64 kKeepSeconds = 2 * 24 * 3600; // longer than the longest window
}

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

} // namespace vantle::server
