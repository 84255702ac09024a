// PNG output through libpng. The image is made in memory first, so that
// libpng never touches a file and every failure of the file is our own to
// name. A regular file (or a new name) is then replaced atomically through
// a temporary file beside it; anything else the name stands for is written
// where it is.
#include "platform/png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Encoding {
    std::vector<png_byte> bytes;
    char message[128] = "";  // libpng's reason when it gives up
};

void onPngError(png_structp png, png_const_charp message)
{
    auto* encoding = static_cast<Encoding*>(png_get_error_ptr(png));
    std::snprintf(encoding->message, sizeof encoding->message, "%s", message);
    png_longjmp(png, 1);
}

// A warning changes nothing of the result, and a tool's output is not
// libpng's to print to.
void onPngWarning(png_structp, png_const_charp)
{
}

void onPngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* encoding = static_cast<Encoding*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        encoding->bytes.insert(encoding->bytes.end(), data, data + length);
    } catch (...) {
        stored = false;
    }
    // No exception may cross libpng's C frames; its own error path takes over.
    if (!stored)
        png_error(png, "out of memory");
}

void onPngFlush(png_structp)
{
}

// Kept apart from savePng so that nothing with a destructor lives in the
// frame that libpng's error handling jumps back into.
bool encodeRows(Encoding* encoding, const Surface& surface, png_bytep row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, encoding, onPngError, onPngWarning);
    if (!png) {
        std::snprintf(encoding->message, sizeof encoding->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(encoding->message, sizeof encoding->message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, encoding, onPngWrite, onPngFlush);
    png_set_IHDR(png, info, png_uint_32(surface.width), png_uint_32(surface.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < surface.height; ++y) {
        const uint32_t* pixels = surface.pixels + ptrdiff_t(y) * surface.stride;
        for (int x = 0; x < surface.width; ++x) {
            row[3 * x] = png_byte(pixels[x] >> 16);
            row[3 * x + 1] = png_byte(pixels[x] >> 8);
            row[3 * x + 2] = png_byte(pixels[x]);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool failWith(int error, std::string* reason)
{
    if (reason)
        *reason = std::strerror(error);
    return false;
}

// Writes all the bytes and closes the file; a close can report a write that
// failed late.
bool writeAndClose(int file, const std::vector<png_byte>& bytes, int* error)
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
    if (::close(file) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// Follows symbolic links at the end of path until it names something that is
// not a link, or nothing yet: the picture belongs to the file a link points
// to, and the link stays as it is. A relative target is read from the link's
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
    char name[16];
    std::snprintf(name, sizeof name, ".png-%08X", unsigned(mix));
    return name;
}

// Writes bytes to a temporary file in path's folder and renames it over
// path: a reader sees the old file or the new one, never a part. An existing
// file keeps its permissions. Sets *denied when the folder takes no new file.
bool replaceAtomically(const std::string& path, const struct stat* old, const std::vector<png_byte>& bytes, int* error,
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
    bool done = writeAndClose(file, bytes, error);
    if (done && ::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
        *error = errno;
        done = false;
    }
    if (!done)
        ::unlinkat(directory, temporary.c_str(), 0);
    ::close(directory);
    return done;
}

bool writeInPlace(const std::string& path, int flags, const std::vector<png_byte>& bytes, int* error)
{
    const int file = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags, 0666);
    if (file < 0) {
        *error = errno;
        return false;
    }
    return writeAndClose(file, bytes, error);
}

}  // namespace

bool savePng(const Surface& surface, const char* path, std::string* reason)
{
    if (!surface.pixels || surface.width <= 0 || surface.height <= 0 || surface.stride < surface.width) {
        if (reason)
            *reason = "the picture is empty";
        return false;
    }
    if (!path || !*path)
        return failWith(ENOENT, reason);
    Encoding encoding;
    std::vector<png_byte> row(size_t(surface.width) * 3);
    if (!encodeRows(&encoding, surface, row.data())) {
        if (reason)
            *reason = encoding.message;
        return false;
    }

    // What the name stands for once the system has followed every link,
    // its own among them (those of /proc/self/fd).
    struct stat named;
    const bool found = ::stat(path, &named) == 0;
    if (!found && errno != ENOENT)
        return failWith(errno, reason);
    int error = 0;
    bool done = false;
    // A name that ends in "/" names a folder; the system says what that gives.
    const bool folderName = path[std::strlen(path) - 1] == '/';
    if (folderName || (found && !S_ISREG(named.st_mode))) {
        // A device, a pipe, a folder: written where it is, or refused.
        done = writeInPlace(path, found ? 0 : O_CREAT, encoding.bytes, &error);
        return done || failWith(error, reason);
    }
    // A regular file or a new name: the texts of the links lead to the name
    // that is replaced.
    std::string target = path;
    struct stat status;
    bool exists = false;
    if (!followLinks(&target, &status, &exists, &error))
        return failWith(error, reason);
    if (found != exists || (found && (status.st_dev != named.st_dev || status.st_ino != named.st_ino))) {
        // The texts lead elsewhere than the system goes (a link only it can
        // follow, or a change meanwhile): the file it reaches is written.
        done = writeInPlace(path, found ? O_TRUNC : O_CREAT, encoding.bytes, &error);
    } else {
        bool denied = false;
        done = replaceAtomically(target, exists ? &status : nullptr, encoding.bytes, &error, &denied);
        // A file that may be written in a folder that takes no new file is
        // written in place instead.
        if (!done && denied && exists)
            done = writeInPlace(target, O_TRUNC, encoding.bytes, &error);
    }
    return done || failWith(error, reason);
}
