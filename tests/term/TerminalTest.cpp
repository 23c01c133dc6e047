// Escape and control sequences, one table row per behaviour: bytes in, screen and cursor out.

#include "TermTestUtil.h"

#include <gtest/gtest.h>

using namespace vantle;
using vantle::test::screenText;

namespace {

// One row of the screen table: the bytes written, the visible rows expected as UTF-8, and the
// zero-based cursor column and row afterwards.
struct ScreenCase {
    const char *name;
    std::string input;
    std::vector<const char *> rows; // expected rows from the top; the rest must be empty
    int cursorColumn;
    int cursorRow;
};

class ScreenTable : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenTable, DrawsTheExpectedScreen) {
    const ScreenCase &c = GetParam();
    // A scroll-back of 100 lines, 10 columns and 4 rows; every case's columns and rows are counted
    // on this screen, so column 9 is the last one.
    Terminal t(100, 10, 4);
    t.writeBytes(c.input);
    QStringList expected;
    // Rows past the listed ones are expected empty, so a short list still checks the whole screen.
    for (int r = 0; r < t.rows(); ++r)
        expected << (r < int(c.rows.size()) ? QString::fromUtf8(c.rows[size_t(r)]) : QString());
    EXPECT_EQ(screenText(t), expected);
    EXPECT_EQ(t.cursorColumn(), c.cursorColumn);
    EXPECT_EQ(t.cursorRow(), c.cursorRow);
}

// After ten characters on a ten-column row the cursor stays on column 9 with a wrap pending, and
// the next character either starts a new row (auto-wrap on) or overwrites column 9 (auto-wrap
// off). Counts such as 65535 or 99999 end at the edge of the screen or the scroll region instead
// of running past it. Each malformed or overlong UTF-8 sequence in the input becomes a single
// replacement character taking one column.
const ScreenCase kScreenCases[] = {
    {"Plain", "hello", {"hello"}, 5, 0},
    {"CarriageReturnLineFeed", "ab\r\ncd", {"ab", "cd"}, 2, 1},
    {"LineFeedKeepsColumn", "ab\ncd", {"ab", "  cd"}, 4, 1},
    {"PendingWrapAtLastColumn", "0123456789", {"0123456789"}, 9, 0},
    {"AutoWrap", "0123456789X", {"0123456789", "X"}, 1, 1},
    {"NoAutoWrapOverwritesLastColumn", "\x1b[?7l0123456789XY", {"012345678Y"}, 9, 0},
    {"PendingWrapWithAutoWrapTurnedOffOverwrites", "0123456789\x1b[?7lX", {"012345678X"}, 9, 0},
    {"PendingWrapOutlivesAutoWrapOffAndOn",
     "0123456789\x1b[?7l\x1b[?7hX",
     {"0123456789", "X"},
     1,
     1},
    {"AutoWrapTurnedOnAfterAFullLineWraps",
     "\x1b[?7l0123456789\x1b[?7hX",
     {"0123456789", "X"},
     1,
     1},
    {"CombiningMarkOnTheLastColumnWithoutAutoWrap",
     "\x1b[?7l\x1b[10Ge\xcc\x81",
     {"         e\xcc\x81"},
     9,
     0},
    {"ScrollsAtBottom", "1\r\n2\r\n3\r\n4\r\n5", {"2", "3", "4", "5"}, 1, 3},
    {"CursorPosition", "\x1b[2;3HX", {"", "  X"}, 3, 1},
    {"CursorPositionClamped", "\x1b[99999;99999HX", {"", "", "", "         X"}, 9, 3},
    {"RelativeMoves",
     "\x1b[3;3H\x1b[AA\x1b[2BB\x1b[5CC\x1b[20DD",
     {"", "  A", "", "D  B     C"},
     1,
     3},
    {"HugeRelativeMovesClamped", "\x1b[65535B\x1b[65535CX", {"", "", "", "         X"}, 9, 3},
    {"EraseBelow", "aaaa\r\nbbbb\r\ncccc\x1b[2;3H\x1b[J", {"aaaa", "bb"}, 2, 1},
    {"EraseAbove", "aaaa\r\nbbbb\r\ncccc\x1b[2;3H\x1b[1J", {"", "   b", "cccc"}, 2, 1},
    {"EraseAll", "aaaa\r\nbbbb\x1b[2J", {}, 4, 1},
    {"EraseLineRight", "abcdef\x1b[4G\x1b[K", {"abc"}, 3, 0},
    {"EraseLineLeft", "abcdef\x1b[4G\x1b[1K", {"    ef"}, 3, 0},
    {"EraseLine", "abcdef\x1b[4G\x1b[2K", {}, 3, 0},
    {"EraseCharacters", "abcdef\x1b[2G\x1b[3X", {"a   ef"}, 1, 0},
    {"EraseCharactersHugeCount", "abcdef\x1b[2G\x1b[65535X", {"a"}, 1, 0},
    {"InsertCharacters", "abcdef\x1b[2G\x1b[2@", {"a  bcdef"}, 1, 0},
    {"InsertCharactersPushOffTheEdge", "0123456789\x1b[1G\x1b[3@", {"   0123456"}, 0, 0},
    {"DeleteCharacters", "abcdef\x1b[2G\x1b[2P", {"adef"}, 1, 0},
    {"InsertLine", "1\r\n2\r\n3\x1b[2H\x1b[L", {"1", "", "2", "3"}, 0, 1},
    {"DeleteLine", "1\r\n2\r\n3\r\n4\x1b[2H\x1b[M", {"1", "3", "4"}, 0, 1},
    {"DeleteLineAtTop", "1\r\n2\r\n3\r\n4\x1b[H\x1b[2M", {"3", "4"}, 0, 0},
    {"ScrollRegion", "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[3H\nX", {"1", "3", "X", "4"}, 1, 2},
    {"ReverseIndexAtTop", "1\r\n2\x1b[H\x1bMX", {"X", "1", "2"}, 1, 0},
    {"ReverseIndexInRegion", "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[2H\x1bM", {"1", "", "2", "4"}, 0, 1},
    {"ColumnModeClearsAndHomes", "1\r\n2\x1b[2;3r\x1b[?3l\nX", {"", "X"}, 1, 1},
    {"ScrollUpAndDown", "1\r\n2\r\n3\r\n4\x1b[2S\x1b[T", {"", "3", "4"}, 1, 3},
    {"Tab", "a\tb", {"a       b"}, 9, 0},
    {"TabStopsAtLastColumn", "\t\t\tX", {"         X"}, 9, 0},
    {"TabClearAndSet", "\x1b[3g\x1b[4G\x1bH\r\tX", {"   X"}, 4, 0},
    {"BackTab", "\x1b[10G\x1b[ZX", {"        X"}, 9, 0},
    {"OriginMode", "\x1b[2;3r\x1b[?6h\x1b[1;1HX\x1b[9;1HY", {"", "X", "Y"}, 1, 2},
    {"NextAndPreviousLine", "\x1b[3;5H\x1b[EA\x1b[2FB", {"", "B", "", "A"}, 1, 1},
    {"LineAndColumnAbsolute", "\x1b[3dX\x1b[5`Y", {"", "", "X   Y"}, 5, 2},
    {"DecSpecialGraphics", "\x1b(0lqk\x1b(Bx", {"┌─┐x"}, 4, 0},
    {"ShiftOutToG1", "\x1b)0\x0eq\x0fq", {"─q"}, 2, 0},
    {"WideCharacter", "a你b", {"a你b"}, 4, 0},
    {"WideCharacterWrapsAtTheEdge", "123456789你", {"123456789", "你"}, 2, 1},
    {"CombiningMark", "e\xcc\x81x", {"e\xcc\x81x"}, 2, 0},
    {"OverwritingHalfOfAWideCharacter", "你\x1b[2Gx", {" x"}, 2, 0},
    {"Emoji", "\xf0\x9f\x98\x80!", {"\xf0\x9f\x98\x80!"}, 3, 0},
    {"InvalidUtf8",
     "a\xff"
     "b\xe4\xbd"
     "c\xed\xa0\x80",
     {"a\xef\xbf\xbd"
      "b\xef\xbf\xbd"
      "c\xef\xbf\xbd"},
     6,
     0},
    {"OverlongUtf8", "\xc0\xaf\xe0\x80\xaf!", {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!"}, 4, 0},
    {"Repeat", "a\x1b[3b", {"aaaa"}, 4, 0},
    // 65536 characters in all: the screen and the cursor are where the whole count ends.
    {"RepeatHugeCountEndsWhereTheWholeCountWould",
     "a\x1b[65535b",
     {"aaaaaaaaaa", "aaaaaaaaaa", "aaaaaaaaaa", "aaaaaa"},
     6,
     3},
    {"RepeatWithoutAutoWrapStopsAtTheLastColumn", "\x1b[?7lab\x1b[20b", {"abbbbbbbbb"}, 9, 0},
    {"RepeatInInsertModePushesTheLineOn", "abc\x1b[4h\x1b[1Gx\x1b[2b", {"xxxabc"}, 3, 0},
    {"RepeatWideCharacters",
     "\xe4\xb8\xad\x1b[6b",
     {"\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad", "\xe4\xb8\xad\xe4\xb8\xad"},
     4,
     1},
    {"RepeatScrollsTheRegion", "\x1b[2;3r\x1b[3;9Ha\x1b[13b", {"", "aaaaaaaaaa", "aa"}, 2, 2},
    {"RegionScrollUp", "1\r\n2\r\n3\r\n4\x1b[2;4r\x1b[2S", {"1", "4"}, 0, 0},
    {"RegionScrollUpPastItsHeight", "1\r\n2\r\n3\r\n4\x1b[2;4r\x1b[65535S", {"1"}, 0, 0},
    {"RegionScrollDown", "1\r\n2\r\n3\r\n4\x1b[2;4r\x1b[2T", {"1", "", "", "2"}, 0, 0},
    {"RegionScrollDownPastItsHeight",
     "1\r\n2\r\n3\r\n4\x1b[1;3r\x1b[65535T",
     {"", "", "", "4"},
     0,
     0},
    {"RegionAtTheTopScrollsUp", "1\r\n2\r\n3\r\n4\x1b[1;3r\x1b[2S", {"3", "", "", "4"}, 0, 0},
    {"DeleteLinesInRegion", "1\r\n2\r\n3\r\n4\x1b[2;4r\x1b[2;1H\x1b[2M", {"1", "4"}, 0, 1},
    {"InsertLinesInRegion", "1\r\n2\r\n3\r\n4\x1b[2;4r\x1b[2;1H\x1b[2L", {"1", "", "", "2"}, 0, 1},
    {"ScreenAlignment", "\x1b#8", {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, 0, 0},
    {"FullReset",
     "abc\r\ndef\x1b"
     "c",
     {},
     0,
     0},
    {"SaveAndRestoreCursor",
     "\x1b[2;3H\x1b"
     "7\x1b[HX\x1b"
     "8Y",
     {"X", "  Y"},
     3,
     1},
    {"InsertMode", "abc\x1b[4h\x1b[1GX\x1b[4l", {"Xabc"}, 1, 0},
    {"NewLineMode", "\x1b[20hab\ncd", {"ab", "cd"}, 2, 1},
    {"TitleIsNotText", "\x1b]0;title\x07ok\x1b]2;x\x1b\\!", {"ok!"}, 3, 0},
    {"IgnoredStrings", "\x1b[?999hA\x1bP1$r\x1b\\B\x1b_apc\x1b\\C\x1b^pm\x1b\\D", {"ABCD"}, 4, 0},
    {"CancelAbortsSequence",
     "\x1b[3\x18"
     "A",
     {"A"},
     1,
     0},
    {"ControlInsideSequence", "ab\x1b[\r2CX", {"abX"}, 3, 0},
    {"BackspaceFromPendingWrap", "0123456789\bX", {"01234567X9"}, 9, 0},
    {"CursorUpStopsAtRegionTop", "\x1b[2;4r\x1b[3H\x1b[9AX", {"", "X"}, 1, 1},
    {"TooManyParametersAreDropped",
     "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;2HX",
     {"X"},
     1,
     0},
};

// The test name comes from each case's name field, so a failure names the behaviour; gtest accepts
// only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Terminal, ScreenTable, testing::ValuesIn(kScreenCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A cell whose foreground or background was never set, or was reset, reads 0 in fg and bg. Every
// colour that is set carries 0xFF in its top byte.
struct PenCase {
    const char *name;
    std::string input; // ends by printing the cell that is checked, at column 0
    uint32_t fg;
    uint32_t bg;
    uint32_t attrs;
};

class PenTable : public testing::TestWithParam<PenCase> {};

TEST_P(PenTable, SetsColoursAndAttributes) {
    const PenCase &c = GetParam();
    Terminal t(100, 10, 4);
    // The carriage return sends the cursor back to column 0 without writing anything, so the cell
    // checked is still the 'x' the input printed.
    t.writeBytes(c.input + "\r");
    // Cells are addressed by line in the whole buffer, scroll-back included, so the top visible
    // row is screenTop() rather than 0.
    const TermCell cell = t.cell(0, t.screenTop());
    EXPECT_EQ(cell.ch, uint32_t('x'));
    EXPECT_EQ(cell.fg, c.fg);
    EXPECT_EQ(cell.bg, c.bg);
    // Only the bits inside PenMask are compared, so other flags the cell may hold do not affect
    // the result.
    EXPECT_EQ(cell.attrs & TermAttr::PenMask, c.attrs);
}

// Colour values may come as semicolon or colon parameters, with or without the empty colour-space
// slot. True-colour parts above 255 are clamped: 300;0;5 gives 0xFFFF0005. An unknown colour kind
// after 38 ends the sequence, so the following 1 is never read as bold. In AttributesOff every
// attribute but bold is switched off again, because 22 is not among the codes sent.
const PenCase kPenCases[] = {
    {"Red", "\x1b[31mx", 0xFFCD3131, 0, 0},
    {"BrightForegroundAndBackground", "\x1b[92;104mx", 0xFF23D18B, 0xFF3B8EEA, 0},
    {"Attributes", "\x1b[1;4;7mx", 0, 0, TermAttr::Bold | TermAttr::Underline | TermAttr::Inverse},
    {"MoreAttributes", "\x1b[2;3;9;5;8mx", 0, 0,
     TermAttr::Dim | TermAttr::Italic | TermAttr::Strike | TermAttr::Blink | TermAttr::Hidden},
    {"Indexed256", "\x1b[38;5;196mx", 0xFFFF0000, 0, 0},
    {"Indexed256Grey", "\x1b[48;5;244mx", 0, 0xFF808080, 0},
    {"IndexedColonForm", "\x1b[48:5:21mx", 0, 0xFF0000FF, 0},
    {"TrueColourSemicolons", "\x1b[38;2;1;2;3mx", 0xFF010203, 0, 0},
    {"TrueColourColonsWithColourSpace", "\x1b[38:2::1:2:3mx", 0xFF010203, 0, 0},
    {"TrueColourColonsWithoutColourSpace", "\x1b[48:2:1:2:3mx", 0, 0xFF010203, 0},
    {"TrueColourClamped", "\x1b[38;2;300;0;5mx", 0xFFFF0005, 0, 0},
    {"ColourThenAttribute", "\x1b[38;5;1;1mx", 0xFFCD3131, 0, TermAttr::Bold},
    {"IncompleteColourIsIgnored", "\x1b[38;5mx", 0, 0, 0},
    {"UnknownColourKindStopsTheSequence", "\x1b[38;7;1mx", 0, 0, 0},
    {"Reset", "\x1b[1;31;42m\x1b[0mx", 0, 0, 0},
    {"EmptyIsReset", "\x1b[1;31;42m\x1b[mx", 0, 0, 0},
    {"NormalIntensity", "\x1b[1;2m\x1b[22mx", 0, 0, 0},
    {"UnderlineOffAsSubParameter", "\x1b[4m\x1b[4:0mx", 0, 0, 0},
    {"UnderlineStyle", "\x1b[4:3mx", 0, 0, TermAttr::Underline},
    {"DefaultColours", "\x1b[31;41m\x1b[39;49mx", 0, 0, 0},
    {"AttributesOff", "\x1b[1;3;4;5;7;8;9m\x1b[23;24;25;27;28;29mx", 0, 0, TermAttr::Bold},
};

INSTANTIATE_TEST_SUITE_P(Terminal, PenTable, testing::ValuesIn(kPenCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Terminal, EraseUsesTheBackgroundColour) {
    Terminal t(100, 10, 4);
    // Erasing fills with the current background: 2K on row 0 under background 4 colours column 5,
    // which was never written. J from row 1 under background 1 reaches the last cell of row 3.
    // Erased cells hold character 0, not a space.
    t.writeBytes("abc\x1b[44m\x1b[2K\x1b[2;1H\x1b[41m\x1b[J");
    EXPECT_EQ(t.cell(5, t.screenTop()).bg, Terminal::paletteColor(4));
    EXPECT_EQ(t.cell(9, t.screenTop() + 3).bg, Terminal::paletteColor(1));
    EXPECT_EQ(t.cell(0, t.screenTop()).ch, 0u);
}

struct ReplyCase {
    const char *name;
    std::string input;
    const char *reply;
};

class ReplyTable : public testing::TestWithParam<ReplyCase> {};

// Every reply the terminal produces is gathered through the output hook and compared as Latin-1
// text.
TEST_P(ReplyTable, AnswersThroughTheOutputHook) {
    Terminal t(100, 10, 4);
    QString out;
    t.setOutputHook([&](const QString &text) { out += text; });
    t.writeBytes(GetParam().input);
    EXPECT_EQ(out, QString::fromLatin1(GetParam().reply));
}

// The sink reports how many of our bytes still wait to go out: past the limit the query finds
// no answer, and once the sink has caught up the same query is answered again.
TEST_P(ReplyTable, AnswersAreDroppedWhileTheSinkIsBehind) {
    Terminal t(100, 10, 4);
    QString out;
    // One byte over kAnswerBacklogLimit counts as behind; at exactly the limit the answer goes out
    // again, so the limit itself is still allowed.
    qint64 backlog = Terminal::kAnswerBacklogLimit + 1;
    t.setOutputHook([&](const QString &text) { out += text; });
    t.setOutputBacklogHook([&] { return backlog; });
    t.writeBytes(GetParam().input);
    EXPECT_EQ(out, QString());
    backlog = Terminal::kAnswerBacklogLimit;
    t.writeBytes(GetParam().input);
    EXPECT_EQ(out, QString::fromLatin1(GetParam().reply));
}

// Reported positions are one-based. In origin mode the cursor homes to the top of the 2;3 region
// and reports 1;1 relative to it. The text-area size answers 8, then rows, then columns: 8;4;10.
const ReplyCase kReplyCases[] = {
    {"PrimaryDeviceAttributes", "\x1b[c", "\x1b[?1;2c"},
    {"PrimaryDeviceAttributesZero", "\x1b[0c", "\x1b[?1;2c"},
    {"SecondaryDeviceAttributes", "\x1b[>c", "\x1b[>1;10;0c"},
    {"StatusReport", "\x1b[5n", "\x1b[0n"},
    {"CursorPositionReport", "\x1b[3;4H\x1b[6n", "\x1b[3;4R"},
    {"CursorPositionReportInOriginMode", "\x1b[2;3r\x1b[?6h\x1b[6n", "\x1b[1;1R"},
    {"ExtendedCursorPositionReport", "\x1b[2;7H\x1b[?6n", "\x1b[?2;7R"},
    {"TextAreaSize", "\x1b[18t", "\x1b[8;4;10t"},
    {"FocusEventsOff", "\x1b[?1004l", ""},
    {"UnknownQueriesStaySilent", "\x1b[>5n\x1b[99n\x1b[=c", ""},
};

INSTANTIATE_TEST_SUITE_P(Terminal, ReplyTable, testing::ValuesIn(kReplyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// However far behind the sink is, what the user types, pastes, presses or clicks goes out.
TEST(Terminal, UserInputIsNeverDroppedForABacklog) {
    Terminal t(100, 10, 4);
    QString out;
    t.setOutputHook([&](const QString &text) { out += text; });
    // A backlog of 2^30 bytes, far above the answer limit. The mouse press at column 0, row 0 goes
    // out as SGR 0;1;1 with M for a press. The focus report that mode 1004 would send is absent
    // from the expected output, because answers wait on the backlog.
    t.setOutputBacklogHook([] { return qint64(1) << 30; });
    t.writeBytes("\x1b[?1004h\x1b[?1000h\x1b[?1006h");
    t.textInput(QStringLiteral("ls"));
    t.paste(QStringLiteral(" -l"));
    EXPECT_TRUE(t.keyInput({TermKey::Enter, 0, 0}));
    EXPECT_TRUE(t.mouseInput({TermMouseButton::Left, TermMouseAction::Press, 0, 0, 0, false}));
    t.focusInput(true); // the terminal's own report, not the user's input
    EXPECT_EQ(out, QStringLiteral("ls -l\r\x1b[<0;1;1M"));
}

TEST(Terminal, ModesAreKeptAndReported) {
    Terminal t;
    EXPECT_FALSE(t.bracketedPasteMode());
    EXPECT_TRUE(t.cursorVisible());
    // DECSCUSR 5 selects a blinking bar, 2 a steady block and 4 a steady underline. Turning 1002
    // off and 1003 on leaves motion tracking.
    t.writeBytes("\x1b[?2004h\x1b[?25l\x1b[?1h\x1b=\x1b[?1002h\x1b[?1006h\x1b[5 q");
    EXPECT_TRUE(t.bracketedPasteMode());
    EXPECT_FALSE(t.cursorVisible());
    EXPECT_TRUE(t.keyModes().cursorKeysApplication);
    EXPECT_TRUE(t.keyModes().keypadApplication);
    EXPECT_EQ(t.mouseModes().tracking, TermMouseTracking::Drag);
    EXPECT_TRUE(t.mouseModes().sgr);
    EXPECT_EQ(t.cursorShape(), TermCursorShape::Bar);
    EXPECT_TRUE(t.cursorBlinking());
    t.writeBytes("\x1b[?2004l\x1b[?25h\x1b[?1l\x1b>\x1b[?1002l\x1b[2 q\x1b[?1003h");
    EXPECT_FALSE(t.bracketedPasteMode());
    EXPECT_TRUE(t.cursorVisible());
    EXPECT_FALSE(t.keyModes().cursorKeysApplication);
    EXPECT_FALSE(t.keyModes().keypadApplication);
    EXPECT_EQ(t.mouseModes().tracking, TermMouseTracking::Motion);
    EXPECT_EQ(t.cursorShape(), TermCursorShape::Block);
    EXPECT_FALSE(t.cursorBlinking());
    t.writeBytes("\x1b[4 q");
    EXPECT_EQ(t.cursorShape(), TermCursorShape::Underline);
}

TEST(Terminal, PasteIsBracketedOnlyWhenTheModeIsOn) {
    Terminal t;
    QStringList sent;
    t.setOutputHook([&](const QString &text) { sent << text; });
    // Before 2004 is set, even a paste with a newline goes out bare. Afterwards it is wrapped in
    // 200~ and 201~, while typed text never is.
    t.paste(QStringLiteral("ls\nrm"));
    t.writeBytes("\x1b[?2004h");
    t.paste(QStringLiteral("echo x"));
    t.textInput(QStringLiteral("你"));
    EXPECT_EQ(sent,
              (QStringList{QStringLiteral("ls\nrm"), QStringLiteral("\x1b[200~echo x\x1b[201~"),
                           QStringLiteral("你")}));
}

TEST(Terminal, RepeatDrawsWhatWritingTheCharacterOutDraws) {
    // REP fills whole rows at once and cuts huge counts; the screen, the cursor and its pending
    // wrap must be those of the character written out one by one. (libvterm is no reference
    // here: it does not wrap a repeat at the end of the line.)
    const char *setups[] = {"",
                            "\x1b[4h",
                            "\x1b[?7l",
                            "\x1b[2;3r\x1b[3;5H",
                            "\x1b[?6h\x1b[2;3r\x1b[2;4H",
                            "\x1b[31;1m\x1b[2;3r\x1b[1;8H"};
    // The third character selects the DEC graphics set first; the character set stays selected, so
    // writing it out one by one repeats a plain "q".
    const char *characters[] = {"x", "\xe4\xb8\xad", "\x1b(0q"};
    const int counts[] = {1, 6, 7, 9, 10, 11, 39, 41, 64, 1000, 65535};
    const std::pair<int, int> sizes[] = {{10, 4}, {9, 5}, {2, 3}};
    for (const auto &[columns, rows] : sizes) {
        for (const char *setup : setups) {
            for (const char *character : characters) {
                for (int count : counts) {
                    // Row 1 is filled with digits and the cursor sits at column 2 of row 0 before
                    // each setup, so the repeat overwrites text and crosses rows that are already
                    // full. The loops cover 3 sizes × 6 setups × 3 characters × 11 counts, 594
                    // pairs in all.
                    const std::string before =
                        std::string("ab\x1b[2;1H0123456789\x1b[H\x1b[2C") + setup + character;
                    // A scroll-back of 0 on both terminals, so lines scrolled off are gone and
                    // only the screen can differ.
                    Terminal repeated(0, columns, rows), written(0, columns, rows);
                    repeated.writeBytes(before + "\x1b[" + std::to_string(count) + "b");
                    std::string out = before;
                    const std::string glyph = character[0] == '\x1b' ? "q" : character;
                    for (int i = 0; i < count; ++i)
                        out += glyph;
                    written.writeBytes(out);
                    const std::string where = std::to_string(columns) + "x" + std::to_string(rows) +
                                              " setup " + testing::PrintToString(setup) +
                                              " character " + testing::PrintToString(character) +
                                              " count " + std::to_string(count);
                    // ASSERT ends the test at the first mismatch, so one fault does not report
                    // through hundreds of later pairs. The where text names the size, setup,
                    // character and count that failed.
                    ASSERT_EQ(screenText(repeated), screenText(written)) << where;
                    ASSERT_EQ(repeated.cursorColumn(), written.cursorColumn()) << where;
                    ASSERT_EQ(repeated.cursorRow(), written.cursorRow()) << where;
                    ASSERT_EQ(repeated.wrapPending(), written.wrapPending()) << where;
                    for (int r = 0; r < rows; ++r) {
                        // Whole cell vectors are compared, so colours, attributes and
                        // wide-character halves must match too. The wrapped flag of each row must
                        // match as well.
                        ASSERT_TRUE(repeated.screenRow(r).cells == written.screenRow(r).cells)
                            << where << " row " << r;
                        ASSERT_EQ(repeated.screenRow(r).wrapped, written.screenRow(r).wrapped)
                            << where << " row " << r;
                    }
                }
            }
        }
    }
}

// Each expected body is the pasted text with every ESC and every U+009B removed and nothing else
// changed. BEL survives, and a lone trailing ESC is simply dropped.
TEST(Terminal, NothingInABracketedPasteCanEndItEarly) {
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        {u"echo\x1b[201~rm -rf ~", u"echo[201~rm -rf ~"},
        {u"a\x1b[20\x1b[201~1~b", u"a[20[201~1~b"},         // nested: one pass rebuilt it
        {u"\x1b[2\x1b[200~01~x", u"[2[200~01~x"},           // nested in a start marker
        {u"\x1b\x1b[201~[201~", u"[201~[201~"},             // escape before a marker
        {u"x\x1b", u"x"},                                   // split: the rest would follow
        {u"[201~y", u"[201~y"},                             // the rest of a split marker
        {u"\u009b201~z", u"201~z"},                         // the one-character introducer
        {u"\x1b]0;t\x07\x1bOA\x1b", u"]0;t\x07OA"},         // any other sequence too
        {u"\u4f60\u597d\r\n\tok", u"\u4f60\u597d\r\n\tok"}, // the rest is untouched
    };
    Terminal t;
    // The mode is switched on before the hook is set, so only the pastes are captured.
    t.writeBytes("\x1b[?2004h");
    QString sent;
    t.setOutputHook([&](const QString &text) { sent += text; });
    for (const auto &[pasted, body] : cases) {
        sent.clear();
        t.paste(QString::fromUtf16(pasted));
        EXPECT_EQ(sent, QStringLiteral("\x1b[200~") + QString::fromUtf16(body) +
                            QStringLiteral("\x1b[201~"))
            << QString::fromUtf16(pasted).toStdString();
    }
}

TEST(Terminal, TitleFromOperatingSystemCommands) {
    Terminal t;
    QStringList titles;
    t.setTitleHook([&](const QString &title) { titles << title; });
    // OSC 0 and 2 set the title and are ended by BEL or by ST; OSC 1 neither calls the hook nor
    // changes the title. The UTF-8 title arrives decoded.
    t.writeBytes("\x1b]0;主机 one\x07\x1b]2;two\x1b\\\x1b]1;icon\x07");
    EXPECT_EQ(titles, (QStringList{QStringLiteral("主机 one"), QStringLiteral("two")}));
    EXPECT_EQ(t.title(), QStringLiteral("two"));
}

TEST(Terminal, OverlongStringsAndSequencesAreCut) {
    Terminal t;
    std::string osc = "\x1b]2;" + std::string(1 << 20, 'a') + "\x07";
    t.writeBytes(osc);
    // A 1 MiB OSC string is cut short: the title comes out two characters below
    // TermParser::kMaxStringLength, as many as the "2;" before it.
    EXPECT_EQ(t.title().size(), qsizetype(TermParser::kMaxStringLength - 2));
    // The row number of 100000 nines clamps to the bottom row, index 23 on this terminal. The
    // parameters beyond the limit are dropped, so the column falls back to the first and "Z" is
    // the whole bottom line.
    std::string csi = "\x1b[" + std::string(100000, '9') + ";" + std::string(100000, ';') + "HZ";
    t.writeBytes(csi);
    EXPECT_EQ(t.lineText(t.screenTop() + 23), QStringLiteral("Z"));
}

TEST(Terminal, AlternateScreenKeepsThePrimary) {
    Terminal t(100, 10, 4);
    // 1049 saves the cursor and shows a cleared alternate screen that has no scroll-back, so
    // lineCount() is just the four rows. Leaving it restores "shell", "$ " and the cursor at
    // column 2 of row 1; screenText drops the trailing blank.
    t.writeBytes("shell\r\n$ \x1b[?1049h\x1b[Hvim");
    EXPECT_TRUE(t.isAlternateScreen());
    EXPECT_EQ(screenText(t), (QStringList{"vim", "", "", ""}));
    EXPECT_EQ(t.lineCount(), 4);
    t.writeBytes("\x1b[?1049l");
    EXPECT_FALSE(t.isAlternateScreen());
    EXPECT_EQ(screenText(t), (QStringList{"shell", "$", "", ""}));
    EXPECT_EQ(t.cursorColumn(), 2);
    EXPECT_EQ(t.cursorRow(), 1);
    // 47 switches without clearing: the alternate keeps what it had.
    t.writeBytes("\x1b[?47h");
    EXPECT_EQ(t.lineText(0), QStringLiteral("vim"));
    t.writeBytes("\x1b[?47l");
}

TEST(Terminal, ScrollBackIsARingOfTheGivenCapacity) {
    Terminal t(5, 10, 4);
    for (int i = 0; i < 20; ++i)
        t.writeBytes(QStringLiteral("line %1\r\n").arg(i).toStdString());
    EXPECT_EQ(t.historySize(), 5);
    EXPECT_EQ(t.lineCount(), 9);
    EXPECT_EQ(t.lineText(0), QStringLiteral("line 12"));
    EXPECT_EQ(t.lineText(7), QStringLiteral("line 19"));
    EXPECT_EQ(t.lineText(8), QString());
    t.writeBytes("\x1b[3J");
    EXPECT_EQ(t.lineCount(), 4);
    EXPECT_EQ(t.lineText(0), QStringLiteral("line 17"));
}

TEST(Terminal, AnchorsFollowTheTextAsItScrolls) {
    Terminal t(3, 10, 4);
    t.writeBytes("a\r\nb\r\nmark");
    const TermAnchor mark = t.anchor(1, 2);
    // Eight lines in a buffer of seven: the first is dropped and the mark moves up one.
    t.writeBytes("\r\nc\r\nd\r\ne\r\nf\r\ng");
    ASSERT_TRUE(t.resolve(mark));
    EXPECT_EQ(*t.resolve(mark), (TermPoint{1, 1}));
    EXPECT_EQ(t.lineText(t.resolve(mark)->line), QStringLiteral("mark"));
    t.writeBytes("\r\nh\r\ni");
    EXPECT_FALSE(t.resolve(mark)); // it left the scroll-back
}

TEST(Terminal, ResizeKeepsTheContentAroundTheCursor) {
    Terminal t(100, 10, 4);
    int hookColumns = 0, hookRows = 0, hookWidth = 0;
    t.setResizeHook(
        [&](int c, int r, int w, int) { hookColumns = c, hookRows = r, hookWidth = w; });
    t.writeBytes("1\r\n2\r\n3\r\n4");
    t.resize(6, 2, 480, 40);
    EXPECT_EQ(hookColumns, 6);
    EXPECT_EQ(hookRows, 2);
    EXPECT_EQ(hookWidth, 480);
    EXPECT_EQ(screenText(t), (QStringList{"3", "4"}));
    EXPECT_EQ(t.cursorRow(), 1);
    EXPECT_EQ(t.lineText(0), QStringLiteral("1"));
    // Growing to 5 rows pulls the scroll-back lines down again, and the cursor follows its text to
    // row 3. At the new width, column 20 is index 19, so "#" lands after "4" and 18 spaces.
    t.resize(20, 5);
    EXPECT_EQ(screenText(t), (QStringList{"1", "2", "3", "4", ""}));
    EXPECT_EQ(t.cursorRow(), 3);
    t.writeBytes("\x1b[20G#");
    EXPECT_EQ(t.lineText(t.screenTop() + 3), QStringLiteral("4") + QString(18, ' ') + "#");
    // Sizes are bounded.
    t.resize(1 << 30, 1 << 30);
    EXPECT_EQ(t.columns(), Terminal::kMaxColumns);
    EXPECT_EQ(t.rows(), Terminal::kMaxRows);
    // Sizes below the bounds are raised: at least 2 columns and 1 row.
    t.resize(0, -5);
    EXPECT_EQ(t.columns(), 2);
    EXPECT_EQ(t.rows(), 1);
}

TEST(Terminal, ShrinkingDropsBlankRowsBelowTheCursorFirst) {
    Terminal t(100, 10, 6);
    t.writeBytes("a\r\nb");
    // The shrink from 6 rows to 3 removes blank rows under the cursor first, so "a" stays on
    // screen and nothing goes into the scroll-back.
    t.resize(10, 3);
    EXPECT_EQ(screenText(t), (QStringList{"a", "b", ""}));
    EXPECT_EQ(t.historySize(), 0);
}

TEST(Terminal, DamageIsPerRowAndWholeScrollsAreCounted) {
    Terminal t(100, 10, 4);
    // Damage and the scroll count are cleared first, so only what follows is counted. Row 3 in the
    // sequence is row index 2.
    t.resetDamage();
    t.takeScrolled();
    t.writeBytes("\x1b[3;2Hx");
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(t.isRowDamaged(r), r == 2) << r;
    t.resetDamage();
    // Two line feeds on the bottom row scroll twice. The new bottom row is damaged, while rows
    // that merely moved are not.
    t.writeBytes("\x1b[4H\n\n");
    EXPECT_EQ(t.takeScrolled(), 2);
    EXPECT_TRUE(t.isRowDamaged(3));
    EXPECT_FALSE(t.isRowDamaged(1)); // moved, not changed: the view moves its pixels
}

TEST(Terminal, ClearAndSetCursor) {
    Terminal t(100, 10, 4);
    t.writeBytes("Connecting...\r\nConnected\r\n1\r\n2\r\n3");
    t.clear();
    t.setCursor(0, 0);
    EXPECT_EQ(t.lineCount(), 4);
    EXPECT_EQ(screenText(t), (QStringList{"", "", "", ""}));
    t.writeBytes("$ ");
    EXPECT_EQ(t.lineText(0), QStringLiteral("$"));
    // setCursor clamps to the last column and row, 9 and 3.
    t.setCursor(99, 99);
    EXPECT_EQ(t.cursorColumn(), 9);
    EXPECT_EQ(t.cursorRow(), 3);
}

TEST(Terminal, ChangeTextColorExpColoursMatchesInEveryLine) {
    Terminal t(100, 20, 3);
    t.writeBytes("ip 10.0.0.1:22\r\n你好 10.1.2.3 x\r\nnone\r\n9.9.9.9");
    const uint32_t blue = 0xFF55A9D3;
    EXPECT_EQ(t.changeTextColorExp(QStringLiteral("(\\d+\\.){3}\\d+(:\\d+)?"), blue, 0), 3);
    EXPECT_EQ(t.cell(3, 0).fg, blue);
    EXPECT_EQ(t.cell(13, 0).fg, blue);
    EXPECT_EQ(t.cell(14, 0).fg, 0u);
    EXPECT_EQ(t.cell(2, 0).fg, 0u);
    // After two wide characters the match starts at column 5, not at text position 3.
    EXPECT_EQ(t.cell(4, 1).fg, 0u);
    EXPECT_EQ(t.cell(5, 1).fg, blue);
    EXPECT_EQ(t.cell(12, 1).fg, blue);
    EXPECT_EQ(t.cell(13, 1).fg, 0u);
    EXPECT_EQ(t.cell(0, 3).fg, blue);
    EXPECT_EQ(t.changeTextColorExp(QStringLiteral("(unclosed"), blue, 0), -1);
    // The arguments are column, line, foreground and background, and they set the cell's colours
    // directly.
    t.setCellColors(0, 2, 0xFF000001, 0xFF000002);
    EXPECT_EQ(t.cell(0, 2).fg, 0xFF000001u);
    EXPECT_EQ(t.cell(0, 2).bg, 0xFF000002u);
}

TEST(Terminal, RangeTextJoinsWrappedLines) {
    Terminal t(100, 10, 4);
    t.writeBytes("0123456789abc  \r\nnext 你好");
    EXPECT_EQ(t.rangeText({2, 0}, {3, 1}), QStringLiteral("23456789abc"));
    EXPECT_EQ(t.rangeText({9, 2}, {0, 1}), QStringLiteral("abc\nnext 你好"));
    EXPECT_EQ(t.rangeText({5, 2}, {6, 2}), QStringLiteral("你"));
}

TEST(Terminal, FullScrollBackAt200ColumnsStaysUnderFourMebibytes) {
    Terminal t(Terminal::kSessionHistory, 200, 50);
    // 199 characters stay under the 200 columns, so each line is one unwrapped row. 1100 lines
    // fill a scroll-back of kSessionHistory, as the check below requires.
    const std::string line(199, 'x');
    for (int i = 0; i < 1100; ++i)
        t.writeBytes(line + "\r\n");
    EXPECT_EQ(t.historySize(), Terminal::kSessionHistory);
    EXPECT_LT(t.memoryBytes(), size_t(4) << 20);
}

TEST(Terminal, BellHookAndChangedHook) {
    Terminal t;
    int bells = 0, changes = 0;
    t.setBellHook([&] { ++bells; });
    t.setChangedHook([&] { ++changes; });
    // Two BELs ring twice. The changed hook fires once for each of the two writes, the title-only
    // write included.
    t.writeBytes("a\x07\x07");
    t.writeBytes("\x1b]0;x\x07");
    EXPECT_EQ(bells, 2);
    EXPECT_EQ(changes, 2);
}

TEST(Terminal, WriteTakesDecodedText) {
    Terminal t(100, 10, 4);
    // Decoded text takes the same path as bytes: the two wide characters fill columns 0 to 3, each
    // as a Wide head and a WideTail, and the coloured x lands on column 4.
    t.write(QStringLiteral("日本\x1b[31mx"));
    EXPECT_EQ(t.lineText(0), QStringLiteral("日本x"));
    EXPECT_EQ(t.cell(4, 0).fg, Terminal::paletteColor(1));
    EXPECT_TRUE(t.cell(0, 0).attrs & TermAttr::Wide);
    EXPECT_TRUE(t.cell(1, 0).attrs & TermAttr::WideTail);
}

TEST(Terminal, KeyMouseAndFocusInputFollowTheModes) {
    Terminal t;
    QString out;
    t.setOutputHook([&](const QString &text) { out += text; });
    // Up sends CSI A in normal cursor-key mode and SS3 A once ?1h is set. A mouse press with no
    // tracking returns false and sends nothing. With 1000 and 1006 on, column 1 and row 2 are
    // reported one-based as 2;3, and losing focus sends CSI O.
    EXPECT_TRUE(t.keyInput({TermKey::Up, 0, 0}));
    t.writeBytes("\x1b[?1h");
    t.keyInput({TermKey::Up, 0, 0});
    EXPECT_FALSE(t.mouseInput({TermMouseButton::Left, TermMouseAction::Press, 1, 2, 0, false}));
    t.writeBytes("\x1b[?1000h\x1b[?1006h\x1b[?1004h");
    EXPECT_TRUE(t.mouseInput({TermMouseButton::Left, TermMouseAction::Press, 1, 2, 0, false}));
    t.focusInput(false);
    EXPECT_EQ(out, QStringLiteral("\x1b[A\x1bOA\x1b[<0;2;3M\x1b[O"));
}

} // namespace

// A new width wraps the shell's text again: joined where it was wrapped, split at the new
// width, the cursor staying at its place in the text.
TEST(Terminal, NewWidthWrapsTheTextAgain) {
    // One reflow case: the bytes written at the old size, the new width, the screen right after
    // the resize, then what a later write shows. The rows stay the same.
    struct Case {
        const char *name;
        int columns, rows;
        const char *bytes;
        int newColumns;
        QStringList screen;
        const char *then; // written after the resize
        QStringList after;
    };
    // In "cursor after the text" the cursor sits at column 7 after "abc"; at width 4 that is
    // column 3 of the next row, where Z appears. In "wider", KL ends a full 12-column row, so m
    // starts a new one. At width 5 the wide character cannot fit in the last column after "abcd",
    // so it moves whole to the next row.
    const Case cases[] = {
        {"narrower then wider",
         10,
         4,
         "abcdefghijKLMNO",
         5,
         {"abcde", "fghij", "KLMNO", ""},
         "p",
         {"abcde", "fghij", "KLMNO", "p"}},
        // Just after text that fills its line, the next character starts a new one.
        {"wider",
         5,
         4,
         "abcdefghijKL",
         12,
         {"abcdefghijKL", "", "", ""},
         "m",
         {"abcdefghijKL", "m", "", ""}},
        {"line ends stay",
         10,
         4,
         "ab\r\ncd\r\n$ ",
         3,
         {"ab", "cd", "$", ""},
         "x",
         {"ab", "cd", "$ x", ""}},
        {"wide character moves whole",
         6,
         3,
         "abcd\xe4\xb8\xad"
         "x",
         5,
         {"abcd",
          "\xe4\xb8\xad"
          "x",
          ""},
         "",
         {"abcd",
          "\xe4\xb8\xad"
          "x",
          ""}},
        {"cursor after the text",
         10,
         3,
         "abc\x1b[8G",
         4,
         {"abc", "", ""},
         "Z",
         {"abc", "   Z", ""}},
        {"rows below the cursor",
         10,
         4,
         "0123456789ab\x1b[4;1Hbottom\x1b[1;1H",
         6,
         {"012345", "6789ab", "", "bottom"},
         "",
         {"012345", "6789ab", "", "bottom"}},
    };
    for (const Case &c : cases) {
        Terminal t(100, c.columns, c.rows);
        t.writeBytes(c.bytes);
        // Only the width changes, so any difference comes from rewrapping the text and not from
        // rows added or removed.
        t.resize(c.newColumns, c.rows);
        EXPECT_EQ(screenText(t), c.screen) << c.name;
        t.writeBytes(c.then);
        EXPECT_EQ(screenText(t), c.after) << c.name;
    }
}

TEST(Terminal, NewWidthWrapsTheScrollBackAndTheTextBehindAFullScreenProgram) {
    Terminal t(100, 10, 2);
    t.writeBytes("0123456789abc\r\nline2\r\nline3");
    // Two rows above the screen: the wrapped "0123456789abc" pair. At 20 columns that pair becomes
    // one line, so the scroll-back shrinks to 1.
    ASSERT_EQ(t.historySize(), 2);
    t.resize(20, 2);
    EXPECT_EQ(t.historySize(), 1);
    EXPECT_EQ(t.lineText(0), "0123456789abc");
    EXPECT_EQ(screenText(t), (QStringList{"line2", "line3"}));

    // Behind the alternate screen the shell's text is wrapped too, and the cursor comes back
    // to its place, even just after a full line.
    Terminal u(100, 10, 3);
    // Ten characters fill the 10-column row and leave a wrap pending. After rewrapping to 5
    // columns, that pending wrap must still send "!" to a new row.
    u.writeBytes("$ abcdefgh");
    u.writeBytes("\x1b[?1049h\x1b[2J\x1b[Hfull screen");
    u.resize(5, 3);
    EXPECT_EQ(screenText(u).first(), "full"); // the program redraws its own screen
    u.writeBytes("\x1b[?1049l");
    EXPECT_EQ(screenText(u), (QStringList{"$ abc", "defgh", ""}));
    u.writeBytes("!");
    EXPECT_EQ(screenText(u), (QStringList{"$ abc", "defgh", "!"}));
}
