// The surface's changed boxes: what a presenter uploads instead of the one
// bounding rectangle of everything drawn.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi_internal.h"

namespace {

constexpr uint32_t paper = 0x00123456;

struct Canvas {
    std::vector<uint32_t> pixels;
    Surface surface = {};

    Canvas(int width, int height) : pixels(size_t(width) * height, paper)
    {
        surface = {pixels.data(), width, height, width, 0, 0, 0, 0};
    }

    std::vector<SurfaceBox> boxes() const
    {
        const SurfaceBox* first = nullptr;
        int count = changedBoxes(surface, &first);
        return std::vector<SurfaceBox>(first, first + count);
    }

    int64_t boxedArea() const
    {
        int64_t total = 0;
        for (const SurfaceBox& box : boxes())
            total += int64_t(box.right - box.left) * (box.bottom - box.top);
        return total;
    }

    // Every pixel that is no longer paper lies in a changed box, and every
    // box lies inside the bounding rectangle.
    void expectCovered() const
    {
        const Surface& s = surface;
        for (const SurfaceBox& box : boxes()) {
            EXPECT_TRUE(box.left >= s.dirtyLeft && box.right <= s.dirtyRight && box.top >= s.dirtyTop &&
                        box.bottom <= s.dirtyBottom);
        }
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                if (pixels[size_t(y) * s.width + x] == paper)
                    continue;
                bool inside = false;
                for (const SurfaceBox& box : boxes())
                    inside = inside || (x >= box.left && x < box.right && y >= box.top && y < box.bottom);
                ASSERT_TRUE(inside) << x << "," << y << " changed but in no box";
            }
        }
    }
};

void band(HDC context, int x, int y, int width, int count)
{
    for (int i = 0; i < count; ++i) {
        MoveToEx(context, x, y + i, nullptr);
        LineTo(context, x + width, y + i);
    }
}

class ChangedBoxes : public ::testing::Test {
protected:
    void TearDown() override { gdiResetObjects(); }
};

// Two bands far apart stay two boxes of their own size, where the bounding
// rectangle would span the whole surface; a band's rows make one box.
TEST_F(ChangedBoxes, FarApartChangesStayApart)
{
    Canvas canvas(400, 300);
    HDC context = gdiOpenContext(&canvas.surface, 0, 0, RECT{0, 0, 400, 300});
    SelectObject(context, CreatePen(PS_SOLID, 1, RGB(0, 0, 255)));
    band(context, 10, 10, 5, 18);
    band(context, 380, 270, 5, 18);
    gdiCloseContext(context);
    std::vector<SurfaceBox> boxes = canvas.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].left, 10);
    EXPECT_EQ(boxes[0].top, 10);
    EXPECT_EQ(boxes[0].right, 15);
    EXPECT_EQ(boxes[0].bottom, 28);
    EXPECT_EQ(canvas.boxedArea(), 2 * 5 * 18);
    canvas.expectCovered();
}

// More separate changes than the list holds (the markers of a tick, the
// fields, the chart), every kind of primitive among them: the boxes still
// cover every changed pixel, and clearing empties them with the bounding
// rectangle, as the presenters clear it.
TEST_F(ChangedBoxes, AFullListStillCoversEveryChange)
{
    Canvas canvas(400, 300);
    HDC context = gdiOpenContext(&canvas.surface, 0, 0, RECT{0, 0, 400, 300});
    SelectObject(context, CreatePen(PS_SOLID, 1, RGB(255, 0, 0)));
    for (int n = 0; n < 3 * dirtyBoxCapacity; ++n)
        band(context, (n * 37) % 390, (n * 53) % 280, 5, 10);
    SelectObject(context, CreatePen(PS_DOT, 1, RGB(0, 255, 0)));
    MoveToEx(context, 3, 297, nullptr);
    LineTo(context, 397, 150);
    RECT box = {200, 20, 260, 40};
    FillRect(context, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    TextOutA(context, 120, 200, "KELVARO", 7);
    Arc(context, 300, 200, 340, 230, 340, 215, 340, 215);
    BitBlt(context, 0, 100, 150, 40, context, 1, 100, SRCCOPY);
    gdiCloseContext(context);
    EXPECT_LE(canvas.boxes().size(), size_t(dirtyBoxCapacity));
    canvas.expectCovered();

    clearDirty(&canvas.surface);
    EXPECT_TRUE(canvas.boxes().empty());
}

// The chart's scroll over a plain background with a few traces marks only
// the stretches of rows it rewrote, yet every pixel that moved lies in a
// box; a scroll over rows of all different pixels marks the whole block.
TEST_F(ChangedBoxes, AScrollMarksOnlyWhatItRewrote)
{
    Canvas canvas(794, 575);
    auto at = [&](int x, int y) -> uint32_t& { return canvas.pixels[size_t(y) * 794 + x]; };
    for (int y = 321; y < 572; ++y)
        for (int x = 0; x < 791; ++x)
            at(x, y) = 0;
    // A flat trace the whole width, a step at 430, and specks near the
    // ends of the block and on the boundaries of the pieces it is moved in.
    for (int x = 0; x < 791; ++x)
        at(x, x < 430 ? 400 : 402) = 0x0000FF;
    at(0, 500) = at(200, 510) = at(201, 511) = at(790, 520) = 0xFF0000;
    const std::vector<uint32_t> before = canvas.pixels;
    HDC context = gdiOpenContext(&canvas.surface, 0, 0, RECT{0, 0, 794, 575});
    BitBlt(context, 0, 321, 790, 251, context, 1, 321, SRCCOPY);
    gdiCloseContext(context);
    const std::vector<SurfaceBox> scrolled = canvas.boxes();
    for (int y = 0; y < 575; ++y) {
        for (int x = 0; x < 794; ++x) {
            const bool moved = x < 790 && y >= 321 && y < 572;
            ASSERT_EQ(at(x, y), moved ? before[size_t(y) * 794 + x + 1] : before[size_t(y) * 794 + x]) << x << "," << y;
            if (at(x, y) == before[size_t(y) * 794 + x])
                continue;
            bool inside = false;
            for (const SurfaceBox& box : scrolled)
                inside = inside || (x >= box.left && x < box.right && y >= box.top && y < box.bottom);
            ASSERT_TRUE(inside) << x << "," << y << " changed but in no box";
        }
    }
    // Rows 400 and 402 and the specks' rows, a few pieces of 200 at most.
    int64_t area = 0;
    for (const SurfaceBox& box : scrolled)
        area += int64_t(box.right - box.left) * (box.bottom - box.top);
    EXPECT_LE(area, 8 * 200);

    for (int y = 321; y < 572; ++y)
        for (int x = 0; x < 791; ++x)
            at(x, y) = uint32_t(x * 7 + y * 131) & 0xFFFFFF;
    clearDirty(&canvas.surface);
    context = gdiOpenContext(&canvas.surface, 0, 0, RECT{0, 0, 794, 575});
    BitBlt(context, 0, 321, 790, 251, context, 1, 321, SRCCOPY);
    gdiCloseContext(context);
    std::vector<SurfaceBox> boxes = canvas.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].left, 0);
    EXPECT_EQ(boxes[0].top, 321);
    EXPECT_EQ(boxes[0].right, 790);
    EXPECT_EQ(boxes[0].bottom, 572);
}

// A presenter that clears only the bounding rectangle, as the headless one
// does, clears the boxes with it: the next change starts a fresh list.
TEST_F(ChangedBoxes, ClearingTheBoundingRectangleClearsTheBoxes)
{
    Canvas canvas(100, 100);
    HDC context = gdiOpenContext(&canvas.surface, 0, 0, RECT{0, 0, 100, 100});
    band(context, 5, 5, 10, 10);
    band(context, 80, 80, 10, 10);
    canvas.surface.dirtyLeft = canvas.surface.dirtyTop = canvas.surface.dirtyRight = canvas.surface.dirtyBottom = 0;
    EXPECT_TRUE(canvas.boxes().empty());
    band(context, 50, 50, 4, 3);
    gdiCloseContext(context);
    std::vector<SurfaceBox> boxes = canvas.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].left, 50);
    EXPECT_EQ(boxes[0].bottom, 53);
}

}  // namespace
