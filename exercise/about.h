#pragma once
// Who ran an exercise, when, with which program and from which file: what
// the debrief says of a run beyond its ticks and its timeline. The program
// that runs the exercise gives it; the recorder reads no wall clock and no
// file, so that a run replayed from the same calls is the same run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A moment by the wall clock: milliseconds of Unix time and the local
// offset from UTC then, in minutes east.
struct WallTime {
    int64_t millis = 0;
    int offsetMinutes = 0;
};

// Now, with the offset of the local time zone.
WallTime wallClockNow();

// ISO 8601 to the second with the offset: "2025-03-04T09:05:00+01:00",
// "2025-03-04T08:05:00Z" for UTC.
std::string isoTime(const WallTime& time);

// Reads isoTime's form back (the seconds may carry a fraction, which is
// left out); false for anything else.
bool readIsoTime(std::string_view text, WallTime* time);

struct RunAbout {
    std::string trainee;        // Latin-1, as typed; empty when no name was given
    std::string program;        // "kelvaro-sim", "kelvaro-exercise", "kelvaro.html"
    std::string version;        // the program's
    std::string exerciseFile;   // the exercise file's name without its folders
    std::string exerciseBytes;  // the file as read, byte for byte
    std::optional<WallTime> started;
};

// The name of a file without the folders before it, by '/' and, as
// Windows writes them, '\'.
std::string fileNameOnly(std::string_view path);

// The longest name a trainee gives, in bytes: a name, not a text.
constexpr size_t longestTraineeName = 80;

// Why a trainee's name cannot be taken (empty, too long, a control
// character, a space at either end), or empty when it can.
std::string traineeNameProblem(std::string_view name);

// A name as a command line or a page gives it, UTF-8 or Latin-1, as the
// station's Latin-1; false with why it cannot be taken (traineeNameProblem,
// or a character Latin-1 lacks).
bool readTraineeName(std::string_view given, std::string* name, std::string* problem);
