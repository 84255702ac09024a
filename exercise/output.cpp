#include "exercise/output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

#include "exercise/text.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace fs = std::filesystem;

namespace {

// The one difference between the hosts: the names of the low-level file
// calls, and the character type of a path's native text.
#ifdef _WIN32
int openFile(const fs::path& path, int flags, int mode = 0)
{
    return _wopen(path.c_str(), flags, mode);
}
int writeFile(int file, const char* bytes, unsigned count)
{
    return _write(file, bytes, count);
}
int closeFile(int file)
{
    return _close(file);
}
#else
int openFile(const fs::path& path, int flags, int mode = 0)
{
    return ::open(path.c_str(), flags, mode);
}
ssize_t writeFile(int file, const char* bytes, unsigned count)
{
    return ::write(file, bytes, count);
}
int closeFile(int file)
{
    return ::close(file);
}
#endif

// Enough tries to step over temporaries left by runs that were killed.
constexpr int temporaryTries = 100;

std::string systemError(int error)
{
    return std::strerror(error != 0 ? error : EIO);
}

// With forward slashes on every host, so that a Windows path's backslashes
// are not shown doubled by the quoting.
std::string pathText(const fs::path& path)
{
    return quotedWhole(path.generic_string());
}

// Writes all the bytes and closes the file; on failure says why, with errno.
bool writeAndClose(int file, std::string_view bytes, int* error)
{
    const char* next = bytes.data();
    size_t left = bytes.size();
    *error = 0;
    while (left > 0) {
        // At most 1 GiB a call, which every host's write takes.
        const unsigned chunk = static_cast<unsigned>(left < (1u << 30) ? left : (1u << 30));
        const auto written = writeFile(file, next, chunk);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = written < 0 ? errno : EIO;
            break;
        }
        next += written;
        left -= static_cast<size_t>(written);
    }
    if (closeFile(file) != 0 && *error == 0)
        *error = errno != 0 ? errno : EIO;
    return *error == 0;
}

bool writeInPlace(const fs::path& target, std::string_view bytes, std::string* error)
{
    // No O_CREAT: a dangling link is an error, not a file made where it points.
    errno = 0;
    const int file = openFile(target, O_WRONLY | O_TRUNC | O_BINARY | O_CLOEXEC);
    if (file < 0) {
        *error = "cannot open " + pathText(target) + " for writing: " + systemError(errno);
        return false;
    }
    int cause = 0;
    if (!writeAndClose(file, bytes, &cause)) {
        *error = "cannot write " + pathText(target) + ": " + systemError(cause);
        return false;
    }
    return true;
}

bool replaceAtomically(const fs::path& folder, const std::string& name, std::string_view bytes, std::string* error)
{
    const fs::path target = folder / name;
    fs::path temporary;
    int file = -1;
    for (int attempt = 1; attempt <= temporaryTries && file < 0; ++attempt) {
        temporary = folder / ("." + name + "." + std::to_string(attempt) + ".tmp");
        errno = 0;
        // O_EXCL fails on any name that exists, a link included, so the
        // temporary is always a file we made.
        file = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC, 0666);
        if (file < 0 && errno != EEXIST) {
            *error = "cannot create " + pathText(temporary) + ": " + systemError(errno);
            return false;
        }
    }
    if (file < 0) {
        *error = "cannot create a temporary for " + pathText(target) + ": " + std::to_string(temporaryTries) +
                 " of them are in the way";
        return false;
    }
    int cause = 0;
    if (!writeAndClose(file, bytes, &cause)) {
        *error = "cannot write " + pathText(temporary) + ": " + systemError(cause);
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    std::error_code failure;
    fs::rename(temporary, target, failure);
    if (failure) {
        *error = "cannot rename " + pathText(temporary) + " to " + pathText(target) + ": " + failure.message();
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

}  // namespace

bool prepareFolder(const std::string& folder, std::string* error)
{
    const fs::path path(folder);
    std::error_code failure;
    const fs::file_status status = fs::status(path, failure);
    if (fs::is_directory(status))
        return true;
    if (fs::exists(status)) {
        *error = pathText(path) + " is not a folder";
        return false;
    }
    if (status.type() != fs::file_type::not_found) {
        *error = "cannot look at " + pathText(path) + ": " + failure.message();
        return false;
    }
    if (!fs::create_directory(path, failure) && failure) {
        *error = "cannot create the folder " + pathText(path) + ": " + failure.message();
        return false;
    }
    return true;
}

bool writeFileInFolder(const std::string& folder, const std::string& name, std::string_view bytes, std::string* error)
{
    const fs::path target = fs::path(folder) / name;
    std::error_code failure;
    const fs::file_status status = fs::symlink_status(target, failure);
    if (fs::is_regular_file(status) || status.type() == fs::file_type::not_found)
        return replaceAtomically(fs::path(folder), name, bytes, error);
    if (failure) {
        *error = "cannot look at " + pathText(target) + ": " + failure.message();
        return false;
    }
    if (fs::is_directory(status)) {
        *error = "cannot write " + pathText(target) + ": it is a folder";
        return false;
    }
    return writeInPlace(target, bytes, error);
}
