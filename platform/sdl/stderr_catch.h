// Libraries that fail to reach a display print their own lines on stderr
// (Xlib the server's reason, libwayland its complaint) before the caller
// learns of the failure. These let the presenter catch such lines and say
// everything in one line of its own.
#pragma once

#include <string>

class StderrCatch {
public:
    // From now on until done(), what the process writes to stderr is kept.
    StderrCatch();
    ~StderrCatch();
    StderrCatch(const StderrCatch&) = delete;
    StderrCatch& operator=(const StderrCatch&) = delete;
    // Puts stderr back and returns what was written to it meanwhile (up to
    // 64 KiB).
    std::string done();

private:
    int saved_ = -1;
    int readEnd_ = -1;
};

// The text as one short line: control characters and runs of blanks become
// one space, no blanks at either end, at most 200 characters.
std::string oneLine(const std::string& text);
