// The operator station on the headless window system, for the soak and the
// field fuzzer: the real main window as the program opens it, operator input
// through the test driver, and the checks that must hold after any input or
// tick.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/station.h"

namespace station {

// A fresh window system and fresh program state, then the main window up to
// its first paint. Returns null when the window cannot be built.
HWND open();
// The main window open made.
HWND window();

HWND field(int tag);
// Gives the field the focus with a click at column x of it (clamped to the
// field), then types the text as WM_CHARs. Enter is not pressed.
void clickAndType(int tag, int x, const std::string& typed);
void pressEnter();
// A click in the middle of the main window's child with this command id.
void clickControl(DWORD id);

// The pixels that nothing may change once the first paint is done: the two
// frame lines of the chart (2 pixels wide, on the two rows above the plot
// area and the two below it) and the columns right of the plot area between
// them.
class Guard {
public:
    void capture(HWND window);
    // Empty when everything holds, else what went wrong, first fault first.
    std::string check(HWND window) const;

private:
    std::vector<COLORREF> pixels_;
};

// Every tag's value is a number within its limits and the level pixels lie
// within 0..200. Empty when that holds, else the first fault.
std::string checkValues();

}  // namespace station
