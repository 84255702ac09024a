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

#include <string>
#include <string_view>

bool saveFile(const std::string& path, std::string_view bytes, std::string* reason);
