// A file that grows as a program goes, kept on the disk as it grows: the
// record of a run while it runs, so that a run killed without warning (or
// a power cut) keeps all that was flushed before it.
#pragma once

#include <string>
#include <string_view>

class GrowingFile {
public:
    GrowingFile() = default;
    GrowingFile(const GrowingFile&) = delete;
    GrowingFile& operator=(const GrowingFile&) = delete;
    ~GrowingFile() { close(); }

    // Makes the file anew with the bytes: written into a temporary beside
    // the name (as save.h does) and renamed over it, so that a hard link to
    // an old file keeps that file, then kept open to grow. The name must be
    // a regular file or a new one. False with the system's reason.
    bool create(const std::string& path, std::string_view bytes, std::string* reason);
    bool append(std::string_view bytes, std::string* reason);
    // What was appended, to the disk (fdatasync).
    bool flush(std::string* reason);
    void close();
    bool isOpen() const { return file_ >= 0; }

private:
    int file_ = -1;
};
