/*
 * Rebuilds, from the timeline of a recorded run, a script that can be played again. The one public
 * function goes through the timeline in order and turns the text of each action and instructor's
 * command back into a command, with a wait before it where time has passed. The texts are parsed
 * by their exact wording, so a change in how the recorder words an entry must be matched here. An
 * entry that gives no usable command stays in the script as a comment line.
 */
#include "exercise/replay.h"

#include <optional>
#include <string_view>

#include "core/tags.h"
#include "exercise/text.h"

namespace {

// The step-rate buttons' texts, as the station's window shows them and
// kelvaro-sim's "button" names them.
std::optional<std::string> rateButton(std::string_view rate)
{
    if (rate == "20")
        return "1/20 sec";
    if (rate == "10")
        return "1/10 sec";
    // The run of spaces is part of the button's text here and must be kept, as must the one for
    // "stop".
    if (rate == "2")
        return "1/2  sec";
    if (rate == "stop")
        return "0    sec";
    return std::nullopt;
}

bool startsWith(std::string_view text, std::string_view start)
{
    // substr stops at the text's end, so a text shorter than the start compares unequal and needs
    // no length check.
    return text.substr(0, start.size()) == start;
}

// The word after a start and before the first ':' or the end: "FRC1" of
// "mode FRC1 manual: refused: frozen" after "mode ".
std::string_view firstWord(std::string_view text)
{
    // With neither character found, end is npos and the whole text is the word.
    const size_t end = text.find_first_of(" :");
    return text.substr(0, end);
}

// The script command of an operator's action, as run.h's texts say it.
std::optional<std::string> actionCommand(std::string_view text)
{
    if (startsWith(text, "enter ")) {
        // enter NAME "TEXT": accepted|refused...; the text is what lies
        // between the first quote and the last '": ', as none of the
        // endings holds one.
        const std::string_view rest = text.substr(6);
        // For X "12.5": accepted, space is 1 and end is 7, so the text starts at 3 and has 7 - 1 -
        // 2 = 4 characters. Searching from the back lets the typed text hold quotes itself.
        const size_t space = rest.find(" \"");
        const size_t end = rest.rfind("\": ");
        const int tag = space == std::string_view::npos ? 0 : tagFromWord(rest.substr(0, space));
        // An end before space + 2 means that the opening quote was also taken for the closing one;
        // the length below would then wrap round. An empty text passes, with length 0.
        if (tag == 0 || end == std::string_view::npos || end < space + 2)
            return std::nullopt;
        return "enter " + std::to_string(tag) + " " + std::string(rest.substr(space + 2, end - space - 2));
    }
    if (startsWith(text, "mode ")) {
        const std::string_view loop = firstWord(text.substr(5));
        if (loop == "FRC1" || loop == "LRC2")
            return std::string("mode ") + (loop == "FRC1" ? "1" : "2");
        return std::nullopt;
    }
    if (startsWith(text, "rate ")) {
        if (const std::optional<std::string> button = rateButton(firstWord(text.substr(5))))
            return "button " + *button;
        return std::nullopt;
    }
    if (startsWith(text, "group ")) {
        const std::string_view group = firstWord(text.substr(6));
        // Any other word, "12" or "8" say, falls through to the nullopt at the end.
        if (group.size() == 1 && group[0] >= '1' && group[0] <= '7')
            return std::string("button G ").append(group);
    }
    return std::nullopt;
}

// The script command of the instructor's by hand.
std::optional<std::string> instructorCommand(std::string_view text)
{
    if (text == "freeze")
        return std::string("freeze");
    // Only the start is compared, and whatever follows it in the entry is dropped.
    if (startsWith(text, "thaw"))
        return std::string("thaw");
    if (startsWith(text, "trigger ") || startsWith(text, "tell "))
        return std::string(text);
    return std::nullopt;
}

bool fitsALine(std::string_view command)
{
    // The length 3 is given because a view made from the bare literal would end at the NUL and not
    // look for it.
    return command.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

// A text for a comment line: no line break ends it early.
std::string commentText(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c == '\n' || c == '\r' || c == '\0')
            c = ' ';
    }
    return out;
}

// Single quotes for a shell, for the command in the comment.
std::string shellQuoted(std::string_view text)
{
    std::string out = "'";
    // A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string actionsScript(const Exercise& exercise, const Recording& run)
{
    const RunAbout& about = run.about;
    std::string out = "# The actions of a run of \"" + commentText(exercise.title) + "\"";
    if (!about.trainee.empty())
        out += " by " + commentText(about.trainee);
    if (about.started)
        out += ", started " + isoTime(*about.started);
    if (!about.program.empty())
        out += " under " + commentText(about.program) + (about.version.empty() ? "" : " " + about.version);
    // Ends the first comment line, which the pieces above leave open. Names pass through
    // commentText before quoting, so that none can break out of the comment.
    out += ",\n# as a kelvaro-sim script: the trainee's actions and the instructor's commands\n"
           "# by hand, each after a wait to the station's time it was made at, in\n"
           "# milliseconds since the start. Replayed with\n#   kelvaro-sim --exercise " +
           (about.exerciseFile.empty() ? std::string("EXERCISE") : shellQuoted(commentText(about.exerciseFile))) +
           (about.trainee.empty() ? std::string() : " --trainee " + shellQuoted(commentText(about.trainee))) +
           " --out DIR actions.sim\n";
    if (about.program != "kelvaro-sim")
        out += "# The run went in real time: the replay has its actions at their times, but the\n"
               "# ticks of the virtual clock, 50 ms apart, so its figures come close to the run's.\n";
    // The station's time the script has waited up to. Entries at 1200 and 1950 give waits of 1200
    // and 750; one at the same time or earlier gives none, and the clock never goes back.
    Millis clock = 0;
    const auto waitFor = [&](Millis at) {
        if (at > clock) {
            out += "wait " + std::to_string(at - clock) + "\n";
            clock = at;
        }
    };
    for (const TimelineEntry& entry : run.timeline) {
        std::optional<std::string> command;
        Millis at = entry.clock;
        if (entry.kind == TimelineKind::action) {
            command = actionCommand(entry.text);
        } else if (entry.kind == TimelineKind::instructor) {
            command = instructorCommand(entry.text);
            // A command that took effect at 1050 is given at 1049, ahead of that timer message; at
            // 0 there is nothing earlier, so it stays 0.
            at = entry.clock > 0 ? entry.clock - 1 : 0;
        } else {
            continue;
        }
        if (!command) {
            out += "# at " + fixedNumber(seconds(entry.time)) + " s, not a command: " + commentText(entry.text) + "\n";
            continue;
        }
        // Tested before waitFor, so an entry left out moves no time: the next command's wait
        // covers the whole gap.
        if (!fitsALine(*command)) {
            out += "# at " + fixedNumber(seconds(entry.time)) +
                   " s, left out, since a script's line cannot hold its line break: " + commentText(*command) + "\n";
            continue;
        }
        waitFor(at);
        out += *command + "\n";
    }
    // A run that reached its end needs no closing command, and its script stops after the last
    // entry.
    if (run.ended != RunEnded::end) {
        waitFor(run.stoppedClock);
        out += "close\n";
    }
    return out;
}
