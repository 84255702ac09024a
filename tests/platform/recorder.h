// A window class for the window layer's tests: its procedure writes down the
// messages it gets, in order, and paints with BeginPaint/EndPaint.
#pragma once

#include <string>
#include <vector>

#include "platform/testing/driver.h"
#include "platform/win32.h"

struct Heard {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    uint64_t time;

    bool operator==(const Heard&) const = default;
};

// Every message the recorder windows heard, except the ones a window hears
// on its way in and out (creation, focus and the like go in too when asked).
std::vector<Heard>& heard();
// The messages of one kind, in order.
std::vector<Heard> heardOf(UINT message);
void forget();

// Registers "Recorder" (background COLOR_WINDOWFRAME + 1, black) and
// "DoubleRecorder" (CS_DBLCLKS, background COLOR_WINDOW + 1).
void registerRecorders();
HWND createTopLevel(int x, int y, int width, int height, DWORD style = WS_SYSMENU | WS_VISIBLE,
                    const char* className = "Recorder");
HWND createChild(HWND parent, int id, int x, int y, int width, int height, const char* className = "Recorder",
                 DWORD style = WS_CHILD | WS_VISIBLE);

// Paint colours per window, as COLORREF; a window with none set paints
// nothing itself (BeginPaint erases, EndPaint).
void paintWith(HWND window, COLORREF colour);
void paintNothing(HWND window);
