// Saving a surface as an image file, for tests and tools.
#pragma once

#include "platform/surface.h"

// Writes the surface as an 8-bit RGB PNG. On failure it returns false and
// leaves no file behind at path (an existing file there stays as it was).
bool savePng(const Surface& surface, const char* path);
