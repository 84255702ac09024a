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

// Reads the script line by line and runs each line before reading the next,
// so that a script on standard input can be fed as it goes.
int runScript(FILE* input, const std::string& name)
{
    std::string reason;
    if (!openSession(&reason)) {
        std::string ignored;
        closeSession(&ignored);
        return fail(reason);
    }
    char* buffer = nullptr;
    size_t capacity = 0;
    unsigned long number = 0;
    int status = -1;
    for (;;) {
        errno = 0;
        ssize_t length = ::getline(&buffer, &capacity, input);
        if (length < 0) {
            if (std::ferror(input) != 0)
                status = failAtLine(number + 1, "cannot read " + name + systemReason(errno));
            break;
        }
        ++number;
        if (length > 0 && buffer[length - 1] == '\n')
            --length;
        // Scripts saved with Windows line ends read the same.
        if (length > 0 && buffer[length - 1] == '\r')
            --length;
        const ParsedLine parsed = parseLine(std::string_view(buffer, static_cast<size_t>(length)));
        if (parsed.kind == LineKind::error) {
            status = failAtLine(number, parsed.reason);
            break;
        }
        if (parsed.kind == LineKind::command && !runCommand(parsed.command, &reason)) {
            status = failAtLine(number, reason);
            break;
        }
    }
    std::free(buffer);
    if (status >= 0)
        return status;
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
        const int status = runScript(script, "the script " + quoted(argument));
        std::fclose(script);
        return status;
    }
    return runScript(stdin, "standard input");
}
