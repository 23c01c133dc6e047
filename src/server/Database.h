#pragma once

// The service's one store: SQLite in the data folder by default, PostgreSQL when a database
// address is given, so that several instances can share it. Every piece of state another
// instance needs (accounts, tokens, codes, rate counters, backups) lives here, never in memory.
// Qt SQL connections belong to the thread that opened them, so each request thread opens its
// own connection on first use and closes it when the thread ends.

#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <optional>

namespace vantle::server {

class Database final {
public:
    // Remembers where the store is; call once before any thread uses it. A PostgreSQL password
    // comes from the address or from `password`, not both; with neither, libpq looks in
    // PGPASSWORD and ~/.pgpass (the Qt driver leaves an empty password out).
    static std::optional<QString> configure(const QString &dataDir, const QString &databaseUrl,
                                            const QString &password = {});
    // Applies the numbered schema changes that are not yet recorded in schema_version.
    static std::optional<QString> migrate();
    static bool isPostgres();

    // Runs one statement with bound values on this thread's connection. Failures are logged
    // (never the values) and give no result.
    static std::optional<QSqlQuery> run(const QString &sql, const QVariantList &values = {});
    // Runs one statement that reads and then writes (a count checked against a limit before an
    // insert) so that no other statement under the same lock name, from this instance or
    // another, runs between its read and its write. SQLite takes its write lock before such a
    // statement reads; on PostgreSQL a transaction-scoped advisory lock on the name does.
    static std::optional<QSqlQuery> runExclusive(const QString &lockName, const QString &sql,
                                                 const QVariantList &values);
    // Runs work's statements in one transaction on this thread's connection: they commit
    // together (one write to the disk), or none does when work gives false or a commit fails.
    // Two runs under the same lock name go one after the other: SQLite takes its write lock at
    // the start, PostgreSQL a transaction-scoped advisory lock on the name.
    static bool inTransaction(const QString &lockName, const std::function<bool()> &work);
    enum class Read { Done, Failed, TooSlow };
    // Runs one reading statement that a stranger's input can make slow (a search) and hands its
    // rows to read, stopping the statement once limit has passed: SQLite through its progress
    // handler (the rows are read inside it too), PostgreSQL through statement_timeout.
    static Read readWithin(std::chrono::milliseconds limit, const QString &sql,
                           const QVariantList &values,
                           const std::function<void(QSqlQuery &)> &read);

    // Development only: the clock runs ahead by the number of seconds the file holds, read at
    // every call so that a test can move time while the server runs.
    static void setClockOffsetFile(const QString &path);
    // Records the server key's check value when the store has none; a problem when the store
    // was set up with another key.
    static std::optional<QString> checkServerKey(const QString &checkValue);
    static qint64 now();                    // seconds since the epoch, UTC
    static QString isoTime(qint64 seconds); // yyyy-MM-ddTHH:mm:ss, UTC
};

} // namespace vantle::server
