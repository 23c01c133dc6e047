#include "CloudServer.h"

#include "AccountHandlers.h"
#include "AiHandler.h"
#include "BackupHandlers.h"
#include "CommandHandlers.h"
#include "Housekeeping.h"
#include "PublicHandlers.h"
#include "Reply.h"

#include <QFile>
#include <QLoggingCategory>
#include <QUrl>
#include <arpa/inet.h>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

Q_LOGGING_CATEGORY(lcHttp, "vantle.server.http")
Q_LOGGING_CATEGORY(lcHousekeeping, "vantle.server.housekeeping")

namespace vantle::server {

namespace {

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
using SignedInHandler =
    std::function<void(const httplib::Request &, httplib::Response &, qint64 accountId)>;

constexpr auto kHousekeepingInterval = std::chrono::hours(1);

// cpp-httplib as Debian builds it listens with a backlog of 5, so that a burst of clients
// connecting at once overflows the queue and their connections stall for seconds. Listening
// again on the same socket raises the backlog; the library does not hand the socket out, so it
// is the listening TCP socket on our port among our descriptors.
void widenListenBacklog(int port) {
    for (int fd = 0; fd < 1024; ++fd) {
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            continue;
        const int bound = address.ss_family == AF_INET
                              ? ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port)
                          : address.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port)
                              : -1;
        if (bound == port)
            ::listen(fd, SOMAXCONN);
    }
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

    // With a certificate the service speaks HTTPS itself; without, plain HTTP behind a proxy.
    std::unique_ptr<httplib::Server> tlsOrPlain;
    if (!options.tlsCert.isEmpty()) {
        auto tls =
            std::make_unique<httplib::SSLServer>(QFile::encodeName(options.tlsCert).constData(),
                                                 QFile::encodeName(options.tlsKey).constData());
        if (!tls->is_valid()) {
            std::fprintf(stderr, "vantle-server: cannot load the TLS certificate %s or its key\n",
                         qPrintable(options.tlsCert));
            return 1;
        }
        tlsOrPlain = std::move(tls);
    } else {
        tlsOrPlain = std::make_unique<httplib::Server>();
    }
    httplib::Server &server = *tlsOrPlain;
    const int threads = options.threads;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    // A little above the backup limit, so that a too-large backup still gets a clear answer.
    server.set_payload_max_length(
        size_t(options.maxBackupBytes() + options.maxBackupBytes() / 8 + 256 * 1024));
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    server.set_keep_alive_timeout(5);
    // The folder's files, as they are; cpp-httplib refuses paths that climb out of it.
    if (!options.filesDir.isEmpty() &&
        !server.set_mount_point("/files", QFile::encodeName(options.filesDir).toStdString())) {
        std::fprintf(stderr, "vantle-server: %s is not a folder\n", qPrintable(options.filesDir));
        return 1;
    }

    auto signedIn = [&accounts](SignedInHandler handler) -> Handler {
        return [&accounts, handler](const httplib::Request &req, httplib::Response &res) {
            const auto accountId = accounts.authenticate(req);
            if (!accountId)
                return Reply::notSignedIn(res);
            handler(req, res, *accountId);
        };
    };
    auto bind = [&](auto method) -> Handler {
        return [&accounts, method](const httplib::Request &req, httplib::Response &res) {
            (accounts.*method)(req, res);
        };
    };

    server.Get("/user/email-code", bind(&AccountHandlers::emailCode));
    server.Post("/user/register/pro", bind(&AccountHandlers::registerAccount));
    server.Post("/user/login", bind(&AccountHandlers::login));
    server.Post("/user/update-pwd", bind(&AccountHandlers::updatePassword));
    server.Post("/user/update-email", bind(&AccountHandlers::updateEmail));
    server.Get("/user", signedIn([&accounts](const auto &req, auto &res, qint64 id) {
                   accounts.userInfo(req, res, id);
               }));
    server.Post("/synV2", signedIn([&backups](const auto &req, auto &res, qint64 id) {
                    backups.upload(req, res, id);
                }));
    server.Get("/synV2",
               signedIn([&backups](const auto &, auto &res, qint64 id) { backups.list(res, id); }));
    server.Get(R"(/synV2/one/([^/]+))", signedIn([&backups](const auto &req, auto &res, qint64 id) {
                   backups.one(req, res, id);
               }));
    server.Get("/command-class/list", CommandHandlers::classes);
    // The market answers without a sign-in too; a valid token adds the account's own flags.
    server.Get("/command/page", [&accounts](const httplib::Request &req, httplib::Response &res) {
        CommandHandlers::page(req, res, accounts.authenticate(req));
    });
    const int maxSharedCommands = options.maxSharedCommands;
    server.Post("/command", signedIn([maxSharedCommands](const auto &req, auto &res, qint64 id) {
                    CommandHandlers::share(req, res, id, maxSharedCommands);
                }));
    server.Post("/command/use", signedIn(CommandHandlers::use));
    server.Post(R"(/command/unUse/([^/]+))", signedIn(CommandHandlers::unUse));
    server.Post(R"(/command/delete/([^/]+))", signedIn(CommandHandlers::remove));
    server.Post("/ai",
                [&ai](const httplib::Request &req, httplib::Response &res) { ai.ask(req, res); });
    server.Get("/notice/new", PublicHandlers::notice);
    server.Get(R"(/versions/(\d+))", PublicHandlers::version);
    server.Get("/friends", PublicHandlers::friends);
    server.Get("/groups_qrcode", PublicHandlers::qrcodes);
    server.Get(R"(/download/(\d+))", PublicHandlers::ping);

    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        const QString code = QString::number(res.status);
        if (res.status == 413)
            Reply::fail(res, code, QStringLiteral("The request is too large."));
        else if (res.status == 404)
            Reply::fail(res, code, QStringLiteral("There is no such path."));
        else
            Reply::fail(res, code, QStringLiteral("The request could not be served."));
    });
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
            res.status = 500;
            Reply::fail(res, QStringLiteral("500"), QStringLiteral("An internal error occurred."));
        });
    const bool trustProxy = options.trustProxy;
    server.set_logger([trustProxy](const httplib::Request &req, const httplib::Response &res) {
        // Method, path without its query, status and client: never bodies or headers.
        qCInfo(lcHttp).noquote() << QString::fromStdString(req.method)
                                 << QString::fromStdString(req.path) << res.status
                                 << Reply::clientAddress(req, trustProxy);
    });

    int port = options.listenPort;
    const std::string host = options.listenHost.toStdString();
    if (port == 0) {
        port = server.bind_to_any_port(host);
        if (port < 0)
            port = 0;
    } else if (!server.bind_to_port(host, port)) {
        port = 0;
    }
    if (port != 0)
        widenListenBacklog(port);
    if (port == 0) {
        std::fprintf(stderr, "vantle-server: cannot listen on %s:%d\n", host.c_str(),
                     options.listenPort);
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
    std::fprintf(stderr, "listening on %s:%d\n", host.c_str(), port);
    std::fflush(stderr);

    Housekeeper housekeeper(options.tokenIdleDays);
    std::thread stopper([&server, &housekeeper, stopSignals] {
        for (int signal = SIGHUP; signal == SIGHUP;) {
            if (sigwait(&stopSignals, &signal) != 0)
                break;
            if (signal == SIGHUP)
                housekeeper.wake();
        }
        server.stop();
    });
    const bool served = server.listen_after_bind();
    // Wake the stopper when the server ended on its own.
    if (stopper.joinable()) {
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    std::fprintf(stderr, "vantle-server stopped\n");
    return served ? 0 : 1;
}

} // namespace vantle::server
