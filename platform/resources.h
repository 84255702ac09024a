// The program's resources, linked into each executable from res/, as a
// Windows program's resources are linked into its .exe.
#pragma once

#include <cstdint>

struct IconImage {
    int width;
    int height;
    const uint32_t* argb;
};  // 0xAARRGGBB, rows top down
struct IconResource {
    int id;
    int imageCount;
    const IconImage* images;
};
extern const IconResource programIcons[];
extern const int programIconCount;
