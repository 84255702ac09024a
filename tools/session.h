// The real main window on the headless window system, driven one command at
// a time through the test driver's input and clock.
#pragma once

#include <cstdint>
#include <string>

#include "ui/winapi.h"

#include "tools/script.h"

// Builds the main window as the program does, up to its first paint.
bool openSession(std::string* reason);

// The main window the commands drive.
HWND sessionWindow();

// From now on tick and wait move the virtual clock no further than left()
// milliseconds on from where it stands; a command that would go past that
// stops there. It is asked again whenever the clock gets there, since what
// runs on the way may move it; UINT64_MAX is no limit.
void setClockLimit(uint64_t (*left)());
bool clockAtLimit();
// Moves the clock on to the limit, the timers firing on the way, until it
// stands there or no limit is left; fails when the record file could not
// take the rows of its ticks.
bool advanceToLimit(std::string* reason);

// Runs one command. On failure says why; nothing should run after it.
bool runCommand(const Command& command, std::string* reason);

// Flushes and closes the record file, if any. Fails when a row could not be
// written.
bool closeSession(std::string* reason);
