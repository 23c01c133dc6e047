#pragma once

// JSON from outside (a server's answer, a program's output) read with a bound on its nesting.
// The parser itself keeps no stack of its own, but copying, printing and comparing a parsed value
// recurse once per level: an answer of a few hundred kilobytes of "[[[[…" would overflow the
// stack later, far from where it came in. Too deep a text reads as not JSON at all.

#include <nlohmann/json.hpp>
#include <string>

namespace vantle {

inline constexpr int kMaxJsonDepth = 128;

template<typename J, typename Iterator>
J parseBoundedJson(Iterator begin, Iterator end, int maxDepth = kMaxJsonDepth) {
    bool tooDeep = false;
    // Levels past the bound are not kept while reading, so they cost no memory either.
    J value = J::parse(
        begin, end,
        [&tooDeep, maxDepth](int depth, typename J::parse_event_t, J &) {
            if (depth > maxDepth)
                tooDeep = true;
            return !tooDeep;
        },
        false);
    return tooDeep ? J(J::value_t::discarded) : value;
}

template<typename J>
J parseBoundedJson(const std::string &text, int maxDepth = kMaxJsonDepth) {
    return parseBoundedJson<J>(text.begin(), text.end(), maxDepth);
}

} // namespace vantle
