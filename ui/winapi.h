// The one place that chooses the window system: the real one on Windows,
// Kelvaro's own Win32 subset everywhere else. The rest of ui/ is written once
// against the names both provide. KELVARO_OWN_WINDOW_SYSTEM builds it
// against our own on Windows too, for the headless kelvaro-sim.exe.
#pragma once

#if defined(_WIN32) && !defined(KELVARO_OWN_WINDOW_SYSTEM)
#define WIN32_LEAN_AND_MEAN
// MinGW's C++ library defines it too, when a standard header comes first.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "platform/win32.h"
#endif
