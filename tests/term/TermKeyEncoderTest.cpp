// Keys and mouse events to bytes, one table row per key.

#include "TermKeyEncoder.h"

#include "TermMouseEncoder.h"

#include <gtest/gtest.h>

using namespace vantle;

namespace {

// One-letter names for the modifier bits, combined with | in the rows below.
constexpr uint8_t S = TermModifier::Shift, A = TermModifier::Alt, C = TermModifier::Ctrl;

// name becomes the test name through the generator below, so each name must be unique and use only
// letters, digits and underscores; bytes is the exact expected output.
struct KeyCase {
    const char *name;
    TermKeyEvent event;
    TermKeyModes modes;
    std::string bytes;
};

class KeyTable : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, EncodesTheKey) {
    EXPECT_EQ(TermKeyEncoder::encode(GetParam().event, GetParam().modes), GetParam().bytes);
}

// The rows show what each set changes: kApplication turns cursor keys into ESC O forms and keypad
// keys into ESC O letters, and kNewLine makes Enter send CR LF.
const TermKeyModes kNormal{};
const TermKeyModes kApplication{true, true, false};
const TermKeyModes kNewLine{false, false, true};

// Ctrl with a letter gives its code masked to five bits ('c' 0x63 gives 0x03; Shift adds nothing),
// Ctrl+Space gives 0 and Ctrl+? gives 0x7f. Alt puts ESC in front of the key's own bytes. Modified
// cursor and function keys carry 1 plus the modifier bits (Shift 1, Alt 2, Ctrl 4): Shift 2, Ctrl
// 5, all three 8. ShiftRightApplication shows that a modifier overrides the application ESC O
// form. A lone surrogate code point yields no bytes.
const KeyCase kKeyCases[] = {
    {"Letter", {TermKey::Character, U'a', 0}, kNormal, "a"},
    {"Unicode", {TermKey::Character, U'你', 0}, kNormal, "\xe4\xbd\xa0"},
    {"CtrlLetter", {TermKey::Character, U'c', C}, kNormal, "\x03"},
    {"CtrlUpperLetter", {TermKey::Character, U'C', C | S}, kNormal, "\x03"},
    {"CtrlSpace", {TermKey::Character, U' ', C}, kNormal, std::string(1, '\0')},
    {"CtrlBracket", {TermKey::Character, U'[', C}, kNormal, "\x1b"},
    {"CtrlBackslash", {TermKey::Character, U'\\', C}, kNormal, "\x1c"},
    {"CtrlQuestionMark", {TermKey::Character, U'?', C}, kNormal, "\x7f"},
    {"AltLetter", {TermKey::Character, U'x', A}, kNormal, "\x1bx"},
    {"CtrlAltLetter", {TermKey::Character, U'd', C | A}, kNormal, "\x1b\x04"},
    {"Surrogate", {TermKey::Character, 0xd800, 0}, kNormal, ""},
    {"Enter", {TermKey::Enter, 0, 0}, kNormal, "\r"},
    {"EnterNewLineMode", {TermKey::Enter, 0, 0}, kNewLine, "\r\n"},
    {"AltEnter", {TermKey::Enter, 0, A}, kNormal, "\x1b\r"},
    {"Backspace", {TermKey::Backspace, 0, 0}, kNormal, "\x7f"},
    {"CtrlBackspace", {TermKey::Backspace, 0, C}, kNormal, "\x08"},
    {"Tab", {TermKey::Tab, 0, 0}, kNormal, "\t"},
    {"ShiftTab", {TermKey::Tab, 0, S}, kNormal, "\x1b[Z"},
    {"Escape", {TermKey::Escape, 0, 0}, kNormal, "\x1b"},
    {"Up", {TermKey::Up, 0, 0}, kNormal, "\x1b[A"},
    {"UpApplication", {TermKey::Up, 0, 0}, kApplication, "\x1bOA"},
    {"CtrlLeft", {TermKey::Left, 0, C}, kNormal, "\x1b[1;5D"},
    {"ShiftRightApplication", {TermKey::Right, 0, S}, kApplication, "\x1b[1;2C"},
    {"CtrlAltShiftDown", {TermKey::Down, 0, C | A | S}, kNormal, "\x1b[1;8B"},
    {"Home", {TermKey::Home, 0, 0}, kNormal, "\x1b[H"},
    {"EndApplication", {TermKey::End, 0, 0}, kApplication, "\x1bOF"},
    {"Insert", {TermKey::Insert, 0, 0}, kNormal, "\x1b[2~"},
    {"Delete", {TermKey::Delete, 0, 0}, kNormal, "\x1b[3~"},
    {"ShiftDelete", {TermKey::Delete, 0, S}, kNormal, "\x1b[3;2~"},
    {"PageUp", {TermKey::PageUp, 0, 0}, kNormal, "\x1b[5~"},
    {"CtrlPageDown", {TermKey::PageDown, 0, C}, kNormal, "\x1b[6;5~"},
    {"F1", {TermKey::F1, 0, 0}, kNormal, "\x1bOP"},
    {"F4", {TermKey::F4, 0, 0}, kNormal, "\x1bOS"},
    {"ShiftF2", {TermKey::F2, 0, S}, kNormal, "\x1b[1;2Q"},
    {"F5", {TermKey::F5, 0, 0}, kNormal, "\x1b[15~"},
    {"F10", {TermKey::F10, 0, 0}, kNormal, "\x1b[21~"},
    {"CtrlF12", {TermKey::F12, 0, C}, kNormal, "\x1b[24;5~"},
    {"Keypad5", {TermKey::Keypad5, 0, 0}, kNormal, "5"},
    {"Keypad5Application", {TermKey::Keypad5, 0, 0}, kApplication, "\x1bOu"},
    {"KeypadEnterApplication", {TermKey::KeypadEnter, 0, 0}, kApplication, "\x1bOM"},
    {"KeypadMinus", {TermKey::KeypadSubtract, 0, 0}, kNormal, "-"},
    {"KeypadMinusApplication", {TermKey::KeypadSubtract, 0, 0}, kApplication, "\x1bOm"},
};

// Each case's name is the parameter's name; two rows with the same name would fail registration.
INSTANTIATE_TEST_SUITE_P(TermKeyEncoder, KeyTable, testing::ValuesIn(kKeyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Event fields in order: button, action, 0-based column and row, modifier bits, and a flag set on
// the move rows that carry a held button.
struct MouseCase {
    const char *name;
    TermMouseEvent event;
    TermMouseModes modes;
    std::string bytes;
};

// Run once per kMouseCases row; the expected bytes are compared exactly, and an empty string means
// nothing is reported.
class MouseTable : public testing::TestWithParam<MouseCase> {};

TEST_P(MouseTable, EncodesTheEvent) {
    EXPECT_EQ(TermMouseEncoder::encode(GetParam().event, GetParam().modes), GetParam().bytes);
}

using B = TermMouseButton;
using Act = TermMouseAction;
// Each set pairs a tracking level with the SGR flag; Click reports presses and releases, Drag also
// moves with a button held, Motion any move.
const TermMouseModes kOff{TermMouseTracking::Off, false};
const TermMouseModes kClick{TermMouseTracking::Click, false};
const TermMouseModes kClickSgr{TermMouseTracking::Click, true};
const TermMouseModes kDragSgr{TermMouseTracking::Drag, true};
const TermMouseModes kMotionSgr{TermMouseTracking::Motion, true};

// Without SGR: ESC [ M, then three bytes of 32 plus the button (3 on any release), column + 1 and
// row + 1; column 9 gives 9 + 33 = 42 '*', and column 223 would need 256, so nothing is sent. With
// SGR: decimal button;column+1;row+1, ending M on press and m on release. Shift, Alt and Ctrl add
// 4, 8 and 16 (28 for all three), motion adds 32, so a drag with the left button is 32 and a move
// with no button 3 + 32 = 35; wheel down is 65.
const MouseCase kMouseCases[] = {
    {"OffReportsNothing", {B::Left, Act::Press, 0, 0, 0, false}, kOff, ""},
    {"X10Press", {B::Left, Act::Press, 0, 0, 0, false}, kClick, "\x1b[M !!"},
    {"X10Release", {B::Right, Act::Release, 9, 4, 0, false}, kClick, "\x1b[M#*%"},
    {"X10TooFar", {B::Left, Act::Press, 223, 0, 0, false}, kClick, ""},
    {"SgrPress", {B::Middle, Act::Press, 300, 99, 0, false}, kClickSgr, "\x1b[<1;301;100M"},
    {"SgrRelease", {B::Left, Act::Release, 1, 1, 0, false}, kClickSgr, "\x1b[<0;2;2m"},
    {"SgrModifiers", {B::Left, Act::Press, 0, 0, S | A | C, false}, kClickSgr, "\x1b[<28;1;1M"},
    {"Wheel", {B::WheelDown, Act::Press, 4, 5, 0, false}, kClickSgr, "\x1b[<65;5;6M"},
    {"ClickModeIgnoresMotion", {B::Left, Act::Move, 1, 1, 0, true}, kClickSgr, ""},
    {"DragModeReportsDrags", {B::Left, Act::Move, 1, 1, 0, true}, kDragSgr, "\x1b[<32;2;2M"},
    {"DragModeIgnoresHovering", {B::None, Act::Move, 1, 1, 0, false}, kDragSgr, ""},
    {"MotionModeReportsHovering",
     {B::None, Act::Move, 1, 1, 0, false},
     kMotionSgr,
     "\x1b[<35;2;2M"},
};

// As for the key table, the row names become the test names.
INSTANTIATE_TEST_SUITE_P(TermMouseEncoder, MouseTable, testing::ValuesIn(kMouseCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
