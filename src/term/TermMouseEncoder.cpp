/*
 * Turns a mouse event into the bytes a terminal reports to the remote program, or into nothing
 * when the current tracking mode does not ask for that event. The button, the kind of action and
 * the modifiers are summed into one code. SGR mode then writes that code and the 1-based position
 * as decimal numbers, ending in M for a press or move and m for a release. The classic form
 * instead packs the code and the position into single bytes, each offset by 32.
 */
#include "TermMouseEncoder.h"

#include "TermKeyEncoder.h"

namespace vantle {

std::string TermMouseEncoder::encode(const TermMouseEvent &event, const TermMouseModes &modes) {
    if (modes.tracking == TermMouseTracking::Off || event.column < 0 || event.row < 0)
        return {};
    const bool wheel =
        event.button == TermMouseButton::WheelUp || event.button == TermMouseButton::WheelDown;
    if (event.action == TermMouseAction::Move) {
        if (modes.tracking == TermMouseTracking::Click)
            return {};
        if (modes.tracking == TermMouseTracking::Drag && !event.buttonHeld)
            return {};
    }
    // Wheel events are reported only as presses, so a wheel release produces nothing.
    if (wheel && event.action == TermMouseAction::Release)
        return {};

    int code = 0;
    switch (event.button) {
    case TermMouseButton::Left:
        code = 0;
        break;
    case TermMouseButton::Middle:
        code = 1;
        break;
    case TermMouseButton::Right:
        code = 2;
        break;
    case TermMouseButton::None:
        code = 3;
        break;
    case TermMouseButton::WheelUp:
        code = 64;
        break;
    case TermMouseButton::WheelDown:
        code = 65;
        break;
    }
    // The X10 form has no way to say which button was released.
    if (!modes.sgr && event.action == TermMouseAction::Release)
        code = 3;
    // Motion adds 32. A drag with Left held gives 32, and a plain move with no button (None, 3)
    // gives 35.
    if (event.action == TermMouseAction::Move)
        code += 32;
    if (event.modifiers & TermModifier::Shift)
        code += 4;
    if (event.modifiers & TermModifier::Alt)
        code += 8;
    if (event.modifiers & TermModifier::Ctrl)
        code += 16;

    const int x = event.column + 1;
    const int y = event.row + 1;
    if (modes.sgr) {
        return "\x1b[<" + std::to_string(code) + ";" + std::to_string(x) + ";" + std::to_string(y) +
               (event.action == TermMouseAction::Release ? "m" : "M");
    }
    // Each coordinate byte is 32 + x, and 32 + 223 = 255 is the largest value one byte holds.
    // Column 224 would overflow, so positions past 223 cannot be reported in this form.
    if (x > 223 || y > 223)
        return {};
    std::string out = "\x1b[M";
    out += char(32 + code);
    out += char(32 + x);
    out += char(32 + y);
    return out;
}

} // namespace vantle
