#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

// One escape or control sequence as the parser collected it. Numbers are clamped to
// kMaxParamValue; a missing number is -1; a number after ':' is a sub-parameter of the one before.
struct TermSequence {
    static constexpr int kMaxParams = 32;
    static constexpr int kMaxParamValue = 65535;

    char prefix = 0; // private marker of a CSI: '?', '>', '<', '=' or 0
    char intermediates[2] = {0, 0};
    int intermediateCount = 0;
    char final = 0;
    int count = 0;
    std::array<int32_t, kMaxParams> params{};
    std::array<bool, kMaxParams> sub{}; // params[i] was introduced by ':'

    int param(int i, int fallback) const {
        return i < count && params[size_t(i)] >= 0 ? params[size_t(i)] : fallback;
    }
    // Like param(), but 0 also takes the fallback (cursor movements treat 0 as 1).
    int count1(int i) const {
        const int v = param(i, 1);
        return v == 0 ? 1 : v;
    }
    char intermediate() const { return intermediateCount ? intermediates[0] : 0; }
};

// Receives what the parser recognises. Printable text arrives in runs.
class TermParserHandler {
public:
    virtual ~TermParserHandler() = default;
    virtual void printAscii(const char *text, size_t length) = 0;
    virtual void print(const char32_t *codePoints, size_t length) = 0;
    virtual void execute(uint8_t control) = 0;
    virtual void escDispatch(const TermSequence &sequence) = 0;
    virtual void csiDispatch(const TermSequence &sequence) = 0;
    virtual void oscDispatch(std::string_view data) = 0;
    virtual void dcsDispatch(const TermSequence &sequence, std::string_view data) {}
};

// A byte-level state machine of the DEC/ANSI parser model (ground, escape, CSI, OSC, DCS and
// the ignored SOS/PM/APC strings) with UTF-8 decoding in the ground state. Chunks may split a
// sequence or a UTF-8 character anywhere. Everything is bounded: strings are cut at
// kMaxStringLength, surplus parameters are dropped, numbers are clamped.
class TermParser {
public:
    static constexpr size_t kMaxStringLength = 4096;

    explicit TermParser(TermParserHandler *handler)
        : m_handler(handler) {}

    void feed(const char *data, size_t length);
    void feed(std::string_view data) { feed(data.data(), data.size()); }
    void reset();

    enum class State : uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        OscString,
        IgnoredString, // SOS, PM, APC
    };
    State state() const { return m_state; }

private:
    const uint8_t *groundRun(const uint8_t *p, const uint8_t *end);
    void step(uint8_t byte);
    void clearSequence();
    void collectParam(uint8_t byte);
    void collectIntermediate(uint8_t byte);
    void enterString(State state);
    void finishString();
    void openParam(bool sub);

    TermParserHandler *m_handler;
    State m_state = State::Ground;
    TermSequence m_seq;
    bool m_paramStarted = false;
    bool m_paramOverflow = false;
    bool m_tooManyIntermediates = false;
    bool m_stringEsc = false; // an ESC inside a string: the next byte decides (ST or not)
    std::string m_string;

    // UTF-8 decoder: the code point so far, how many continuation bytes are still missing and
    // the smallest code point the sequence may encode (to refuse overlong forms).
    uint32_t m_utf8 = 0;
    int m_utf8Need = 0;
    uint32_t m_utf8Min = 0;
};

} // namespace vantle
