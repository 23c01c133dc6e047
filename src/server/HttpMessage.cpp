/*
 * Reads what a handler needs out of an HttpRequest: headers by name in any case, query values by
 * exact name, and single fields of a form body. formField picks the parser from the content type.
 * A url-encoded body is split at '&' and '=' and decoded with percentDecoded. A multipart body is
 * walked from delimiter to delimiter, with headerParameter reading the boundary and each part's
 * name. The helpers work on string_views into the request and copy only the value they return.
 */
#include "HttpMessage.h"

#include <algorithm>
#include <cctype>

namespace vantle::server {

namespace {

// Compares ASCII letters without regard to case, passing each byte through unsigned char so bytes
// above 127 never reach tolower as negative values; the lengths must match first.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Gives one hex digit's value, or -1 for any other character; percentDecoded takes -1 as a sign to
// keep the '%' as it is.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of a parameter of a header ("boundary" of a content type, "name" of a
// disposition), quoted or not.
std::optional<std::string> headerParameter(std::string_view header, std::string_view parameter) {
    // Walks the items after each ';'. For example, asking "form-data; name=\"pw\"" for "name"
    // gives pw. The first item whose name matches in any case wins, and one pair of surrounding
    // quotes is removed.
    size_t at = header.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = header.substr(at + 1);
        const size_t next = rest.find(';');
        std::string_view item = trimmed(rest.substr(0, next));
        const size_t equals = item.find('=');
        if (equals != std::string_view::npos && sameName(trimmed(item.substr(0, equals)), parameter)) {
            std::string_view value = trimmed(item.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        // next counts from the start of rest, so the next ';' sits at at + 1 + next in the whole
        // header.
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return std::nullopt;
}

// For "a=1&b=%41+c", asking for b gives "A c". Names and values are both decoded with '+' as a
// space, and the first matching pair wins. A pair without '=' gives an empty string rather than
// nothing.
std::optional<std::string> urlEncodedField(std::string_view body, std::string_view name) {
    while (!body.empty()) {
        const size_t end = body.find('&');
        const std::string_view pair = body.substr(0, end);
        const size_t equals = pair.find('=');
        if (percentDecoded(pair.substr(0, equals), true) == name)
            return equals == std::string_view::npos ? std::string()
                                                    : percentDecoded(pair.substr(equals + 1), true);
        if (end == std::string_view::npos)
            break;
        body.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::string> multipartField(std::string_view body, const std::string &boundary,
                                          std::string_view name) {
    // An empty boundary, or one longer than 200 characters, yields no field.
    if (boundary.empty() || boundary.size() > 200)
        return std::nullopt;
    const std::string delimiter = "--" + boundary;
    size_t at = body.find(delimiter);
    while (at != std::string_view::npos) {
        size_t start = at + delimiter.size();
        if (body.substr(start, 2) == "--")
            break; // the closing delimiter
        if (body.substr(start, 2) == "\r\n")
            start += 2;
        // A part's head ends at the first blank line. Its content runs up to the "\r\n--boundary"
        // that follows. A part that lacks either one ends the search.
        const size_t headEnd = body.find("\r\n\r\n", start);
        if (headEnd == std::string_view::npos)
            break;
        const size_t next = body.find("\r\n" + delimiter, headEnd + 4);
        if (next == std::string_view::npos)
            break;
        const std::string_view head = body.substr(start, headEnd - start);
        std::optional<std::string> partName;
        size_t line = 0;
        // Reads the head line by line. min keeps the last line, which has no CRLF after it, and
        // the loop ends once line passes the end of the head. When a head holds several
        // Content-Disposition lines, the last one sets partName.
        while (line <= head.size()) {
            const size_t lineEnd = std::min(head.find("\r\n", line), head.size());
            const std::string_view text = head.substr(line, lineEnd - line);
            const size_t colon = text.find(':');
            if (colon != std::string_view::npos &&
                sameName(trimmed(text.substr(0, colon)), "content-disposition"))
                partName = headerParameter(text.substr(colon + 1), "name");
            line = lineEnd + 2;
        }
        if (partName && *partName == name)
            return std::string(body.substr(headEnd + 4, next - headEnd - 4));
        // Skips the CRLF, so that at points at the next delimiter itself.
        at = next + 2;
    }
    return std::nullopt;
}

} // namespace

std::string percentDecoded(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' needs two more characters, and both must be hex digits. Otherwise it and what
        // follows are copied as they are, so "%4g" stays "%4g".
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += (c == '+' && plusIsSpace) ? ' ' : c;
    }
    return out;
}

// Returns the first match's value. A missing header and one sent empty both give "", and hasHeader
// tells them apart.
std::string HttpRequest::header(std::string_view name) const {
    for (const auto &[key, value] : headers)
        if (sameName(key, name))
            return value;
    return {};
}

bool HttpRequest::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &h) { return sameName(h.first, name); });
}

// Unlike header, query names are compared exactly, case included.
std::string HttpRequest::param(std::string_view name) const {
    for (const auto &[key, value] : query)
        if (key == name)
            return value;
    return {};
}

bool HttpRequest::hasParam(std::string_view name) const {
    return std::any_of(query.begin(), query.end(), [&](const auto &q) { return q.first == name; });
}

std::optional<std::string> HttpRequest::formField(std::string_view name) const {
    const std::string type = header("content-type");
    // Only the media type before any ';' decides, trimmed and in any case, so
    // "Multipart/Form-Data; boundary=x" counts as multipart. A missing content type, or any other
    // type, gives no field.
    const std::string_view kind = trimmed(std::string_view(type).substr(0, type.find(';')));
    if (sameName(kind, "multipart/form-data")) {
        const std::optional<std::string> boundary = headerParameter(type, "boundary");
        // A multipart body without a boundary parameter yields nothing.
        return boundary ? multipartField(body, *boundary, name) : std::nullopt;
    }
    if (sameName(kind, "application/x-www-form-urlencoded"))
        return urlEncodedField(body, name);
    return std::nullopt;
}

} // namespace vantle::server
