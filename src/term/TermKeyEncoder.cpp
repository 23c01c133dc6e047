/*
 * Turns key events into the bytes a terminal program reads, keeping no state between calls. encode
 * keeps only the Shift, Alt and Ctrl bits, then chooses by key: characters become a Ctrl control
 * byte where one exists, else UTF-8. Arrows and Home/End pick CSI or SS3 forms from the modifiers
 * and cursor-key mode. Editing keys and F5–F12 use CSI n ~ forms, and keypad keys fall through to
 * two lookup tables. Alt adds a leading ESC only on the paths that go through withAlt.
 */
#include "TermKeyEncoder.h"

namespace vantle {

namespace {

// Writes cp as one to four bytes by its range, for example U+00E9 as 0xC3 0xA9; encode has already
// rejected 0, surrogates and values above 0x10FFFF.
void appendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// CSI 1 ; m <final> with modifiers, else SS3 <final> (application mode) or CSI <final>.
std::string cursorStyle(char final, uint8_t mods, bool application) {
    // The parameter is 1 plus the modifier bits: Shift+Ctrl (1+4) on Up gives ESC [ 1 ; 6 A.
    if (mods)
        return "\x1b[1;" + std::to_string(1 + mods) + final;
    return std::string(application ? "\x1bO" : "\x1b[") + final;
}

// CSI n ~ or CSI n ; m ~.
std::string tildeStyle(int number, uint8_t mods) {
    std::string out = "\x1b[" + std::to_string(number);
    if (mods)
        out += ";" + std::to_string(1 + mods);
    return out + "~";
}

std::string withAlt(std::string bytes, uint8_t mods) {
    return (mods & TermModifier::Alt) ? "\x1b" + bytes : bytes;
}

// What Ctrl makes of a character, or -1 when it makes nothing of its own.
int controlCode(char32_t cp) {
    // Lower and upper case give the same byte: Ctrl+a and Ctrl+A both give 1.
    if (cp >= 'a' && cp <= 'z')
        return int(cp - 'a' + 1);
    if (cp >= '@' && cp <= '_') // @, A-Z, [, \, ], ^, _
        return int(cp - '@');
    switch (cp) {
    case ' ':
    case '2':
        return 0;
    case '3':
        return 0x1b;
    case '4':
        return 0x1c;
    case '5':
        return 0x1d;
    case '6':
        return 0x1e;
    case '7':
    case '/':
        return 0x1f;
    case '8':
    case '?':
        return 0x7f;
    default:
        return -1;
    }
}

} // namespace

std::string TermKeyEncoder::encode(const TermKeyEvent &event, const TermKeyModes &modes) {
    const uint8_t mods =
        event.modifiers & (TermModifier::Shift | TermModifier::Alt | TermModifier::Ctrl);
    const bool app = modes.cursorKeysApplication;
    switch (event.key) {
    case TermKey::Character: {
        const char32_t cp = event.codePoint;
        // Zero, surrogates and values beyond Unicode send nothing.
        if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return {};
        std::string out;
        const int control = (mods & TermModifier::Ctrl) ? controlCode(cp) : -1;
        if (control >= 0)
            out += char(control);
        else
            appendUtf8(out, cp);
        return withAlt(out, mods);
    }
    case TermKey::Enter:
        return withAlt(modes.newLineMode ? "\r\n" : "\r", mods);
    case TermKey::Backspace:
        return withAlt((mods & TermModifier::Ctrl) ? "\x08" : "\x7f", mods);
    case TermKey::Tab:
        // Back-tab ignores Alt and Ctrl.
        if (mods & TermModifier::Shift)
            return "\x1b[Z";
        return withAlt("\t", mods);
    case TermKey::Escape:
        return withAlt("\x1b", mods);
    case TermKey::Up:
        return cursorStyle('A', mods, app);
    case TermKey::Down:
        return cursorStyle('B', mods, app);
    case TermKey::Right:
        return cursorStyle('C', mods, app);
    case TermKey::Left:
        return cursorStyle('D', mods, app);
    case TermKey::Home:
        return cursorStyle('H', mods, app);
    case TermKey::End:
        return cursorStyle('F', mods, app);
    case TermKey::Insert:
        return tildeStyle(2, mods);
    case TermKey::Delete:
        return tildeStyle(3, mods);
    case TermKey::PageUp:
        return tildeStyle(5, mods);
    case TermKey::PageDown:
        return tildeStyle(6, mods);
    case TermKey::F1:
    case TermKey::F2:
    case TermKey::F3:
    case TermKey::F4: {
        // F1..F4 become the finals P..S; with modifiers they take the CSI 1 ; m form, in either
        // cursor-key mode.
        const char final = char('P' + (int(event.key) - int(TermKey::F1)));
        return mods ? "\x1b[1;" + std::to_string(1 + mods) + final : std::string("\x1bO") + final;
    }
    case TermKey::F5:
    case TermKey::F6:
    case TermKey::F7:
    case TermKey::F8:
    case TermKey::F9:
    case TermKey::F10:
    case TermKey::F11:
    case TermKey::F12: {
        // Indexed by the key's distance from F5, so F5 gives 15 and F6 gives 17; the numbers skip
        // 16 and 22.
        static constexpr int kNumbers[] = {15, 17, 18, 19, 20, 21, 23, 24};
        return tildeStyle(kNumbers[int(event.key) - int(TermKey::F5)], mods);
    }
    default:
        break;
    }
    // The keypad: SS3 sequences in application mode, else the characters on its keys.
    static constexpr char kPlain[] = "0123456789./*-+\r=";
    // Both tables follow the enum order Keypad0..KeypadEqual, 17 entries, so one index serves
    // both.
    static constexpr char kApplication[] = "pqrstuvwxynojmkMX";
    const int index = int(event.key) - int(TermKey::Keypad0);
    // Any key outside the keypad range that the switch did not handle sends nothing.
    if (index < 0 || index >= int(sizeof(kPlain) - 1))
        return {};
    // Application keypad mode ignores the modifiers and newline mode: KeypadEnter sends ESC O M.
    if (modes.keypadApplication)
        return std::string("\x1bO") + kApplication[index];
    // Checked before the table so that KeypadEnter follows newline mode like Enter, instead of the
    // lone CR in kPlain.
    if (event.key == TermKey::KeypadEnter)
        return withAlt(modes.newLineMode ? "\r\n" : "\r", mods);
    return withAlt(std::string(1, kPlain[index]), mods);
}

} // namespace vantle
