// The command language of kelvaro-sim: one command a line, words separated
// by single spaces. Parsing needs no window; running a command does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
};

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

// The most characters a message shows between the quotes of a text.
constexpr size_t maxQuotedLength = 60;

// The text in double quotes, with '"', '\\' and tab as \", \\ and \t and
// any other byte that is not printable ASCII as \xNN, so that a message never
// carries raw control bytes to the terminal. A text that would show more
// than maxQuotedLength characters is cut before the escape that passes the
// limit and ends in "…" inside the quotes; a raw "…" in the text shows as
// escapes, so the mark cannot be mistaken for text.
std::string quoted(std::string_view text);
