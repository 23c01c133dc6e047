/*
 * Serves HTTP or HTTPS with Boost.Beast: an acceptor admits each connection against total and
 * per-address counts, and each admitted connection becomes a Session that reads request heads and
 * bodies on its strand, then matches the request to a route and posts the route's handler to that
 * route's WorkPool. The handler's answer is written back on the strand, either whole (a string or
 * a file) or as chunks that the handler thread pushes through onStrand and waits on. Sessions
 * share the engine's counters, request body budget, routes and stopping flag, and give their
 * counts back in their destructor. Routes are added and listen called before run, and stop ends
 * run from any thread.
 */
#include "HttpEngine.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <sys/resource.h>
#include <unistd.h>

namespace vantle::server {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------

WorkPool::WorkPool(int threads, size_t maxQueued, int niceness)
    : m_maxQueued(maxQueued) {
    // There is always at least one worker. A niceness of zero or below leaves the threads at the
    // process's priority.
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this, niceness] {
            // On Linux a niceness belongs to the thread that sets it.
            if (niceness > 0 && setpriority(PRIO_PROCESS, id_t(gettid()), niceness) != 0)
                std::fprintf(stderr, "vantle-server: a pool's niceness was not set: %s\n",
                             std::strerror(errno));
            // Each worker stays in loop until stop; the destructor joins them.
            loop();
        });
}

// A task that is running finishes before its thread joins; queued ones are dropped by stop.
WorkPool::~WorkPool() {
    stop();
    for (std::thread &thread : m_threads)
        thread.join();
}

// Refuses a task once the pool is stopping or holds maxQueued waiting tasks, so callers can answer
// busy instead of queueing without bound. The wake-up is sent after the lock is released.
bool WorkPool::post(std::function<void()> task) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping || m_queue.size() >= m_maxQueued)
            return false;
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

// Queued tasks are swapped out under the lock and destroyed when this function returns, outside
// the lock, so whatever they hold is released without blocking post or loop.
void WorkPool::stop() {
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_queue);
    }
    m_wake.notify_all();
}

void WorkPool::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            // Wakes for a task or for stop. Once stopping is set a worker returns even between
            // tasks, taking nothing more from the queue.
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // The task runs without the lock, so other workers keep taking tasks meanwhile.
        task();
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

// Longest decoded path. The raw target may be three times this, since each percent escape takes
// three bytes for one decoded byte: 2048 decoded bytes can arrive as 6144.
constexpr size_t kMaxPath = 2048;
// What a refused request may still send before its connection is closed: read and dropped, so
// that the client reads the refusal instead of a reset.
constexpr size_t kMaxDrained = 4 * 1024 * 1024;
constexpr auto kDrainTime = 2s;

// Header values such as identity or 100-continue are compared without regard to letter case.
bool sameText(std::string_view a, std::string_view b) {
    return beast::iequals(a, b);
}

// One connection's requests, one after another: head, body, handler on its pool, answer.
template<class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
public:
    // address is the client's address text for the request; key is what admit counted, and the
    // destructor gives it back.
    Session(HttpEngine::Impl &engine, Stream stream, std::string address, std::string key);
    ~Session();
    void start();

private:
    // Timeouts and socket shutdown act on the TCP layer below any TLS layer.
    beast::tcp_stream &lowest() { return beast::get_lowest_layer(m_stream); }
    const HttpLimits &limits() const;
    void readHead();
    void onHead(beast::error_code ec);
    void readBody();
    void onBody(beast::error_code ec);
    void dispatch();
    void handle();
    void stream(HttpResponse &answer);
    // Called from a handler's pool thread; the others run on the connection's strand.
    bool onStrand(const std::function<void(std::function<void(bool)>)> &operation);
    void write(HttpResponse answer, bool refusal);
    void written(beast::error_code ec, int status, bool close, bool refusal);
    void refuse(int status, const std::string &message);
    void drain();
    void close();
    std::chrono::milliseconds writeDeadline(size_t bytes) const;

    HttpEngine::Impl &m_engine;
    Stream m_stream;
    std::string m_address;
    std::string m_key;
    // The buffer starts at 128 KiB and keeps bytes read past one request for the next.
    beast::flat_buffer m_buffer{128 * 1024};
    // A new parser for each request, since one Beast parser reads one message; it is reset once
    // the body has been taken or a refusal is sent.
    std::optional<http::request_parser<http::string_body>> m_parser;
    // Points into the engine's route list, so routes must not be added once connections are
    // served.
    const HttpRoute *m_route = nullptr;
    HttpRequest m_request;
    unsigned m_version = 11;
    bool m_keepAlive = false;
    bool m_head = false;
    std::chrono::steady_clock::time_point m_bodyStart;
    // Only while a refused connection is drained: an idle one holds no buffer of its own.
    std::unique_ptr<std::array<char, 16 * 1024>> m_drainBuffer;
    size_t m_drained = 0;
    // What this request's body holds of the engine's budget.
    size_t m_reserved = 0;
};

} // namespace

// State shared by every connection; counts and the body budget are read and changed from all I/O
// threads, hence the mutex and atomics.
struct HttpEngine::Impl {
    struct Route {
        HttpRoute route;
        std::regex pattern;
    };

    // Declared before the I/O context: its end destroys the connections still in it, and each
    // gives its count back.
    HttpEngineOptions options;
    std::vector<Route> routes;
    std::atomic<bool> stopping{false};
    std::mutex countsMutex;
    // Open connections per client key (an IPv4 address or an IPv6 /64); entries are removed when
    // they fall to zero.
    std::map<std::string, int> perAddress;
    int connections = 0;
    std::atomic<size_t> bodyBytes{0};
    std::optional<ssl::context> tls;
    net::io_context io;
    tcp::acceptor acceptor{io};
    net::steady_timer acceptPause{io};

    explicit Impl(HttpEngineOptions o)
        : options(std::move(o)) {}

    // Counts a new connection when the total and the client's own limit allow it. Loopback
    // clients, and every client behind a proxy, are held only to the total.
    bool admit(const std::string &key, bool loopback) {
        const std::lock_guard lock(countsMutex);
        if (connections >= options.limits.connections)
            return false;
        int &mine = perAddress[key];
        // Behind a proxy every client has the proxy's address; on this machine, a local client
        // could do worse than open connections.
        if (!options.behindProxy && !loopback && mine >= options.limits.connectionsPerAddress) {
            // operator[] just created the entry for a client with no connections; it is removed so
            // refused clients leave nothing behind.
            if (mine == 0)
                perAddress.erase(key);
            return false;
        }
        ++mine;
        ++connections;
        return true;
    }
    // Reserves body bytes against the shared budget without a lock. When another thread changed
    // the count first, compare_exchange_weak reloads held and the limit is checked again. For
    // example, with a budget of 10 MiB and 8 MiB held, a 3 MiB body is refused.
    bool reserveBody(size_t bytes) {
        size_t held = bodyBytes.load();
        do {
            if (held + bytes > options.limits.bodyBytesInFlight)
                return false;
        } while (!bodyBytes.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void releaseBody(size_t bytes) { bodyBytes -= bytes; }

    // Paired with admit through the same key, from the session destructor.
    void release(const std::string &key) {
        const std::lock_guard lock(countsMutex);
        --connections;
        if (auto it = perAddress.find(key); it != perAddress.end() && --it->second <= 0)
            perAddress.erase(it);
    }

    // The refusal callback fills the body and headers, but the status is set after it, so the
    // callback cannot change the status.
    void refusal(HttpResponse &answer, int status, const std::string &message) const {
        answer = HttpResponse{};
        if (options.refusal)
            options.refusal(answer, status, message);
        answer.status = status;
    }

    // Each accepted socket gets its own strand, so one connection's handlers never run at once
    // while different connections run on different I/O threads.
    void accept() {
        acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
            // Once the acceptor is closed, the accept loop ends here.
            if (!acceptor.is_open())
                return;
            if (ec) {
                // Out of descriptors, most likely: try again shortly rather than at once.
                acceptPause.expires_after(100ms);
                // The pause timer's wait keeps the loop going; accept is called again whatever the
                // wait's result.
                acceptPause.async_wait([this](beast::error_code) { accept(); });
                return;
            }
            accepted(std::move(socket));
            // The next accept is armed only after this socket has been handed to its session.
            accept();
        });
    }

    void accepted(tcp::socket socket) {
        beast::error_code ec;
        // A peer that already left has no endpoint and is dropped without being counted.
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec)
            return;
        net::ip::address address = peer.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
        std::string text = address.to_string();
        std::string key = text;
        if (address.is_v6()) {
            // One client may hold a whole /64.
            auto bytes = address.to_v6().to_bytes();
            // Keeps the first 64 bits: 2001:db8:1:2:aaaa::1 and 2001:db8:1:2:bbbb::7 both count as
            // 2001:db8:1:2::/64.
            std::fill(bytes.begin() + 8, bytes.end(), 0);
            key = net::ip::address_v6(bytes).to_string() + "/64";
        }
        if (!admit(key, address.is_loopback()))
            return; // the socket closes here
        // Small answers and chunks go out without waiting to be coalesced; a failure to set this
        // is ignored.
        socket.set_option(tcp::no_delay(true), ec);
        if (tls) {
            using Tls = beast::ssl_stream<beast::tcp_stream>;
            // start keeps the session alive through the shared pointers its handlers capture; when
            // none is left, the destructor runs and returns the counts.
            std::make_shared<Session<Tls>>(*this, Tls(std::move(socket), *tls), std::move(text),
                                           std::move(key))
                ->start();
        } else {
            std::make_shared<Session<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)),
                                                         std::move(text), std::move(key))
                ->start();
        }
    }
};

namespace {

template<class Stream>
Session<Stream>::Session(HttpEngine::Impl &engine, Stream stream, std::string address,
                         std::string key)
    : m_engine(engine), m_stream(std::move(stream)), m_address(std::move(address)),
      m_key(std::move(key)) {}

template<class Stream>
Session<Stream>::~Session() {
    // The body reservation and the connection count are given back however the session ended.
    m_engine.releaseBody(m_reserved);
    m_engine.release(m_key);
}

template<class Stream>
const HttpLimits &Session<Stream>::limits() const {
    return m_engine.options.limits;
}

template<class Stream>
std::chrono::milliseconds Session<Stream>::writeDeadline(size_t bytes) const {
    // Slow clients get time in proportion to the size. With a 10 s base and 1 MiB per second, a 5
    // MiB answer gets 15 s; the division rounds down, and a rate of zero is read as one byte per
    // second.
    return limits().writeDeadline +
           std::chrono::seconds(bytes / std::max<size_t>(1, limits().writeBytesPerSecond));
}

template<class Stream>
void Session<Stream>::start() {
    // Plain TCP reads the head at once; TLS first completes its handshake within the head
    // deadline.
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
        readHead();
    } else {
        lowest().expires_after(limits().headDeadline);
        m_stream.async_handshake(ssl::stream_base::server,
                                 [self = this->shared_from_this()](beast::error_code ec) {
                                     // A failed handshake drops the last reference, so the session
                                     // ends and its counts return.
                                     if (!ec)
                                         self->readHead();
                                 });
    }
}

template<class Stream>
void Session<Stream>::readHead() {
    // After stop no new request is read; the session ends once its pending handlers let go of it.
    if (m_engine.stopping)
        return;
    // What a large body grew the buffer to is given back while the connection waits.
    if (m_buffer.size() == 0 && m_buffer.capacity() > 8 * 1024)
        m_buffer.shrink_to_fit();
    // Everything left from the previous request is reset here, including its body reservation.
    m_parser.emplace();
    m_parser->header_limit(std::uint32_t(limits().headerBytes));
    // The parser would check a declared length against this while it reads the head; the
    // route's own limit is applied once the head tells which route it is.
    m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    m_route = nullptr;
    m_head = false;
    m_request = HttpRequest{};
    m_engine.releaseBody(m_reserved);
    m_reserved = 0;
    m_request.remoteAddress = m_address;
    lowest().expires_after(limits().headDeadline);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                self->onHead(ec);
                            });
}

template<class Stream>
void Session<Stream>::onHead(beast::error_code ec) {
    // An oversized head gets an answer; every other read error, including the client closing
    // between requests, just closes.
    if (ec == http::error::header_limit)
        return refuse(431, "请求头过大。");
    if (ec == http::error::end_of_stream || ec)
        return close();
    const auto &head = m_parser->get();
    m_version = head.version();
    m_keepAlive = head.keep_alive();
    size_t count = 0;
    // Names are stored lowercased, so handlers compare them in lower case; values are kept as
    // sent, and repeated fields stay as separate entries.
    for (const auto &field : head) {
        if (++count > limits().headerCount)
            return refuse(431, "请求头行数过多。");
        std::string name(field.name_string());
        for (char &c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        m_request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    m_request.method = std::string(head.method_string());
    const std::string_view target = head.target();
    const size_t question = target.find('?');
    m_request.path = percentDecoded(target.substr(0, question), false);
    if (question != std::string_view::npos) {
        std::string_view query = target.substr(question + 1);
        // Splits the query on '&': a=1&&b gives (a, 1) and (b, empty), with empty pairs skipped
        // and a pair without '=' taking an empty value.
        while (!query.empty()) {
            const size_t end = query.find('&');
            const std::string_view pair = query.substr(0, end);
            if (!pair.empty()) {
                const size_t equals = pair.find('=');
                m_request.query.emplace_back(
                    percentDecoded(pair.substr(0, equals), true),
                    equals == std::string_view::npos ? std::string()
                                                     : percentDecoded(pair.substr(equals + 1), true));
            }
            if (end == std::string_view::npos)
                break;
            query.remove_prefix(end + 1);
        }
    }
    // Checked after the query is decoded, so an overlong target is refused here rather than by the
    // parser.
    if (m_request.path.size() > kMaxPath || target.size() > kMaxPath * 3)
        return refuse(414, "请求地址过长。");
    const std::string_view encoding = head[http::field::content_encoding];
    // Bodies are handed to handlers as sent, so any content encoding other than identity is
    // refused.
    if (!encoding.empty() && !sameText(encoding, "identity"))
        return refuse(415, "不接受压缩的请求内容。");

    // HEAD is served by the GET route and answered without the body.
    m_head = m_request.method == "HEAD";
    const std::string_view method = m_head ? std::string_view("GET") : std::string_view(m_request.method);
    // The first route, in the order added, whose method matches and whose pattern matches the
    // whole path wins.
    for (const HttpEngine::Impl::Route &route : m_engine.routes) {
        if (route.route.method != method)
            continue;
        std::smatch match;
        if (!std::regex_match(m_request.path, match, route.pattern))
            continue;
        m_route = &route.route;
        // matches[0] holds the whole path, then each capture group in order, with unmatched groups
        // as empty strings.
        for (const auto &group : match)
            m_request.matches.push_back(group.str());
        break;
    }
    if (!m_route)
        return refuse(404, "没有这个路径。");
    // A declared length over the route's limit is refused before any body byte is read.
    if (const auto length = m_parser->content_length(); length && *length > m_route->maxBody)
        return refuse(413, "请求过大。");
    m_parser->body_limit(std::uint64_t(m_route->maxBody));
    if (!m_parser->is_done()) {
        const auto length = m_parser->content_length();
        // Without a declared length, as with chunked bodies, the route's whole maximum is
        // reserved.
        const size_t bytes = length ? size_t(*length) : m_route->maxBody;
        if (!m_engine.reserveBody(bytes))
            return refuse(503, "服务器繁忙，请稍后再试。");
        m_reserved = bytes;
    }
    m_bodyStart = std::chrono::steady_clock::now();
    // The interim 100 Continue goes out only after every check above has passed, so a refused
    // client never needs to send its body.
    if (!m_parser->is_done() && sameText(head[http::field::expect], "100-continue")) {
        auto goOn = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                      m_version);
        lowest().expires_after(limits().writeDeadline);
        // goOn is captured so the message lives until its write completes.
        http::async_write(m_stream, *goOn,
                          [self = this->shared_from_this(), goOn](beast::error_code e, size_t) {
                              if (e)
                                  return self->close();
                              self->readBody();
                          });
        return;
    }
    readBody();
}

template<class Stream>
void Session<Stream>::readBody() {
    if (m_parser->is_done())
        return dispatch();
    // bodyIdle limits each single read and bodyDeadline the whole body, so a client trickling a
    // byte at a time is closed once the total time has passed.
    if (std::chrono::steady_clock::now() - m_bodyStart > limits().bodyDeadline)
        return close();
    lowest().expires_after(limits().bodyIdle);
    http::async_read_some(m_stream, m_buffer, *m_parser,
                          [self = this->shared_from_this()](beast::error_code ec, size_t) {
                              self->onBody(ec);
                          });
}

template<class Stream>
void Session<Stream>::onBody(beast::error_code ec) {
    // Also catches chunked bodies that grow past the route's limit, which no declared length
    // announced.
    if (ec == http::error::body_limit)
        return refuse(413, "请求过大。");
    if (ec)
        return close();
    readBody();
}

template<class Stream>
void Session<Stream>::dispatch() {
    m_request.body = std::move(m_parser->get().body());
    // Keep-alive is read again now that the whole message is in.
    m_keepAlive = m_parser->get().keep_alive();
    m_parser.reset();
    // The connection waits for its handler; the answer's write sets the next deadline.
    lowest().expires_never();
    // A full or stopping pool is answered with 503 from the I/O thread; the body reservation is
    // held until the next readHead or the session's end.
    if (!m_route->pool->post([self = this->shared_from_this()] { self->handle(); }))
        refuse(503, "服务器繁忙，请稍后再试。");
}

template<class Stream>
void Session<Stream>::handle() {
    HttpResponse answer;
    try {
        // Runs on the route's pool thread. Any exception becomes the engine's 500 refusal.
        m_route->handler(m_request, answer);
    } catch (...) {
        m_engine.refusal(answer, 500, "服务器内部错误。");
    }
    // A HEAD request never runs a stream callback; it is answered through write with headers only.
    if (answer.stream && !m_head) {
        stream(answer);
        return;
    }
    answer.stream = nullptr;
    // Writing touches the socket, so it moves back onto the connection's strand.
    net::post(m_stream.get_executor(),
              [self = this->shared_from_this(), answer = std::move(answer)]() mutable {
                  self->write(std::move(answer), false);
              });
}

// Runs an asynchronous operation on the connection's strand from a handler's thread and waits
// for its end; false when it failed, or the engine stopped or stalled meanwhile.
template<class Stream>
bool Session<Stream>::onStrand(const std::function<void(std::function<void(bool)>)> &operation) {
    // The promise is shared so the strand's callback can still set it after this thread has
    // stopped waiting.
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> done = promise->get_future();
    // The session lives until the operation has run, even when this thread stops waiting.
    net::post(m_stream.get_executor(), [self = this->shared_from_this(), operation, promise] {
        operation([promise](bool ok) { promise->set_value(ok); });
    });
    const auto limit = std::chrono::steady_clock::now() + limits().writeDeadline + 5s;
    // Waiting in 200 ms steps lets stop or a stalled client end the wait within that time; the
    // limit is the write deadline plus 5 s.
    while (done.wait_for(200ms) != std::future_status::ready) {
        if (m_engine.stopping || std::chrono::steady_clock::now() > limit)
            return false;
    }
    try {
        // Any exception from the future counts as a failed operation.
        return done.get();
    } catch (...) {
        return false;
    }
}

template<class Stream>
void Session<Stream>::stream(HttpResponse &answer) {
    // An empty body with chunked set writes the head only, and each later chunk is framed by hand.
    auto head = std::make_shared<http::response<http::empty_body>>(http::status(answer.status),
                                                                  m_version);
    head->set(http::field::server, "vantle-server");
    if (!answer.contentType.empty())
        head->set(http::field::content_type, answer.contentType);
    for (const auto &[name, value] : answer.headers)
        head->set(name, value);
    head->keep_alive(m_keepAlive);
    head->chunked(true);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
    // The head and serializer are captured so they outlive the write.
    bool ok = onStrand([this, head, serializer](std::function<void(bool)> done) {
        lowest().expires_after(limits().writeDeadline);
        http::async_write_header(m_stream, *serializer,
                                 [done, head, serializer](beast::error_code ec, size_t) { done(!ec); });
    });

    class Chunks final : public HttpStream {
    public:
        Chunks(Session &session, bool &ok)
            : m_session(session), m_ok(ok) {}
        bool write(std::string_view data) override {
            // An empty piece is not sent, since a zero-length chunk would end the body. After one
            // failure every later write returns false without sending.
            if (!m_ok || data.empty())
                return m_ok;
            auto bytes = std::make_shared<std::string>(data);
            Session &s = m_session;
            // Each chunk gets a deadline scaled to its size.
            m_ok = s.onStrand([&s, bytes](std::function<void(bool)> done) {
                s.lowest().expires_after(s.writeDeadline(bytes->size()));
                net::async_write(s.m_stream, http::make_chunk(net::buffer(*bytes)),
                                 [done, bytes](beast::error_code ec, size_t) { done(!ec); });
            });
            return m_ok;
        }

    private:
        Session &m_session;
        bool &m_ok;
    } chunks(*this, ok);
    if (ok) {
        try {
            answer.stream(chunks);
        } catch (...) {
            ok = false;
        }
    }
    if (ok)
        ok = onStrand([this](std::function<void(bool)> done) {
            lowest().expires_after(limits().writeDeadline);
            net::async_write(m_stream, http::make_chunk_last(),
                             [done](beast::error_code ec, size_t) { done(!ec); });
        });
    const int status = answer.status;
    net::post(m_stream.get_executor(), [self = this->shared_from_this(), ok, status] {
        // A failed stream reports broken_pipe, so written closes the connection after logging.
        self->written(ok ? beast::error_code() : beast::error_code(net::error::broken_pipe), status,
                      !self->m_keepAlive, false);
    });
}

template<class Stream>
void Session<Stream>::write(HttpResponse answer, bool refusal) {
    // A refusal always closes the connection, whatever the client asked for.
    const bool keepAlive = m_keepAlive && !refusal;
    const int status = answer.status;
    const auto fill = [&](auto &message) {
        message.set(http::field::server, "vantle-server");
        if (!answer.contentType.empty())
            message.set(http::field::content_type, answer.contentType);
        for (const auto &[name, value] : answer.headers)
            message.set(name, value);
        message.keep_alive(keepAlive);
    };
    if (m_head && !refusal) {
        // A HEAD answer declares the length a GET would send: the body's size or the file's, or 0
        // when the file cannot be opened.
        size_t length = answer.body.size();
        if (!answer.file.empty()) {
            beast::error_code ec;
            http::file_body::value_type file;
            file.open(answer.file.c_str(), beast::file_mode::scan, ec);
            length = ec ? 0 : size_t(file.size());
        }
        auto message = std::make_shared<http::response<http::empty_body>>(http::status(status), m_version);
        fill(*message);
        message->content_length(length);
        lowest().expires_after(limits().writeDeadline);
        http::async_write(m_stream, *message,
                          [self = this->shared_from_this(), message, status, keepAlive,
                           refusal](beast::error_code ec, size_t) {
                              self->written(ec, status, !keepAlive, refusal);
                          });
        return;
    }
    if (!answer.file.empty()) {
        http::file_body::value_type file;
        beast::error_code ec;
        file.open(answer.file.c_str(), beast::file_mode::scan, ec);
        if (ec) {
            // A file that cannot be opened becomes the engine's 404. That answer has no file, so
            // the second write sends it as a string body.
            HttpResponse missing;
            m_engine.refusal(missing, 404, "没有这个路径。");
            return write(std::move(missing), refusal);
        }
        const size_t size = size_t(file.size());
        auto message = std::make_shared<http::response<http::file_body>>(http::status(status), m_version);
        fill(*message);
        message->body() = std::move(file);
        // Sets Content-Length from the file's size and the deadline grows with it.
        message->prepare_payload();
        lowest().expires_after(writeDeadline(size));
        http::async_write(m_stream, *message,
                          [self = this->shared_from_this(), message, status, keepAlive,
                           refusal](beast::error_code ec, size_t) {
                              self->written(ec, status, !keepAlive, refusal);
                          });
        return;
    }
    auto message = std::make_shared<http::response<http::string_body>>(http::status(status), m_version);
    fill(*message);
    message->body() = std::move(answer.body);
    message->prepare_payload();
    lowest().expires_after(writeDeadline(message->body().size()));
    http::async_write(m_stream, *message,
                      [self = this->shared_from_this(), message, status, keepAlive,
                       refusal](beast::error_code ec, size_t) {
                          self->written(ec, status, !keepAlive, refusal);
                      });
}

template<class Stream>
void Session<Stream>::written(beast::error_code ec, int status, bool close, bool refusal) {
    // Refusals sent before the head was read have no method and are not logged.
    if (m_engine.options.logger && !m_request.method.empty())
        m_engine.options.logger(m_request, status);
    if (ec)
        return this->close();
    if (refusal) {
        // What the client still sends is read and dropped for a moment, never parsed.
        beast::error_code ignored;
        // Only the sending half is closed, so the client sees the end of the answer while what it
        // still sends is read.
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_drained = 0;
        return drain();
    }
    if (close) {
        beast::error_code ignored;
        // A FIN is sent before the socket closes, so the client reads the whole answer.
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        return this->close();
    }
    // Keep-alive: the same session reads the next request with the bytes already buffered.
    readHead();
}

template<class Stream>
void Session<Stream>::refuse(int status, const std::string &message) {
    HttpResponse answer;
    m_engine.refusal(answer, status, message);
    // The parser is dropped, so nothing more of this request is parsed.
    m_keepAlive = false;
    m_parser.reset();
    write(std::move(answer), true);
}

template<class Stream>
void Session<Stream>::drain() {
    if (!m_drainBuffer)
        m_drainBuffer = std::make_unique<std::array<char, 16 * 1024>>();
    // Each read gets two seconds; draining ends on an error, end of stream, a timeout or more than
    // 4 MiB read.
    lowest().expires_after(kDrainTime);
    lowest().async_read_some(net::buffer(*m_drainBuffer),
                             [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                                 self->m_drained += n;
                                 if (ec || self->m_drained > kMaxDrained)
                                     return self->close();
                                 self->drain();
                             });
}

template<class Stream>
void Session<Stream>::close() {
    beast::error_code ignored;
    // Closing cancels any pending operation; the session ends once their handlers have run and let
    // go of it.
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close();
}

} // namespace

// ---------------------------------------------------------------------------------------------

HttpEngine::HttpEngine(HttpEngineOptions options)
    : d(std::make_unique<Impl>(std::move(options))) {}

// Stopping the context lets run return on every thread before Impl is destroyed.
HttpEngine::~HttpEngine() {
    stop();
}

void HttpEngine::addRoute(HttpRoute route) {
    // Each pattern is compiled once here and must match the whole decoded path.
    std::regex pattern(route.pattern, std::regex::ECMAScript);
    d->routes.push_back({std::move(route), std::move(pattern)});
}

// Returns the bound port, so a port of 0 in the options gives the one the system chose. A return
// of 0 means failure, described in error.
int HttpEngine::listen(std::string &error) {
    beast::error_code ec;
    if (!d->options.tlsCert.empty()) {
        ssl::context context(ssl::context::tls_server);
        context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                            ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                            ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        // The options above rule out older protocols, and this sets TLS 1.2 as the floor.
        SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
        // TLS 1.2 with ephemeral keys and authenticated ciphers only; every TLS 1.3 suite is so.
        SSL_CTX_set_cipher_list(context.native_handle(),
                                "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL:!SHA1:!SHA256:!SHA384");
        context.use_certificate_chain_file(d->options.tlsCert, ec);
        if (!ec)
            context.use_private_key_file(d->options.tlsKey, ssl::context::pem, ec);
        if (ec) {
            error = "cannot load the TLS certificate " + d->options.tlsCert + " or its key";
            return 0;
        }
        d->tls.emplace(std::move(context));
    }
    tcp::resolver resolver(d->io);
    const auto found = resolver.resolve(d->options.host, std::to_string(d->options.port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) {
        error = "cannot resolve " + d->options.host;
        return 0;
    }
    // Only the first resolved address is bound.
    const tcp::endpoint endpoint = found.begin()->endpoint();
    d->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        d->acceptor.bind(endpoint, ec);
    if (!ec)
        d->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error = ec.message();
        d->acceptor.close(ec);
        return 0;
    }
    // Accepting starts in run, not here.
    return d->acceptor.local_endpoint(ec).port();
}

void HttpEngine::run() {
    // The first accept is queued before any thread runs the context.
    d->accept();
    std::vector<std::thread> threads;
    // ioThreads counts the calling thread too: 4 means three extra threads plus this one.
    for (int i = 1; i < std::max(1, d->options.ioThreads); ++i)
        threads.emplace_back([this] { d->io.run(); });
    // Returns only after stop, then waits for the other threads to return too.
    d->io.run();
    for (std::thread &thread : threads)
        thread.join();
}

void HttpEngine::stop() {
    // The flag is set first, so sessions and handler threads waiting in onStrand see it when the
    // context stops.
    d->stopping = true;
    d->io.stop();
}

} // namespace vantle::server
