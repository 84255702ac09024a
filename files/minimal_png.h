// The minimal PNG encoder, written here, for the builds that have no
// libpng: encodePng is this one there. The tests decode its files with
// libpng beside libpng's own.
#pragma once

#include <cstdint>
#include <string>

// The pixels, 0x00RRGGBB in rows top down with stride pixels from one row to
// the next, as an 8-bit RGB PNG. Each row is filtered by whichever of PNG's
// None, Sub and Up filters leaves the smallest differences, and the rows are
// compressed as runs of equal bytes, which is what a window's picture mostly
// is once filtered. The picture is at least one pixel wide and high.
std::string minimalPng(const uint32_t* pixels, int width, int height, int stride);
