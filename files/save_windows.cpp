// The rule of save.h on Windows, where the programs meet no links: a
// regular file or a new name is replaced through a temporary beside it,
// anything else (a device such as NUL) is written where it is.
#include "files/save.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "files/growing.h"

namespace fs = std::filesystem;

namespace {

// Returns false whatever the error, so callers can write "return failWith(...)" or put it after
// "||" and fill the reason only when the left side failed. An error of 0 is worded as EIO, so that
// a failure never carries the text for no error.
bool failWith(int error, std::string* reason)
{
    *reason = std::strerror(error != 0 ? error : EIO);
    return false;
}

// The system's words for a Win32 error, on one line.
bool failWithLastError(std::string* reason)
{
    char text[256] = "";
    // Read before any other system call, since a later one may overwrite it.
    const DWORD error = GetLastError();
    // IGNORE_INSERTS leaves placeholders such as %1 as they stand, as no arguments are given for
    // them. If no text is found the length is 0, and the reason becomes "error" and the number.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
    std::string words(text, length);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
        words.pop_back();
    *reason = words.empty() ? "error " + std::to_string(error) : words;
    return false;
}

// Takes over the descriptor: it is closed on success and on failure alike, so the caller must not
// use it again. The first error met is the one kept.
bool writeAndClose(int file, std::string_view bytes, bool sync, int* error)
{
    size_t done = 0;
    *error = 0;
    while (done < bytes.size()) {
        // At most 1 GiB a call, which _write takes.
        const size_t left = bytes.size() - done;
        const unsigned chunk = static_cast<unsigned>(left < (1u << 30) ? left : (1u << 30));
        // A call may take fewer bytes than offered, so the loop goes on from what was written. 2.5
        // GiB need at least three calls: 1, 1 and 0.5 GiB.
        const int written = _write(file, bytes.data() + done, chunk);
        // Nothing written counts as an I/O error too; otherwise the loop could turn for ever
        // without progress.
        if (written <= 0) {
            *error = written < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(written);
    }
    if (*error == 0 && sync && _commit(file) != 0)
        *error = errno;
    // Closing can itself report a failure, which counts only if nothing failed earlier.
    if (_close(file) != 0 && *error == 0)
        *error = errno != 0 ? errno : EIO;
    return *error == 0;
}

// Writes the bytes into a new temporary in the folder, flushed to the disk.
bool writeTemporary(const fs::path& folder, std::string_view bytes, fs::path* temporary, int* error)
{
    int file = -1;
    // Only a name already taken leads to another attempt. The attempt's number goes into the name,
    // so tries within the same clock tick differ.
    for (unsigned attempt = 0; file < 0 && attempt < 100; ++attempt) {
        char name[32];
        // The value has 32 bits, so %08lX gives exactly eight capital digits, the form
        // isSaveTemporary recognises. Change both together.
        std::snprintf(name, sizeof name, ".kelvaro-%08lX",
                      static_cast<unsigned long>(GetTickCount() * 2654435761u ^ GetCurrentProcessId() ^ attempt));
        *temporary = folder / name;
        errno = 0;
        // _O_EXCL makes an existing name fail with EEXIST instead of opening another writer's
        // file. _O_BINARY keeps each "\n" from becoming "\r\n".
        file = _wopen(temporary->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (file < 0 && errno != EEXIST) {
            *error = errno;
            return false;
        }
    }
    if (file < 0) {
        *error = EEXIST;
        return false;
    }
    if (!writeAndClose(file, bytes, true, error)) {
        // The descriptor is already closed here, which Windows needs before it deletes the file.
        _wunlink(temporary->c_str());
        return false;
    }
    return true;
}

}  // namespace

// Works in three passes over the set: write all temporaries, probe all names, rename all. An empty
// set succeeds, and failure is filled in only when false is returned.
bool saveFiles(std::span<const FileToSave> files, SaveFailure* failure)
{
    std::vector<fs::path> temporaries;
    // temporaries[i] belongs to files[i]. Those before "from" have already been renamed away, so
    // only the rest are deleted, and "from" is also the count of names replaced.
    const auto fail = [&](size_t file, size_t from, std::string reason) {
        for (size_t i = from; i < temporaries.size(); ++i)
            _wunlink(temporaries[i].c_str());
        failure->file = file;
        failure->replaced = from;
        failure->reason = std::move(reason);
        return false;
    };
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path target(files[i].path);
        std::error_code status;
        const fs::file_type type = fs::status(target, status).type();
        if (type == fs::file_type::directory)
            return fail(i, 0, std::strerror(EISDIR));
        // A name that is not found passes as a new file. When the status itself could not be read,
        // the system's message is given instead of the fixed words.
        if (type != fs::file_type::regular && type != fs::file_type::not_found)
            return fail(i, 0, status ? status.message() : std::string("it is not a regular file"));
        fs::path temporary;
        int error = 0;
        // The temporary goes into the target's own folder because the rename must stay on one
        // volume. A bare name such as "a.txt" has no parent path, so "." stands in.
        if (!writeTemporary(target.has_parent_path() ? target.parent_path() : fs::path("."), files[i].bytes, &temporary,
                            &error))
            return fail(i, 0, std::strerror(error != 0 ? error : EIO));
        temporaries.push_back(temporary);
    }
    // Windows replaces no file that is open without leave to delete it:
    // each such name fails the set here, before any is replaced.
    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path target(files[i].path);
        // Asks for the right to delete without deleting anything. Sharing everything keeps the
        // probe from clashing with programs that have the file open but do allow its deletion.
        HANDLE file = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            // Closed at once, so another program can still open the file before the rename; the
            // next pass must handle failure all the same.
            CloseHandle(file);
        } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
            std::string reason;
            failWithLastError(&reason);
            return fail(i, 0, reason);
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (!MoveFileExW(temporaries[i].c_str(), fs::path(files[i].path).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            std::string reason;
            failWithLastError(&reason);
            // If the third of five renames fails, i is 2: two names keep their new contents,
            // replaced is 2, and temporaries 2 to 4 are deleted.
            return fail(i, i, reason);
        }
    }
    return true;
}

bool saveFile(const std::string& path, std::string_view bytes, std::string* reason)
{
    // Refused before a temporary is made for a name that cannot exist.
    if (path.empty())
        return failWith(ENOENT, reason);
    const fs::path target(path);
    std::error_code failure;
    const fs::file_status status = fs::status(target, failure);
    int error = 0;
    if (status.type() != fs::file_type::regular && status.type() != fs::file_type::not_found) {
        if (failure) {
            *reason = failure.message();
            return false;
        }
        // A device, or a folder, which the system refuses.
        errno = 0;
        // Without _O_CREAT, a name that vanished since the status was read fails here rather than
        // becoming a regular file written in place.
        const int file = _wopen(target.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
        if (file < 0)
            return failWith(errno, reason);
        // Not flushed to disk, as a device or pipe need not support _commit.
        return writeAndClose(file, bytes, false, &error) || failWith(error, reason);
    }
    fs::path temporary;
    if (!writeTemporary(target.has_parent_path() ? target.parent_path() : fs::path("."), bytes, &temporary, &error))
        return failWith(error, reason);
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // The reason is taken before the deletion, which could overwrite the last error.
        failWithLastError(reason);
        _wunlink(temporary.c_str());
        return false;
    }
    return true;
}

// Replaces the file whole with the first bytes, then keeps it open for append. The previous file
// is closed first, so after any failure the object holds no open file.
bool GrowingFile::create(const std::string& path, std::string_view bytes, std::string* reason)
{
    close();
    const fs::path target(path);
    std::error_code failure;
    const fs::file_type type = fs::status(target, failure).type();
    if (type != fs::file_type::regular && type != fs::file_type::not_found)
        return failWith(type == fs::file_type::directory ? EISDIR : EINVAL, reason);
    fs::path temporary;
    int error = 0;
    if (!writeTemporary(target.has_parent_path() ? target.parent_path() : fs::path("."), bytes, &temporary, &error))
        return failWith(error, reason);
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failWithLastError(reason);
        _wunlink(temporary.c_str());
        return false;
    }
    errno = 0;
    // Reopened by name because writeTemporary closed its descriptor. If this fails, the target has
    // already been replaced. _O_APPEND puts each write at the current end.
    file_ = _wopen(target.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
    return file_ >= 0 || failWith(errno, reason);
}

// Bytes written before an error stay in the file, so a failed append may leave a part of them. On
// a closed file it fails with EBADF, even for no bytes.
bool GrowingFile::append(std::string_view bytes, std::string* reason)
{
    size_t done = 0;
    while (file_ >= 0 && done < bytes.size()) {
        const size_t left = bytes.size() - done;
        const int written =
            _write(file_, bytes.data() + done, static_cast<unsigned>(left < (1u << 30) ? left : (1u << 30)));
        if (written <= 0)
            return failWith(written < 0 ? errno : EIO, reason);
        done += static_cast<size_t>(written);
    }
    return file_ >= 0 || failWith(EBADF, reason);
}

// append does not commit, so its bytes are sure to be on the disk only after this succeeds.
bool GrowingFile::flush(std::string* reason)
{
    if (file_ < 0)
        return failWith(EBADF, reason);
    return _commit(file_) == 0 || failWith(errno, reason);
}

// The -1 marks the object as closed, so closing twice does no harm and create can call this
// unconditionally.
void GrowingFile::close()
{
    if (file_ >= 0)
        _close(file_);
    file_ = -1;
}
