// Saving a surface as an image file, for tests and tools.
#pragma once

#include <string>

#include "platform/surface.h"

// Writes the surface as an 8-bit RGB PNG. A regular file at path, or at the
// end of the symbolic links path names, is replaced atomically, as is a new
// name: on failure no file is left behind and an existing one stays as it
// was. Only where its folder takes no new file is a regular file written in
// place. Anything else (a device, a pipe) is written where it is. On failure
// it returns false and, when reason is given, says why in a few words
// ("No space left on device").
bool savePng(const Surface& surface, const char* path, std::string* reason = nullptr);
