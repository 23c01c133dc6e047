#pragma once

#include <QString>

namespace vantle::server {

// Counts events per key (an address, a name, a client) in the database, so that every instance
// sharing the database sees the same counts.
class RateLimiter final {
public:
    static int countSince(const QString &key, qint64 since);
    static void record(const QString &key);
};

} // namespace vantle::server
