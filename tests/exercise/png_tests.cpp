// The end picture's PNG, read back by libpng: every pixel as it was given.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "exercise/png.h"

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

void expectReadsBack(const Picture& p, const char* what)
{
    const std::string bytes = encodePng(p.pixels.data(), p.width, p.height, p.stride);
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) << what << ": " << image.message;
    EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGB)) << what;
    image.format = PNG_FORMAT_RGB;
    ASSERT_EQ(image.width, static_cast<png_uint_32>(p.width)) << what;
    ASSERT_EQ(image.height, static_cast<png_uint_32>(p.height)) << what;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << what << ": " << image.message;
    // libpng checks the CRCs and the Adler sum as it reads, and warns of
    // nothing here.
    EXPECT_EQ(image.warning_or_error, 0u) << what << ": " << image.message;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const uint32_t pixel = p.pixels[static_cast<size_t>(y) * p.stride + x];
            const uint8_t* got = &rgb[(static_cast<size_t>(y) * p.width + x) * 3];
            const uint32_t read = (uint32_t(got[0]) << 16) | (uint32_t(got[1]) << 8) | got[2];
            ASSERT_EQ(read, pixel & 0xFFFFFF) << what << " at " << x << "," << y;
        }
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
    const std::string bytes = encodePng(p.pixels.data(), p.width, p.height, p.stride);
    EXPECT_LT(bytes.size(), 794u * 575u * 3u / 50u);
    expectReadsBack(p, "window");
}

}  // namespace
