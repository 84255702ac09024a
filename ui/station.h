// The station as the rest of the program sees it: opening its window, the
// message loop, the step rate in force, where its chart lies, and its
// commands, rates and timers (commands.h). Everything outside ui/ includes
// this header, never ui.h, which is ui's own.
#pragma once

#include "ui/commands.h"
#include "ui/winapi.h"

extern const char mainClassName[];  // "bmbtn_Class"
extern const char mainCaption[];    // "KELVARO"

// Opens the station's window as the program does: registers its class,
// creates it centred on the screen, shows it and paints it. Returns the
// window, or null with the reason in *failure ("cannot create the main
// window").
HWND openStation(HINSTANCE instance, const char** failure);

// Dispatches the thread's messages until WM_QUIT and returns its code.
int runMessageLoop();

// The step rate in force; the rate buttons set it.
extern StepRate stepRate;

// Trend chart. The plot area spans columns 0 to plotRight and rows plotTop
// to plotBottom of the client area; a sample s sits on row plotBottom - s.
constexpr int plotTop = 321;
constexpr int plotBottom = 571;
constexpr int plotRight = 790;

// Puts every piece of ui state back to how the program starts. The drawing
// objects are forgotten, not deleted: the caller resets the window system
// that owns them.
void resetUiState();
