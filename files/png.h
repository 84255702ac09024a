// A picture as the bytes of a PNG file. The one encoder is libpng where the
// build has it (the desktop); the builds without it (Windows, the browser)
// use the minimal encoder of minimal_png.h, which the tests hold to decode
// to the same pixels.
#pragma once

#include <cstdint>
#include <string>

// The pixels, 0x00RRGGBB in rows top down with stride pixels from one row to
// the next, as an 8-bit RGB PNG. False with the reason in a few words when
// the picture is empty or cannot be made ("out of memory").
bool encodePng(const uint32_t* pixels, int width, int height, int stride, std::string* png, std::string* reason);
