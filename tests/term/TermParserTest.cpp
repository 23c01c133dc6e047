// The parser alone: what it hands to its handler, however the bytes are split.

#include "TermParser.h"

#include "TermTestUtil.h"

#include <gtest/gtest.h>
#include <random>

using namespace vantle;

namespace {

// Writes down everything the parser reports, one line per event.
class Recorder : public TermParserHandler {
public:
    // One line per event, led by a letter: T text, C control byte in decimal, E escape, S CSI, O
    // OSC, D DCS with its data after '|'.
    std::string log;
    // Printed text is only gathered here; ASCII and non-ASCII pieces merge into one T line until
    // another event or finish flushes them, so however the parser splits text into calls, the log
    // is the same, which the split test relies on.
    void printAscii(const char *text, size_t length) override { text_.append(text, length); }
    // Each code point is written in decimal, e.g. U+4F60 as <U+20320>.
    void print(const char32_t *cps, size_t length) override {
        for (size_t i = 0; i < length; ++i)
            text_ += "<U+" + std::to_string(uint32_t(cps[i])) + ">";
    }
    // Pending text is flushed first, so the log keeps the order in which text and events arrived.
    void execute(uint8_t c) override { flush(), log += "C" + std::to_string(c) + "\n"; }
    void escDispatch(const TermSequence &s) override { flush(), log += "E" + describe(s) + "\n"; }
    void csiDispatch(const TermSequence &s) override { flush(), log += "S" + describe(s) + "\n"; }
    void oscDispatch(std::string_view d) override { flush(), log += "O" + std::string(d) + "\n"; }
    void dcsDispatch(const TermSequence &s, std::string_view d) override {
        flush(), log += "D" + describe(s) + "|" + std::string(d) + "\n";
    }
    // Must be called to see text that no later event has flushed.
    std::string finish() {
        flush();
        return log;
    }

private:
    void flush() {
        if (!text_.empty())
            log += "T" + text_ + "\n";
        text_.clear();
    }
    // Prefix, then parameters joined by ':' where sub marks a sub-parameter and ';' otherwise,
    // defaults (negative) as '_', then intermediates and the final byte; "\x1b[38:2::10:20:30m"
    // gives "38:2:_:10:20:30m".
    static std::string describe(const TermSequence &s) {
        std::string out;
        if (s.prefix)
            out += s.prefix;
        for (int i = 0; i < s.count; ++i) {
            if (i)
                out += s.sub[size_t(i)] ? ":" : ";";
            out += s.params[size_t(i)] < 0 ? "_" : std::to_string(s.params[size_t(i)]);
        }
        out.append(s.intermediates, size_t(s.intermediateCount));
        return out + s.final;
    }
    std::string text_;
};

// The whole input in a single feed; the reference for the split tests.
std::string parse(std::string_view bytes) {
    Recorder r;
    TermParser p(&r);
    p.feed(bytes);
    return r.finish();
}

struct ParseCase {
    const char *name;
    std::string input;
    std::string events;
};

class ParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ReportsTheEvents) {
    EXPECT_EQ(parse(GetParam().input), GetParam().events);
}

// Numbers are capped at 65535. CAN (0x18) and SUB (0x1a) drop the sequence they cut, APC content
// is dropped, and a private marker after a parameter drops the whole sequence. Each bad UTF-8
// sequence becomes U+FFFD (65533), and a control byte inside one ends it with one replacement. DEL
// is ignored in text and inside CSI alike.
const ParseCase kParseCases[] = {
    {"Text", "abc", "Tabc\n"},
    {"Controls", "a\r\nb", "Ta\nC13\nC10\nTb\n"},
    {"CsiParameters", "\x1b[1;22;333m", "S1;22;333m\n"},
    {"CsiDefaults", "\x1b[;5H", "S_;5H\n"},
    {"CsiPrivate", "\x1b[?1049h", "S?1049h\n"},
    {"CsiIntermediate", "\x1b[2 q", "S2 q\n"},
    {"SubParameters", "\x1b[38:2::10:20:30m", "S38:2:_:10:20:30m\n"},
    {"ClampedNumber", "\x1b[99999999999A", "S65535A\n"},
    {"PrivateMarkerInTheMiddleIsIgnored", "\x1b[1?2hX", "TX\n"},
    {"Escape",
     "\x1b"
     "7\x1b(0\x1b#8",
     "E7\nE(0\nE#8\n"},
    {"OscWithBel", "\x1b]0;t\xc3\xa9\x07", "O0;t\xc3\xa9\n"},
    {"OscWithStringTerminator", "\x1b]2;x\x1b\\y", "O2;x\nTy\n"},
    {"OscEndedByAnotherEscape", "\x1b]2;x\x1b[Ay", "O2;x\nSA\nTy\n"},
    {"Dcs", "\x1bP1$qm\x1b\\", "D1$q|m\n"},
    {"ApcIsIgnored", "\x1b_secret\x1b\\z", "Tz\n"},
    {"CancelInCsi", "\x1b[12\x18z", "Tz\n"},
    {"SubstituteInOsc", "\x1b]0;abc\x1az", "Tz\n"},
    {"Utf8", "\xe4\xbd\xa0\xf0\x9f\x98\x80", "T<U+20320><U+128512>\n"},
    {"Utf8Invalid", "\x80\xc3(\xf8", "T<U+65533><U+65533>(<U+65533>\n"},
    {"Utf8CutByControl", "\xe4\xbd\r", "T<U+65533>\nC13\n"},
    {"Utf8Surrogate", "\xed\xb0\x80", "T<U+65533>\n"},
    {"Utf8AboveMax", "\xf4\x90\x80\x80", "T<U+65533>\n"},
    {"HighByteEndsASequence", "\x1b[1\xc3\xa9", "T<U+233>\n"},
    {"DeleteIsIgnored",
     "a\x7f"
     "b\x1b[\x7f"
     "2C",
     "Tab\nS2C\n"},
};

INSTANTIATE_TEST_SUITE_P(TermParser, ParseTable, testing::ValuesIn(kParseCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Cuts the input in three at every first position and every seventh second position after it,
// empty pieces included, so every kind of sequence is split at its boundaries.
TEST(TermParser, AnySplitOfTheInputGivesTheSameEvents) {
    const std::string input =
        "ab\xe4\xbd\xa0\x1b[1;31mcd\x1b]0;ti\xc3\xa9tle\x1b\\\xf0\x9f\x98\x80\x1b[38:2::1:2:3m"
        "\x1bP1$qm\x1b\\\x1b(0q\r\n\x1b[?2004h";
    const std::string whole = parse(input);
    for (size_t cut1 = 0; cut1 <= input.size(); ++cut1) {
        for (size_t cut2 = cut1; cut2 <= input.size(); cut2 += 7) {
            Recorder r;
            TermParser p(&r);
            p.feed(input.substr(0, cut1));
            p.feed(input.substr(cut1, cut2 - cut1));
            p.feed(input.substr(cut2));
            ASSERT_EQ(r.finish(), whole) << cut1 << " " << cut2;
        }
    }
}

TEST(TermParser, ByteByByteFeedingDrawsTheSameScreen) {
    // A fixed seed gives the same 400-piece input on every run.
    std::mt19937 random(7);
    std::string input;
    const char *pieces[] = {"hello ",          "\xe4\xb8\x96\xe7\x95\x8c",
                            "\x1b[31m",        "\r\n",
                            "\x1b[2;5H",       "\x1b[K",
                            "\x1b[1L",         "\xcc\x81",
                            "\x1b]0;x\x07",    "\t",
                            "\x1b[?1049h",     "\x1b[?1049l",
                            "\x1b[3@",         "\x1b[2P",
                            "\xf0\x9f\x98\x80"};
    for (int i = 0; i < 400; ++i)
        input += pieces[random() % std::size(pieces)];
    // Same size for both, so the snapshots can differ only through how the bytes were fed.
    Terminal whole(100, 30, 8), bytewise(100, 30, 8);
    whole.writeBytes(input);
    for (char c : input)
        bytewise.writeBytes(std::string_view(&c, 1));
    EXPECT_EQ(test::snapshot(bytewise), test::snapshot(whole));
}

// Fixed seed; about 3 bytes in 10 come from the CSI alphabet so that sequences actually form among
// the random bytes.
TEST(TermParser, RandomBytesNeverBreakTheTerminal) {
    std::mt19937 random(11);
    Terminal t(50, 20, 6);
    std::string out;
    t.setOutputHook([&](const QString &s) { out += s.toStdString(); });
    for (int round = 0; round < 200; ++round) {
        std::string bytes(size_t(random() % 512), '\0');
        for (char &c : bytes) {
            const unsigned r = random() % 10;
            c = r < 3 ? "\x1b[;?0123456789:mHJKr"[random() % 20] : char(random() % 256);
        }
        t.writeBytes(bytes);
        // Every 50 rounds a resize to 0–99 columns by 0–39 rows, zero included; the cursor and row
        // widths are checked after each round.
        if (round % 50 == 0)
            t.resize(int(random() % 100), int(random() % 40));
        ASSERT_GE(t.cursorColumn(), 0);
        ASSERT_LT(t.cursorColumn(), t.columns());
        ASSERT_GE(t.cursorRow(), 0);
        ASSERT_LT(t.cursorRow(), t.rows());
        for (int r = 0; r < t.rows(); ++r)
            ASSERT_EQ(int(t.screenRow(r).cells.size()), t.columns());
    }
    // Replies the terminal sends back through the output hook stay under 1 MiB in total across all
    // 200 rounds.
    EXPECT_LT(out.size(), size_t(1) << 20);
}

} // namespace
