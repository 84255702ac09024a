// What happens once per process: the presenter starts, and the system's own
// classes, "EDIT" and "BUTTON", are registered before any class of the
// program. (The test driver's reset registers them again.)
#pragma once

// The first call starts the presenter and registers the system classes;
// later calls do nothing. Every entry point of the window system that can
// be the first one a program calls begins with it.
void ensureStarted();

// Closes the presenter when it was started; for ExitProcess.
void stopWindowSystem();
