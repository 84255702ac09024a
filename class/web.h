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

// The station of the trainee's page, as the browser build made it
// (class/station_files.cpp): "kelvaro-station.js" and
// "kelvaro-station.wasm", or nullptr for any other name.
const WebFile* findStationFile(std::string_view name);
