// The command language of kelvaro-sim: one command a line, words separated
// by single spaces. Parsing needs no window; running a command does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "language/words.h"

enum class CommandKind {
    tick,    // count
    wait,    // count, in milliseconds
    enter,   // number (tag), text
    button,  // text
    mode,    // number (loop)
    click,   // x, y
    type,    // text
    key,     // number (a ScriptKey)
    show,
    values,
    record,  // text (path)
    shot,    // text (path)
    // The instructor's commands, for an exercise only.
    trigger,  // text (the event's name)
    freeze,
    thaw,
    tell,  // text
};

// Whether the command is the instructor's, which only an exercise takes.
inline bool isInstructorCommand(CommandKind kind)
{
    return kind == CommandKind::trigger || kind == CommandKind::freeze || kind == CommandKind::thaw ||
           kind == CommandKind::tell;
}

// The keys a script can press by name, in the order of keyNames.
enum ScriptKey { keyReturn, keyBackSpace, keyDelete, keyLeft, keyRight, keyHome, keyEnd, scriptKeyCount };
extern const char* const keyNames[scriptKeyCount];

struct Command {
    CommandKind kind = CommandKind::show;
    uint64_t count = 0;
    int number = 0;
    int x = 0;
    int y = 0;
    std::string text;
};

enum class LineKind { skip, command, error };

struct ParsedLine {
    LineKind kind = LineKind::skip;
    Command command;
    std::string reason;  // for an error: what is wrong, without the line number
};

// The largest tick count and the largest wait; far more than any exercise
// needs, and small enough that the clock arithmetic cannot overflow.
constexpr uint64_t maxCount = 1000000000;

// The longest line a script may hold, without its line end. A typed text
// or a path has no use for more, and a reader that stops here keeps its
// memory bounded whatever it is fed.
constexpr size_t maxLineLength = 1 << 20;

// Parses one line without its end-of-line character. Blank lines and lines
// that start with '#' are skipped.
ParsedLine parseLine(std::string_view line);
