#pragma once

// A real vantle-server on 127.0.0.1 with a port the system picks, a fresh data folder, a fresh
// store (SQLite in the data folder, or a new database in the run's PostgreSQL cluster) and
// e-mail codes in its log; it is killed when the object goes, also when a test fails.

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

// Readable QStrings in the messages of failed expectations.
inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vantle::test {

enum class Store { Sqlite, Postgres };

// Every endpoint is tested on both stores: a suite derives from StoreTest and is instantiated
// with VANTLE_ON_BOTH_STORES(Suite).
class StoreTest : public testing::TestWithParam<Store> {};
std::string storeName(const testing::TestParamInfo<Store> &info);
inline void PrintTo(Store store, std::ostream *out) {
    *out << (store == Store::Postgres ? "postgres" : "sqlite");
}
#define VANTLE_ON_BOTH_STORES(suite)                                                               \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        Stores, suite,                                                                             \
        testing::Values(vantle::test::Store::Sqlite, vantle::test::Store::Postgres),               \
        vantle::test::storeName)

class ServerProcess final {
public:
    // When the store cannot be made (PostgreSQL does not start), the server is not started
    // and output() says why.
    // `environment` adds variables to the server's environment, such as a key that must not
    // appear on its command line.
    explicit ServerProcess(Store store, const QStringList &extraArguments = {},
                           bool devCodes = true,
                           const QList<std::pair<QString, QString>> &environment = {});
    // Wait: the constructor returns once the server listens. Later: it returns once the
    // process runs, and waitUntilListening() waits; so that two servers start together.
    enum class Start { Wait, Later };
    // Another server on the store of `sameStoreAs` (its data folder or database).
    ServerProcess(const ServerProcess &sameStoreAs, const QStringList &extraArguments,
                  Start start = Start::Wait);
    ServerProcess(Store store, const QStringList &extraArguments, Start start);
    ~ServerProcess();

    bool waitUntilListening();
    // Waits up to `milliseconds` until the output holds `text` after what it held before the
    // call to outputMark(); true when it does.
    qsizetype outputMark();
    bool waitForOutput(const QString &text, qsizetype mark, int milliseconds = 10000);

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    QString output() const { return QString::fromUtf8(m_output); }
    QString dataDir() const { return m_dataDir; }
    std::unique_ptr<httplib::Client> client() const;

    // The newest e-mail code the server logged for the address since the last one read.
    std::optional<QString> codeFor(const QString &email);
    // Runs "vantle-server admin --data DIR ..." on this server's data folder.
    int admin(const QStringList &arguments, const QByteArray &input = {},
              QString *output = nullptr) const;

private:
    void launch(const QStringList &extraArguments, bool devCodes,
                const QList<std::pair<QString, QString>> &environment);
    void readFor(int milliseconds);

    QStringList storeArguments() const;

    QTemporaryDir m_home;
    QString m_dataDir;
    QString m_databaseUrl;
    QProcess m_process;
    QByteArray m_output;
    qsizetype m_codeOffset = 0;
    int m_port = 0;
};

// The decoded envelope of an answer; an empty object when there was no JSON answer.
QJsonObject envelope(const httplib::Result &result);

// Helpers for the account cycle; each expects success.
bool requestCode(ServerProcess &server, const QString &email, QString *code);
QJsonObject registerAccount(ServerProcess &server, const QString &name, const QString &email,
                            const QString &pwd);
QJsonObject login(ServerProcess &server, const QString &name, const QString &pwd);
// Registers and signs in; returns the token.
QString signedInAccount(ServerProcess &server, const QString &name);

httplib::Headers tokenHeader(const QString &token);
std::string json(const QJsonObject &object);

} // namespace vantle::test
