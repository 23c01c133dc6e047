/*
 * Runs the vantle-server binary as a child process for each test and gives it a private home. The
 * server's standard output and error are collected into one byte buffer, and that buffer is
 * searched for the listening port and for logged e-mail codes. The PostgreSQL constructors first
 * ask the run's cluster for a new database. The port stays 0 until the listening line appears, and
 * started() and client() depend on it. The free functions build the account cycle (code, register,
 * login) on top of client() and codeFor().
 */
#include "ServerProcess.h"

#include "PostgresCluster.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

namespace vantle::test {

namespace {

// Caller-supplied variables are inserted first, so the home and XDG folders set below always win
// over a variable of the same name. Merging the two channels puts stderr lines into the buffer
// that is scanned for the port and the codes.
void prepare(QProcess &process, const QString &home,
             const QList<std::pair<QString, QString>> &extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : extra)
        env.insert(name, value);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The server dies with the test program, even when that crashes.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

} // namespace

// Produces the parameter suffix in test names, such as "Stores/ServerPublic.X/postgres".
std::string storeName(const testing::TestParamInfo<Store> &info) {
    return info.param == Store::Postgres ? "postgres" : "sqlite";
}

// m_dataDir can be built from m_home here because m_home is declared first in the class and is
// therefore constructed first.
ServerProcess::ServerProcess(Store store, const QStringList &extraArguments, bool devCodes,
                             const QList<std::pair<QString, QString>> &environment)
    : m_dataDir(m_home.filePath(QStringLiteral("data"))) {
    if (store == Store::Postgres) {
        QString error;
        const auto url = PostgresCluster::instance().newDatabase(&error);
        // If no database can be made, the server is never launched: m_port stays 0, so started()
        // is false and output() holds the cluster's error.
        if (!url) {
            m_output = error.toUtf8();
            return;
        }
        m_databaseUrl = *url;
    }
    launch(extraArguments, devCodes, environment);
    waitUntilListening();
}

ServerProcess::ServerProcess(Store store, const QStringList &extraArguments, Start start)
    : m_dataDir(m_home.filePath(QStringLiteral("data"))) {
    if (store == Store::Postgres) {
        QString error;
        const auto url = PostgresCluster::instance().newDatabase(&error);
        if (!url) {
            m_output = error.toUtf8();
            return;
        }
        m_databaseUrl = *url;
    }
    // This form always logs e-mail codes and adds no environment variables.
    launch(extraArguments, true, {});
    if (start == Start::Wait)
        waitUntilListening();
}

// This server gets its own home but reuses the other server's data folder and database URL, so
// both servers work on one store.
ServerProcess::ServerProcess(const ServerProcess &sameStoreAs, const QStringList &extraArguments,
                             Start start)
    : m_dataDir(sameStoreAs.m_dataDir)
    , m_databaseUrl(sameStoreAs.m_databaseUrl) {
    launch(extraArguments, true, {});
    if (start == Start::Wait)
        waitUntilListening();
}

// Port 0 lets the system pick a free port, and the chosen port is learned later from the server's
// log. The result of waitForStarted is not checked here; a failed start shows up in
// waitUntilListening as a process that is not running.
void ServerProcess::launch(const QStringList &extraArguments, bool devCodes,
                           const QList<std::pair<QString, QString>> &environment) {
    prepare(m_process, m_home.path(), environment);
    QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("--threads"), QStringLiteral("4")};
    arguments << storeArguments();
    if (devCodes)
        arguments << QStringLiteral("--dev-codes");
    arguments << extraArguments;
    m_process.start(QStringLiteral(VANTLE_SERVER_PATH), arguments);
    m_process.waitForStarted(10000);
}

bool ServerProcess::waitUntilListening() {
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    const QDeadlineTimer deadline(20000);
    while (m_port == 0 && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        readFor(100);
        const auto match = listening.match(QString::fromUtf8(m_output));
        if (match.hasMatch())
            m_port = match.captured(1).toInt();
    }
    if (m_port == 0) { // ended early: keep all it said
        m_process.waitForFinished(1000);
        m_output += m_process.readAll();
    }
    return m_port > 0;
}

// Pending output is read in first, so text the server already wrote before this call falls before
// the mark and cannot satisfy waitForOutput.
qsizetype ServerProcess::outputMark() {
    m_output += m_process.readAll();
    return m_output.size();
}

// The 1000-round cap bounds the loop even if the deadline were huge. The buffer is checked before
// the deadline and process state, so text that is already there is found even after the process
// has stopped.
bool ServerProcess::waitForOutput(const QString &text, qsizetype mark, int milliseconds) {
    const QByteArray wanted = text.toUtf8();
    const QDeadlineTimer deadline(milliseconds);
    for (int round = 0; round < 1000; ++round) {
        if (m_output.indexOf(wanted, mark) >= 0)
            return true;
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return false;
        readFor(50);
    }
    return false;
}

// Escalates to SIGKILL if the server is still running after 5 s of SIGTERM.
ServerProcess::~ServerProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate(); // SIGTERM to this one process id
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

// --data is always passed, because SQLite keeps its store in that folder. --database is passed
// only when a PostgreSQL URL was obtained.
QStringList ServerProcess::storeArguments() const {
    QStringList arguments{QStringLiteral("--data"), m_dataDir};
    if (!m_databaseUrl.isEmpty())
        arguments << QStringLiteral("--database") << m_databaseUrl;
    return arguments;
}

// waitForReadyRead returns as soon as some data arrives, so a call may take much less than the
// full time.
void ServerProcess::readFor(int milliseconds) {
    m_process.waitForReadyRead(milliseconds);
    m_output += m_process.readAll();
}

// Each call returns a new client. If the server never started, it points at port 0.
std::unique_ptr<httplib::Client> ServerProcess::client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(30, 0);
    client->set_write_timeout(30, 0);
    return client;
}

// The address is escaped so that characters such as "." match literally. Matching starts at
// m_codeOffset, which is then moved past the match, so each code is returned once, in the order it
// was logged. The offset counts characters of the decoded text, which stays consistent because the
// whole buffer is decoded again on each round.
std::optional<QString> ServerProcess::codeFor(const QString &email) {
    const QRegularExpression line(
        QStringLiteral("e-mail code for %1: (\\d{6})").arg(QRegularExpression::escape(email)));
    const QDeadlineTimer deadline(5000);
    for (int round = 0; round < 100 && !deadline.hasExpired(); ++round) {
        const auto match = line.match(QString::fromUtf8(m_output), m_codeOffset);
        if (match.hasMatch()) {
            m_codeOffset = match.capturedEnd();
            return match.captured(1);
        }
        readFor(50);
    }
    return std::nullopt;
}

// Runs as a separate process with the same home and store arguments, so it sees the same store as
// the server. Closing the write channel gives the command an end of input after `input`. Returns
// -1 if the process could not start, did not finish within 30 s, or crashed; otherwise it returns
// the exit code.
int ServerProcess::admin(const QStringList &arguments, const QByteArray &input,
                         QString *output) const {
    QProcess process;
    prepare(process, m_home.path());
    process.start(QStringLiteral(VANTLE_SERVER_PATH),
                  QStringList{QStringLiteral("admin")} + storeArguments() + arguments);
    if (!process.waitForStarted(10000))
        return -1;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Gives an empty object both when no answer arrived and when the body is not a JSON object.
QJsonObject envelope(const httplib::Result &result) {
    if (!result)
        return {};
    const std::string &body = result->body;
    return QJsonDocument::fromJson(QByteArray(body.data(), qsizetype(body.size()))).object();
}

// Succeeds only if the server accepts the request and the matching code then appears in its log.
bool requestCode(ServerProcess &server, const QString &email, QString *code) {
    auto client = server.client();
    const auto answer = envelope(client->Get(
        "/user/email-code", httplib::Params{{"email", email.toStdString()}}, httplib::Headers{}));
    if (!answer.value(QStringLiteral("success")).toBool())
        return false;
    const auto logged = server.codeFor(email);
    if (!logged)
        return false;
    *code = *logged;
    return true;
}

QJsonObject registerAccount(ServerProcess &server, const QString &name, const QString &email,
                            const QString &pwd) {
    QString code;
    // A missing code is recorded as a test failure, but registration is still attempted with an
    // empty code.
    EXPECT_TRUE(requestCode(server, email, &code));
    return envelope(server.client()->Post(
        "/user/register/pro",
        json({{"name", name}, {"pwd", pwd}, {"email", email}, {"emailCode", code}}),
        "application/json"));
}

// Sends the name and password as multipart form fields.
QJsonObject login(ServerProcess &server, const QString &name, const QString &pwd) {
    const httplib::MultipartFormDataItems form{{"name", name.toStdString(), "", ""},
                                               {"pwd", pwd.toStdString(), "", ""}};
    return envelope(server.client()->Post("/user/login", form));
}

QString signedInAccount(ServerProcess &server, const QString &name) {
    const QString email = name + QStringLiteral("@example.org");
    EXPECT_TRUE(registerAccount(server, name, email, QStringLiteral("password-1"))
                    .value(QStringLiteral("success"))
                    .toBool());
    const auto answer = login(server, name, QStringLiteral("password-1"));
    EXPECT_TRUE(answer.value(QStringLiteral("success")).toBool());
    return answer.value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("token"))
        .toString();
}

httplib::Headers tokenHeader(const QString &token) {
    return httplib::Headers{{"itoken", token.toStdString()}};
}

std::string json(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace vantle::test
