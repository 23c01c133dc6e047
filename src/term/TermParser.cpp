/*
 * Splits a byte stream into printable text, controls, and escape, CSI, OSC and DCS sequences,
 * calling the handler as each one completes. feed alternates between groundRun, which passes text
 * out in runs and decodes UTF-8, and step, which advances the state machine one byte at a time.
 * Sequence fields build up in m_seq and string contents build up in m_string until a final byte or
 * a terminator dispatches them. All progress lives in members, so a chunk may end anywhere and the
 * next feed resumes there.
 */
#include "TermParser.h"

#include <algorithm>

namespace vantle {

namespace {
constexpr uint8_t kEsc = 0x1b;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1a;
constexpr uint8_t kBel = 0x07;
constexpr char32_t kReplacement = 0xFFFD;
} // namespace

void TermParser::reset() {
    m_state = State::Ground;
    clearSequence();
    m_string.clear();
    m_stringEsc = false;
    m_utf8Need = 0;
}

void TermParser::clearSequence() {
    m_seq.prefix = 0;
    m_seq.intermediateCount = 0;
    m_seq.final = 0;
    m_seq.count = 0;
    m_paramStarted = false;
    m_paramOverflow = false;
    m_tooManyIntermediates = false;
}

void TermParser::feed(const char *data, size_t length) {
    auto p = reinterpret_cast<const uint8_t *>(data);
    const uint8_t *end = p + length;
    while (p < end) {
        if (m_state == State::Ground) {
            // groundRun stops either at the end of the chunk or at a byte below 0x80 that is not
            // printable ASCII, such as a control, ESC or DEL. step consumes that byte and may
            // leave the ground state.
            p = groundRun(p, end);
            if (p == end)
                break;
        }
        step(*p++);
    }
}

// The ground state: printable ASCII goes out in runs, everything else up to the next control is
// decoded as UTF-8 into a small buffer of code points. Returns at the first control byte.
const uint8_t *TermParser::groundRun(const uint8_t *p, const uint8_t *end) {
    constexpr size_t kBuffer = 256;
    char32_t buffer[kBuffer];
    size_t n = 0;
    auto flush = [&] {
        if (n) {
            m_handler->print(buffer, n);
            n = 0;
        }
    };
    while (p < end) {
        const uint8_t b = *p;
        if (m_utf8Need == 0) {
            if (b >= 0x20 && b < 0x7f) {
                // Decoded code points are flushed before the ASCII run so that the handler sees
                // text in byte order.
                flush();
                const uint8_t *q = p + 1;
                while (q < end && *q >= 0x20 && *q < 0x7f)
                    ++q;
                m_handler->printAscii(reinterpret_cast<const char *>(p), size_t(q - p));
                p = q;
                continue;
            }
            if (b < 0x80) {
                flush();
                return p;
            }
            // Only valid lead bytes start a sequence. The bytes 0x80..0xbf without a lead, 0xc0,
            // 0xc1 and 0xf5..0xff fall through to a replacement character.
            if (b >= 0xc2 && b <= 0xdf) {
                m_utf8 = b & 0x1f;
                m_utf8Need = 1;
                m_utf8Min = 0x80;
            } else if (b >= 0xe0 && b <= 0xef) {
                m_utf8 = b & 0x0f;
                m_utf8Need = 2;
                m_utf8Min = 0x800;
            } else if (b >= 0xf0 && b <= 0xf4) {
                m_utf8 = b & 0x07;
                m_utf8Need = 3;
                m_utf8Min = 0x10000;
            } else {
                buffer[n++] = kReplacement;
            }
            ++p;
        } else if ((b & 0xc0) == 0x80) {
            // For example, the bytes E2 82 AC give m_utf8 = 2, then 0x82, then 0x20ac. That is at
            // least m_utf8Min (0x800), so it is kept. m_utf8Need survives between feeds, so a
            // character split across chunks still decodes.
            m_utf8 = (m_utf8 << 6) | (b & 0x3f);
            if (--m_utf8Need == 0) {
                char32_t cp = m_utf8;
                // Overlong forms, values above U+10FFFF and surrogates all become U+FFFD.
                if (cp < m_utf8Min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
                    cp = kReplacement;
                buffer[n++] = cp;
            }
            ++p;
        } else {
            // A broken sequence: one replacement character, and the byte starts afresh.
            m_utf8Need = 0;
            // p is not advanced, so a control byte here ends the run on the next iteration, and
            // any other byte is examined as a new lead byte.
            buffer[n++] = kReplacement;
        }
        // Flushing when the buffer is full lets runs of any length pass through the fixed
        // 256-entry buffer.
        if (n == kBuffer)
            flush();
    }
    flush();
    return p;
}

// Only two intermediates are stored. A third sets m_tooManyIntermediates, which suppresses ESC and
// CSI dispatch and sends a DCS to DcsIgnore.
void TermParser::collectIntermediate(uint8_t byte) {
    if (m_seq.intermediateCount < 2)
        m_seq.intermediates[m_seq.intermediateCount++] = char(byte);
    else
        m_tooManyIntermediates = true;
}

// Each parameter starts at -1, meaning missing. Beyond kMaxParams, later parameters are dropped
// and m_paramOverflow makes their digits be skipped.
void TermParser::openParam(bool sub) {
    if (m_seq.count < TermSequence::kMaxParams) {
        m_seq.params[size_t(m_seq.count)] = -1;
        m_seq.sub[size_t(m_seq.count)] = sub;
        ++m_seq.count;
    } else {
        m_paramOverflow = true;
    }
}

// The first parameter byte opens parameter 0, so a leading separator leaves it missing. For
// example, "CSI ;5H" collects [-1, 5].
void TermParser::collectParam(uint8_t byte) {
    if (!m_paramStarted) {
        m_paramStarted = true;
        openParam(false);
    }
    if (byte == ';' || byte == ':') {
        openParam(byte == ':');
        return;
    }
    // Without this return, the digits of dropped parameters would be appended to the last kept
    // one.
    if (m_paramOverflow)
        return;
    int32_t &value = m_seq.params[size_t(m_seq.count - 1)];
    const int digit = byte - '0';
    // Values saturate. Typing 99999 goes 9, 99, 999, 9999, then 65535. The product stays below
    // 655360, so int32 cannot overflow.
    value = value < 0 ? digit : std::min(value * 10 + digit, TermSequence::kMaxParamValue);
}

void TermParser::enterString(State state) {
    m_state = state;
    m_string.clear();
    m_stringEsc = false;
}

// Only OSC and DcsPassthrough strings are dispatched. DcsIgnore and SOS/PM/APC contents are
// discarded. The DCS handler receives m_seq, which still holds the header's parameters and final
// byte.
void TermParser::finishString() {
    if (m_state == State::OscString)
        m_handler->oscDispatch(m_string);
    else if (m_state == State::DcsPassthrough)
        m_handler->dcsDispatch(m_seq, m_string);
    m_string.clear();
}

void TermParser::step(uint8_t b) {
    switch (m_state) {
    // Inside a string every byte is content or a terminator; controls are not executed.
    case State::OscString:
    case State::DcsPassthrough:
    case State::DcsIgnore:
    case State::IgnoredString:
        if (m_stringEsc) {
            // ESC \ is the string terminator; any other ESC ends the string too and starts an
            // escape sequence of its own.
            m_stringEsc = false;
            // finishString runs while m_state still names the string type, so the string is
            // dispatched before the state switches to Escape. The recursive step then treats b as
            // the byte after ESC.
            finishString();
            clearSequence();
            m_state = State::Escape;
            if (b == '\\')
                m_state = State::Ground;
            else
                step(b);
            return;
        }
        // ESC is only noted here. The decision falls to the next byte, which may arrive in a later
        // feed.
        if (b == kEsc) {
            m_stringEsc = true;
        } else if (b == kBel && m_state == State::OscString) {
            finishString();
            m_state = State::Ground;
        } else if (b == kCan || b == kSub) {
            m_string.clear();
            m_state = State::Ground;
        } else if (b >= 0x20 && (m_state == State::OscString || m_state == State::DcsPassthrough) &&
                   m_string.size() < kMaxStringLength) {
            m_string.push_back(char(b));
        }
        return;
    default:
        break;
    }

    // ESC outside a string abandons any sequence in progress and starts a new one.
    if (b == kEsc) {
        clearSequence();
        m_state = State::Escape;
        return;
    }
    if (b == kCan || b == kSub) {
        m_state = State::Ground;
        return;
    }
    // A control is executed on the spot, and the sequence then carries on in its unchanged state.
    if (b < 0x20) {
        // Controls act in the middle of escape and control sequences, except in a DCS header.
        if (m_state != State::DcsEntry && m_state != State::DcsParam &&
            m_state != State::DcsIntermediate)
            m_handler->execute(b);
        return;
    }
    if (b == 0x7f)
        return;
    if (b >= 0x80) {
        // Not part of any sequence: the sequence is dropped and the byte starts text.
        m_state = State::Ground;
        // The byte goes through groundRun alone. It may begin a UTF-8 sequence, whose continuation
        // bytes feed then decodes in the ground state.
        groundRun(&b, &b + 1);
        return;
    }

    switch (m_state) {
    // Bytes 0x20..0x2f here are intermediates, since anything below 0x20 was handled above.
    case State::Escape:
        if (b <= 0x2f) {
            collectIntermediate(b);
            m_state = State::EscapeIntermediate;
            return;
        }
        switch (b) {
        case '[':
            m_state = State::CsiEntry;
            return;
        case ']':
            enterString(State::OscString);
            return;
        case 'P':
            m_state = State::DcsEntry;
            return;
        case 'X':
        case '^':
        case '_':
            enterString(State::IgnoredString);
            return;
        // Any other byte finishes a plain escape such as ESC 7 and dispatches it with no
        // intermediates.
        default:
            m_seq.final = char(b);
            m_state = State::Ground;
            m_handler->escDispatch(m_seq);
            return;
        }
    case State::EscapeIntermediate:
        if (b <= 0x2f) {
            collectIntermediate(b);
            return;
        }
        m_seq.final = char(b);
        m_state = State::Ground;
        if (!m_tooManyIntermediates)
            m_handler->escDispatch(m_seq);
        return;
    case State::CsiEntry:
    case State::DcsEntry:
        // A private marker ('<', '=', '>', '?') counts only as the first byte after the
        // introducer.
        if (b >= 0x3c && b <= 0x3f) {
            m_seq.prefix = char(b);
            m_state = m_state == State::CsiEntry ? State::CsiParam : State::DcsParam;
            return;
        }
        // A non-marker first byte is handled exactly like a later parameter byte.
        [[fallthrough]];
    case State::CsiParam:
    case State::DcsParam: {
        const bool csi = m_state == State::CsiEntry || m_state == State::CsiParam;
        if ((b >= '0' && b <= '9') || b == ';' || b == ':') {
            collectParam(b);
            m_state = csi ? State::CsiParam : State::DcsParam;
        } else if (b >= 0x3c && b <= 0x3f) {
            m_state = csi ? State::CsiIgnore : State::DcsIgnore;
        } else if (b <= 0x2f) {
            collectIntermediate(b);
            m_state = csi ? State::CsiIntermediate : State::DcsIntermediate;
        } else {
            m_seq.final = char(b);
            if (csi) {
                m_state = State::Ground;
                m_handler->csiDispatch(m_seq);
            } else {
                // The DCS final byte starts data collection. m_seq is kept so that dcsDispatch can
                // pass the header along.
                enterString(State::DcsPassthrough);
            }
        }
        return;
    }
    case State::CsiIntermediate:
    case State::DcsIntermediate: {
        const bool csi = m_state == State::CsiIntermediate;
        if (b <= 0x2f) {
            collectIntermediate(b);
        } else if (b <= 0x3f) {
            m_state = csi ? State::CsiIgnore : State::DcsIgnore;
        } else {
            m_seq.final = char(b);
            if (csi) {
                m_state = State::Ground;
                if (!m_tooManyIntermediates)
                    m_handler->csiDispatch(m_seq);
            } else {
                enterString(m_tooManyIntermediates ? State::DcsIgnore : State::DcsPassthrough);
            }
        }
        return;
    }
    // Bytes are skipped until a final byte (0x40..0x7e) ends the bad sequence.
    case State::CsiIgnore:
        if (b >= 0x40)
            m_state = State::Ground;
        return;
    default:
        return;
    }
}

} // namespace vantle
