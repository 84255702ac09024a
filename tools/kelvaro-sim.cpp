// kelvaro-sim: the real KELVARO window on the headless window system, driven
// by a script from a file or from standard input.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "help.h"  // made by the build from tools/help.txt
#include "tools/script.h"
#include "tools/session.h"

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

// Reads one line without its line end ("\n" or "\r\n") into line, keeping
// NUL bytes for the parser to name. Stops reading at the first character
// past maxLineLength, so the rest of an overlong line is never held.
ReadResult readLine(FILE* input, std::string* line)
{
    line->clear();
    errno = 0;
    int c = 0;
    // One more than the limit for a "\r" before the "\n".
    while (line->size() <= maxLineLength + 1 && (c = getc_unlocked(input)) != EOF) {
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2)
        return fail("takes at most one script file; kelvaro-sim --help says more");
    if (argc == 2) {
        const std::string argument = argv[1];
        if (argument == "--help" || argument == "-h" || argument == "--version") {
            std::fputs(argument == "--version" ? "kelvaro-sim " KELVARO_VERSION "\n" : helpText, stdout);
            return std::fflush(stdout) == 0 ? 0 : fail("cannot write to standard output");
        }
        if (argument.size() > 1 && argument[0] == '-')
            return fail("unknown option " + quoted(argument) + "; kelvaro-sim --help says more");
        errno = 0;
        FILE* script = std::fopen(argument.c_str(), "r");
        if (script == nullptr)
            return fail("cannot open the script " + quoted(argument) + systemReason(errno));
        const int status = runScript(script);
        std::fclose(script);
        return status;
    }
    return runScript(stdin);
}
