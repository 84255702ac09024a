// kelvaro-sim: the real KELVARO window on the headless window system, driven
// by a script from a file or from standard input; with --exercise, an
// exercise runs on it and the script is the trainee's part.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "exercise/about.h"
#include "exercise/debrief.h"
#include "exercise/text.h"
#include "help.h"  // made by the build from tools/help.txt
#include "instructor/instructor.h"
#include "tools/script.h"
#include "tools/session.h"
#include "ui/station.h"

namespace {

constexpr int exitFailure = 2;

int fail(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "kelvaro-sim: %s\n", message.c_str());
    return exitFailure;
}

int failAtLine(unsigned long line, const std::string& reason)
{
    std::string ignored;
    closeSession(&ignored);
    return fail("line " + std::to_string(line) + ": " + reason);
}

std::string systemReason(int error)
{
    return error != 0 ? std::string(": ") + std::strerror(error) : std::string();
}

enum class ReadResult { line, end, tooLong, error };

// One character, without the stream's lock where the C library offers that.
int nextCharacter(FILE* input)
{
#ifdef _WIN32
    return std::getc(input);
#else
    return getc_unlocked(input);
#endif
}

// Reads one line without its line end ("\n" or "\r\n") into line, keeping
// NUL bytes for the parser to name. Stops reading at the first character
// past maxLineLength, so the rest of an overlong line is never held.
ReadResult readLine(FILE* input, std::string* line)
{
    line->clear();
    errno = 0;
    int c = 0;
    // One more than the limit for a "\r" before the "\n".
    while (line->size() <= maxLineLength + 1 && (c = nextCharacter(input)) != EOF) {
        if (c == '\n')
            break;
        line->push_back(static_cast<char>(c));
    }
    if (std::ferror(input) != 0)
        return ReadResult::error;
    if (line->size() > maxLineLength + 1)
        return ReadResult::tooLong;
    if (c == EOF && line->empty())
        return ReadResult::end;
    // Scripts saved with Windows line ends read the same.
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return line->size() > maxLineLength ? ReadResult::tooLong : ReadResult::line;
}

// Reads the script line by line and runs each line before reading the next,
// so that a script on standard input can be fed as it goes.
int runScript(FILE* input)
{
    std::string reason;
    if (!openSession(&reason)) {
        std::string ignored;
        closeSession(&ignored);
        return fail(reason);
    }
    std::string line;
    line.reserve(maxLineLength + 2);
    for (unsigned long number = 1;; ++number) {
        const ReadResult read = readLine(input, &line);
        if (read == ReadResult::end)
            break;
        if (read == ReadResult::error)
            return failAtLine(number, "cannot read the script" + systemReason(errno));
        if (read == ReadResult::tooLong)
            return failAtLine(number, "longer than " + std::to_string(maxLineLength) + " characters");
        const ParsedLine parsed = parseLine(line);
        if (parsed.kind == LineKind::error)
            return failAtLine(number, parsed.reason);
        if (parsed.kind == LineKind::command && !runCommand(parsed.command, &reason))
            return failAtLine(number, reason);
    }
    if (!closeSession(&reason))
        return fail(reason);
    if (std::ferror(stdout) != 0 || std::fflush(stdout) != 0)
        return fail("cannot write to standard output");
    return 0;
}

struct ScriptLine {
    unsigned long number;
    Command command;
};

// A trainee's part of an exercise is a few thousand lines at most; the
// whole script is held before it runs, and this bounds what that takes.
constexpr size_t largestExerciseScript = 4 << 20;

// Reads and parses the whole script, so that every bad line is reported
// before the exercise runs; messages name the script, since the exercise
// file has lines too.
bool readWholeScript(FILE* input, const std::string& name, std::vector<ScriptLine>* lines)
{
    std::string line;
    line.reserve(maxLineLength + 2);
    bool good = true;
    size_t total = 0;
    for (unsigned long number = 1;; ++number) {
        const ReadResult read = readLine(input, &line);
        if (read == ReadResult::end)
            return good;
        total += line.size() + 1;
        if (total > largestExerciseScript) {
            fail(name + ": line " + std::to_string(number) + ": the script goes on past " +
                 std::to_string(largestExerciseScript >> 20) +
                 " MiB; a trainee's part of an exercise is a few "
                 "thousand lines at most");
            return false;
        }
        if (read == ReadResult::error || read == ReadResult::tooLong) {
            fail(name + ": line " + std::to_string(number) + ": " +
                 (read == ReadResult::error ? "cannot read the script" + systemReason(errno)
                                            : "longer than " + std::to_string(maxLineLength) + " characters"));
            return false;
        }
        ParsedLine parsed = parseLine(line);
        if (parsed.kind == LineKind::error) {
            fail(name + ": line " + std::to_string(number) + ": " + parsed.reason);
            good = false;
        } else if (parsed.kind == LineKind::command) {
            lines->push_back({number, std::move(parsed.command)});
        }
    }
}

std::string secondsText(Millis time)
{
    return fixedNumber(seconds(time));
}

// How far the virtual clock may go on: to the exercise's end, as far off as
// the exercise time still has to go; while the exercise is frozen without
// end, so that a wait lets the time pass, or a timer period at a time while
// a thaw is asked for, until it takes effect.
uint64_t exerciseTimeLeft()
{
    const ExerciseRecorder& recorder = exerciseRecorder();
    if (!recorder.running())
        return 0;
    if (recorder.frozen())
        return recorder.freezing() ? UINT64_MAX : periodRate20;
    const Millis left = recorder.exercise().end - exerciseTime();
    return left > 0 ? static_cast<uint64_t>(left) : 0;
}

// The instructor's command of a script line.
bool runInstructorCommand(const Command& command, std::string* reason)
{
    switch (command.kind) {
    case CommandKind::trigger: return triggerExerciseEvent(command.text, reason);
    case CommandKind::freeze: return freezeExercise(reason);
    case CommandKind::thaw: return thawExercise(reason);
    case CommandKind::tell: return tellTrainee(command.text, reason);
    default: return false;
    }
}

// The exercise on the virtual clock, the script's commands as the trainee's
// actions, each at the time the clock has reached when it comes. The run
// lasts to the exercise's end whenever the script stops; a script that goes
// on past the end stops there, and what it would have done after is said
// and left out.
struct Options {
    std::string exercise;
    std::string out;
    std::string script;
    std::string trainee;
    bool hasExercise = false;
    bool hasOut = false;
    bool hasScript = false;
    bool hasTrainee = false;
    bool replace = false;
};

int runExercise(const Options& options, FILE* input, const std::string& scriptName)
{
    // Both files whole, every bad line of either said, before the folder
    // is made or anything runs.
    Exercise exercise;
    std::vector<std::string> errors;
    RunAbout about;
    about.program = "kelvaro-sim";
    about.version = KELVARO_VERSION;
    about.exerciseFile = fileNameOnly(options.exercise);
    about.trainee = options.trainee;
    const bool loaded = loadExercise(options.exercise, &exercise, &errors, &about.exerciseBytes);
    for (const std::string& error : errors)
        fail(error);
    std::vector<ScriptLine> lines;
    if (!readWholeScript(input, scriptName, &lines) || !loaded)
        return exitFailure;
    // No debrief is replaced unless asked.
    const std::string folder = debriefFolderFor(options.out, options.replace);
    if (folder.empty())
        return fail(quotedWhole(options.out) + " and its next 998 siblings hold debriefs; name another folder");
    if (folder != options.out)
        std::fprintf(stderr,
                     "kelvaro-sim: %s holds a debrief already; this run's goes into %s (--replace writes over it)\n",
                     quotedWhole(options.out).c_str(), quotedWhole(folder).c_str());
    std::string reason;
    if (!prepareDebriefFolder(folder, &reason))
        return fail(reason);

    if (!openSession(&reason)) {
        std::string ignored;
        closeSession(&ignored);
        return fail(reason);
    }
    about.started = wallClockNow();
    startExercise(exercise, sessionWindow(), std::move(about));
    setClockLimit(exerciseTimeLeft);
    std::string failure;
    bool closed = false;
    for (size_t i = 0; i < lines.size() && failure.empty() && !closed; ++i) {
        if (clockAtLimit()) {
            const size_t left = lines.size() - i;
            const std::string rest = left == 1 ? "it did not run"
                                     : left == 2
                                         ? "it and the command after it did not run"
                                         : "it and the " + std::to_string(left - 1) + " commands after it did not run";
            std::fprintf(stderr, "kelvaro-sim: %s: line %lu: the exercise ended at %s s before this line; %s\n",
                         scriptName.c_str(), lines[i].number, secondsText(exercise.end).c_str(), rest.c_str());
            break;
        }
        const Command& command = lines[i].command;
        bool done = true;
        if (command.kind == CommandKind::close) {
            closed = true;
        } else if (isInstructorCommand(command.kind)) {
            done = runInstructorCommand(command, &reason);
        } else if (command.kind == CommandKind::tick && exerciseRecorder().freezing()) {
            reason = "tick while the exercise is frozen; wait lets the time pass, thaw resumes it";
            done = false;
        } else {
            done = runCommand(command, &reason);
        }
        if (!done)
            failure = scriptName + ": line " + std::to_string(lines[i].number) + ": " + reason;
    }
    if (failure.empty() && !closed && !advanceToLimit(&reason))
        failure = reason;
    // Frozen for good, the run stops where it stands.
    const bool frozenForGood =
        failure.empty() && !closed && exerciseRecorder().running() && exerciseRecorder().freezing();
    if (frozenForGood)
        std::fprintf(stderr,
                     "kelvaro-sim: %s: the script ends with the exercise frozen at %s s and no thaw; the run "
                     "stops there\n",
                     scriptName.c_str(), secondsText(exerciseTime()).c_str());
    // A run that failed half-way is written too, to show what led there.
    finishExercise(closed ? RunEnded::closed : RunEnded::stopped);
    std::string error;
    std::string place;
    const bool written = writeExerciseFiles(folder, &place, &error);
    std::string closing;
    if (!closeSession(&closing) && failure.empty())
        failure = closing;
    if (!failure.empty()) {
        if (written)
            failure += "; the debrief in " + quotedWhole(folder) + " holds the run up to " +
                       secondsText(exerciseTime()) + " s";
        else
            fail(error);
        return fail(failure);
    }
    if (!written)
        return fail(error);
    if (std::ferror(stdout) != 0 || std::fflush(stdout) != 0)
        return fail("cannot write to standard output");
    return 0;
}

// The options and the script file, in any order; false with a message.
bool readOptions(int argc, char** argv, Options* options, std::string* message)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--exercise" || argument == "--out") {
            const bool isExercise = argument == "--exercise";
            bool& given = isExercise ? options->hasExercise : options->hasOut;
            if (i + 1 == argc) {
                *message = argument + (isExercise ? " takes an exercise file" : " takes a folder for the debrief");
                return false;
            }
            if (given) {
                *message = argument + " is given twice";
                return false;
            }
            given = true;
            (isExercise ? options->exercise : options->out) = argv[++i];
            continue;
        }
        if (argument == "--trainee") {
            if (i + 1 == argc) {
                *message = "--trainee takes the trainee's name";
                return false;
            }
            if (options->hasTrainee) {
                *message = "--trainee is given twice";
                return false;
            }
            options->hasTrainee = true;
            std::string problem;
            if (!readTraineeName(argv[++i], &options->trainee, &problem)) {
                *message = "--trainee: " + problem;
                return false;
            }
            continue;
        }
        if (argument == "--replace") {
            options->replace = true;
            continue;
        }
        if (argument.size() > 1 && argument[0] == '-') {
            *message = "unknown option " + quoted(argument) + "; kelvaro-sim --help says more";
            return false;
        }
        if (options->hasScript) {
            *message = "takes at most one script file; kelvaro-sim --help says more";
            return false;
        }
        options->hasScript = true;
        options->script = argument;
    }
    if (options->hasExercise != options->hasOut) {
        *message = "--exercise and --out go together: kelvaro-sim --exercise EXERCISE --out OUTDIR [SCRIPT]";
        return false;
    }
    if ((options->hasTrainee || options->replace) && !options->hasExercise) {
        *message = std::string(options->hasTrainee ? "--trainee" : "--replace") + " goes with --exercise";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2) {
        const std::string argument = argv[1];
        if (argument == "--help" || argument == "-h" || argument == "--version") {
            std::fputs(argument == "--version" ? "kelvaro-sim " KELVARO_VERSION "\n" : helpText, stdout);
            return std::fflush(stdout) == 0 ? 0 : fail("cannot write to standard output");
        }
    }
    Options options;
    std::string message;
    if (!readOptions(argc, argv, &options, &message))
        return fail(message);
    FILE* script = stdin;
    if (options.hasScript) {
        errno = 0;
        script = std::fopen(options.script.c_str(), "r");
        if (script == nullptr)
            return fail("cannot open the script " + quoted(options.script) + systemReason(errno));
    }
    const int status =
        options.hasExercise
            ? runExercise(options, script, options.hasScript ? options.script : std::string("standard input"))
            : runScript(script);
    if (script != stdin)
        std::fclose(script);
    return status;
}
