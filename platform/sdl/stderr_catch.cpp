/*
 * Swaps the process's stderr for a pipe, later drains that pipe into a string, and separately
 * folds such text into one line. saved_ doubles as the state: -1 means nothing is being caught, so
 * done() may run twice and the destructor can call it blindly. If the pipe or the swap fails,
 * stderr stays as it was and done() returns an empty string.
 */
#include "platform/sdl/stderr_catch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

StderrCatch::StderrCatch()
{
    int ends[2];
    // Non-blocking: a library with more to say than the pipe holds loses the
    // rest instead of hanging.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    // Text buffered before the catch still goes to the real stderr, not into the pipe.
    std::fflush(stderr);
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
        if (saved_ >= 0)
            close(saved_);
        saved_ = -1;
        close(ends[0]);
        close(ends[1]);
        return;
    }
    // Descriptor 2 is now the write end, so putting the old stderr back closes it.
    close(ends[1]);
    readEnd_ = ends[0];
}

StderrCatch::~StderrCatch()
{
    done();
}

std::string StderrCatch::done()
{
    std::string caught;
    if (saved_ < 0)
        return caught;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    char buffer[4096];
    ssize_t n;
    while (caught.size() < 65536 && (n = read(readEnd_, buffer, sizeof buffer)) > 0)
        caught.append(buffer, static_cast<size_t>(n));
    close(readEnd_);
    readEnd_ = -1;
    return caught;
}

std::string oneLine(const std::string& text)
{
    constexpr size_t longest = 200;
    std::string line;
    bool blank = false;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F) {
            // Only noted here and written before the next visible character, so blanks at the end
            // vanish: " a\t\nb " gives "a b".
            blank = !line.empty();
            continue;
        }
        if (blank)
            line += ' ';
        blank = false;
        line += c;
        if (line.size() >= longest) {
            line += "...";
            break;
        }
    }
    return line;
}
