// The real main window on the headless window system, driven one command at
// a time through the test driver's input and clock.
#pragma once

#include <string>

#include "tools/script.h"

// Builds the main window as the program does, up to its first paint.
bool openSession(std::string* reason);

// Runs one command. On failure says why; nothing should run after it.
bool runCommand(const Command& command, std::string* reason);

// Flushes and closes the record file, if any. Fails when a row could not be
// written.
bool closeSession(std::string* reason);
