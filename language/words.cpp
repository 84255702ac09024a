/*
 * Takes command lines apart and makes offending text fit to show in a message. splitCommand sorts
 * a line and, for a command, leaves its name and rest in words; splitWords cuts such a rest, and
 * hasEmptyWord finds doubled, leading or trailing spaces in the result. The pieces are views into
 * the caller's text, which must outlive them.
 */
#include "language/words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

const char singleSpaces[] = "words must be separated by single spaces";

namespace {

std::string quotedUpTo(std::string_view text, size_t limit)
{
    std::string result = "\"";
    size_t shown = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        char piece[5];
        if (c == '"' || c == '\\')
            std::snprintf(piece, sizeof piece, "\\%c", c);
        else if (c == '\t')
            std::snprintf(piece, sizeof piece, "\\t");
        else if (byte < 0x20 || byte >= 0x7F)
            std::snprintf(piece, sizeof piece, "\\x%02X", byte);
        else
            std::snprintf(piece, sizeof piece, "%c", c);
        const size_t length = std::strlen(piece);
        // An escape counts by its shown length and goes in whole or not at all: after 59 plain
        // characters a tab would make 61, past a limit of 60.
        if (shown + length > limit) {
            result += "\xE2\x80\xA6";  // "…" in UTF-8
            break;
        }
        result += piece;
        shown += length;
    }
    result += '"';
    return result;
}

}  // namespace

LineShape splitCommand(std::string_view line, CommandWords* words, std::string* reason)
{
    // Tested first, so a comment that holds a NUL byte and a line of spaces only are blank, not
    // errors.
    if (line.empty() || line.front() == '#' || line.find_first_not_of(" \t") == std::string_view::npos)
        return LineShape::blank;
    if (line.find('\0') != std::string_view::npos) {
        *reason = "the line holds a NUL byte";
        return LineShape::error;
    }
    if (line.front() == ' ') {
        *reason = "a command starts at the beginning of the line, not after a space";
        return LineShape::error;
    }
    const size_t space = line.find(' ');
    words->name = line.substr(0, space);
    words->hasRest = space != std::string_view::npos;
    words->rest = words->hasRest ? line.substr(space + 1) : std::string_view();
    return LineShape::command;
}

std::vector<std::string_view> splitWords(std::string_view rest)
{
    std::vector<std::string_view> words;
    size_t start = 0;
    for (;;) {
        const size_t space = rest.find(' ', start);
        // For the last word space is npos; the huge count that the subtraction gives is clipped to
        // the end of rest.
        words.push_back(rest.substr(start, space - start));
        if (space == std::string_view::npos)
            return words;
        start = space + 1;
    }
}

bool hasEmptyWord(const std::vector<std::string_view>& words)
{
    return std::find(words.begin(), words.end(), std::string_view()) != words.end();
}

std::string quoted(std::string_view text)
{
    return quotedUpTo(text, maxQuotedLength);
}

std::string quotedWhole(std::string_view text)
{
    return quotedUpTo(text, std::string_view::npos);
}
