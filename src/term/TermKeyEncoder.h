#pragma once

#include <cstdint>
#include <string>

namespace vantle {

enum class TermKey : uint8_t {
    Character, // the code point of the event
    Enter,
    Backspace,
    Tab,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    Insert,
    Delete,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Keypad0,
    Keypad1,
    Keypad2,
    Keypad3,
    Keypad4,
    Keypad5,
    Keypad6,
    Keypad7,
    Keypad8,
    Keypad9,
    KeypadDecimal,
    KeypadDivide,
    KeypadMultiply,
    KeypadSubtract,
    KeypadAdd,
    KeypadEnter,
    KeypadEqual,
};

// Modifier bits, the values xterm adds to 1 for the modifier parameter of a key sequence.
namespace TermModifier {
enum : uint8_t { None = 0, Shift = 1, Alt = 2, Ctrl = 4 };
}

struct TermKeyEvent {
    TermKey key = TermKey::Character;
    char32_t codePoint = 0; // for TermKey::Character, as the keyboard layout produced it
    uint8_t modifiers = TermModifier::None;
};

// The terminal modes that change what keys send.
struct TermKeyModes {
    bool cursorKeysApplication = false; // DECCKM
    bool keypadApplication = false;     // DECKPAM
    bool newLineMode = false;           // LNM: Enter sends CR LF
};

// Turns a key with its modifiers into the bytes an xterm sends for it (UTF-8). Keys that send
// nothing give an empty string.
class TermKeyEncoder {
public:
    static std::string encode(const TermKeyEvent &event, const TermKeyModes &modes);
};

} // namespace vantle
