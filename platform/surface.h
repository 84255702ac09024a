// A surface is a plain block of 32-bit pixels, 0x00RRGGBB, rows top down.
// A sub-block is a pointer into it with the same stride. Every drawing
// primitive clips through one helper and widens the dirty rectangle that the
// presenter uploads and then clears.
#pragma once

#include <cstdint>

struct Surface {
    uint32_t* pixels;
    int width;
    int height;
    int stride;          // in pixels
    // Changed since the presenter last looked: [dirtyLeft, dirtyRight) x
    // [dirtyTop, dirtyBottom); empty when dirtyLeft >= dirtyRight.
    int dirtyLeft;
    int dirtyTop;
    int dirtyRight;
    int dirtyBottom;
};

// The primitives that work on a surface directly (drawing contexts, pens,
// fonts and the Win32 drawing calls sit on top of them) are declared below by
// the drawing layer.
