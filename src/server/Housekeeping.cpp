/*
 * Deletes expired sign-ins, e-mail codes and rate records from the store with three time-based
 * DELETE statements and counts what each removed. The first failing statement makes the whole run
 * report failure, but the deletes that already ran stay done.
 */
#include "Housekeeping.h"

#include "Database.h"

namespace vantle::server::Housekeeping {

namespace {

// The longest window a rate limit looks back (codes per address and day), with a margin.
constexpr qint64 kRateEventsKept = 2 * 86400;

// Rows affected is what the DELETE removed; no query object means the statement failed and was
// already logged by Database::run.
std::optional<qint64> remove(const QString &sql, const QVariantList &values) {
    auto query = Database::run(sql, values);
    if (!query)
        return std::nullopt;
    return qint64(query->numRowsAffected());
}

} // namespace

QString Removed::summary() const {
    return QStringLiteral("housekeeping: removed %1 expired sign-ins, %2 e-mail codes and %3 "
                          "rate records")
        .arg(tokens)
        .arg(codes)
        .arg(rateEvents);
}

// All three cutoffs derive from one clock reading. For example, with tokenIdleDays 30 any token
// unused for more than 2592000 seconds goes. All three deletes run even when an earlier one
// failed.
std::optional<Removed> run(int tokenIdleDays) {
    const qint64 now = Database::now();
    const auto tokens = remove(QStringLiteral("DELETE FROM tokens WHERE last_used < ?"),
                               {now - qint64(tokenIdleDays) * 86400});
    const auto codes =
        remove(QStringLiteral("DELETE FROM email_codes WHERE expires_at <= ? OR used <> 0"), {now});
    const auto rateEvents =
        remove(QStringLiteral("DELETE FROM rate_events WHERE at < ?"), {now - kRateEventsKept});
    if (!tokens || !codes || !rateEvents)
        return std::nullopt;
    return Removed{*tokens, *codes, *rateEvents};
}

} // namespace vantle::server::Housekeeping
