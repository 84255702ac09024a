// The PNG encoder through libpng. The file is made in memory, so that libpng
// never touches a file and the saving rule stays saveFile's.
#include "files/png.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

struct Encoding {
    std::string* bytes;
    char message[128] = "";  // libpng's reason when it gives up
};

void onPngError(png_structp png, png_const_charp message)
{
    auto* encoding = static_cast<Encoding*>(png_get_error_ptr(png));
    std::snprintf(encoding->message, sizeof encoding->message, "%s", message);
    png_longjmp(png, 1);
}

// A warning changes nothing of the result, and a tool's output is not
// libpng's to print to.
void onPngWarning(png_structp, png_const_charp)
{
}

void onPngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* encoding = static_cast<Encoding*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        encoding->bytes->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        stored = false;
    }
    // No exception may cross libpng's C frames; its own error path takes over.
    if (!stored)
        png_error(png, "out of memory");
}

void onPngFlush(png_structp)
{
}

// Kept apart from encodePng so that nothing with a destructor lives in the
// frame that libpng's error handling jumps back into.
bool encodeRows(Encoding* encoding, const uint32_t* pixels, int width, int height, int stride, png_bytep row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, encoding, onPngError, onPngWarning);
    if (!png) {
        std::snprintf(encoding->message, sizeof encoding->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(encoding->message, sizeof encoding->message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, encoding, onPngWrite, onPngFlush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint32_t* line = pixels + ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = png_byte(line[x] >> 16);
            row[3 * x + 1] = png_byte(line[x] >> 8);
            row[3 * x + 2] = png_byte(line[x]);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool encodePng(const uint32_t* pixels, int width, int height, int stride, std::string* png, std::string* reason)
{
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width) {
        *reason = "the picture is empty";
        return false;
    }
    png->clear();
    Encoding encoding;
    encoding.bytes = png;
    std::vector<png_byte> row(size_t(width) * 3);
    if (!encodeRows(&encoding, pixels, width, height, stride, row.data())) {
        *reason = encoding.message;
        png->clear();
        return false;
    }
    return true;
}
