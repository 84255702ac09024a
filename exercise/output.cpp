#include "exercise/output.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

#include "files/save.h"
#include "language/words.h"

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

// The one difference between the hosts for the probe of a folder: the names
// of the low-level file calls, and the character type of a path's native
// text.
#ifdef _WIN32
int openFile(const fs::path& path, int flags, int mode = 0)
{
    return _wopen(path.c_str(), flags, mode);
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
int closeFile(int file)
{
    return ::close(file);
}
#endif

// Enough tries to step over probes left by runs that were killed.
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
    std::error_code linkFailure;
    if (fs::is_symlink(fs::symlink_status(path, linkFailure))) {
        *error = pathText(path) + " is a symbolic link to " + pathText(fs::read_symlink(path, linkFailure)) +
                 ", which does not exist";
        return false;
    }
    if (!fs::create_directory(path, failure) && failure) {
        *error = "cannot create the folder " + pathText(path) + ": " + failure.message();
        return false;
    }
    return true;
}

bool prepareWritableFolder(const std::string& folder, std::string* error)
{
    if (!prepareFolder(folder, error))
        return false;
    const fs::path path(folder);
    for (int attempt = 1; attempt <= temporaryTries; ++attempt) {
        const fs::path probe = path / (".kelvaro-probe." + std::to_string(attempt) + ".tmp");
        errno = 0;
        const int file = openFile(probe, O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC, 0666);
        if (file < 0 && errno == EEXIST)
            continue;
        if (file < 0) {
            *error = "cannot write into " + pathText(path) + ": " + systemError(errno);
            return false;
        }
        closeFile(file);
        std::error_code ignored;
        fs::remove(probe, ignored);
        return true;
    }
    *error = "cannot write into " + pathText(path) + ": " + std::to_string(temporaryTries) +
             " of its probe files are in the way";
    return false;
}

bool writeFileInFolder(const std::string& folder, const std::string& name, std::string_view bytes, std::string* error)
{
    const fs::path target = fs::path(folder) / name;
    std::string reason;
    if (saveFile(target.string(), bytes, &reason))
        return true;
    *error = "cannot write " + pathText(target) + ": " + reason;
    return false;
}
