#pragma once

#include <cstdint>
#include <string>

namespace vantle {

enum class TermMouseButton : uint8_t { Left, Middle, Right, None, WheelUp, WheelDown };
enum class TermMouseAction : uint8_t { Press, Release, Move };

// Which mouse events the remote program asked for (modes 1000, 1002, 1003) and how they are
// encoded (1006: SGR form, else the classic X10 form limited to 223 columns and rows).
enum class TermMouseTracking : uint8_t { Off, Click, Drag, Motion };

struct TermMouseModes {
    TermMouseTracking tracking = TermMouseTracking::Off;
    bool sgr = false;
};

struct TermMouseEvent {
    TermMouseButton button = TermMouseButton::Left;
    TermMouseAction action = TermMouseAction::Press;
    int column = 0; // cells, from 0
    int row = 0;
    uint8_t modifiers = 0;   // TermModifier bits
    bool buttonHeld = false; // for Move: a button is down (a drag)
};

class TermMouseEncoder {
public:
    // The bytes to send for the event, or an empty string when the modes do not report it.
    static std::string encode(const TermMouseEvent &event, const TermMouseModes &modes);
};

} // namespace vantle
