// Turns one line of a script into a command, or into the reason it is not one.
#include "tools/script.h"

#include <vector>

// Turns a script line into a ParsedLine that holds either a filled Command or the reason it was
// refused. parseLine has the line split into a name and the rest, then hands one of the two forms
// of the rest to the parser for that name: the list of words where the arguments are numbers or
// fixed names, the raw rest where spaces belong to a text. Nothing is kept between lines and no
// window is touched. The order of keyNames matters, because an index into it is what a key command
// carries.
const char* const keyNames[scriptKeyCount] = {"Return", "BackSpace", "Delete", "Left", "Right", "Home", "End"};

namespace {

// The command keeps its defaults here, so a caller has to look at kind before it reads command.
ParsedLine failure(std::string reason)
{
    ParsedLine parsed;
    parsed.kind = LineKind::error;
    parsed.reason = std::move(reason);
    return parsed;
}

ParsedLine success(Command command)
{
    ParsedLine parsed;
    parsed.kind = LineKind::command;
    parsed.command = std::move(command);
    return parsed;
}

// Decimal digits only, no sign, at most max.
bool wholeNumber(std::string_view word, uint64_t max, uint64_t* value)
{
    // Without this test an empty word would skip the loop and pass as 0.
    if (word.empty())
        return false;
    uint64_t result = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        // Testing against max after each digit keeps result small before the next multiplication,
        // so a long run of digits cannot wrap. With max 20, "25" goes 2, then 25, and is refused;
        // "007" gives 7, as leading zeros do no harm.
        result = result * 10 + static_cast<uint64_t>(c - '0');
        if (result > max)
            return false;
    }
    *value = result;
    return true;
}

ParsedLine parseTick(const std::vector<std::string_view>& words)
{
    Command command;
    command.kind = CommandKind::tick;
    // A bare "tick" means one tick; a given count overwrites this.
    command.count = 1;
    // Comes before the count of words, so that a doubled space is reported as such and not as a
    // word too many.
    if (hasEmptyWord(words))
        return failure(singleSpaces);
    if (words.size() > 1)
        return failure("tick takes at most one count, as in \"tick 20\"");
    // "tick 0" passes wholeNumber and is caught by the second test. A bare "tick" skips both.
    if (words.size() == 1 && (!wholeNumber(words[0], maxCount, &command.count) || command.count == 0))
        return failure("tick count must be a whole number from 1 to " + std::to_string(maxCount) + ", not " +
                       quoted(words[0]));
    return success(command);
}

ParsedLine parseWait(const std::vector<std::string_view>& words)
{
    Command command;
    command.kind = CommandKind::wait;
    if (hasEmptyWord(words))
        return failure(singleSpaces);
    if (words.size() != 1)
        return failure("wait takes one time in milliseconds, as in \"wait 500\"");
    // Unlike a tick count, 0 is accepted: the clock then has nowhere to go.
    if (!wholeNumber(words[0], maxCount, &command.count))
        return failure("wait time must be a whole number of milliseconds from 0 to " + std::to_string(maxCount) +
                       ", not " + quoted(words[0]));
    return success(command);
}

ParsedLine parseEnter(std::string_view rest, bool hasRest)
{
    if (!hasRest)
        return failure("enter takes a tag number and a text, as in \"enter 2 65\"");
    // Only the first space separates, so the text keeps its own: "2 65  7" gives tag 2 and text
    // "65  7". With no space, the whole rest is the tag.
    const size_t space = rest.find(' ');
    const std::string_view tag = rest.substr(0, space);
    if (tag.empty())
        return failure(singleSpaces);
    uint64_t number = 0;
    // enterText looks up entry number - 1 of tagTable, so 0 must not get through.
    if (!wholeNumber(tag, 20, &number) || number == 0)
        return failure("tag must be a whole number from 1 to 20, not " + quoted(tag));
    Command command;
    command.kind = CommandKind::enter;
    command.number = static_cast<int>(number);
    // No text at all types nothing, as an empty text does.
    if (space != std::string_view::npos)
        command.text = rest.substr(space + 1);
    return success(command);
}

ParsedLine parseMode(const std::vector<std::string_view>& words)
{
    if (hasEmptyWord(words))
        return failure(singleSpaces);
    if (words.size() != 1)
        return failure("mode takes one loop number, 1 or 2");
    // Compares the word itself, so "01" is refused although wholeNumber would take it.
    if (words[0] != "1" && words[0] != "2")
        return failure("loop must be 1 or 2, not " + quoted(words[0]));
    Command command;
    command.kind = CommandKind::mode;
    // The word is known to be one digit here, so "2" gives 2; runCommand subtracts 1 to index
    // modeCommands.
    command.number = words[0][0] - '0';
    return success(command);
}

ParsedLine parseClick(const std::vector<std::string_view>& words)
{
    if (hasEmptyWord(words))
        return failure(singleSpaces);
    if (words.size() != 2)
        return failure("click takes two numbers, as in \"click 400 300\"");
    // Whether the point lies in the client area is for the window to say;
    // this bound only keeps the numbers in an int.
    constexpr uint64_t limit = 1000000;
    uint64_t x = 0;
    uint64_t y = 0;
    // A minus sign is refused, which clickAt relies on: it tests only the right and bottom edges.
    if (!wholeNumber(words[0], limit, &x))
        return failure("X must be a whole number of pixels, not " + quoted(words[0]));
    if (!wholeNumber(words[1], limit, &y))
        return failure("Y must be a whole number of pixels, not " + quoted(words[1]));
    Command command;
    command.kind = CommandKind::click;
    command.x = static_cast<int>(x);
    command.y = static_cast<int>(y);
    return success(command);
}

std::string keyList()
{
    std::string list;
    for (int k = 0; k < scriptKeyCount; ++k) {
        // The last name is joined by "or", the others by commas: "Return, BackSpace, ..., Home or
        // End".
        if (k > 0)
            list += k + 1 == scriptKeyCount ? " or " : ", ";
        list += keyNames[k];
    }
    return list;
}

ParsedLine parseKey(const std::vector<std::string_view>& words)
{
    if (hasEmptyWord(words))
        return failure(singleSpaces);
    if (words.size() != 1)
        return failure("key takes one key name: " + keyList());
    // The match is exact, capitals included. The index found is the ScriptKey value, which
    // runCommand uses to index virtualKeys: "Left" gives 3.
    for (int k = 0; k < scriptKeyCount; ++k) {
        if (words[0] == keyNames[k]) {
            Command command;
            command.kind = CommandKind::key;
            command.number = k;
            return success(command);
        }
    }
    return failure("unknown key " + quoted(words[0]) + "; the keys are " + keyList());
}

// Commands whose argument is the whole rest of the line.
ParsedLine parseText(CommandKind kind, std::string_view rest, bool mayBeEmpty, const char* needs)
{
    if (rest.empty() && !mayBeEmpty)
        return failure(needs);
    Command command;
    command.kind = kind;
    // Copies the characters, so the command does not depend on the caller's line staying alive.
    command.text = rest;
    return success(command);
}

}  // namespace

ParsedLine parseLine(std::string_view line)
{
    CommandWords command;
    std::string reason;
    const LineShape shape = splitCommand(line, &command, &reason);
    // A default ParsedLine has kind skip, which tells the caller to pass over the line.
    if (shape == LineShape::blank)
        return {};
    if (shape == LineShape::error)
        return failure(reason);
    const std::string_view name = command.name;
    const std::string_view rest = command.rest;
    const bool hasRest = command.hasRest;
    // A name followed by a space has at least one word, possibly empty.
    const std::vector<std::string_view> words = hasRest ? splitWords(rest) : std::vector<std::string_view>();

    if (name == "tick")
        return parseTick(words);
    if (name == "wait")
        return parseWait(words);
    if (name == "enter")
        return parseEnter(rest, hasRest);
    if (name == "button")
        return parseText(CommandKind::button, rest, false, "button takes the text of a button, as in \"button G 4\"");
    if (name == "mode")
        return parseMode(words);
    if (name == "click")
        return parseClick(words);
    if (name == "type")
        return parseText(CommandKind::type, rest, true, "");
    if (name == "key")
        return parseKey(words);
    if (name == "show" || name == "values" || name == "freeze" || name == "thaw") {
        // Tests hasRest and not the text, so even a single space after "show" is refused.
        if (hasRest)
            return failure(std::string(name) + " takes nothing after it");
        Command command;
        command.kind = name == "show"     ? CommandKind::show
                       : name == "values" ? CommandKind::values
                       : name == "freeze" ? CommandKind::freeze
                                          : CommandKind::thaw;
        return success(command);
    }
    // The instructor's commands parse like any other; it is runCommand that turns them down
    // outside an exercise.
    if (name == "trigger")
        return parseText(CommandKind::trigger, rest, false, "trigger takes the name of an event of the exercise");
    if (name == "tell")
        return parseText(CommandKind::tell, rest, false, "tell takes a text for the trainee");
    if (name == "record")
        return parseText(CommandKind::record, rest, false, "record takes a file name");
    if (name == "shot")
        return parseText(CommandKind::shot, rest, false, "shot takes a file name");
    return failure("unknown command " + quoted(name) + "; kelvaro-sim --help lists the commands");
}
