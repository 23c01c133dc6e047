#pragma once

// Removes what has expired from the store: sign-ins idle longer than the allowed time, e-mail
// codes that expired or were used, and rate counters older than any window that reads them.
// Each step is one DELETE of rows past a time limit, so several instances sharing a database
// may run it at the same moment.

#include <QString>
#include <optional>

namespace vantle::server::Housekeeping {

struct Removed {
    qint64 tokens = 0;
    qint64 codes = 0;
    qint64 rateEvents = 0;
    QString summary() const;
};

// None when the store failed.
std::optional<Removed> run(int tokenIdleDays);

} // namespace vantle::server::Housekeeping
