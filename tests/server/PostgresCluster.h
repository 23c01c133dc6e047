#pragma once

// A private PostgreSQL 15 cluster for one run of the test program: made in a temporary folder
// by initdb, listening on 127.0.0.1 with a port the system picks, trusting local connections.
// PostgreSQL refuses to run as root, so when the tests run as root the cluster runs as an
// unprivileged account created for it. It starts on first use and stops when the run ends; a
// watcher process stops it and removes its folder when the test program dies instead.

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace vantle::test {

class PostgresCluster final {
public:
    // The cluster of this run, started on the first call.
    static PostgresCluster &instance();
    // Stops the cluster if it was started; called once the tests have run.
    static void shutdown();

    ~PostgresCluster();

    // Creates an empty database and gives its address for "--database"; on failure the error
    // says why the cluster or the database is not there.
    std::optional<QString> newDatabase(QString *error);
    // An empty database owned by an account that signs in with a password (every other
    // account of the cluster is trusted), and its address without the password.
    std::optional<QString> newPasswordDatabase(QString *password, QString *error);

private:
    PostgresCluster() = default;
    bool start(QString *error);
    bool psql(const QString &statement, QString *error);
    bool startOnce(int port, QString *error);
    void startWatcher();
    void stop();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_startError;
    bool m_tried = false;
    int m_port = 0;
    qint64 m_postmasterPid = 0;
    int m_watcherPipe = -1;
    qint64 m_watcherPid = 0;
    int m_databases = 0;
    bool m_passwordAccount = false;
};

} // namespace vantle::test
