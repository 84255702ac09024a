// The rule of save.h on a POSIX system. The links at the end of the name
// are followed by reading them, so that the temporary goes beside the file
// they lead to and the rename replaces that file, not the link.
#include "files/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "files/growing.h"

namespace {

bool failWith(int error, std::string* reason)
{
    *reason = std::strerror(error != 0 ? error : EIO);
    return false;
}

// Writes all the bytes and closes the file; a close can report a write that
// failed late.
bool writeAndClose(int file, std::string_view bytes, bool sync, int* error)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(file, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = written < 0 ? errno : EIO;
            ::close(file);
            return false;
        }
        done += size_t(written);
    }
    if (sync && ::fsync(file) != 0) {
        *error = errno;
        ::close(file);
        return false;
    }
    if (::close(file) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// Follows symbolic links at the end of path until it names something that is
// not a link, or nothing yet. A relative target is read from the link's
// folder. Fails with errno's reason.
bool followLinks(std::string* path, struct stat* status, bool* exists, int* error)
{
    constexpr int maxLinks = 40;
    for (int links = 0; links <= maxLinks; ++links) {
        if (::lstat(path->c_str(), status) != 0) {
            if (errno != ENOENT) {
                *error = errno;
                return false;
            }
            *exists = false;
            return true;
        }
        if (!S_ISLNK(status->st_mode)) {
            *exists = true;
            return true;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path->c_str(), target, sizeof target);
        if (length < 0 || size_t(length) == sizeof target) {
            *error = length < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        const std::string next(target, size_t(length));
        const size_t slash = path->rfind('/');
        if (next.empty() || next.front() == '/' || slash == std::string::npos)
            *path = next;
        else
            *path = path->substr(0, slash + 1) + next;
    }
    *error = ELOOP;
    return false;
}

// A name of fixed length for the temporary file, unlikely to be taken, so
// that any name that fits its folder leaves room for it.
std::string temporaryName(unsigned attempt)
{
    timespec now = {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = (uint64_t(::getpid()) << 32) ^ uint64_t(now.tv_sec) ^ (uint64_t(now.tv_nsec) << 16) ^ attempt;
    // splitmix64's finaliser spreads the bits over the whole word.
    mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9u;
    mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBu;
    mix ^= mix >> 31;
    char name[24];
    std::snprintf(name, sizeof name, ".kelvaro-%08X", unsigned(mix));
    return name;
}

// Writes the bytes to a temporary file in path's folder, flushes it and
// renames it over path. Sets *denied when the folder takes no new file.
bool replaceAtomically(const std::string& path, const struct stat* old, std::string_view bytes, int* error,
                       bool* denied)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Names are taken relative to the folder, so that the temporary name
    // cannot make a path too long where the caller's path was not.
    const int directory = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        *error = errno;
        return false;
    }
    std::string temporary;
    int file = -1;
    for (unsigned attempt = 0; file < 0 && attempt < 100; ++attempt) {
        temporary = temporaryName(attempt);
        // O_EXCL fails on any name that exists, a link included, so the
        // temporary is always a file made here.
        file = ::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file < 0 && errno != EEXIST)
            break;
    }
    if (file < 0) {
        *error = errno;
        *denied = errno == EACCES || errno == EPERM;
        ::close(directory);
        return false;
    }
    // Best effort: a file owned by someone else cannot be given their mode.
    if (old)
        (void)::fchmod(file, old->st_mode & 07777);
    bool done = writeAndClose(file, bytes, true, error);
    if (done && ::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
        *error = errno;
        done = false;
    }
    if (!done)
        ::unlinkat(directory, temporary.c_str(), 0);
    ::close(directory);
    return done;
}

bool writeInPlace(const std::string& path, int flags, std::string_view bytes, int* error)
{
    const int file = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags, 0666);
    if (file < 0) {
        *error = errno;
        return false;
    }
    return writeAndClose(file, bytes, false, error);
}

}  // namespace

bool saveFile(const std::string& path, std::string_view bytes, std::string* reason)
{
    if (path.empty())
        return failWith(ENOENT, reason);
    // What the name stands for once the system has followed every link,
    // its own among them (those of /proc/self/fd).
    struct stat named;
    const bool found = ::stat(path.c_str(), &named) == 0;
    if (!found && errno != ENOENT)
        return failWith(errno, reason);
    int error = 0;
    // A name that ends in "/" names a folder; the system says what that gives.
    if (path.back() == '/' || (found && !S_ISREG(named.st_mode))) {
        // A device, a pipe, a folder: written where it is, or refused.
        return writeInPlace(path, found ? 0 : O_CREAT, bytes, &error) || failWith(error, reason);
    }
    // A regular file or a new name: the texts of the links lead to the name
    // that is replaced.
    std::string target = path;
    struct stat status;
    bool exists = false;
    if (!followLinks(&target, &status, &exists, &error))
        return failWith(error, reason);
    bool done = false;
    if (found != exists || (found && (status.st_dev != named.st_dev || status.st_ino != named.st_ino))) {
        // The texts lead elsewhere than the system goes (a link only it can
        // follow, or a change meanwhile): the file it reaches is written.
        done = writeInPlace(path, found ? O_TRUNC : O_CREAT, bytes, &error);
    } else {
        bool denied = false;
        done = replaceAtomically(target, exists ? &status : nullptr, bytes, &error, &denied);
        // A file that may be written in a folder that takes no new file is
        // written in place instead.
        if (!done && denied && exists)
            done = writeInPlace(target, O_TRUNC, bytes, &error);
    }
    return done || failWith(error, reason);
}

namespace {

// One file of a set on its way: its temporary, written and flushed, in the
// folder of the name it replaces.
struct Pending {
    std::string folder;
    std::string name;
    std::string temporary;
    int directory = -1;
};

void forget(std::vector<Pending>& pending, size_t from)
{
    for (size_t i = 0; i < pending.size(); ++i) {
        if (i >= from)
            ::unlinkat(pending[i].directory, pending[i].temporary.c_str(), 0);
        ::close(pending[i].directory);
    }
    pending.clear();
}

bool failSet(SaveFailure* failure, size_t file, int error, const char* words = nullptr)
{
    failure->file = file;
    failure->replaced = 0;
    failure->reason = words != nullptr ? words : std::strerror(error != 0 ? error : EIO);
    return false;
}

// Writes the bytes into a new temporary beside path, whose file (if it
// exists) gives its mode.
bool writeTemporary(const std::string& path, const struct stat* old, std::string_view bytes, Pending* pending,
                    int* error)
{
    const size_t slash = path.rfind('/');
    pending->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    pending->name = slash == std::string::npos ? path : path.substr(slash + 1);
    pending->directory = ::open(pending->folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (pending->directory < 0) {
        *error = errno;
        return false;
    }
    int file = -1;
    for (unsigned attempt = 0; file < 0 && attempt < 100; ++attempt) {
        pending->temporary = temporaryName(attempt);
        file = ::openat(pending->directory, pending->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file < 0 && errno != EEXIST)
            break;
    }
    if (file < 0) {
        *error = errno;
        pending->temporary.clear();
        return false;
    }
    if (old)
        (void)::fchmod(file, old->st_mode & 07777);
    if (!writeAndClose(file, bytes, true, error)) {
        ::unlinkat(pending->directory, pending->temporary.c_str(), 0);
        pending->temporary.clear();
        return false;
    }
    return true;
}

}  // namespace

bool saveFiles(std::span<const FileToSave> files, SaveFailure* failure)
{
    std::vector<Pending> pending;
    pending.reserve(files.size());
    const auto fail = [&](size_t file, int error, const char* words = nullptr) {
        forget(pending, 0);
        return failSet(failure, file, error, words);
    };
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].path;
        if (path.empty() || path.back() == '/')
            return fail(i, path.empty() ? ENOENT : EISDIR);
        struct stat named;
        if (::stat(path.c_str(), &named) != 0 && errno != ENOENT)
            return fail(i, errno);
        std::string target = path;
        struct stat status;
        bool exists = false;
        int error = 0;
        if (!followLinks(&target, &status, &exists, &error))
            return fail(i, error);
        if (exists && S_ISDIR(status.st_mode))
            return fail(i, EISDIR);
        if (exists && !S_ISREG(status.st_mode))
            return fail(i, 0, "it is not a regular file");
        Pending next;
        if (!writeTemporary(target, exists ? &status : nullptr, files[i].bytes, &next, &error)) {
            if (next.directory >= 0)
                ::close(next.directory);
            return fail(i, error);
        }
        pending.push_back(std::move(next));
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        const Pending& p = pending[i];
        if (::renameat(p.directory, p.temporary.c_str(), p.directory, p.name.c_str()) != 0) {
            const int error = errno;
            forget(pending, i);
            failSet(failure, i, error);
            failure->replaced = i;
            return false;
        }
    }
    // The renames are in the folders' own records, which reach the disk
    // only when the folders are flushed. Best effort: the files are in
    // place, and a folder that cannot be opened for reading cannot be
    // flushed by this process at all.
    for (size_t i = 0; i < pending.size(); ++i) {
        bool flushed = false;
        for (size_t j = 0; j < i && !flushed; ++j)
            flushed = pending[j].folder == pending[i].folder;
        if (flushed)
            continue;
        const int folder = ::open(pending[i].folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            (void)::fsync(folder);
            ::close(folder);
        }
    }
    forget(pending, pending.size());
    return true;
}

bool GrowingFile::create(const std::string& path, std::string_view bytes, std::string* reason)
{
    close();
    std::string target = path;
    struct stat status;
    bool exists = false;
    int error = 0;
    if (!followLinks(&target, &status, &exists, &error))
        return failWith(error, reason);
    if (exists && !S_ISREG(status.st_mode))
        return failWith(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, reason);
    Pending pending;
    const bool written = writeTemporary(target, exists ? &status : nullptr, bytes, &pending, &error);
    if (written &&
        ::renameat(pending.directory, pending.temporary.c_str(), pending.directory, pending.name.c_str()) != 0) {
        error = errno;
        ::unlinkat(pending.directory, pending.temporary.c_str(), 0);
    } else if (written) {
        file_ = ::openat(pending.directory, pending.name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        error = file_ < 0 ? errno : 0;
    }
    if (pending.directory >= 0)
        ::close(pending.directory);
    return file_ >= 0 || failWith(error, reason);
}

bool GrowingFile::append(std::string_view bytes, std::string* reason)
{
    size_t done = 0;
    while (file_ >= 0 && done < bytes.size()) {
        const ssize_t written = ::write(file_, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return failWith(written < 0 ? errno : EIO, reason);
        done += size_t(written);
    }
    return file_ >= 0 || failWith(EBADF, reason);
}

bool GrowingFile::flush(std::string* reason)
{
    if (file_ < 0)
        return failWith(EBADF, reason);
    return ::fdatasync(file_) == 0 || failWith(errno, reason);
}

void GrowingFile::close()
{
    if (file_ >= 0)
        ::close(file_);
    file_ = -1;
}
