// The words of the command language that kelvaro-sim's scripts and the
// exercise files share: one command a line, its words separated by single
// spaces, and the quoting of offending text in their messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The reason for a line whose words are not separated by single spaces.
extern const char singleSpaces[];

enum class LineShape { blank, command, error };

// A command line taken apart: the command's name and what follows its first
// space. hasRest tells "tick" from "tick " (a rest that is one empty word).
struct CommandWords {
    std::string_view name;
    std::string_view rest;
    bool hasRest = false;
};

// Takes a line without its line end apart. Empty lines, lines of spaces and
// tabs only and lines that start with '#' are blank. A NUL byte anywhere (it
// would cut a typed text or a path short) and a space before the command are
// errors, with the reason.
LineShape splitCommand(std::string_view line, CommandWords* words, std::string* reason);

// The words of a rest, split at every space: "a  b" holds an empty word
// between "a" and "b", and an empty rest is one empty word.
std::vector<std::string_view> splitWords(std::string_view rest);
bool hasEmptyWord(const std::vector<std::string_view>& words);

// The most characters a message shows between the quotes of a text.
constexpr size_t maxQuotedLength = 60;

// The text in double quotes, with '"', '\\' and tab as \", \\ and \t and
// any other byte that is not printable ASCII as \xNN, so that a message never
// carries raw control bytes to the terminal. A text that would show more
// than maxQuotedLength characters is cut before the escape that passes the
// limit and ends in "…" inside the quotes; a raw "…" in the text shows as
// escapes, so the mark cannot be mistaken for text.
std::string quoted(std::string_view text);

// The same without the cut, for a path that a message must show whole.
std::string quotedWhole(std::string_view text);
