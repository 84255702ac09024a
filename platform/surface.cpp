// The pixel primitives. Everything that draws on a surface ends up here, and
// everything here clips through clipBox.
#include "platform/surface.h"

#include "platform/quotient.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr double pi = 3.14159265358979323846;

int64_t clampCoordinate(int64_t value)
{
    return std::clamp<int64_t>(value, -(int64_t(1) << 30), int64_t(1) << 30);
}

SurfaceBox makeBox(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    return {int(clampCoordinate(left)), int(clampCoordinate(top)), int(clampCoordinate(right)),
            int(clampCoordinate(bottom))};
}

// The one clipping rule, on the four edges one by one, so that a fill given
// four numbers never builds a box on the stack.
inline bool clipEdges(const Surface& surface, const SurfaceBox& clip, int& left, int& top, int& right, int& bottom)
{
    left = std::max(left, std::max(clip.left, 0));
    top = std::max(top, std::max(clip.top, 0));
    right = std::min(right, std::min(clip.right, surface.width));
    bottom = std::min(bottom, std::min(clip.bottom, surface.height));
    return left < right && top < bottom;
}

// The whole surface, narrowed by clip.
bool drawableArea(const Surface& surface, const SurfaceBox& clip, SurfaceBox* area)
{
    *area = {0, 0, surface.width, surface.height};
    return clipBox(surface, clip, area);
}

uint32_t* pixelAt(Surface* surface, int x, int y)
{
    return surface->pixels + ptrdiff_t(y) * surface->stride + x;
}

bool inside(const SurfaceBox& box, int64_t x, int64_t y)
{
    return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

// Keeps the bounding box of the pixels a primitive actually set.
struct Touched {
    SurfaceBox box = {0, 0, 0, 0};
    bool any = false;

    void add(int x, int y)
    {
        if (!any) {
            box = {x, y, x + 1, y + 1};
            any = true;
            return;
        }
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
    }
};

// The pixels four at a time: GCC does not vectorise a plain loop at -O2,
// and most fills are the width of a field or a chart column.
void fillPixels(uint32_t* target, int count, uint32_t pixel)
{
    const uint32_t four[4] = {pixel, pixel, pixel, pixel};
    int i = 0;
    for (; i + 4 <= count; i += 4)
        std::memcpy(target + i, four, sizeof four);
    for (; i < count; ++i)
        target[i] = pixel;
}

// Whether the first count pixels all hold pixel already.
bool holdsPixel(const uint32_t* row, int count, uint32_t pixel)
{
    for (int i = 0; i < count; ++i) {
        if (row[i] != pixel)
            return false;
    }
    return true;
}

// Fills no wider than this look first whether their rows change at all.
constexpr int narrowFill = 8;

// Pixels a union may add before two changed boxes are better kept apart.
constexpr int64_t dirtySlack = 64;

inline int64_t area(const SurfaceBox& box)
{
    return int64_t(box.right - box.left) * (box.bottom - box.top);
}

inline SurfaceBox unite(const SurfaceBox& a, const SurfaceBox& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Whether count pixels at a and b are the same. The C library's memcmp is
// the fastest way on a desktop; in WebAssembly it compares a byte or a
// word a step, and two 64-bit words a step go twice as far.
inline bool samePixels(const uint32_t* a, const uint32_t* b, size_t count)
{
#if defined(__wasm__)
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a + i, sizeof a0);
        std::memcpy(&a1, a + i + 2, sizeof a1);
        std::memcpy(&b0, b + i, sizeof b0);
        std::memcpy(&b1, b + i + 2, sizeof b1);
        if (((a0 ^ b0) | (a1 ^ b1)) != 0)
            return false;
    }
    for (; i < count; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
#else
    return std::memcmp(a, b, count * sizeof(uint32_t)) == 0;
#endif
}

#if defined(__wasm__)
// Where in [start, end) the pixels at a and b first differ, given that
// they do somewhere there; two at a time.
size_t firstDifferent(const uint32_t* a, const uint32_t* b, size_t start, size_t end)
{
    size_t i = start;
    for (; i + 2 <= end; i += 2) {
        uint64_t wordA, wordB;
        std::memcpy(&wordA, a + i, sizeof wordA);
        std::memcpy(&wordB, b + i, sizeof wordB);
        if (wordA != wordB)
            break;
    }
    while (a[i] == b[i])
        ++i;
    return i;
}

// One past where in [start, end) they last differ, given that they differ
// at start.
size_t lastDifferent(const uint32_t* a, const uint32_t* b, size_t start, size_t end)
{
    size_t i = end;
    for (; i >= start + 2; i -= 2) {
        uint64_t wordA, wordB;
        std::memcpy(&wordA, a + i - 2, sizeof wordA);
        std::memcpy(&wordB, b + i - 2, sizeof wordB);
        if (wordA != wordB)
            break;
    }
    while (a[i - 1] == b[i - 1])
        --i;
    return i;
}
#endif

// Moves count pixels from `from` to `target`, which may overlap, writing
// only what changes. A scrolled chart is mostly background, whose pixels
// equal their neighbours': comparing reads a piece once, where a move reads
// and writes it, and the lines left unwritten stay clean. Of a piece that
// differs only the stretch from its first to its last differing pixel is
// written and told: the presenters show that stretch again, the X server
// copies it, the browser presenter compares it with what it put last. The
// pieces go front to back when the source lies after the target, back to
// front otherwise, so that no source pixel is written before it is read.
// Returns the span written, [*first, *end) from target, or false when
// nothing was: the rest holds what it held.
bool moveChangedPixels(uint32_t* target, const uint32_t* from, size_t count, size_t* first, size_t* end)
{
    constexpr size_t piece = 200;
    size_t low = count;
    size_t high = 0;
    auto move = [&](size_t start, size_t length) {
        if (samePixels(target + start, from + start, length))
            return;
#if defined(__wasm__)
        const size_t a = firstDifferent(target, from, start, start + length);
        const size_t b = lastDifferent(target, from, a, start + length);
#else
        const size_t a = start;
        const size_t b = start + length;
#endif
        std::memmove(target + a, from + a, (b - a) * sizeof(uint32_t));
        low = std::min(low, a);
        high = std::max(high, b);
    };
    if (from >= target) {
        for (size_t start = 0; start < count; start += piece)
            move(start, std::min(piece, count - start));
    } else {
        for (size_t end = count; end > 0; end -= std::min(piece, end))
            move(end - std::min(piece, end), std::min(piece, end));
    }
    *first = low;
    *end = high;
    return low < high;
}

double normalisedAngle(double angle)
{
    angle = std::fmod(angle, 2 * pi);
    return angle < 0 ? angle + 2 * pi : angle;
}

}  // namespace

bool clipBox(const Surface& surface, const SurfaceBox& clip, SurfaceBox* box)
{
    SurfaceBox b = *box;
    const bool any = clipEdges(surface, clip, b.left, b.top, b.right, b.bottom);
    *box = b;
    return any;
}

namespace {

// The changed box joins the list when it continues no box there: it grows
// the last one when the union adds next to nothing (the next band of
// markers two rows further down), or it takes a place of its own, or, when
// the list is full, joins the box it wastes least with.
[[gnu::noinline]] void addChangedBox(Surface* surface, const SurfaceBox& box)
{
    SurfaceBox& last = surface->dirtyBoxes[surface->dirtyCount - 1];
    SurfaceBox joined = unite(last, box);
    if (area(joined) <= area(last) + area(box) + dirtySlack) {
        last = joined;
        return;
    }
    if (surface->dirtyCount < dirtyBoxCapacity) {
        surface->dirtyBoxes[surface->dirtyCount++] = box;
        return;
    }
    int best = 0;
    int64_t bestWaste = INT64_MAX;
    for (int i = 0; i < surface->dirtyCount; ++i) {
        const SurfaceBox& other = surface->dirtyBoxes[i];
        int64_t waste = area(unite(other, box)) - area(other) - area(box);
        if (waste < bestWaste) {
            bestWaste = waste;
            best = i;
        }
    }
    // It goes last, where the next change looks first.
    SurfaceBox joinedBest = unite(surface->dirtyBoxes[best], box);
    surface->dirtyBoxes[best] = last;
    last = joinedBest;
}

// The common cases inline: the first change, and the next row of a band or
// a part of the last change, whose union is the last box reaching further
// down, if at all.
inline void widen(Surface* surface, int left, int top, int right, int bottom)
{
    if (left >= right || top >= bottom)
        return;
    if (surface->dirtyLeft >= surface->dirtyRight || surface->dirtyTop >= surface->dirtyBottom) {
        surface->dirtyLeft = left;
        surface->dirtyTop = top;
        surface->dirtyRight = right;
        surface->dirtyBottom = bottom;
        surface->dirtyBoxes[0] = {left, top, right, bottom};
        surface->dirtyCount = 1;
        return;
    }
    surface->dirtyLeft = std::min(surface->dirtyLeft, left);
    surface->dirtyTop = std::min(surface->dirtyTop, top);
    surface->dirtyRight = std::max(surface->dirtyRight, right);
    surface->dirtyBottom = std::max(surface->dirtyBottom, bottom);
    SurfaceBox& last = surface->dirtyBoxes[surface->dirtyCount - 1];
    if (left >= last.left && right <= last.right && top >= last.top && top <= last.bottom) {
        last.bottom = std::max(last.bottom, bottom);
        return;
    }
    addChangedBox(surface, {left, top, right, bottom});
}

// The rows a copy changed, gathered into boxes: a row's changed columns
// join the box of the rows next to it when the union adds next to nothing,
// and a row with none closes it, so that a scroll over a plain chart marks
// only the stretches it rewrote.
struct ChangedRows {
    Surface* surface;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    void add(int row, int from, int to)
    {
        if (from >= to) {
            close();
            return;
        }
        const int64_t joined = int64_t(std::max(right, to) - std::min(left, from)) * (bottom - top + 1);
        const int64_t apart = int64_t(right - left) * (bottom - top) + (to - from);
        if (left < right && (row == bottom || row + 1 == top) && joined - apart <= dirtySlack) {
            left = std::min(left, from);
            right = std::max(right, to);
            top = std::min(top, row);
            bottom = std::max(bottom, row + 1);
            return;
        }
        close();
        left = from;
        right = to;
        top = row;
        bottom = row + 1;
    }

    void close()
    {
        if (left < right)
            widen(surface, left, top, right, bottom);
        left = right = 0;
    }
};

}  // namespace

void widenDirty(Surface* surface, const SurfaceBox& box)
{
    widen(surface, box.left, box.top, box.right, box.bottom);
}

int changedBoxes(const Surface& surface, const SurfaceBox** boxes)
{
    *boxes = surface.dirtyBoxes;
    if (surface.dirtyLeft >= surface.dirtyRight || surface.dirtyTop >= surface.dirtyBottom)
        return 0;
    return surface.dirtyCount;
}

void clearDirty(Surface* surface)
{
    surface->dirtyLeft = surface->dirtyTop = surface->dirtyRight = surface->dirtyBottom = 0;
    surface->dirtyCount = 0;
}

void fillArea(Surface* surface, const SurfaceBox& clip, int left, int top, int right, int bottom, uint32_t pixel)
{
    if (!clipEdges(*surface, clip, left, top, right, bottom))
        return;
    const int columns = right - left;
    uint32_t* row = pixelAt(surface, left, top);
    // A narrow band drawn again in the colour it has (every marker, every
    // tick) changes nothing: its rows are only read, and nothing is marked
    // changed for the presenter to show again.
    if (columns <= narrowFill) {
        while (top < bottom && holdsPixel(row, columns, pixel)) {
            ++top;
            row += surface->stride;
        }
        while (bottom > top && holdsPixel(pixelAt(surface, left, bottom - 1), columns, pixel))
            --bottom;
        if (top == bottom)
            return;
    }
    for (int y = top; y < bottom; ++y, row += surface->stride)
        fillPixels(row, columns, pixel);
    widen(surface, left, top, right, bottom);
}

void fillBox(Surface* surface, const SurfaceBox& clip, SurfaceBox box, uint32_t pixel)
{
    fillArea(surface, clip, box.left, box.top, box.right, box.bottom, pixel);
}

void invertDottedOutline(Surface* surface, const SurfaceBox& clip, SurfaceBox box)
{
    SurfaceBox area;
    if (box.left >= box.right || box.top >= box.bottom || !drawableArea(*surface, clip, &area))
        return;
    Touched touched;
    auto invert = [&](int x, int y) {
        if (((x + y) & 1) == 0 && inside(area, x, y)) {
            *pixelAt(surface, x, y) ^= 0x00FFFFFF;
            touched.add(x, y);
        }
    };
    // Each outline pixel exactly once, corners included, so that a second
    // call undoes the first even for boxes one pixel wide or high.
    for (int x = std::max(box.left, area.left); x < std::min(box.right, area.right); ++x) {
        invert(x, box.top);
        if (box.bottom - 1 != box.top)
            invert(x, box.bottom - 1);
    }
    for (int y = std::max(box.top + 1, area.top); y < std::min(box.bottom - 1, area.bottom); ++y) {
        invert(box.left, y);
        if (box.right - 1 != box.left)
            invert(box.right - 1, y);
    }
    if (touched.any)
        widenDirty(surface, touched.box);
}

void drawLine(Surface* surface, const SurfaceBox& clip, int x0, int y0, int x1, int y1, const LineStyle& style)
{
    const int width = std::max(1, style.width);
    const int period = std::max(1, style.period);
    // A solid line along an axis is one box, filled row by row.
    if (style.on >= period && (x0 == x1 || y0 == y1)) {
        const SurfaceBox box = axisLineBox(x0, y0, x1, y1, width);
        fillArea(surface, clip, box.left, box.top, box.right, box.bottom, style.pixel);
        return;
    }
    SurfaceBox area;
    if (!drawableArea(*surface, clip, &area))
        return;
    int64_t dx = int64_t(x1) - x0;
    int64_t dy = int64_t(y1) - y0;
    bool xMajor = std::llabs(dx) >= std::llabs(dy);
    int64_t steps = xMajor ? std::llabs(dx) : std::llabs(dy);
    if (steps == 0)
        return;
    int64_t majorStart = xMajor ? x0 : y0;
    int64_t minorStart = xMajor ? y0 : x0;
    int64_t minorDelta = xMajor ? dy : dx;
    int64_t majorSign = (xMajor ? dx : dy) > 0 ? 1 : -1;
    int64_t areaLow = xMajor ? area.left : area.top;
    int64_t areaHigh = xMajor ? area.right : area.bottom;

    // A wide line's ends reach width / 2 steps beyond both points.
    int64_t cap = width / 2;

    // Only the steps whose major coordinate lies inside the drawable area.
    int64_t first;
    int64_t last;
    if (majorSign > 0) {
        first = std::max<int64_t>(-cap, areaLow - majorStart);
        last = std::min<int64_t>(steps + cap, areaHigh - majorStart);
    } else {
        first = std::max<int64_t>(-cap, majorStart - areaHigh + 1);
        last = std::min<int64_t>(steps + cap, majorStart - areaLow + 1);
    }

    int offsetLow = -(width / 2);

    Touched touched;
    for (int64_t i = first; i < last; ++i) {
        bool on = (i % period + period) % period < style.on;
        if (!on && !style.fillGaps)
            continue;
        uint32_t pixel = on ? style.pixel : style.gapPixel;
        int64_t major = majorStart + majorSign * i;
        int64_t minor = minorStart + roundedQuotient(i, minorDelta, steps);
        for (int k = 0; k < width; ++k) {
            int64_t x = xMajor ? major : minor + offsetLow + k;
            int64_t y = xMajor ? minor + offsetLow + k : major;
            if (inside(area, x, y)) {
                *pixelAt(surface, int(x), int(y)) = pixel;
                touched.add(int(x), int(y));
            }
        }
    }
    if (touched.any)
        widenDirty(surface, touched.box);
}

void drawArc(Surface* surface, const SurfaceBox& clip, SurfaceBox box, int startX, int startY, int endX, int endY,
             uint32_t pixel, int width)
{
    SurfaceBox area;
    if (!drawableArea(*surface, clip, &area))
        return;
    if (box.right < box.left)
        std::swap(box.left, box.right);
    if (box.bottom < box.top)
        std::swap(box.top, box.bottom);
    if (box.left == box.right || box.top == box.bottom)
        return;

    // The ellipse through the centres of the box's outermost pixels.
    double cx = (double(box.left) + box.right - 1) / 2;
    double cy = (double(box.top) + box.bottom - 1) / 2;
    double a = (double(box.right) - box.left - 1) / 2;
    double b = (double(box.bottom) - box.top - 1) / 2;

    // Angles as on paper: counter-clockwise, y up.
    auto angleOf = [&](double x, double y) { return std::atan2(cy - y, x - cx); };
    double start = angleOf(startX, startY);
    double sweep = normalisedAngle(angleOf(endX, endY) - start);
    bool whole = sweep < 1e-12;

    width = std::max(1, width);
    int low = -(width / 2);
    Touched touched;
    auto put = [&](int64_t px, int64_t py) {
        for (int j = 0; j < width; ++j) {
            for (int k = 0; k < width; ++k) {
                int64_t x = px + low + k;
                int64_t y = py + low + j;
                if (inside(area, x, y)) {
                    *pixelAt(surface, int(x), int(y)) = pixel;
                    touched.add(int(x), int(y));
                }
            }
        }
    };
    auto plot = [&](double px, double py) {
        if (whole || normalisedAngle(angleOf(px, py) - start) <= sweep + 1e-9)
            put(int64_t(px), int64_t(py));
    };
    auto nearest = [](double value) { return std::floor(value + 0.5); };

    if (a == 0 && b == 0) {
        plot(cx, cy);
    } else {
        // Where the outline is flatter than 45 degrees it takes one pixel per
        // column, where steeper one per row; together they leave no gaps.
        int64_t columnLow = std::max<int64_t>(box.left, int64_t(area.left) - width);
        int64_t columnHigh = std::min<int64_t>(box.right, int64_t(area.right) + width);
        for (int64_t px = columnLow; a > 0 && px < columnHigh; ++px) {
            double x = double(px) - cx;
            double rest = 1 - (x / a) * (x / a);
            if (rest < 0)
                continue;
            double y = b * std::sqrt(rest);
            if (b * b * std::fabs(x) <= a * a * y + 1e-9) {
                plot(double(px), nearest(cy - y));
                plot(double(px), nearest(cy + y));
            }
        }
        int64_t rowLow = std::max<int64_t>(box.top, int64_t(area.top) - width);
        int64_t rowHigh = std::min<int64_t>(box.bottom, int64_t(area.bottom) + width);
        for (int64_t py = rowLow; b > 0 && py < rowHigh; ++py) {
            double y = double(py) - cy;
            double rest = 1 - (y / b) * (y / b);
            if (rest < 0)
                continue;
            double x = a * std::sqrt(rest);
            if (a * a * std::fabs(y) <= b * b * x + 1e-9) {
                plot(nearest(cx - x), double(py));
                plot(nearest(cx + x), double(py));
            }
        }
        // The pixels where the rays cross the outline belong to the arc even
        // when rounding puts them a hair outside the sweep, so that an arc
        // from one end of an axis to the other reaches both ends alike.
        if (!whole && a > 0 && b > 0) {
            for (auto [rx, ry] : {std::pair{startX, startY}, std::pair{endX, endY}}) {
                double ux = rx - cx;
                double uy = ry - cy;
                double scale = std::sqrt((ux / a) * (ux / a) + (uy / b) * (uy / b));
                if (scale > 0)
                    put(int64_t(nearest(cx + ux / scale)), int64_t(nearest(cy + uy / scale)));
            }
        }
    }
    if (touched.any)
        widenDirty(surface, touched.box);
}

void drawMask(Surface* surface, const SurfaceBox& clip, int x, int y, const uint8_t* mask, int width, int height,
              int pitch, uint32_t pixel)
{
    SurfaceBox box = makeBox(x, y, int64_t(x) + width, int64_t(y) + height);
    if (!clipBox(*surface, clip, &box))
        return;
    // The clipped image's box counts as changed: the images are glyphs,
    // whose boxes are trimmed to their ink.
    for (int row = box.top; row < box.bottom; ++row) {
        const uint8_t* bits = mask + ptrdiff_t(row - y) * pitch + (box.left - x);
        uint32_t* target = pixelAt(surface, box.left, row);
        const int columns = box.right - box.left;
        for (int i = 0; i < columns; ++i) {
            if (bits[i])
                target[i] = pixel;
        }
    }
    widen(surface, box.left, box.top, box.right, box.bottom);
}

void copyBlock(Surface* destination, const SurfaceBox& clip, int x, int y, int width, int height, const Surface& source,
               int sourceX, int sourceY)
{
    if (width <= 0 || height <= 0)
        return;
    SurfaceBox box = makeBox(x, y, int64_t(x) + width, int64_t(y) + height);
    if (!clipBox(*destination, clip, &box))
        return;
    int64_t shiftX = int64_t(sourceX) - x;
    int64_t shiftY = int64_t(sourceY) - y;
    int columns = box.right - box.left;

    // Source columns that exist, as destination columns.
    int64_t readLeft = std::max<int64_t>(box.left, -shiftX);
    int64_t readRight = std::min<int64_t>(box.right, int64_t(source.width) - shiftX);

    // Rows in the order that never overwrites a source row before it is
    // read: upwards when the destination lies after the source in memory.
    // Compared as plain addresses: the source row may lie outside its surface.
    intptr_t targetAddress = intptr_t(destination->pixels) +
                             (intptr_t(box.top) * destination->stride + box.left) * intptr_t(sizeof(uint32_t));
    intptr_t sourceAddress =
        intptr_t(source.pixels) +
        ((intptr_t(box.top) + shiftY) * source.stride + box.left + shiftX) * intptr_t(sizeof(uint32_t));
    bool upwards = targetAddress > sourceAddress;
    ChangedRows changed{destination};
    for (int n = 0; n < box.bottom - box.top; ++n) {
        int row = upwards ? box.bottom - 1 - n : box.top + n;
        uint32_t* target = pixelAt(destination, box.left, row);
        int64_t sourceRow = row + shiftY;
        if (sourceRow < 0 || sourceRow >= source.height || readLeft >= readRight) {
            std::fill_n(target, columns, 0u);
            changed.add(row, box.left, box.right);
            continue;
        }
        const uint32_t* from = source.pixels + sourceRow * source.stride + (readLeft + shiftX);
        size_t first = 0;
        size_t end = 0;
        int changedLeft = box.right;
        int changedRight = box.left;
        if (moveChangedPixels(target + (readLeft - box.left), from, size_t(readRight - readLeft), &first, &end)) {
            changedLeft = int(readLeft + int64_t(first));
            changedRight = int(readLeft + int64_t(end));
        }
        // Columns without a source turn black.
        if (readLeft > box.left) {
            std::fill(target, target + (readLeft - box.left), 0u);
            changedLeft = box.left;
            changedRight = std::max(changedRight, int(readLeft));
        }
        if (readRight < box.right) {
            std::fill(target + (readRight - box.left), target + columns, 0u);
            changedLeft = std::min(changedLeft, int(readRight));
            changedRight = box.right;
        }
        changed.add(row, changedLeft, changedRight);
    }
    changed.close();
}

uint32_t surfacePixel(const Surface& surface, int x, int y)
{
    if (x < 0 || y < 0 || x >= surface.width || y >= surface.height)
        return 0;
    return surface.pixels[ptrdiff_t(y) * surface.stride + x];
}
