// encodePng in the builds without libpng: the minimal encoder.
#include "files/png.h"
#include "files/minimal_png.h"

bool encodePng(const uint32_t* pixels, int width, int height, int stride, std::string* png, std::string* reason)
{
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width) {
        *reason = "the picture is empty";
        return false;
    }
    *png = minimalPng(pixels, width, height, stride);
    return true;
}
