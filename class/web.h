#pragma once
// The pages and their scripts, built into the program from class/web/ by
// class/web/embed.cmake: nothing to deploy beside it.

#include <cstddef>
#include <string_view>

struct WebFile {
    const char* name;  // "trainee.html", "instructor.js", ...
    const char* contentType;
    const unsigned char* data;
    size_t size;
};

// The file of that name, or nullptr.
const WebFile* findWebFile(std::string_view name);
