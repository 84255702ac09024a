// PNG output through libpng. The image goes to a temporary file beside the
// target first and is renamed over it only once complete.
#include "platform/png.h"

#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Kept apart from savePng so that nothing with a destructor lives in the
// frame that libpng's error handling jumps back into.
bool writeRows(FILE* file, const Surface& surface, png_bytep row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(surface.width), png_uint_32(surface.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < surface.height; ++y) {
        const uint32_t* pixels = surface.pixels + ptrdiff_t(y) * surface.stride;
        for (int x = 0; x < surface.width; ++x) {
            row[3 * x] = png_byte(pixels[x] >> 16);
            row[3 * x + 1] = png_byte(pixels[x] >> 8);
            row[3 * x + 2] = png_byte(pixels[x]);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool savePng(const Surface& surface, const char* path)
{
    if (!path || !*path || !surface.pixels || surface.width <= 0 || surface.height <= 0 ||
        surface.stride < surface.width)
        return false;
    std::string temporary = std::string(path) + ".partial-" + std::to_string(getpid());
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    std::vector<png_byte> row(size_t(surface.width) * 3);
    bool written = writeRows(file, surface, row.data());
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (written && std::rename(temporary.c_str(), path) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}
