// Both encoders' PNGs, read back by libpng: every pixel as it was given, so
// that the builds with libpng and the builds with the minimal encoder save
// the same pictures.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "files/minimal_png.h"
#include "files/png.h"

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // with a stride wider than the picture
    int stride = 0;
};

Picture picture(int width, int height, uint32_t (*colour)(int x, int y))
{
    Picture p;
    p.width = width;
    p.height = height;
    p.stride = width + 3;
    p.pixels.assign(static_cast<size_t>(p.stride) * height, 0xDEADBEEF);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            p.pixels[static_cast<size_t>(y) * p.stride + x] = colour(x, y);
    }
    return p;
}

// What libpng reads of the bytes, 0x00RRGGBB a pixel, or why it cannot.
std::string decoded(const std::string& bytes, const Picture& p, std::vector<uint32_t>* pixels)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return image.message;
    if (image.format != PNG_FORMAT_RGB)
        return "not an RGB picture";
    if (image.width != static_cast<png_uint_32>(p.width) || image.height != static_cast<png_uint_32>(p.height))
        return "of another size";
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return image.message;
    // libpng checks the CRCs and the Adler sum as it reads, and warns of
    // nothing here.
    if (image.warning_or_error != 0)
        return image.message;
    for (size_t i = 0; i < rgb.size(); i += 3)
        pixels->push_back((uint32_t(rgb[i]) << 16) | (uint32_t(rgb[i + 1]) << 8) | rgb[i + 2]);
    return {};
}

void expectReadsBack(const Picture& p, const char* what)
{
    std::vector<uint32_t> given;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x)
            given.push_back(p.pixels[static_cast<size_t>(y) * p.stride + x] & 0xFFFFFF);
    }
    std::string libpng;
    std::string reason;
    ASSERT_TRUE(encodePng(p.pixels.data(), p.width, p.height, p.stride, &libpng, &reason)) << what << ": " << reason;
    const std::string encoded[] = {libpng, minimalPng(p.pixels.data(), p.width, p.height, p.stride)};
    for (const std::string& bytes : encoded) {
        const char* encoder = &bytes == &encoded[0] ? "libpng" : "the minimal encoder";
        std::vector<uint32_t> read;
        const std::string failure = decoded(bytes, p, &read);
        ASSERT_EQ(failure, "") << what << ", " << encoder;
        EXPECT_TRUE(read == given) << what << ", " << encoder << ": the pixels differ";
    }
}

uint32_t noise(int x, int y)
{
    static std::mt19937 random(7);
    (void)x;
    (void)y;
    return random();
}

TEST(Png, EveryPixelReadsBack)
{
    // A single pixel; one flat colour over runs far longer than a copy's 258
    // bytes, across row ends; stripes that favour Sub, rows that repeat and
    // favour Up; noise that no filter or run helps, every byte a literal,
    // the high ones in nine bits; the byte values where the codes change.
    expectReadsBack(picture(1, 1, [](int, int) -> uint32_t { return 0x123456; }), "one pixel");
    expectReadsBack(picture(794, 40, [](int, int) -> uint32_t { return 0xC0C0C0; }), "flat");
    expectReadsBack(picture(97, 31, [](int x, int) -> uint32_t { return x % 7 < 3 ? 0xFF0000 : 0x0000FF; }), "stripes");
    expectReadsBack(picture(50, 50, [](int x, int y) -> uint32_t { return (x * 37 + y * 11) % 256 * 0x010101u; }),
                    "ramps");
    expectReadsBack(picture(64, 64, noise), "noise");
    expectReadsBack(
        picture(288, 2, [](int x, int y) -> uint32_t { return static_cast<uint32_t>((x + y) % 256) * 0x010101u; }),
        "every byte value");
}

TEST(Png, AWindowsPictureComesOutSmall)
{
    // A plain window: a frame, a band and a few lines on a grey face.
    const Picture p = picture(794, 575, [](int x, int y) -> uint32_t {
        if (y == 320 || y == 572 || x == 0)
            return 0x00FF00;
        if (y > 100 && y < 200 && x > 300 && x < 330)
            return 0x00FFFF;
        return 0xC0C0C0;
    });
    const std::string bytes = minimalPng(p.pixels.data(), p.width, p.height, p.stride);
    EXPECT_LT(bytes.size(), 794u * 575u * 3u / 50u);
    expectReadsBack(p, "window");
}

}  // namespace
