#pragma once

#include <QString>

namespace vantle::server {

// Counts events per key (an address, a name, a client) in the database, so that every instance
// sharing the database sees the same counts.
class RateLimiter final {
public:
    static int countSince(const QString &key, qint64 since);
    static void record(const QString &key);
    // Records an event for the key unless `limit` events were recorded since `since`, as one
    // step, so that requests arriving together cannot all pass a limit. False when the limit
    // was reached or the store did not answer.
    static bool recordUnder(const QString &key, qint64 since, int limit);
    // Takes back the newest event of the key (one recorded in advance that did not happen).
    static void forgetLast(const QString &key);
};

} // namespace vantle::server
