#include "Database.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sqlite3.h>

Q_LOGGING_CATEGORY(lcStore, "vantle.server.store")

namespace vantle::server {

namespace {

struct Settings {
    QString driver;
    QString sqliteFile;
    QUrl url;
    QString password;
};

Settings &settings() {
    static Settings s;
    return s;
}

std::atomic<int> connectionCounter{0};

std::mutex &sqliteWriter() {
    static std::mutex writer;
    return writer;
}

// Set while this thread holds the writer for a whole transaction, whose statements then take
// it no more.
thread_local bool t_holdsWriter = false;

// The first line of the database's message only: PostgreSQL adds the failing row's values in
// a DETAIL line, and a row of the accounts table holds a password hash.
QString errorSummary(const QSqlError &error) {
    const QString first = error.databaseText().section(QLatin1Char('\n'), 0, 0).trimmed();
    return QStringLiteral("%1 (%2)").arg(first.isEmpty() ? error.driverText() : first,
                                         error.nativeErrorCode());
}

// Removes this thread's connection when the thread ends.
struct ThreadConnection {
    QString name;
    ~ThreadConnection() {
        if (name.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
};

QSqlDatabase open() {
    thread_local ThreadConnection connection;
    if (!connection.name.isEmpty()) {
        QSqlDatabase db = QSqlDatabase::database(connection.name, false);
        if (db.isOpen())
            return db;
        if (db.open())
            return db;
        qCWarning(lcStore) << "reopening the database failed:" << db.lastError().text();
        return db;
    }
    connection.name = QStringLiteral("vantle-%1").arg(++connectionCounter);
    const Settings &s = settings();
    QSqlDatabase db = QSqlDatabase::addDatabase(s.driver, connection.name);
    if (s.driver == QLatin1String("QSQLITE")) {
        db.setDatabaseName(s.sqliteFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    } else {
        db.setHostName(s.url.host());
        if (s.url.port() > 0)
            db.setPort(s.url.port());
        db.setUserName(s.url.userName(QUrl::FullyDecoded));
        db.setPassword(s.password);
        db.setDatabaseName(s.url.path(QUrl::FullyDecoded).mid(1));
        // Further libpq settings (sslmode, host for a socket folder, ...) from the query.
        QStringList options;
        const QUrlQuery query(s.url);
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (key == QLatin1String("host"))
                db.setHostName(value);
            else
                options << key + QLatin1Char('=') + value;
        }
        db.setConnectOptions(options.join(QLatin1Char(';')));
    }
    if (!db.open()) {
        qCWarning(lcStore) << "opening the database failed:" << db.lastError().text();
        return db;
    }
    if (s.driver == QLatin1String("QPSQL")) {
        QSqlQuery quiet(db); // no NOTICE lines ("already exists, skipping") in the log
        quiet.exec(QStringLiteral("SET client_min_messages TO WARNING"));
    }
    if (s.driver == QLatin1String("QSQLITE")) {
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        // What the service acknowledged survives a power cut, not only a crash.
        pragma.exec(QStringLiteral("PRAGMA synchronous = FULL"));
    }
    return db;
}

// One entry per schema version; "%ID%" becomes the driver's auto-numbered key column.
struct Migration {
    int version;
    QStringList statements;
};

const QList<Migration> &migrations() {
    static const QList<Migration> list = {
        {1,
         {
             QStringLiteral("CREATE TABLE accounts ("
                            "id %ID%, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE, "
                            "email TEXT NOT NULL, email_key TEXT NOT NULL UNIQUE, "
                            "pwd_hash TEXT NOT NULL, created_at BIGINT NOT NULL, "
                            "reg_ip TEXT NOT NULL, source TEXT NOT NULL, "
                            "status INTEGER NOT NULL DEFAULT 0)"),
             QStringLiteral("CREATE TABLE tokens ("
                            "token_hash TEXT PRIMARY KEY, "
                            "account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, "
                            "created_at BIGINT NOT NULL, last_used BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX tokens_account ON tokens(account_id)"),
             QStringLiteral("CREATE TABLE email_codes ("
                            "id %ID%, email_key TEXT NOT NULL, salt TEXT NOT NULL, "
                            "code_hash TEXT NOT NULL, created_at BIGINT NOT NULL, "
                            "expires_at BIGINT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, "
                            "used INTEGER NOT NULL DEFAULT 0)"),
             QStringLiteral("CREATE INDEX email_codes_key ON email_codes(email_key, id)"),
             QStringLiteral("CREATE TABLE rate_events ("
                            "id %ID%, rate_key TEXT NOT NULL, at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX rate_events_key ON rate_events(rate_key, at)"),
             QStringLiteral("CREATE INDEX rate_events_at ON rate_events(at)"),
             QStringLiteral("CREATE TABLE backups ("
                            "id %ID%, "
                            "account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, "
                            "content TEXT NOT NULL, number_content TEXT NOT NULL, "
                            "created_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX backups_account ON backups(account_id, created_at)"),
             QStringLiteral("CREATE TABLE notices ("
                            "id %ID%, title TEXT NOT NULL, content TEXT NOT NULL, "
                            "url TEXT NOT NULL, created_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE TABLE versions ("
                            "id %ID%, vers_num INTEGER NOT NULL, down_url TEXT NOT NULL, "
                            "sha256 TEXT NOT NULL, note TEXT NOT NULL, "
                            "created_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE TABLE friends ("
                            "id %ID%, name TEXT NOT NULL, description TEXT NOT NULL, "
                            "svg_black TEXT NOT NULL, svg_white TEXT NOT NULL, "
                            "url TEXT NOT NULL, state INTEGER NOT NULL, "
                            "sort INTEGER NOT NULL)"),
             QStringLiteral("CREATE TABLE qrcodes ("
                            "id %ID%, name TEXT NOT NULL, url TEXT NOT NULL, "
                            "type INTEGER NOT NULL, state INTEGER NOT NULL)"),
         }},
        {2,
         {
             // Class ids are given by the admin command, from 2 on: 0 and 1 are the client's
             // own "all" and "shared by me" filters.
             QStringLiteral("CREATE TABLE command_classes ("
                            "id BIGINT PRIMARY KEY, name TEXT NOT NULL, sort INTEGER NOT NULL, "
                            "created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE TABLE commands ("
                            "id %ID%, "
                            "account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, "
                            "class_id BIGINT NOT NULL REFERENCES command_classes(id), "
                            "title TEXT NOT NULL, content TEXT NOT NULL, "
                            "share INTEGER NOT NULL, sync_command_id TEXT NOT NULL, "
                            "created_at BIGINT NOT NULL, updated_at BIGINT NOT NULL, "
                            "UNIQUE (account_id, sync_command_id))"),
             QStringLiteral("CREATE INDEX commands_listed ON commands(updated_at, id)"),
             QStringLiteral("CREATE INDEX commands_class ON commands(class_id)"),
             QStringLiteral("CREATE INDEX commands_sync ON commands(sync_command_id)"),
             QStringLiteral("CREATE TABLE command_uses ("
                            "command_id BIGINT NOT NULL REFERENCES commands(id) ON DELETE CASCADE, "
                            "account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, "
                            "sync_command_id TEXT NOT NULL, created_at BIGINT NOT NULL, "
                            "PRIMARY KEY (command_id, account_id))"),
             QStringLiteral("CREATE INDEX command_uses_account "
                            "ON command_uses(account_id, sync_command_id)"),
         }},
        // Which server key the store's tokens and codes are hashed with (its check value), so
        // that an instance with another key refuses to start instead of refusing every sign-in.
        {3,
         {
             QStringLiteral(
                 "CREATE TABLE server_key (id INTEGER PRIMARY KEY, check_value TEXT NOT NULL)"),
             // A published version's Ed25519 signature (sign-version), "" when it has none.
             QStringLiteral("ALTER TABLE versions ADD COLUMN signature TEXT NOT NULL DEFAULT ''"),
             // A backup's size, for the account's quota without reading every backup.
             QStringLiteral(
                 "ALTER TABLE backups ADD COLUMN content_bytes BIGINT NOT NULL DEFAULT 0"),
             QStringLiteral("UPDATE backups SET content_bytes = LENGTH(content)"),
         }},
    };
    return list;
}

} // namespace

std::optional<QString> Database::checkServerKey(const QString &checkValue) {
    if (!run(QStringLiteral("INSERT INTO server_key (id, check_value) VALUES (1, ?) "
                            "ON CONFLICT DO NOTHING"),
             {checkValue}))
        return QStringLiteral("cannot record the server key");
    auto query = run(QStringLiteral("SELECT check_value FROM server_key WHERE id = 1"));
    if (!query || !query->next())
        return QStringLiteral("cannot read the server key's record");
    if (query->value(0).toString() != checkValue)
        return QStringLiteral("this server key is not the one the store's sign-ins were made "
                              "with; give every instance of one store the same key file "
                              "(--server-key)");
    return std::nullopt;
}

std::optional<QString> Database::configure(const QString &dataDir, const QString &databaseUrl,
                                           const QString &password) {
    Settings &s = settings();
    if (databaseUrl.isEmpty()) {
        if (!QDir().mkpath(dataDir))
            return QStringLiteral("cannot create the data folder ") + dataDir;
        s.driver = QStringLiteral("QSQLITE");
        s.sqliteFile = QDir(dataDir).absoluteFilePath(QStringLiteral("vantle-server.sqlite"));
    } else {
        const QUrl url(databaseUrl, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") &&
                               url.scheme() != QLatin1String("postgres")))
            return QStringLiteral("--database wants postgresql://USER@HOST:PORT/NAME");
        if (!password.isEmpty() && !url.password().isEmpty())
            return QStringLiteral("the database password is given twice: in --database and in "
                                  "--database-password-file");
        s.driver = QStringLiteral("QPSQL");
        s.url = url;
        s.password = password.isEmpty() ? url.password(QUrl::FullyDecoded) : password;
    }
    if (!QSqlDatabase::isDriverAvailable(s.driver))
        return QStringLiteral("the Qt SQL driver %1 is not installed").arg(s.driver);
    return std::nullopt;
}

bool Database::isPostgres() {
    return settings().driver == QLatin1String("QPSQL");
}

namespace {

// Any fixed number, the same in every instance: the key of PostgreSQL's advisory lock that
// lets one starting instance migrate while the others wait.
constexpr qint64 kMigrationLock = 0x76616e746c65; // "vantle"

std::optional<QString> applyMigrations(QSqlDatabase &db, bool postgres) {
    QSqlQuery query(db);
    if (!query.exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return QStringLiteral("cannot create schema_version: ") + query.lastError().text();
    if (!query.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version")) ||
        !query.next())
        return QStringLiteral("cannot read schema_version: ") + query.lastError().text();
    const int current = query.value(0).toInt();
    query.finish();
    const QString idColumn = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                      : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    for (const Migration &migration : migrations()) {
        if (migration.version <= current)
            continue;
        // On PostgreSQL each change is its own transaction; SQLite is already inside one.
        if (postgres && !db.transaction())
            return QStringLiteral("cannot begin a schema change: ") + db.lastError().text();
        for (QString statement : migration.statements) {
            statement.replace(QLatin1String("%ID%"), idColumn);
            if (!query.exec(statement)) {
                const QString error = query.lastError().text();
                if (postgres)
                    db.rollback();
                return QStringLiteral("schema change %1 failed: %2")
                    .arg(migration.version)
                    .arg(error);
            }
        }
        query.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        query.addBindValue(migration.version);
        if (!query.exec() || (postgres && !db.commit())) {
            if (postgres)
                db.rollback();
            return QStringLiteral("cannot record schema change %1").arg(migration.version);
        }
        qCInfo(lcStore) << "applied schema change" << migration.version;
    }
    return std::nullopt;
}

// SQLite answers "busy" at once, without its busy time-out, where waiting could deadlock:
// switching to WAL while another process does, or taking the write lock while another
// process recovers the WAL. At start-up, waiting a little and trying again is safe.
bool execWhileBusy(QSqlQuery &query, const QString &sql) {
    const QDeadlineTimer deadline(20000);
    for (int attempt = 0; attempt < 400; ++attempt) {
        if (query.exec(sql))
            return true;
        const int code = query.lastError().nativeErrorCode().toInt() & 0xff;
        const bool busy = code == 5 || code == 6; // SQLITE_BUSY, SQLITE_LOCKED
        if (!busy || deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

std::optional<QString> Database::migrate() {
    QSqlDatabase db = open();
    if (!db.isOpen())
        return QStringLiteral("cannot open the database: ") + db.lastError().text();
    QSqlQuery query(db);
    const bool postgres = isPostgres();
    if (!postgres && !execWhileBusy(query, QStringLiteral("PRAGMA journal_mode = WAL")))
        return QStringLiteral("cannot switch the database to WAL: ") + query.lastError().text();
    // Instances that start at the same moment on one store migrate one after the other: the
    // later ones find the schema current. PostgreSQL: an advisory lock held by this session;
    // SQLite: a write transaction from the start, which waits out the busy time-out.
    const QString lock = postgres
                             ? QStringLiteral("SELECT pg_advisory_lock(%1)").arg(kMigrationLock)
                             : QStringLiteral("BEGIN IMMEDIATE");
    if (!execWhileBusy(query, lock))
        return QStringLiteral("cannot lock the schema: ") + query.lastError().text();
    query.finish();
    auto error = applyMigrations(db, postgres);
    const QString unlock = postgres
                               ? QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kMigrationLock)
                               : (error ? QStringLiteral("ROLLBACK") : QStringLiteral("COMMIT"));
    if (!query.exec(unlock) && !error)
        error = QStringLiteral("cannot finish the schema change: ") + query.lastError().text();
    return error;
}

namespace {

// Prepares the statement, binds the values and runs it; a failure is logged (never the values)
// and left in the query's lastError.
bool execute(QSqlQuery &query, const QString &sql, const QVariantList &values) {
    if (!query.prepare(sql)) {
        qCWarning(lcStore).noquote()
            << "preparing a statement failed:" << errorSummary(query.lastError());
        return false;
    }
    for (const QVariant &value : values) {
        // Every column is NOT NULL: a null text is bound as an empty one, not as NULL.
        if (value.typeId() == QMetaType::QString && value.toString().isNull())
            query.addBindValue(QString(QLatin1String("")));
        else
            query.addBindValue(value);
    }
    if (!query.exec()) {
        qCWarning(lcStore).noquote() << "a statement failed:" << errorSummary(query.lastError());
        return false;
    }
    return true;
}

} // namespace

std::optional<QSqlQuery> Database::run(const QString &sql, const QVariantList &values) {
    QSqlDatabase db = open();
    if (!db.isOpen())
        return std::nullopt;
    // SQLite lets one connection write at a time and makes the others poll with growing sleeps,
    // which under many request threads costs seconds; this process's writers queue here instead.
    // Readers never wait (WAL). (A statement with RETURNING commits when its caller finishes
    // it, right after reading the rows.)
    std::unique_lock<std::mutex> writing;
    if (!isPostgres() && !sql.startsWith(QLatin1String("SELECT")) && !t_holdsWriter)
        writing = std::unique_lock(sqliteWriter());
    QSqlQuery query(db);
    if (!execute(query, sql, values))
        return std::nullopt;
    return query;
}

namespace {

struct StatementDeadline {
    std::chrono::steady_clock::time_point end;
    bool reached = false;
};

// SQLite calls this every hundred steps of a statement; a non-zero answer interrupts it.
int stopAtDeadline(void *data) {
    auto *deadline = static_cast<StatementDeadline *>(data);
    if (std::chrono::steady_clock::now() < deadline->end)
        return 0;
    deadline->reached = true;
    return 1;
}

sqlite3 *sqliteHandle(const QSqlDatabase &db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

} // namespace

Database::Read Database::readWithin(std::chrono::milliseconds limit, const QString &sql,
                                    const QVariantList &values,
                                    const std::function<void(QSqlQuery &)> &read) {
    QSqlDatabase db = open();
    if (!db.isOpen())
        return Read::Failed;
    if (!isPostgres()) {
        sqlite3 *handle = sqliteHandle(db);
        if (!handle)
            return Read::Failed;
        StatementDeadline deadline{std::chrono::steady_clock::now() + limit};
        sqlite3_progress_handler(handle, 100, stopAtDeadline, &deadline);
        const auto restore =
            qScopeGuard([handle] { sqlite3_progress_handler(handle, 0, nullptr, nullptr); });
        std::optional<QSqlQuery> query = run(sql, values);
        if (query) {
            read(*query);
            query->finish();
        }
        if (deadline.reached)
            return Read::TooSlow;
        return query && !query->lastError().isValid() ? Read::Done : Read::Failed;
    }
    // The rows arrive whole with the statement, so the time limit covers all of them.
    QSqlQuery setting(db);
    if (!setting.exec(
            QStringLiteral("SET statement_timeout = %1").arg(qMax<qint64>(1, limit.count()))))
        return Read::Failed;
    const auto restore =
        qScopeGuard([&setting] { setting.exec(QStringLiteral("RESET statement_timeout")); });
    QSqlQuery query(db);
    if (!execute(query, sql, values)) // 57014, query_canceled: the time-out stopped it
        return query.lastError().nativeErrorCode() == QLatin1String("57014") ? Read::TooSlow
                                                                             : Read::Failed;
    read(query);
    query.finish();
    return Read::Done;
}

std::optional<QSqlQuery> Database::runExclusive(const QString &lockName, const QString &sql,
                                                const QVariantList &values) {
    if (!isPostgres())
        return run(sql, values);
    QSqlDatabase db = open();
    if (!db.isOpen())
        return std::nullopt;
    if (!db.transaction()) {
        qCWarning(lcStore).noquote()
            << "beginning a transaction failed:" << errorSummary(db.lastError());
        return std::nullopt;
    }
    // Read committed: the statement after the lock sees what earlier holders committed.
    std::optional<QSqlQuery> result;
    if (auto locked =
            run(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(?))"), {lockName})) {
        locked->finish();
        result = run(sql, values);
    }
    if (!result || !db.commit()) {
        if (result)
            qCWarning(lcStore).noquote() << "committing failed:" << errorSummary(db.lastError());
        db.rollback();
        return std::nullopt;
    }
    return result;
}

bool Database::inTransaction(const QString &lockName, const std::function<bool()> &work) {
    QSqlDatabase db = open();
    if (!db.isOpen())
        return false;
    const bool postgres = isPostgres();
    if (postgres) {
        if (!db.transaction()) {
            qCWarning(lcStore).noquote()
                << "beginning a transaction failed:" << errorSummary(db.lastError());
            return false;
        }
        auto locked = run(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(?))"), {lockName});
        if (!locked) {
            db.rollback();
            return false;
        }
        locked->finish();
    }
    // SQLite: this instance's writers one at a time, this transaction's statements included.
    std::unique_lock<std::mutex> writing;
    if (!postgres) {
        writing = std::unique_lock(sqliteWriter());
        QSqlQuery begin(db);
        if (!execWhileBusy(begin, QStringLiteral("BEGIN IMMEDIATE"))) {
            qCWarning(lcStore).noquote()
                << "beginning a transaction failed:" << errorSummary(begin.lastError());
            return false;
        }
    }
    t_holdsWriter = !postgres;
    const auto release = qScopeGuard([] { t_holdsWriter = false; });
    bool done = work();
    if (done) {
        QSqlQuery commit(db);
        done = postgres ? db.commit() : execWhileBusy(commit, QStringLiteral("COMMIT"));
        if (!done)
            qCWarning(lcStore).noquote()
                << "committing failed:"
                << errorSummary(postgres ? db.lastError() : commit.lastError());
    }
    if (!done) {
        if (postgres)
            db.rollback();
        else
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    }
    return done;
}

namespace {
QString &clockOffsetFile() {
    static QString path;
    return path;
}
} // namespace

void Database::setClockOffsetFile(const QString &path) {
    clockOffsetFile() = path;
}

qint64 Database::now() {
    const qint64 real = QDateTime::currentSecsSinceEpoch();
    const QString &path = clockOffsetFile();
    if (path.isEmpty())
        return real;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return real;
    return real + file.readAll().trimmed().toLongLong();
}

QString Database::isoTime(qint64 seconds) {
    // With its zone, so that a client shows it in its own.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

} // namespace vantle::server
