// What happens once per process, and again at each reset of the window
// system: the presenter starts (once only), and the system's own classes,
// "EDIT" and "BUTTON", are registered before any class of the program.
#pragma once

// The first call starts the presenter and registers the system classes;
// later calls do nothing. Every entry point of the window system that can
// be the first one a program calls begins with it.
void ensureStarted();

// Puts the window system back to how ensureStarted leaves it: every window
// destroyed (each still hears WM_DESTROY and WM_NCDESTROY), every class,
// timer, queued message, focus and capture gone, every drawing object
// dropped, and the system classes registered again, with the atoms they had.
// The presenter stays started.
void restartWindowSystem();

// Closes the presenter when it was started; for ExitProcess.
void stopWindowSystem();
