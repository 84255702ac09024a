// Saving a file by one rule, for every file the programs write: the
// pictures of kelvaro-sim and the tests, the debrief's files.
//
// What the name stands for decides how the bytes are written:
//
// - A regular file, also one at the end of symbolic links, or a new name,
//   also where a link to nothing points: the bytes go into a temporary file
//   beside it, which is flushed to the disk (fsync) and renamed over the
//   name. A reader sees the old file or the whole new one, a failure leaves
//   the old one as it was and no temporary behind, the links stay as they
//   are and a replaced file keeps its permissions. The temporary is made
//   afresh (never a link followed to it). Only in a folder that takes no
//   new file is an existing regular file written in place instead.
// - Anything else (a device, a pipe) is written where it is; a folder is
//   refused.
//
// On failure saveFile returns false and gives the true reason in one line,
// as the system words it ("No space left on device"); the caller says what
// it was writing.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

bool saveFile(const std::string& path, std::string_view bytes, std::string* reason);

// A set of files saved together, so that no reader finds some of the old
// set beside some of the new (the debrief's files): every file is written
// whole into a temporary beside the name it replaces and flushed to the
// disk; only once all of them are written are they renamed over their
// names, and then the folders are flushed. Each name must be a regular
// file, also one at the end of symbolic links (which stay links), or a new
// name: anything else fails the set before any byte is written, since a
// pipe would wait for its reader for ever. In a folder that takes no new
// file the set fails; nothing is written in place.
struct FileToSave {
    std::string path;
    std::string_view bytes;
};

struct SaveFailure {
    size_t file = 0;      // the index of the file that failed
    size_t replaced = 0;  // how many names had been replaced by then: 0 but
                          // for a rename that fails after others
    std::string reason;   // as the system words it, in one line
};

// On failure, nothing is replaced (but for a rename that fails, which only
// a folder taken away meanwhile can make happen) and no temporary is left.
bool saveFiles(std::span<const FileToSave> files, SaveFailure* failure);

// Whether a name in a folder is one of saveFile's and saveFiles'
// temporaries, ".kelvaro-" and eight hexadecimal digits: one left behind
// by a program that was killed while it wrote.
inline bool isSaveTemporary(std::string_view name)
{
    constexpr std::string_view prefix = ".kelvaro-";
    if (name.size() != prefix.size() + 8 || name.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : name.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}
