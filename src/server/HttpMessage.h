#pragma once

// What a handler sees of a request and what it gives back, apart from the HTTP engine that
// reads and writes them. A request reaches its handler whole, already held to its route's
// limits; an answer is a whole body, a file, or a stream written while it is produced.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle::server {

struct HttpRequest {
    std::string method;
    std::string path; // percent-decoded, without the query
    std::string body;
    std::string remoteAddress;
    // [0] the whole path, [1...] the route pattern's groups.
    std::vector<std::string> matches;
    // Names in lower case, values as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    // The query's pairs, decoded ("+" is a space).
    std::vector<std::pair<std::string, std::string>> query;

    // The first header of that name (any case); "" when there is none.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // The first query value of that name; "" when there is none.
    std::string param(std::string_view name) const;
    bool hasParam(std::string_view name) const;
    // A field of a "multipart/form-data" or "application/x-www-form-urlencoded" body; never
    // the query, so that nothing secret has to travel in an address.
    std::optional<std::string> formField(std::string_view name) const;
    std::string match(size_t index) const { return index < matches.size() ? matches[index] : std::string(); }
};

// Where a streamed answer goes, chunk by chunk. write blocks until the chunk is sent and is
// false once the client has gone or stopped reading.
class HttpStream {
public:
    virtual ~HttpStream() = default;
    virtual bool write(std::string_view data) = 0;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    // Set: the answer is this file (opened by the engine, never through a symbolic link).
    std::string file;
    // Set: the answer is streamed (chunked) by this function on the handler's thread after
    // the head is sent.
    std::function<void(HttpStream &)> stream;

    void setContent(std::string content, std::string type) {
        body = std::move(content);
        contentType = std::move(type);
    }
    void setHeader(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
    }
};

// "%41+b" → "A b" when plusIsSpace (query and form values), "A+b" otherwise (paths).
std::string percentDecoded(std::string_view text, bool plusIsSpace);

} // namespace vantle::server
