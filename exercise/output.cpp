/*
 * Readies a folder for a run's files and writes files into it. prepareFolder() sees that the
 * folder exists, prepareWritableFolder() also proves with a probe file that it can be written to,
 * and claimFolder() locks it where the host needs that and then clears out temporaries left
 * behind. writeFileInFolder() saves a single file, and makeFallbackFolder() makes a new folder
 * with a unique name to use in place of the one asked for. The public functions return false with
 * a full message in *error. The host differences sit in the helpers at the top, and the POSIX lock
 * lives in one descriptor shared by the whole process.
 */
#include "exercise/output.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

#include "files/save.h"
#include "language/words.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifndef O_BINARY
// Zero adds nothing when combined with other flags, so the open call reads the same on hosts
// without this one. O_CLOEXEC below is treated alike.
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

// A call may fail without setting errno; EIO then stands in, so that the message does not report
// success.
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

// ".kelvaro-probe.N.tmp", as prepareWritableFolder names its probes.
bool isProbe(const std::string& name)
{
    constexpr std::string_view prefix = ".kelvaro-probe.";
    constexpr std::string_view suffix = ".tmp";
    // The length test leaves room for at least one digit and keeps prefix and suffix from
    // overlapping. ".kelvaro-probe.7.tmp" has 20 characters against 15 + 4 and passes;
    // ".kelvaro-probe..tmp" has 19 and does not.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string_view number =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return number.find_first_not_of("0123456789") == std::string_view::npos;
}

#ifdef _WIN32
// Windows keeps a file that is open from being removed: a temporary in
// use is never taken away, so no claim is needed for the cleaning.
bool lockFolder(const fs::path&, std::string*)
{
    return true;
}

// Six characters of a name no other call of this process made; the
// caller tries again where the name is taken.
std::string uniqueSuffix(unsigned attempt)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // The process id sets apart two processes that ask in the same tick, and the attempt sets
    // apart the tries of one call.
    uint32_t mix = static_cast<uint32_t>(GetTickCount()) * 2654435761u ^ GetCurrentProcessId() ^ (attempt * 40503u);
    std::string suffix;
    // The letter comes from the upper bits, since the low bits of such a generator repeat after a
    // few steps.
    for (int i = 0; i < 6; ++i, mix = mix * 1103515245u + 12345u)
        suffix += letters[(mix >> 16) % 36];
    return suffix;
}

bool makeUniqueFolder(const fs::path& stem, std::string* made)
{
    for (unsigned attempt = 0; attempt < temporaryTries; ++attempt) {
        const fs::path path = fs::path(stem.native() + fs::path(uniqueSuffix(attempt)).native());
        std::error_code failure;
        // Creating the folder is itself the test of whether the name is free, so no other process
        // can slip in between.
        if (fs::create_directory(path, failure)) {
            *made = path.string();
            return true;
        }
        // A name already taken leads to the next attempt; another error would come back each time,
        // so it ends the search.
        if (failure && failure != std::errc::file_exists)
            return false;
    }
    return false;
}
#else
// The claim, held to the end of the process: an advisory lock on the
// folder itself, which the system lets go when the process ends however it
// ends.
int claimed = -1;

bool lockFolder(const fs::path& path, std::string* error)
{
    // O_CLOEXEC keeps a program started from this one from inheriting the descriptor, and with it
    // the lock.
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *error = "cannot look at " + pathText(path) + ": " + systemError(errno);
        return false;
    }
    struct stat now = {};
    struct stat held = {};
    // Device and inode tell whether it is the same folder, however its path is spelled. This has
    // to come before flock, which would see the process's own lock through the other descriptor as
    // a conflict.
    if (claimed >= 0 && ::fstat(folder, &now) == 0 && ::fstat(claimed, &held) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino) {
        // Claimed already, by this process.
        ::close(folder);
        return true;
    }
    if (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may change errno.
        const int reason = errno;
        ::close(folder);
        *error = reason == EWOULDBLOCK ? "another run is writing its debrief into " + pathText(path)
                                       : "cannot claim " + pathText(path) + ": " + systemError(reason);
        return false;
    }
    // The former claim goes after the new one is held, so a failed call leaves the former in
    // place.
    if (claimed >= 0)
        ::close(claimed);
    claimed = folder;
    return true;
}

bool makeUniqueFolder(const fs::path& stem, std::string* made)
{
    // mkdtemp replaces the six X in the string itself and makes the folder in the same step, hence
    // the writable copy of the name.
    std::string name = stem.string() + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr)
        return false;
    *made = name;
    return true;
}
#endif

}  // namespace

// Makes the last folder of the path if it is missing, but not its parents. An existing folder is
// accepted without a test of whether it can be written to.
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
    // Anything but not_found means the path could not be examined, for instance for lack of
    // permission, so it is not taken as free.
    if (status.type() != fs::file_type::not_found) {
        *error = "cannot look at " + pathText(path) + ": " + failure.message();
        return false;
    }
    std::error_code linkFailure;
    // fs::status follows links, so a link to nowhere looks like a free name above; symlink_status
    // looks at the link itself.
    if (fs::is_symlink(fs::symlink_status(path, linkFailure))) {
        *error = pathText(path) + " is a symbolic link to " + pathText(fs::read_symlink(path, linkFailure)) +
                 ", which does not exist";
        return false;
    }
    // False without an error means that the folder appeared since the check above, which is just
    // as good.
    if (!fs::create_directory(path, failure) && failure) {
        *error = "cannot create the folder " + pathText(path) + ": " + failure.message();
        return false;
    }
    return true;
}

// Creates a real file instead of reading permissions, as a read-only file system or an access list
// can forbid what the permission bits allow.
bool prepareWritableFolder(const std::string& folder, std::string* error)
{
    if (!prepareFolder(folder, error))
        return false;
    const fs::path path(folder);
    for (int attempt = 1; attempt <= temporaryTries; ++attempt) {
        const fs::path probe = path / (".kelvaro-probe." + std::to_string(attempt) + ".tmp");
        errno = 0;
        // With O_EXCL an existing file is not opened but reported as EEXIST, so the removal below
        // concerns a file made here.
        const int file = openFile(probe, O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC, 0666);
        if (file < 0 && errno == EEXIST)
            continue;
        if (file < 0) {
            *error = "cannot write into " + pathText(path) + ": " + systemError(errno);
            return false;
        }
        closeFile(file);
        std::error_code ignored;
        // If the probe cannot be removed the folder still counts as writable; claimFolder() knows
        // the name and tries again.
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

// The claim comes before the cleaning, so that on a host with the lock the temporaries of a run
// still holding it are left alone. Trouble while cleaning is ignored: the result speaks for the
// claim.
bool claimFolder(const std::string& folder, std::string* error)
{
    const fs::path path(folder);
    if (!lockFolder(path, error))
        return false;
    std::error_code failure;
    for (fs::directory_iterator it(path, failure), end; !failure && it != end; it.increment(failure)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        // symlink_status does not follow links, so a link or a folder that bears such a name
        // stays.
        if ((isSaveTemporary(name) || isProbe(name)) && fs::is_regular_file(it->symlink_status(ignored)))
            fs::remove(it->path(), ignored);
    }
    return true;
}

// Tells before a run starts whether a file can go under this name. Links are followed: one to a
// regular file passes, and so does one to nowhere.
bool nameTakesAFile(const std::string& folder, const std::string& name, std::string* error)
{
    const fs::path path = fs::path(folder) / name;
    std::error_code failure;
    const fs::file_status status = fs::status(path, failure);
    const char* what = nullptr;
    switch (status.type()) {
    case fs::file_type::regular:
    case fs::file_type::not_found: return true;
    case fs::file_type::directory: what = "it is a folder"; break;
    case fs::file_type::fifo: what = "it is a named pipe"; break;
    case fs::file_type::character:
    case fs::file_type::block: what = "it is a device"; break;
    case fs::file_type::socket: what = "it is a socket"; break;
    // Types without a wording of their own, such as one that could not be determined, get the
    // system's message if there is one.
    default: break;
    }
    *error = "cannot write " + pathText(path) + ": " +
             (what != nullptr ? std::string(what)
              : failure       ? failure.message()
                              : std::string("it is not a file"));
    return false;
}

bool makeFallbackFolder(const std::string& asked, FallbackPlace where, std::string* made, std::string* error)
{
    if (where == FallbackPlace::beside) {
        std::string beside = fs::path(asked).generic_string();
        // Without this "runs/a/" would have an empty last name, and the new folder would land
        // inside it; now it becomes "runs/a-" and six characters. A lone "/" is kept.
        while (beside.size() > 1 && beside.back() == '/')
            beside.pop_back();
        const std::string last = fs::path(beside).filename().string();
        // A root, "." or ".." gives no name to extend: "..-" and a suffix would be a folder within
        // the current one, not beside the one asked for.
        if (last.empty() || last == "." || last == "..") {
            *error = pathText(asked) + " has no name to be named after";
            return false;
        }
        if (makeUniqueFolder(beside + "-", made))
            return true;
        *error = "cannot make a folder beside " + pathText(asked) + ": " + systemError(errno);
        return false;
    }
    std::error_code failure;
    const fs::path temporary = fs::temp_directory_path(failure);
    if (failure) {
        *error = "no temporary folder: " + failure.message();
        return false;
    }
    if (makeUniqueFolder(temporary / "kelvaro-debrief-", made))
        return true;
    *error = "cannot make a folder in " + pathText(temporary) + ": " + systemError(errno);
    return false;
}
