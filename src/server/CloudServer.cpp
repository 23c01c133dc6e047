#include "CloudServer.h"

#include "AccountHandlers.h"
#include "AiHandler.h"
#include "BackupHandlers.h"
#include "CommandHandlers.h"
#include "Housekeeping.h"
#include "HttpEngine.h"
#include "PublicHandlers.h"
#include "Reply.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcHttp, "vantle.server.http")
Q_LOGGING_CATEGORY(lcHousekeeping, "vantle.server.housekeeping")

namespace vantle::server {

namespace {

using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;
using SignedInHandler = std::function<void(const HttpRequest &, HttpResponse &, qint64 accountId)>;

constexpr auto kHousekeepingInterval = std::chrono::hours(1);
// The bodies each kind of request needs; everything else is refused before it is read.
constexpr size_t kFormBody = 16 * 1024;
constexpr size_t kCommandBody = 256 * 1024;
constexpr size_t kQuestionBody = 64 * 1024;

// The type of a file under /files, by its suffix.
std::string fileType(const QString &path) {
    static const std::pair<const char *, const char *> types[] = {
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"json", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"css", "text/css"},
        {"js", "text/javascript"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"pdf", "application/pdf"}};
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const auto &[known, type] : types)
        if (suffix == QLatin1String(known))
            return type;
    return "application/octet-stream";
}

// A file of the folder given with --files: only a regular file inside it, reached without a
// symbolic link or a step out of it.
void serveFile(const QString &folder, const HttpRequest &req, HttpResponse &res) {
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString lexical =
        QDir::cleanPath(root + QLatin1Char('/') + QString::fromStdString(req.match(1)));
    const QFileInfo file(lexical);
    if (root.isEmpty() || !lexical.startsWith(root + QLatin1Char('/')) ||
        file.canonicalFilePath() != lexical || !file.isFile()) {
        res.status = 404;
        return Reply::fail(res, QStringLiteral("404"), QStringLiteral("没有这个路径。"));
    }
    res.file = QFile::encodeName(lexical).toStdString();
    res.contentType = fileType(lexical);
}

// Runs housekeeping at start, then hourly and whenever wake() is called (SIGHUP), on its own
// thread with its own store connection.
class Housekeeper final {
public:
    explicit Housekeeper(int tokenIdleDays)
        : m_thread([this, tokenIdleDays] { loop(tokenIdleDays); }) {}
    ~Housekeeper() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void wake() {
        {
            const std::lock_guard lock(m_mutex);
            m_now = true;
        }
        m_wake.notify_one();
    }

private:
    void loop(int tokenIdleDays) {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            m_now = false;
            lock.unlock();
            if (const auto removed = Housekeeping::run(tokenIdleDays))
                qCInfo(lcHousekeeping).noquote() << removed->summary();
            else
                qCWarning(lcHousekeeping) << "housekeeping failed; trying again later";
            lock.lock();
            m_wake.wait_for(lock, kHousekeepingInterval, [this] { return m_stop || m_now; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_now = false;
    std::thread m_thread; // last: starts once the members above exist
};

} // namespace

int runCloudServer(const ServerOptions &options) {
    // SIGINT and SIGTERM are taken by a waiting thread rather than a handler, so that stopping
    // the server happens outside signal context.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP); // not a stop: housekeeping now
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const AccountHandlers accounts(options);
    const BackupHandlers backups(options);
    const AiHandler ai(options, accounts);

    HttpEngineOptions engineOptions;
    engineOptions.host = options.listenHost.toStdString();
    engineOptions.port = options.listenPort;
    engineOptions.ioThreads = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
    // With a certificate the service speaks HTTPS itself; without, plain HTTP behind a proxy.
    engineOptions.tlsCert = QFile::encodeName(options.tlsCert).toStdString();
    engineOptions.tlsKey = QFile::encodeName(options.tlsKey).toStdString();
    engineOptions.behindProxy = options.trustProxy;
    engineOptions.refusal = [](HttpResponse &res, int status, const std::string &message) {
        Reply::fail(res, QString::number(status), QString::fromStdString(message));
    };
    const bool trustProxy = options.trustProxy;
    engineOptions.logger = [trustProxy](const HttpRequest &req, int status) {
        // Method, path without its query, status and client: never bodies or headers.
        qCInfo(lcHttp).noquote() << QString::fromStdString(req.method)
                                 << QString::fromStdString(req.path) << status
                                 << Reply::clientAddress(req, trustProxy);
    };
    HttpEngine engine(std::move(engineOptions));
    // Declared after the engine, so that they end first: a queued request holds its connection.
    // Everyday work; sign-ins and account changes, whose password hashing must not hold it up;
    // the assistant's answers, which last as long as the upstream talks (two threads more than
    // answers relayed at once, to turn further questions away at once).
    WorkPool work(options.threads, 4096);
    // A burst of sign-ins (each hash takes 32 MiB and about 0.1 s of a processor) gives way to
    // the other requests instead of taking every processor from them.
    WorkPool hashing(std::max(2, options.threads / 2), 1024, 10);
    WorkPool answers(options.aiConcurrent + 2, 256);

    auto signedIn = [&accounts](SignedInHandler handler) -> Handler {
        return [&accounts, handler](const HttpRequest &req, HttpResponse &res) {
            const auto accountId = accounts.authenticate(req);
            if (!accountId)
                return Reply::notSignedIn(res);
            handler(req, res, *accountId);
        };
    };
    auto bind = [&](auto method) -> Handler {
        return [&accounts, method](const HttpRequest &req, HttpResponse &res) {
            (accounts.*method)(req, res);
        };
    };
    auto route = [&engine](const char *method, const char *pattern, size_t maxBody, WorkPool &pool,
                           Handler handler) {
        engine.addRoute({method, pattern, maxBody, &pool, std::move(handler)});
    };

    route("GET", "/user/email-code", 0, hashing, bind(&AccountHandlers::emailCode));
    route("POST", "/user/register/pro", kFormBody, hashing,
          bind(&AccountHandlers::registerAccount));
    route("POST", "/user/login", kFormBody, hashing, bind(&AccountHandlers::login));
    route("POST", "/user/update-pwd", kFormBody, hashing, bind(&AccountHandlers::updatePassword));
    route("POST", "/user/update-email", kFormBody, hashing, bind(&AccountHandlers::updateEmail));
    route("GET", "/user", 0, work, signedIn([&accounts](const auto &req, auto &res, qint64 id) {
              accounts.userInfo(req, res, id);
          }));
    // A little above the backup limit, so that a too-large backup still gets a clear answer.
    const size_t backupBody =
        size_t(options.maxBackupBytes() + options.maxBackupBytes() / 8 + 256 * 1024);
    route("POST", "/synV2", backupBody, work,
          signedIn(
              [&backups](const auto &req, auto &res, qint64 id) { backups.upload(req, res, id); }));
    route("GET", "/synV2", 0, work,
          signedIn([&backups](const auto &, auto &res, qint64 id) { backups.list(res, id); }));
    route(
        "GET", "/synV2/one/([^/]+)", 0, work,
        signedIn([&backups](const auto &req, auto &res, qint64 id) { backups.one(req, res, id); }));
    route("GET", "/command-class/list", 0, work, CommandHandlers::classes);
    // The market answers without a sign-in too; a valid token adds the account's own flags.
    const std::chrono::milliseconds searchTime(options.searchMs);
    route("GET", "/command/page", 0, work,
          [&accounts, searchTime](const HttpRequest &req, HttpResponse &res) {
              CommandHandlers::page(req, res, accounts.authenticate(req), searchTime);
          });
    const int maxSharedCommands = options.maxSharedCommands;
    route("POST", "/command", kCommandBody, work,
          signedIn([maxSharedCommands](const auto &req, auto &res, qint64 id) {
              CommandHandlers::share(req, res, id, maxSharedCommands);
          }));
    route("POST", "/command/use", kFormBody, work, signedIn(CommandHandlers::use));
    route("POST", "/command/unUse/([^/]+)", kFormBody, work, signedIn(CommandHandlers::unUse));
    route("POST", "/command/delete/([^/]+)", kFormBody, work, signedIn(CommandHandlers::remove));
    route("POST", "/ai", kQuestionBody, answers,
          [&ai](const HttpRequest &req, HttpResponse &res) { ai.ask(req, res); });
    route("GET", "/notice/new", 0, work, PublicHandlers::notice);
    route("GET", "/versions/(\\d+)", 0, work, PublicHandlers::version);
    route("GET", "/friends", 0, work, PublicHandlers::friends);
    route("GET", "/groups_qrcode", 0, work, PublicHandlers::qrcodes);
    route("GET", "/download/(\\d+)", 0, work, PublicHandlers::ping);
    if (!options.filesDir.isEmpty()) {
        if (!QFileInfo(options.filesDir).isDir()) {
            std::fprintf(stderr, "vantle-server: %s is not a folder\n",
                         qPrintable(options.filesDir));
            return 1;
        }
        const QString folder = options.filesDir;
        route("GET", "/files/(.+)", 0, work,
              [folder](const HttpRequest &req, HttpResponse &res) { serveFile(folder, req, res); });
    }

    std::string listenError;
    const int port = engine.listen(listenError);
    if (port == 0) {
        if (!options.tlsCert.isEmpty() && listenError.rfind("cannot load", 0) == 0)
            std::fprintf(stderr, "vantle-server: cannot load the TLS certificate %s or its key\n",
                         qPrintable(options.tlsCert));
        else
            std::fprintf(stderr, "vantle-server: cannot listen on %s:%d (%s)\n",
                         qPrintable(options.listenHost), options.listenPort, listenError.c_str());
        return 1;
    }
    if (options.devCodes)
        std::fprintf(stderr, "development mode: e-mail codes are written to this log, not sent\n");
    if (!options.tlsCert.isEmpty())
        std::fprintf(stderr, "HTTPS with the certificate %s\n", qPrintable(options.tlsCert));
    if (!options.smtp.url.isEmpty())
        std::fprintf(stderr, "e-mail: codes are sent through %s\n",
                     qPrintable(QUrl(options.smtp.url).host()));
    if (!options.devClockFile.isEmpty())
        std::fprintf(stderr, "development clock: the time is moved by the seconds in %s\n",
                     qPrintable(options.devClockFile));
    // The host only: some services take the key in the address's query.
    if (!options.aiUrl.isEmpty())
        std::fprintf(stderr, "assistant: model %s at %s\n", qPrintable(options.aiModel),
                     qPrintable(QUrl(options.aiUrl).host()));
    std::fprintf(stderr, "listening on %s:%d\n", qPrintable(options.listenHost), port);
    std::fflush(stderr);

    Housekeeper housekeeper(options.tokenIdleDays);
    std::thread stopper([&engine, &housekeeper, stopSignals] {
        for (int signal = SIGHUP; signal == SIGHUP;) {
            if (sigwait(&stopSignals, &signal) != 0)
                break;
            if (signal == SIGHUP)
                housekeeper.wake();
        }
        engine.stop();
    });
    engine.run();
    // Wake the stopper when the server ended on its own.
    if (stopper.joinable()) {
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    work.stop();
    hashing.stop();
    answers.stop();
    std::fprintf(stderr, "vantle-server stopped\n");
    return 0;
}

} // namespace vantle::server
