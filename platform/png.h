// Saving a surface as an image file, for tests and tools.
#pragma once

#include <string>

#include "platform/surface.h"

// Writes the surface as an 8-bit RGB PNG, saved by saveFile's rule
// (files/save.h): a regular file or a new name is replaced atomically,
// anything else is written where it is. On failure it returns false and,
// when reason is given, says why in a few words ("No space left on device").
bool savePng(const Surface& surface, const char* path, std::string* reason = nullptr);
