/*
 * Encodes a surface's pixels as a PNG in memory and writes the file only once that succeeded, so
 * failed encoding leaves it untouched.
 */
#include "platform/png.h"

#include "files/png.h"
#include "files/save.h"

bool savePng(const Surface& surface, const char* path, std::string* reason)
{
    std::string why;
    std::string png;
    const bool saved = encodePng(surface.pixels, surface.width, surface.height, surface.stride, &png, &why) &&
                       saveFile(path != nullptr ? path : "", png, &why);
    if (!saved && reason != nullptr)
        *reason = why;
    return saved;
}
