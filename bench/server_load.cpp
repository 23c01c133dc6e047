// Load on the real vantle-server: many clients at once, each in a loop of backup list, a
// 100 KiB upload and the restore of that upload, for a fixed time, after signing in. Run
// against SQLite with one instance, and against a private PostgreSQL cluster (the one of the
// server tests) with one instance and with two instances sharing the database, the clients
// split across them. Reports requests per second, p50 and p99 latency per request kind,
// errors, and whether every acknowledged upload is still listed afterwards (the newest
// kKeepBackups of each account). The accounts are made beforehand with the admin command.
// On demand, never in CI.
//
// Usage: server_load [--seconds 60] [--clients 200] [--threads 64] [--login once|every]
//                    [--pause-ms 0] [--setups sqlite-1,postgres-1,postgres-2]
//                    [--idle 0] [--slow 0] [--burst 0]
//   --threads: each server's request threads (one database connection each);
//   --login once: every client signs in once, all at the same moment before the clock starts,
//   and keeps its token, as the program does; every: each round signs in again (a deliberately
//   slow scrypt verification each time); --pause-ms: a pause after each round, for a paced
//   load instead of clients that never rest;
//   --idle N: N keep-alive connections held open, each having made one request, the whole
//   time (opened again whenever the server closes one); --slow N: N connections that send a
//   request head one byte a second; --burst N: N further sign-ins all at once half-way
//   through, and the other kinds' p99 while they run. The servers' peak memory (VmHWM) is
//   reported.

#include "PostgresCluster.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace {

// Runs a load benchmark against separate server processes and prints tables of throughput,
// latency, errors, lost uploads and memory. For each chosen setup, runSetup starts one or two
// Server processes on a shared data directory and database, creates the accounts with the admin
// command, and then starts one runClient thread per account; all of them run until a shared
// deadline. Each thread fills only its own ClientResult, which is read after every thread has
// joined. Alongside the clients, a HeldConnections thread can keep sockets open on the first
// server, and a burst of signIn threads can run half-way through. runSetup then merges the results
// into a Row, checks the stored backups with countLost, and copies a few log warnings, from which
// main prints the tables.
constexpr int kKeepBackups = 5;
// The upload content is this many characters taken from a 64-character alphabet, so with 1024 it
// is 102400 bytes before JSON wrapping.
constexpr int kPayloadBytes = 100 * 1024;
// Caps each client's rounds even if time remains, which bounds the length of its per-kind vectors.
constexpr int kMaxRoundsPerClient = 100000;
const char *const kPassword = "load-password-1";

// Indexes the per-kind arrays in ClientResult and Row; the order must match kKindNames, and List
// through Restore must stay after Login for the burst loop.
enum Kind { Login, List, Upload, Restore, KindCount };
const char *const kKindNames[KindCount] = {"sign-in", "list", "upload", "restore"};

// One vantle-server with its log in a file, so that a full pipe never holds it up.
class Server final {
public:
    // Starts the process at once; a failed start is not reported here and only shows up later as
    // waitForPort returning 0.
    Server(const QString &dataDir, const QString &databaseUrl, int threads, const QString &log)
        : m_dataDir(dataDir)
        , m_databaseUrl(databaseUrl)
        , m_log(log) {
        // Copies the current environment, so HOME and the XDG directories that main set before any
        // Server is built are passed on to the child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Turns off info messages for vantle categories, so the log mostly holds the "listening"
        // line and warnings.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vantle.*.info=false"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(log);
        // Runs in the child before exec: the kernel kills the server if the benchmark process
        // dies, so no server outlives it.
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // Port 0 lets the system pick a free port; waitForPort reads the chosen port back from the
        // log.
        m_process.start(QStringLiteral(VANTLE_SERVER_PATH),
                        storeArguments() +
                            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                        QStringLiteral("--threads"), QString::number(threads),
                                        QStringLiteral("--keep-backups"),
                                        QString::number(kKeepBackups),
                                        // Every upload adds a backup, as the loss count expects.
                                        QStringLiteral("--uploads-per-hour"), QStringLiteral("10000"),
                                        QStringLiteral("--quota-mib"), QStringLiteral("1000000"),
                                        QStringLiteral("--min-free-mib"), QStringLiteral("0")});
        // The outcome is not checked; a failed start leaves the process NotRunning, which makes
        // waitForPort give up at once.
        m_process.waitForStarted(10000);
    }
    // Sends SIGTERM and waits up to 10 s, then kills and waits 5 s more.
    ~Server() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    int waitForPort() {
        static const QRegularExpression listening(
            QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QFile file(m_log);
            if (file.open(QIODevice::ReadOnly)) {
                const auto match = listening.match(QString::fromUtf8(file.readAll()));
                if (match.hasMatch())
                    return match.captured(1).toInt();
            }
            QThread::msleep(50);
        }
        return 0;
    }

    // The most memory the server has held (VmHWM), in MiB; 0 when unknown.
    double peakMib() const {
        // Works only while the process exists, which is why runSetup calls it before the servers
        // are destroyed. VmHWM is given in kB, so "VmHWM: 204800 kB" yields 200.
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
        return 0;
    }

    // The same store arguments go to the servers and to the admin command, so the accounts land
    // where the servers read them. Without a database URL the server uses only the data directory.
    QStringList storeArguments() const {
        QStringList arguments{QStringLiteral("--data"), m_dataDir};
        if (!m_databaseUrl.isEmpty())
            arguments << QStringLiteral("--database") << m_databaseUrl;
        return arguments;
    }

private:
    QString m_dataDir;
    QString m_databaseUrl;
    QString m_log;
    QProcess m_process;
};

// Creates the accounts with the admin command, a few processes at a time.
bool createAccounts(const QStringList &storeArguments, int count) {
    // At most four admin processes run at a time; with 10 accounts, four are started, and each
    // time the oldest finishes another starts.
    constexpr int kParallel = 4;
    std::vector<std::unique_ptr<QProcess>> running;
    int next = 0;
    bool ok = true;
    // Once one creation fails, no further processes are launched and the loop ends.
    while ((next < count || !running.empty()) && ok) {
        while (next < count && int(running.size()) < kParallel) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::MergedChannels);
            const QString name = QStringLiteral("load%1").arg(next);
            process->start(QStringLiteral(VANTLE_SERVER_PATH),
                           QStringList{QStringLiteral("admin")} + storeArguments +
                               QStringList{QStringLiteral("create-account"), name,
                                           name + QStringLiteral("@example.org")});
            // The password goes in on standard input, and closing the write channel gives the
            // command end-of-file after it.
            process->write(QByteArray(kPassword) + "\n");
            process->closeWriteChannel();
            running.push_back(std::move(process));
            ++next;
        }
        // Always waits on the oldest process first, even if a later one finishes sooner.
        auto &first = running.front();
        // A timeout or a non-zero exit both count as failure; the merged output is printed as the
        // reason.
        if (!first->waitForFinished(60000) || first->exitCode() != 0) {
            std::fprintf(stderr, "creating an account failed: %s\n", first->readAll().constData());
            ok = false;
        }
        running.erase(running.begin());
    }
    return ok;
}

// Gives an empty object for a transport failure, a non-200 status or a body that is not a JSON
// object. Callers then read "success" as false and "data" as empty.
QJsonObject envelope(const httplib::Result &result) {
    if (!result || result->status != 200)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
}

// Written only by the one thread that owns it, and read after that thread has joined.
struct ClientResult {
    std::string token; // from the sign-in before the timed rounds, with --login once
    std::vector<double> latencies[KindCount];
    // Runs parallel to latencies: started[k][j] is when the request with latency latencies[k][j]
    // began. runSetup relies on this to pick the requests that fall inside the burst window.
    std::vector<std::chrono::steady_clock::time_point> started[KindCount];
    long errors = 0;
    long rounds = 0;
    // Kept in upload order, because countLost checks only the last kKeepBackups entries.
    std::vector<QString> acknowledged; // upload ids in order
    std::string firstError;
};

// Connections held open beside the clients: idle keep-alive ones, each after one request, and
// slow ones that send a request head a byte a second. One that the server closes is opened
// again, so that the count holds the whole time.
class HeldConnections final {
public:
    // The first idle entries are keep-alive connections and the rest are slow; with idle 3 and
    // slow 2, entries 0 to 2 are idle and 3 to 4 slow. The thread starts at once and opens them
    // all.
    HeldConnections(int port, int idle, int slow)
        : m_port(port) {
        for (int i = 0; i < idle + slow; ++i)
            m_held.push_back({-1, i >= idle, 0, {}});
        m_thread = std::thread([this] { loop(); });
    }
    // The thread must be joined before the descriptors are closed, because loop uses them until it
    // sees the stop flag.
    ~HeldConnections() {
        m_stop = true;
        m_thread.join();
        for (Held &h : m_held)
            if (h.fd >= 0)
                ::close(h.fd);
    }
    // Atomic because loop increments it on its own thread.
    long reopened() const { return m_reopened; }

private:
    struct Held {
        int fd;
        bool slow;
        int sent;
        std::chrono::steady_clock::time_point next;
    };
    // Closes an existing socket and counts that as a reopen; the first open (fd -1) is not
    // counted.
    void open(Held &h) {
        if (h.fd >= 0) {
            ::close(h.fd);
            ++m_reopened;
        }
        // The connect is non-blocking and its result is ignored, so sends fail until the
        // connection is made. The 50 ms in next sets when the first send is tried.
        h.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(h.fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        h.sent = 0;
        h.next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    }
    void loop() {
        // The full request ends with a blank line, while head stops inside a header value, so the
        // slow connection's request never completes.
        static const std::string request = "GET /notice/new HTTP/1.1\r\nHost: x\r\n\r\n";
        static const std::string head = "GET /notice/new HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        for (Held &h : m_held)
            open(h);
        std::vector<pollfd> polls(m_held.size());
        char buffer[4096];
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            for (size_t i = 0; i < m_held.size(); ++i) {
                Held &h = m_held[i];
                // An idle connection sends its one request only while sent is 0. A slow one is due
                // again every second.
                if (now >= h.next && (h.slow || h.sent == 0)) {
                    if (h.slow) {
                        // After all bytes of head have been sent, it keeps sending 'x', which
                        // makes the X-Slow value longer without ever ending the head.
                        const char byte = h.sent < int(head.size()) ? head[size_t(h.sent)] : 'x';
                        // sent only advances when the byte went out; a failed send retries the
                        // same byte a second later.
                        if (::send(h.fd, &byte, 1, MSG_NOSIGNAL) == 1)
                            ++h.sent;
                        h.next = now + std::chrono::seconds(1);
                    } else if (::send(h.fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                               ssize_t(request.size())) {
                        h.sent = 1;
                    } else {
                        // A failed send, for instance while the connect is still pending, is
                        // retried in 50 ms.
                        h.next = now + std::chrono::milliseconds(50);
                    }
                }
                polls[i] = {h.fd, POLLIN, 0};
            }
            // The 100 ms timeout lets the loop see the stop flag and send slow bytes on time even
            // when nothing arrives.
            if (::poll(polls.data(), nfds_t(polls.size()), 100) <= 0)
                continue;
            for (size_t i = 0; i < m_held.size(); ++i)
                if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    // Response bytes are read and thrown away; only end-of-stream and errors
                    // matter.
                    const ssize_t n = ::recv(m_held[i].fd, buffer, sizeof buffer, 0);
                    // A zero-byte read means the server closed the connection, and any error other
                    // than EAGAIN is treated the same way: the slot is reopened, so the count of
                    // held connections stays constant.
                    if (n == 0 || (n < 0 && errno != EAGAIN))
                        open(m_held[i]);
                }
        }
    }

    int m_port;
    std::vector<Held> m_held;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_reopened{0};
    std::thread m_thread;
};

void runClient(int port, int index, bool loginEveryRound, int pauseMs,
               std::chrono::steady_clock::time_point end, ClientResult &out) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(60, 0);
    client.set_write_timeout(60, 0);
    client.set_keep_alive(true);
    const std::string name = "load" + std::to_string(index);
    // The seed depends only on the client index (index 0 gives 1, index 1 gives 7920), so each
    // client's content is the same from run to run.
    std::mt19937 random(unsigned(index) * 7919u + 1u);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string content(kPayloadBytes, 'A');
    for (char &c : content)
        c = alphabet[random() % alphabet.size()];
    // In once mode this is the token from signIn; an empty one, from a failed sign-in, makes the
    // first round sign in.
    std::string token = out.token;
    // Every failure is counted, but only the first is described: the HTTP status plus the server's
    // "message", or the transport error's name when there was no response.
    auto fail = [&](const char *what, const httplib::Result &result, const QJsonObject &answer) {
        ++out.errors;
        if (out.firstError.empty())
            out.firstError =
                std::string(what) + ": " +
                (result ? std::to_string(result->status) + " " +
                              answer.value(QStringLiteral("message")).toString().toStdString()
                        : httplib::to_string(result.error()));
    };
    // Records the start time and latency of every request, whether it succeeded or failed.
    auto timed = [&](Kind kind, auto request) {
        const auto start = std::chrono::steady_clock::now();
        auto result = request();
        out.started[kind].push_back(start);
        out.latencies[kind].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        return result;
    };
    // Paced clients start spread over one pause, not all in the same instant.
    if (pauseMs > 0)
        std::this_thread::sleep_until(
            std::min(end, std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(random() % unsigned(pauseMs))));
    // The deadline is checked only at the start of a round, so a round begun just before end
    // finishes after it, and its latencies still count.
    for (int round = 0; round < kMaxRoundsPerClient && std::chrono::steady_clock::now() < end;
         ++round) {
        if (token.empty() || loginEveryRound) {
            const httplib::MultipartFormDataItems form{{"name", name, "", ""},
                                                       {"pwd", kPassword, "", ""}};
            auto result = timed(Login, [&] { return client.Post("/user/login", form); });
            const auto answer = envelope(result);
            token = answer.value(QStringLiteral("data"))
                        .toObject()
                        .value(QStringLiteral("token"))
                        .toString()
                        .toStdString();
            if (!answer.value(QStringLiteral("success")).toBool() || token.empty()) {
                fail("sign-in", result, answer);
                // Skipping the rest of the round makes the next round sign in again. This round
                // adds nothing to rounds.
                token.clear();
                continue;
            }
        }
        // Every later request in the round sends the token in this header.
        const httplib::Headers headers{{"itoken", token}};
        {
            // Checked without decoding half a MiB of JSON: the client shares the cores.
            auto result = timed(List, [&] { return client.Get("/synV2", headers); });
            if (!result || result->status != 200 ||
                result->body.find("\"success\":true") == std::string::npos)
                fail("list", result, envelope(result));
        }
        // A fresh random head makes every upload differ.
        for (int k = 0; k < 64; ++k)
            content[size_t(k)] = alphabet[random() % alphabet.size()];
        // The content is written into the JSON string as it is; the alphabet has no quote or
        // backslash, so no escaping is needed.
        const std::string body =
            R"({"content":")" + content + R"(","numberContent":"{\"hosts\":1}"})";
        QString id;
        {
            auto result = timed(
                Upload, [&] { return client.Post("/synV2", headers, body, "application/json"); });
            const auto answer = envelope(result);
            if (!answer.value(QStringLiteral("success")).toBool()) {
                fail("upload", result, answer);
                // A failed upload skips the restore, and its id is not added to the acknowledged
                // list.
                continue;
            }
            id = answer.value(QStringLiteral("data"))
                     .toObject()
                     .value(QStringLiteral("id"))
                     .toString();
            // Added whenever the server reported success, even if the answer held no id.
            out.acknowledged.push_back(id);
        }
        {
            const std::string path = "/synV2/one/" + id.toStdString();
            auto result = timed(Restore, [&] { return client.Get(path, headers); });
            // The restore only counts as correct if the body contains this round's content as a
            // quoted JSON string.
            const bool same = result && result->status == 200 &&
                              result->body.find("\"success\":true") != std::string::npos &&
                              result->body.find("\"" + content + "\"") != std::string::npos;
            if (!same)
                fail("restore", result, envelope(result));
        }
        ++out.rounds;
        // Keeps the last working token for countLost.
        out.token = token;
        if (pauseMs > 0)
            std::this_thread::sleep_until(std::min(end, std::chrono::steady_clock::now() +
                                                            std::chrono::milliseconds(pauseMs)));
    }
}

// Acknowledged uploads among each account's newest kKeepBackups that the list lacks, asked
// with the token of the client's last round.
long countLost(int port, int clients, const std::vector<ClientResult> &results) {
    // With 8 acknowledged uploads, from is 3, so the ids at positions 3 to 7 must appear in the
    // list.
    long lost = 0;
    for (int i = 0; i < clients; ++i) {
        const auto &acked = results[size_t(i)].acknowledged;
        if (acked.empty())
            continue;
        // Every account is checked through the same port (runSetup passes the last server's), so
        // with two instances the check goes through one instance for all clients.
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        const std::string &token = results[size_t(i)].token;
        // If this list request fails, ids stays empty, and all of the account's newest
        // acknowledged uploads count as lost.
        const auto listed = envelope(client.Get("/synV2", httplib::Headers{{"itoken", token}}));
        std::set<QString> ids;
        for (const auto &entry : listed.value(QStringLiteral("data")).toArray())
            ids.insert(entry.toObject().value(QStringLiteral("id")).toString());
        const size_t from = acked.size() > size_t(kKeepBackups) ? acked.size() - kKeepBackups : 0;
        for (size_t k = from; k < acked.size(); ++k)
            if (!ids.count(acked[k]))
                ++lost;
    }
    return lost;
}

// Sorts the caller's vector in place and takes index floor(p × n), clamped to the last element.
// With 200 values, p 0.99 gives index 198 and p 0.5 gives 100; with no values the result is 0.
double percentile(std::vector<double> &values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size())));
    return values[index];
}

// One line of the report tables per setup, built by runSetup from every client's results.
struct Row {
    QString setup;
    long requests = 0;
    double seconds = 0;
    std::vector<double> all;
    std::vector<double> perKind[KindCount];
    long errors = 0;
    long lost = 0;
    long acknowledged = 0;
    std::string firstError;
    std::string warnings;
    double peakMib = 0;
    std::vector<double> burst;       // the burst's sign-ins
    std::vector<double> duringBurst; // lists, uploads and restores begun while it ran
    long reopened = 0;
};

// --login once: every client signs in before the clock starts, as many at once as there are
// clients; the sign-ins' latencies are reported, but the timed rounds hold none.
void signIn(int port, int index, ClientResult &out) {
    // A long read timeout, because every client signs in at the same moment and the sign-ins queue
    // up on the server.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    const httplib::MultipartFormDataItems form{{"name", "load" + std::to_string(index), "", ""},
                                               {"pwd", kPassword, "", ""}};
    const auto start = std::chrono::steady_clock::now();
    const auto answer = envelope(client.Post("/user/login", form));
    out.latencies[Login].push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    out.token = answer.value(QStringLiteral("data"))
                    .toObject()
                    .value(QStringLiteral("token"))
                    .toString()
                    .toStdString();
    // A missing token counts as an error; runClient then signs in during its first round.
    if (out.token.empty())
        ++out.errors;
}

// Returns nullopt if the database, a server or the accounts could not be set up; the servers are
// then stopped when the vector goes out of scope.
std::optional<Row> runSetup(const QString &label, bool postgres, int instances, int seconds,
                            int clients, int threads, bool loginEveryRound, int pauseMs,
                            const QString &work, int idle, int slow, int burst) {
    QString databaseUrl;
    if (postgres) {
        QString error;
        // Each PostgreSQL setup gets a new database, shared by all of its instances.
        const auto url = vantle::test::PostgresCluster::instance().newDatabase(&error);
        if (!url) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return std::nullopt;
        }
        databaseUrl = *url;
    }
    // One data directory per setup label, shared by all of that setup's instances.
    const QString dataDir = work + QLatin1Char('/') + label;
    QDir().mkpath(dataDir);
    std::vector<std::unique_ptr<Server>> servers;
    std::vector<int> ports;
    // All servers are started before waiting on any of them, so they start up in parallel.
    for (int i = 0; i < instances; ++i)
        servers.push_back(std::make_unique<Server>(
            dataDir, databaseUrl, threads, dataDir + QStringLiteral("/server%1.log").arg(i)));
    for (auto &server : servers) {
        const int port = server->waitForPort();
        if (port == 0) {
            // Prints the first instance's log as the reason.
            QFile log(dataDir + QStringLiteral("/server0.log"));
            log.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "%s: a server did not start: %s\n", qPrintable(label),
                         log.readAll().constData());
            return std::nullopt;
        }
        ports.push_back(port);
    }
    std::fprintf(stderr, "%s: creating %d accounts\n", qPrintable(label), clients);
    if (!createAccounts(servers.front()->storeArguments(), clients))
        return std::nullopt;
    std::fprintf(stderr, "%s: %d clients for %d s\n", qPrintable(label), clients, seconds);

    std::vector<ClientResult> results(static_cast<size_t>(clients));
    std::vector<std::thread> threadsOfClients;
    // Once mode: all sign-ins run at once before the clock starts, and the vector is cleared so it
    // can hold the client threads.
    if (!loginEveryRound) {
        for (int i = 0; i < clients; ++i)
            threadsOfClients.emplace_back(signIn, ports[size_t(i) % ports.size()], i,
                                          std::ref(results[size_t(i)]));
        for (auto &thread : threadsOfClients)
            thread.join();
        threadsOfClients.clear();
    }
    std::unique_ptr<HeldConnections> held;
    if (idle + slow > 0) {
        // Held connections go only to the first server; the 2 s sleep is meant to let them all
        // open before the clock starts.
        held = std::make_unique<HeldConnections>(ports.front(), idle, slow);
        std::this_thread::sleep_for(std::chrono::seconds(2)); // all of them open
    }
    const auto start = std::chrono::steady_clock::now();
    // One deadline shared by every client thread.
    const auto end = start + std::chrono::seconds(seconds);
    for (int i = 0; i < clients; ++i)
        threadsOfClients.emplace_back(runClient, ports[size_t(i) % ports.size()], i,
                                      loginEveryRound, pauseMs, end, std::ref(results[size_t(i)]));
    // Half-way, a burst of sign-ins beside the clients.
    std::vector<ClientResult> bursts(static_cast<size_t>(burst));
    std::chrono::steady_clock::time_point burstStart, burstEnd;
    if (burst > 0) {
        // With 60 seconds, the burst starts 30 s after the clock.
        std::this_thread::sleep_until(start + std::chrono::seconds(seconds) / 2);
        burstStart = std::chrono::steady_clock::now();
        std::vector<std::thread> signIns;
        for (int i = 0; i < burst; ++i)
            signIns.emplace_back(signIn, ports[size_t(i) % ports.size()], i % clients,
                                 std::ref(bursts[size_t(i)]));
        for (auto &thread : signIns)
            thread.join();
        burstEnd = std::chrono::steady_clock::now();
    }
    for (auto &thread : threadsOfClients)
        thread.join();
    Row row;
    if (held)
        row.reopened = held->reopened();
    held.reset();
    // Read while the servers are still running, as peakMib requires.
    for (auto &server : servers)
        row.peakMib = std::max(row.peakMib, server->peakMib());
    for (auto &result : bursts) {
        row.burst.insert(row.burst.end(), result.latencies[Login].begin(),
                         result.latencies[Login].end());
        row.errors += result.errors;
    }
    // Picks the list, upload and restore requests that started inside the burst window, using the
    // matching index in started and latencies.
    if (burst > 0)
        for (auto &result : results)
            for (int k = List; k < KindCount; ++k)
                for (size_t j = 0; j < result.started[k].size(); ++j)
                    if (result.started[k][j] >= burstStart && result.started[k][j] <= burstEnd)
                        row.duringBurst.push_back(result.latencies[k][j]);
    row.setup = label;
    // Measured to now, after all joins, so req/s also covers rounds that ran past the deadline.
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto &result : results) {
        for (int k = 0; k < KindCount; ++k) {
            row.perKind[k].insert(row.perKind[k].end(), result.latencies[k].begin(),
                                  result.latencies[k].end());
            // In once mode, sign-ins stay in perKind[Login] but are left out of the overall count
            // and percentiles.
            if (k != Login || loginEveryRound)
                row.all.insert(row.all.end(), result.latencies[k].begin(),
                               result.latencies[k].end());
        }
        row.errors += result.errors;
        row.acknowledged += long(result.acknowledged.size());
        if (row.firstError.empty())
            row.firstError = result.firstError;
    }
    row.requests = long(row.all.size());
    // Runs after the client threads have joined, so each result's token and acknowledged list are
    // final.
    row.lost = countLost(ports.back(), clients, results);
    // The servers' warnings (store failures and the like), for the cause of errors.
    for (int i = 0; i < instances; ++i) {
        QFile log(dataDir + QStringLiteral("/server%1.log").arg(i));
        if (!log.open(QIODevice::ReadOnly))
            continue;
        int shown = 0;
        // Keeps at most three lines starting with "vantle." from each instance's log.
        for (const QByteArray &line : log.readAll().split('\n'))
            if (line.startsWith("vantle.") && shown++ < 3)
                row.warnings += line.toStdString() + "\n";
    }
    return row;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    int seconds = 60, clients = 200, threads = 64, pauseMs = 0, idle = 0, slow = 0, burst = 0;
    bool loginEveryRound = false;
    QStringList only;
    // Options must come in name/value pairs, so an odd count is a usage error.
    bool ok = args.size() % 2 == 0;
    for (qsizetype i = 0; ok && i + 1 < args.size(); i += 2) {
        const QString &name = args.at(i);
        const QString &value = args.at(i + 1);
        if (name == QLatin1String("--seconds"))
            seconds = value.toInt(&ok);
        else if (name == QLatin1String("--clients"))
            clients = value.toInt(&ok);
        else if (name == QLatin1String("--threads"))
            threads = value.toInt(&ok);
        else if (name == QLatin1String("--pause-ms"))
            pauseMs = value.toInt(&ok);
        else if (name == QLatin1String("--login"))
            ok = (loginEveryRound = value == QLatin1String("every")) ||
                 value == QLatin1String("once");
        else if (name == QLatin1String("--idle"))
            idle = value.toInt(&ok);
        else if (name == QLatin1String("--slow"))
            slow = value.toInt(&ok);
        else if (name == QLatin1String("--burst"))
            burst = value.toInt(&ok);
        else if (name == QLatin1String("--setups"))
            only = value.split(QLatin1Char(','));
        else
            ok = false;
    }
    // Values outside these ranges print the usage and exit with status 2.
    if (!ok || seconds < 1 || seconds > 3600 || clients < 1 || clients > 1000 || threads < 1 ||
        pauseMs < 0 || pauseMs > 60000 || idle < 0 || idle > 20000 || slow < 0 || slow > 1000 ||
        burst < 0 || burst > 1000) {
        std::fprintf(stderr, "usage: server_load [--seconds 60] [--clients 200] [--threads 64]\n"
                             "                   [--login once|every] [--pause-ms 0]\n"
                             "                   [--setups sqlite-1,postgres-1,postgres-2]\n"
                             "                   [--idle 0] [--slow 0] [--burst 0]\n");
        return 2;
    }
    // Every held connection is a descriptor here too.
    if (rlimit files {}; ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    QTemporaryDir home;
    // Points HOME and the XDG directories at a temporary directory, which the servers and admin
    // commands inherit.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());

    struct Setup {
        const char *label;
        bool postgres;
        int instances;
    };
    // Setups run in this fixed order; --setups only filters by label, so an unknown label runs
    // nothing.
    const Setup setups[] = {
        {"sqlite-1", false, 1}, {"postgres-1", true, 1}, {"postgres-2", true, 2}};
    std::vector<Row> rows;
    for (const Setup &setup : setups) {
        if (!only.isEmpty() && !only.contains(QLatin1String(setup.label)))
            continue;
        if (auto row = runSetup(QLatin1String(setup.label), setup.postgres, setup.instances,
                                seconds, clients, threads, loginEveryRound, pauseMs, home.path(),
                                idle, slow, burst))
            rows.push_back(std::move(*row));
    }
    // Called after all setups have finished, since every PostgreSQL setup uses the same cluster.
    vantle::test::PostgresCluster::shutdown();

    std::printf("\n%d clients, %d s, %d server threads per instance, sign-in %s, %d ms pause "
                "after each round, %d KiB uploads, %d backups kept\n\n",
                clients, seconds, threads, loginEveryRound ? "every round" : "once per client",
                pauseMs, kPayloadBytes / 1024, kKeepBackups);
    std::printf("Requests in the timed rounds%s:\n",
                loginEveryRound ? "" : " (the sign-ins before them are not among them)");
    std::printf("%-11s %9s %8s %8s %8s %7s %7s %6s\n", "setup", "requests", "req/s", "p50 ms",
                "p99 ms", "errors", "uploads", "lost");
    // req/s divides the timed requests by the measured duration, not by --seconds.
    for (Row &row : rows)
        std::printf("%-11s %9ld %8.1f %8.1f %8.1f %7ld %7ld %6ld\n", qPrintable(row.setup),
                    row.requests, double(row.requests) / row.seconds, percentile(row.all, 0.5),
                    percentile(row.all, 0.99), row.errors, row.acknowledged, row.lost);
    std::printf("\n%-11s", "p50/p99 ms");
    for (int k = 0; k < KindCount; ++k)
        std::printf(" %17s", kKindNames[k]);
    std::printf("\n");
    for (Row &row : rows) {
        std::printf("%-11s", qPrintable(row.setup));
        for (int k = 0; k < KindCount; ++k) {
            const double p50 = percentile(row.perKind[k], 0.5);
            const double p99 = percentile(row.perKind[k], 0.99);
            std::printf(" %8.1f/%-8.1f", p50, p99);
        }
        std::printf("\n");
    }
    std::printf("\n%d idle keep-alive and %d slow-head connections held (opened again when "
                "closed), a burst of %d sign-ins half-way\n",
                idle, slow, burst);
    std::printf("%-11s %12s %12s %18s %20s %9s\n", "setup", "peak MiB", "reopened",
                "burst p50/p99 ms", "others p99 in burst", "others n");
    for (Row &row : rows)
        std::printf("%-11s %12.1f %12ld %8.1f/%-9.1f %20.1f %9zu\n", qPrintable(row.setup),
                    row.peakMib, row.reopened, percentile(row.burst, 0.5),
                    percentile(row.burst, 0.99), percentile(row.duringBurst, 0.99),
                    row.duringBurst.size());
    // For each setup with errors, prints the first error followed by up to three server warnings
    // per instance.
    for (Row &row : rows)
        if (!row.firstError.empty())
            std::printf("%s: first error: %s\n%s", qPrintable(row.setup), row.firstError.c_str(),
                        row.warnings.c_str());
    return 0;
}
