#pragma once

// The HTTP side of vantle-server on Boost.Beast: a few I/O threads serve every connection
// without blocking, and each request's handler runs on a bounded pool of threads of its own,
// so that a slow client, a burst of sign-ins or a slow database never holds a connection of
// anyone else. Every limit applies before a body is read: a deadline for the request head,
// a limit on its bytes and lines, a body limit per route (chunked bodies too), no encoded
// bodies, and a cap on the connections of one client address. A refused request closes its
// connection, so its unread body is never taken for the next request.

#include "HttpMessage.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantle::server {

// A fixed number of threads running queued tasks in order; a full queue refuses more. Threads
// with a niceness above 0 yield the processor to the others (the I/O threads and the store's
// work) while both want it.
class WorkPool {
public:
    WorkPool(int threads, size_t maxQueued, int niceness = 0);
    // Ends the threads after the running tasks; queued tasks are dropped (their connections
    // are closed with the engine).
    ~WorkPool();
    WorkPool(const WorkPool &) = delete;
    WorkPool &operator=(const WorkPool &) = delete;

    // False when the queue is full or the pool is stopping.
    bool post(std::function<void()> task);
    void stop();
    int threads() const { return int(m_threads.size()); }

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    size_t m_maxQueued;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

struct HttpLimits {
    // From the connection's first byte (or the end of the last answer) to the end of the head.
    std::chrono::milliseconds headDeadline{5000};
    // A body that moves no byte for this long, or takes longer than bodyDeadline in all.
    std::chrono::milliseconds bodyIdle{15000};
    std::chrono::milliseconds bodyDeadline{std::chrono::minutes(10)};
    // Writing an answer: this long, plus one second for each writeBytesPerSecond it holds.
    std::chrono::milliseconds writeDeadline{30000};
    size_t writeBytesPerSecond = 64 * 1024;
    size_t headerBytes = 16 * 1024;
    size_t headerCount = 64;
    // Connections at once, from one client address (an IPv6 address by its /64; loopback is
    // not counted) and in all.
    int connectionsPerAddress = 64;
    int connections = 20000;
    // Queued requests per pool before "busy" answers.
    size_t queuedPerPool = 2048;
    // The bodies all requests together may hold while they are read and handled (a body
    // counts with its declared length, or its route's limit when chunked); beyond, "busy".
    size_t bodyBytesInFlight = size_t(512) * 1024 * 1024;
};

struct HttpRoute {
    std::string method;
    // A regular expression for the whole decoded path; its groups become the request's matches.
    std::string pattern;
    // The largest body taken; 0: none.
    size_t maxBody = 0;
    WorkPool *pool = nullptr;
    std::function<void(const HttpRequest &, HttpResponse &)> handler;
};

struct HttpEngineOptions {
    std::string host = "127.0.0.1";
    int port = 0;
    int ioThreads = 2;
    HttpLimits limits;
    // Both set: HTTPS (TLS 1.2 or newer, forward-secret suites only).
    std::string tlsCert;
    std::string tlsKey;
    // Behind a reverse proxy every connection comes from it: no cap per address.
    bool behindProxy = false;
    // Answers the engine gives itself (unknown path, limits, busy): status and message.
    std::function<void(HttpResponse &, int status, const std::string &message)> refusal;
    // Called once a request has been answered: never bodies or headers.
    std::function<void(const HttpRequest &, int status)> logger;
};

class HttpEngine {
public:
    explicit HttpEngine(HttpEngineOptions options);
    ~HttpEngine();
    HttpEngine(const HttpEngine &) = delete;
    HttpEngine &operator=(const HttpEngine &) = delete;

    // Routes are tried in the order they were added; add them all before listen.
    void addRoute(HttpRoute route);
    // Binds and listens; the port bound, or 0 with the reason in error.
    int listen(std::string &error);
    // Serves until stop; returns once every I/O thread has ended.
    void run();
    // From any thread, a signal's waiting thread included.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace vantle::server
