// A surface is a plain block of 32-bit pixels, 0x00RRGGBB, rows top down.
// A sub-block is a pointer into it with the same stride. Every drawing
// primitive clips through one helper and widens the dirty rectangle that the
// presenter uploads and then clears.
#pragma once

#include <cstdint>

struct SurfaceBox {
    int left;
    int top;
    int right;
    int bottom;
};

// How many separate changed boxes a surface keeps before it merges them.
constexpr int dirtyBoxCapacity = 16;

struct Surface {
    uint32_t* pixels;
    int width;
    int height;
    int stride;  // in pixels
    // Changed since the presenter last looked: [dirtyLeft, dirtyRight) x
    // [dirtyTop, dirtyBottom); empty when dirtyLeft >= dirtyRight. Clearing
    // these four clears the boxes below as well.
    int dirtyLeft;
    int dirtyTop;
    int dirtyRight;
    int dirtyBottom;
    // The same change as a few boxes that together cover it, so that a
    // presenter need not copy the whole bounding rectangle when the chart,
    // the fields and the markers change far apart. They may overlap.
    int dirtyCount = 0;
    SurfaceBox dirtyBoxes[dirtyBoxCapacity] = {};
};

// The primitives that work on a surface directly; drawing contexts, pens,
// fonts and the Win32 drawing calls sit on top of them. Coordinates are
// surface pixels; a box is [left, right) x [top, bottom). Each primitive
// touches only pixels inside both the surface and its clip box, and widens
// the dirty rectangle by what it may have changed.

// Narrows box to the part inside clip and inside the surface; false when
// nothing is left. The one clipping rule every primitive goes through.
bool clipBox(const Surface& surface, const SurfaceBox& clip, SurfaceBox* box);
void widenDirty(Surface* surface, const SurfaceBox& box);
// The changed boxes, none when nothing changed since the last clearDirty.
int changedBoxes(const Surface& surface, const SurfaceBox** boxes);
void clearDirty(Surface* surface);

void fillBox(Surface* surface, const SurfaceBox& clip, SurfaceBox box, uint32_t pixel);
// The same with the box as four numbers, for callers that work them out
// one by one (a box built in vector registers and passed on the stack
// costs a stalled load on some processors).
void fillArea(Surface* surface, const SurfaceBox& clip, int left, int top, int right, int bottom, uint32_t pixel);
// Inverts every other pixel of the box's outline, in a checkerboard fixed to
// the surface, so that doing it twice restores the pixels.
void invertDottedOutline(Surface* surface, const SurfaceBox& clip, SurfaceBox box);

// How a line is stroked. The pattern repeats every `period` pixels counted
// along the major axis from the start point; the first `on` of them are
// drawn, the rest are gaps, painted with gapPixel when fillGaps is set.
struct LineStyle {
    uint32_t pixel;
    uint32_t gapPixel;
    bool fillGaps;
    int width;
    int period;
    int on;
};

// From (x0, y0) towards (x1, y1), the end point left out. For each step i
// along the major axis (the axis of the larger difference, x when they are
// equal) the minor coordinate is the start's plus i * dMinor / dMajor
// rounded to the nearest pixel, an exact half rounding back towards the
// start; so the pixels depend only on the offset from the start, the same
// in every octant. A wider line repeats that one-pixel line shifted across
// the major axis by -(width / 2) .. (width - 1) / 2 pixels: a 2-wide
// horizontal line on row y covers rows y - 1 and y, a vertical one on column
// x columns x - 1 and x. Its ends are square caps reaching width / 2 pixels
// beyond both points, the line continued by the same rule: a 2-wide line
// from x0 to x1 > x0 covers columns x0 - 1 to x1, as Windows' round caps of
// a 2-pixel pen do, so that pipes meet the walls and valves they end at.
void drawLine(Surface* surface, const SurfaceBox& clip, int x0, int y0, int x1, int y1, const LineStyle& style);

// The box that a solid line along an axis covers by the rule above: the
// steps from -(width / 2) to steps + width / 2 - 1 along the axis, width
// pixels across it; empty when the points are the same. drawLine fills it,
// and so does LineTo for the rows of every band, without building a style.
// x0 == x1 or y0 == y1; the points lie within 2^30 of the origin and width
// is 1 to 4096, so every edge fits in an int.
inline SurfaceBox axisLineBox(int x0, int y0, int x1, int y1, int width)
{
    const int cap = width / 2;
    if (y0 != y1) {
        const int top = y1 > y0 ? y0 - cap : y1 - cap + 1;
        const int bottom = y1 > y0 ? y1 + cap : y0 + cap + 1;
        return {x0 - cap, top, x0 - cap + width, bottom};
    }
    if (x0 == x1)
        return {0, 0, 0, 0};
    const int left = x1 > x0 ? x0 - cap : x1 - cap + 1;
    const int right = x1 > x0 ? x1 + cap : x0 + cap + 1;
    return {left, y0 - cap, right, y0 - cap + width};
}

// The outline of the ellipse inscribed in box, from the start ray to the end
// ray counter-clockwise as seen on the screen; rays run from the ellipse's
// centre through the given points, and equal rays give the whole ellipse.
void drawArc(Surface* surface, const SurfaceBox& clip, SurfaceBox box, int startX, int startY, int endX, int endY,
             uint32_t pixel, int width);

// A monochrome image, one byte per pixel (non-zero is set), drawn with its
// top-left at (x, y).
void drawMask(Surface* surface, const SurfaceBox& clip, int x, int y, const uint8_t* mask, int width, int height,
              int pitch, uint32_t pixel);

// Copies a width x height block from (sourceX, sourceY) of source to (x, y)
// of destination, as if the whole source block were read first, so the two
// may be the same surface and overlap. Only the destination is clipped;
// source pixels outside the source surface read as black.
void copyBlock(Surface* destination, const SurfaceBox& clip, int x, int y, int width, int height, const Surface& source,
               int sourceX, int sourceY);

// The pixel at (x, y), or 0 outside the surface.
uint32_t surfacePixel(const Surface& surface, int x, int y);
