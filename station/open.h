// A fresh station on the headless window system, for the tools, tests, fuzz
// targets and benchmarks that run the real window.
#pragma once

#include "ui/winapi.h"

// Resets the program (resetProgram), then opens the station's window as the
// program does (openStation), on a screen of the given size, and dispatches
// what that leaves queued: the window stands at its first paint, the clock
// at 0. Null with the reason in *failure, when given, if it cannot be
// opened.
HWND openFreshStation(int screenWidth, int screenHeight, const char** failure = nullptr);
// The same on the 1024 by 768 screen that the reset leaves.
HWND openFreshStation(const char** failure = nullptr);
