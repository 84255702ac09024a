// The drawing layer on a surface of the test's own: lines, bands, arcs, text,
// block copies, clipping, objects, fonts and PNG output.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/font.h"
#include "platform/gdi_internal.h"
#include "platform/png.h"

namespace {

constexpr uint32_t paper = 0x00123456;  // a surface pixel no drawing call here produces

struct Point {
    int x;
    int y;
    bool operator<(const Point& o) const { return std::pair(y, x) < std::pair(o.y, o.x); }
};
bool operator==(const Point& a, const Point& b)
{
    return a.x == b.x && a.y == b.y;
}
void PrintTo(const Point& p, std::ostream* out)
{
    *out << "(" << p.x << "," << p.y << ")";
}

class Drawing : public ::testing::Test {
protected:
    void SetUp() override { open(800, 600); }
    void TearDown() override { gdiResetObjects(); }

    void open(int width, int height, RECT clip = {-1, -1, -1, -1}, int originX = 0, int originY = 0)
    {
        if (context)
            gdiCloseContext(context);
        pixels.assign(size_t(width) * height, paper);
        surface = {pixels.data(), width, height, width, 0, 0, 0, 0};
        if (clip.left == -1)
            clip = {0, 0, width, height};
        context = gdiOpenContext(&surface, originX, originY, clip);
    }

    uint32_t at(int x, int y) const { return surfacePixel(surface, x, y); }

    // The surface pixels that are no longer paper, in row order.
    std::vector<Point> drawn() const
    {
        std::vector<Point> points;
        for (int y = 0; y < surface.height; ++y)
            for (int x = 0; x < surface.width; ++x)
                if (at(x, y) != paper)
                    points.push_back({x, y});
        return points;
    }

    void line(HPEN pen, int x0, int y0, int x1, int y1)
    {
        SelectObject(context, pen);
        MoveToEx(context, x0, y0, nullptr);
        LineTo(context, x1, y1);
    }

    // Every drawn pixel lies inside the dirty rectangle.
    void expectDirtyCovers(const std::vector<Point>& points) const
    {
        for (const Point& p : points) {
            ASSERT_TRUE(p.x >= surface.dirtyLeft && p.x < surface.dirtyRight && p.y >= surface.dirtyTop &&
                        p.y < surface.dirtyBottom)
                << p.x << "," << p.y << " outside the dirty rectangle";
        }
    }

    std::vector<uint32_t> pixels;
    Surface surface = {};
    HDC context = nullptr;
};

std::vector<Point> rectangle(int left, int top, int right, int bottom)
{
    std::vector<Point> points;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            points.push_back({x, y});
    return points;
}

// A tie (exactly half a pixel off the axis) keeps the minor coordinate of the
// previous step, counted from the start; so a line and its reverse differ.
TEST_F(Drawing, OnePixelLineRuleWithTies)
{
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    line(pen, 10, 10, 14, 12);
    EXPECT_EQ(drawn(), (std::vector<Point>{{10, 10}, {11, 10}, {12, 11}, {13, 11}}));
    open(800, 600);
    line(pen, 14, 12, 10, 10);
    EXPECT_EQ(drawn(), (std::vector<Point>{{11, 11}, {12, 11}, {13, 12}, {14, 12}}));
    EXPECT_EQ(at(14, 12), 0x00FF0000u) << "the start point is drawn in the pen's colour";
}

// In every octant: the start is in, the end is out, one pixel per step along
// the major axis, and the pixels are the mirror image of the first octant's.
TEST_F(Drawing, OnePixelLinesInEveryOctant)
{
    const int cx = 100;
    const int cy = 100;
    const std::vector<std::pair<int, int>> shapes = {{7, 3}, {9, 9}, {13, 5}, {6, 1}, {5, 0}};
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
    for (auto [major, minor] : shapes) {
        // Octant 0: x grows fastest, y grows.
        open(200, 200);
        line(pen, cx, cy, cx + major, cy + minor);
        std::vector<Point> reference;
        for (const Point& p : drawn())
            reference.push_back({p.x - cx, p.y - cy});
        ASSERT_EQ(reference.size(), size_t(major));

        for (int octant = 0; octant < 8; ++octant) {
            bool swap = octant & 1;
            int sx = (octant & 2) ? -1 : 1;
            int sy = (octant & 4) ? -1 : 1;
            auto map = [&](Point p) {
                Point q = swap ? Point{p.y, p.x} : p;
                return Point{cx + sx * q.x, cy + sy * q.y};
            };
            Point end = map({major, minor});
            open(200, 200);
            line(pen, cx, cy, end.x, end.y);
            std::vector<Point> expected;
            for (const Point& p : reference)
                expected.push_back(map(p));
            std::sort(expected.begin(), expected.end());
            SCOPED_TRACE(testing::Message() << "to " << end.x << "," << end.y);
            EXPECT_EQ(drawn(), expected);
            EXPECT_NE(at(cx, cy), paper) << "start left out";
            EXPECT_EQ(at(end.x, end.y), paper) << "end drawn";
            expectDirtyCovers(drawn());
        }
    }
}

TEST_F(Drawing, LineToLeavesThePositionAtItsEnd)
{
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    SelectObject(context, pen);
    MoveToEx(context, 5, 5, nullptr);
    LineTo(context, 9, 5);
    LineTo(context, 9, 8);
    POINT position;
    MoveToEx(context, 0, 0, &position);
    EXPECT_EQ(position.x, 9);
    EXPECT_EQ(position.y, 8);
    EXPECT_EQ(drawn(), (std::vector<Point>{{5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {9, 6}, {9, 7}}));
}

// The way the program draws bands: one horizontal line per row, each from x
// to x + width, cover exactly the rectangle and nothing else.
TEST_F(Drawing, BandsOfHorizontalLines)
{
    struct Band {
        int x;
        int y;
        int width;
        int count;
    };
    for (Band band : {Band{351, 125, 98, 108}, Band{29, 55, 5, 18}, Band{0, 321, 791, 251}, Band{7, 7, 1, 1}}) {
        open(800, 600);
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 255));
        SelectObject(context, pen);
        for (int i = 0; i < band.count; ++i) {
            MoveToEx(context, band.x, band.y + i, nullptr);
            LineTo(context, band.x + band.width, band.y + i);
        }
        EXPECT_EQ(drawn(), rectangle(band.x, band.y, band.x + band.width, band.y + band.count))
            << "band at " << band.x << "," << band.y;
        EXPECT_EQ(surface.dirtyLeft, band.x);
        EXPECT_EQ(surface.dirtyTop, band.y);
        EXPECT_EQ(surface.dirtyRight, band.x + band.width);
        EXPECT_EQ(surface.dirtyBottom, band.y + band.count);
    }
}

// A marker drawn again in the colour it has changes nothing and marks
// nothing changed, so the presenter shows nothing again; where some of its
// rows took another colour meanwhile, those rows are drawn and marked.
TEST_F(Drawing, BandDrawnAgainMarksOnlyWhatChanges)
{
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    SelectObject(context, pen);
    auto marker = [&] {
        for (int i = 0; i < 18; ++i) {
            MoveToEx(context, 29, 55 + i, nullptr);
            LineTo(context, 34, 55 + i);
        }
    };
    marker();
    const std::vector<Point> first = drawn();
    clearDirty(&surface);
    marker();
    EXPECT_EQ(drawn(), first);
    EXPECT_GE(surface.dirtyLeft, surface.dirtyRight) << "an unchanged band was marked changed";

    pixels[size_t(60) * surface.stride + 31] = paper;
    pixels[size_t(64) * surface.stride + 33] = paper;
    marker();
    EXPECT_EQ(drawn(), first);
    EXPECT_LE(surface.dirtyTop, 60);
    EXPECT_GE(surface.dirtyBottom, 65);
    EXPECT_LE(surface.dirtyLeft, 29);
    EXPECT_GE(surface.dirtyRight, 34);
}

// A 2-wide line lies over its row and the one above, or its column and the
// one to the left, and reaches one pixel beyond both of its points.
TEST_F(Drawing, TwoPixelLines)
{
    struct Case {
        int x0;
        int y0;
        int x1;
        int y1;
        std::vector<Point> covered;
    };
    const Case cases[] = {
        {0, 320, 790, 320, rectangle(0, 319, 791, 321)},   {790, 320, 5, 320, rectangle(5, 319, 792, 321)},
        {350, 35, 350, 235, rectangle(349, 34, 351, 236)}, {350, 235, 450, 235, rectangle(349, 234, 451, 236)},
        {450, 235, 450, 35, rectangle(449, 35, 451, 237)},
    };
    for (const Case& c : cases) {
        open(800, 600);
        line(CreatePen(PS_SOLID, 2, RGB(255, 0, 255)), c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(drawn(), c.covered) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    }
    // A 3-wide one lies centred across its row or column and covers the
    // same steps along it as a 2-wide one, either way round.
    for (const Case& c : {Case{10, 10, 20, 10, rectangle(9, 9, 21, 12)}, Case{20, 10, 10, 10, rectangle(10, 9, 22, 12)},
                          Case{5, 30, 5, 8, rectangle(4, 8, 7, 32)}}) {
        open(800, 600);
        line(CreatePen(PS_SOLID, 3, RGB(255, 0, 255)), c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(drawn(), c.covered) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    }
    // A diagonal: two pixels per column, the second above the first, the
    // ends continued one step along the line.
    open(800, 600);
    line(CreatePen(PS_SOLID, 2, RGB(255, 0, 255)), 10, 10, 14, 14);
    EXPECT_EQ(drawn(), (std::vector<Point>{{9, 8},
                                           {9, 9},
                                           {10, 9},
                                           {10, 10},
                                           {11, 10},
                                           {11, 11},
                                           {12, 11},
                                           {12, 12},
                                           {13, 12},
                                           {13, 13},
                                           {14, 13},
                                           {14, 14}}));
}

// Three dots and three gaps from each LineTo's start: gaps untouched when
// transparent, the background colour when opaque.
TEST_F(Drawing, DottedPen)
{
    HPEN pen = CreatePen(PS_DOT, 1, RGB(0, 192, 192));
    const uint32_t teal = 0x0000C0C0;
    for (int mode : {TRANSPARENT, OPAQUE}) {
        open(200, 60);
        SetBkMode(context, mode);
        SetBkColor(context, RGB(9, 9, 9));
        SelectObject(context, pen);
        MoveToEx(context, 105, 5, nullptr);
        LineTo(context, 10, 5);
        LineTo(context, 10, 40);
        uint32_t gap = mode == OPAQUE ? 0x00090909 : paper;
        for (int x = 11; x <= 105; ++x)
            ASSERT_EQ(at(x, 5), (105 - x) % 6 < 3 ? teal : gap) << "mode " << mode << " x " << x;
        // The second line starts its pattern afresh on the corner point.
        for (int y = 5; y < 40; ++y)
            ASSERT_EQ(at(10, y), (y - 5) % 6 < 3 ? teal : gap) << "mode " << mode << " y " << y;
        EXPECT_EQ(at(10, 40), paper);
        EXPECT_EQ(at(106, 5), paper);
    }
}

// The valve's dome: the upper half of the ellipse in the box, from the right
// end of its axis over the top to the left end.
TEST_F(Drawing, ArcUpperHalf)
{
    SelectObject(context, CreatePen(PS_SOLID, 1, RGB(0, 255, 0)));
    Arc(context, 90, 15, 120, 31, 120, 23, 90, 23);
    std::vector<Point> points = drawn();
    ASSERT_FALSE(points.empty());
    std::set<std::pair<int, int>> set;
    for (const Point& p : points) {
        set.insert({p.x, p.y});
        EXPECT_TRUE(p.x >= 90 && p.x < 120 && p.y >= 15 && p.y <= 23) << p.x << "," << p.y;
    }
    // The top row holds the middle two pixels; both ends reach the chord's row.
    EXPECT_TRUE(set.count({104, 15}) && set.count({105, 15}));
    EXPECT_TRUE(set.count({90, 23}) && set.count({119, 23}));
    for (const Point& p : points) {
        EXPECT_TRUE(set.count({209 - p.x, p.y})) << "not mirrored: " << p.x << "," << p.y;
        // Unbroken: each pixel has a neighbour, the two ends excepted.
        int neighbours = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                neighbours += (dx || dy) && set.count({p.x + dx, p.y + dy});
        EXPECT_GE(neighbours, 1) << p.x << "," << p.y;
    }
    // Hollow: nothing strictly between the outline's left and right ends
    // of row 19 but the outline.
    for (int x = 94; x < 116; ++x)
        EXPECT_EQ(at(x, 19), paper) << x;
    EXPECT_EQ(at(105, 24), paper);
}

// Counter-clockwise on the screen: from the left end to the right end is the
// lower half; equal rays draw the whole ellipse.
TEST_F(Drawing, ArcDirectionAndWholeEllipse)
{
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
    SelectObject(context, pen);
    Arc(context, 90, 15, 120, 31, 90, 23, 120, 23);
    for (const Point& p : drawn())
        EXPECT_GE(p.y, 22) << p.x << "," << p.y;
    EXPECT_NE(at(105, 30), paper);

    open(800, 600);
    SelectObject(context, pen);
    Arc(context, 10, 10, 31, 21, 40, 15, 40, 15);
    std::vector<Point> points = drawn();
    for (Point extreme : {Point{10, 15}, Point{30, 15}, Point{20, 10}, Point{20, 20}})
        EXPECT_NE(at(extreme.x, extreme.y), paper) << extreme.x << "," << extreme.y;
    for (const Point& p : points) {
        EXPECT_NE(at(40 - p.x, p.y), paper);
        EXPECT_NE(at(p.x, 30 - p.y), paper);
    }
}

TEST_F(Drawing, TextCellsOpaqueAndTransparent)
{
    HFONT font = CreateFontA(18, 7, 0, 0, 900, 0, 0, 0, 255, 0, 0, 0, 0x40, "Arial");
    ASSERT_NE(font, nullptr);
    const uint32_t yellow = 0x00FFFF00;
    for (int mode : {OPAQUE, TRANSPARENT}) {
        open(800, 600);
        SelectObject(context, font);
        SetTextColor(context, RGB(255, 255, 0));
        SetBkColor(context, RGB(0, 0, 0));
        SetBkMode(context, mode);
        SIZE extent;
        ASSERT_TRUE(GetTextExtentPoint32A(context, "PV=", 3, &extent));
        EXPECT_EQ(extent.cy, 18);
        EXPECT_GT(extent.cx, 15);
        TextOutA(context, 2, 55, "PV=", 3);
        int ink = 0;
        for (const Point& p : drawn()) {
            ASSERT_TRUE(p.x >= 2 && p.x < 2 + extent.cx && p.y >= 55 && p.y < 55 + 18)
                << "outside the cells: " << p.x << "," << p.y;
            ink += at(p.x, p.y) == yellow;
            if (mode == TRANSPARENT) {
                ASSERT_EQ(at(p.x, p.y), yellow);
            }
        }
        EXPECT_GT(ink, 40);
        if (mode == OPAQUE) {
            // Every cell pixel is the text or the background colour.
            for (const Point& p : rectangle(2, 55, 2 + extent.cx, 73))
                ASSERT_TRUE(at(p.x, p.y) == yellow || at(p.x, p.y) == 0) << p.x << "," << p.y;
        }
        expectDirtyCovers(drawn());
    }
}

// Drawn top to bottom 13 pixels apart, each opaque cell covers the bottom
// rows of the one above: where they overlap only the lower letter shows.
TEST_F(Drawing, OverlappingOpaqueCells)
{
    HFONT font = CreateFontA(18, 7, 0, 0, 900, 0, 0, 0, 255, 0, 0, 0, 0x40, "Arial");
    auto draw = [&](const char* letter, int y) {
        SelectObject(context, font);
        SetTextColor(context, RGB(255, 255, 0));
        SetBkColor(context, RGB(0, 0, 0));
        TextOutA(context, 480, y, letter, 1);
    };
    draw("L", 150);
    std::vector<uint32_t> letterL = pixels;
    open(800, 600);
    draw("R", 163);
    std::vector<uint32_t> letterR = pixels;
    open(800, 600);
    draw("L", 150);
    draw("R", 163);
    SIZE cell;
    GetTextExtentPoint32A(context, "R", 1, &cell);
    for (int y = 140; y < 190; ++y) {
        for (int x = 470; x < 500; ++x) {
            bool inR = x >= 480 && x < 480 + cell.cx && y >= 163 && y < 181;
            uint32_t expected = inR ? letterR[size_t(y) * 800 + x] : letterL[size_t(y) * 800 + x];
            if (!inR && letterL[size_t(y) * 800 + x] == paper)
                expected = letterR[size_t(y) * 800 + x];
            ASSERT_EQ(at(x, y), expected) << x << "," << y;
        }
    }
}

// The chart's scroll: the 790 x 251 block at (1, 321) moves one pixel left
// onto itself, reading the whole source first.
TEST_F(Drawing, OverlappingLeftScroll)
{
    auto pattern = [](int x, int y) { return uint32_t((x * 7 + y * 131) & 0xFFFFFF); };
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            pixels[size_t(y) * 800 + x] = pattern(x, y);
    ASSERT_TRUE(BitBlt(context, 0, 321, 790, 251, context, 1, 321, SRCCOPY));
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            bool moved = x < 790 && y >= 321 && y < 572;
            ASSERT_EQ(at(x, y), moved ? pattern(x + 1, y) : pattern(x, y)) << x << "," << y;
        }
    }
    EXPECT_EQ(surface.dirtyLeft, 0);
    EXPECT_EQ(surface.dirtyTop, 321);
    EXPECT_EQ(surface.dirtyRight, 790);
    EXPECT_EQ(surface.dirtyBottom, 572);
}

// A wide scroll over mostly plain rows, as a chart is: the rows that equal
// their shifted selves, and the stretches of a row that do, may be left as
// they are, but every pixel must end up moved, in both directions.
TEST_F(Drawing, WideScrollOverPlainRowsMovesEveryPixel)
{
    auto plain = [](int x, int y) {
        // Specks in a few rows, at the ends of the block and in between.
        bool speck =
            (y == 3 && (x == 10 || x == 400 || x == 789)) || (y == 5 && x % 97 == 0) || (y == 6 && x >= 150 && x < 450);
        return speck ? uint32_t(0x00FF0000 + x) : uint32_t(0x00101010 * (y % 4));
    };
    for (int dx : {-1, 1, -7}) {
        std::vector<uint32_t> before(pixels.begin(), pixels.end());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 800; ++x)
                before[size_t(y) * 800 + x] = pixels[size_t(y) * 800 + x] = plain(x, y);
        ASSERT_TRUE(BitBlt(context, 8 + dx, 0, 780, 8, context, 8, 0, SRCCOPY));
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 800; ++x) {
                bool moved = x >= 8 + dx && x < 788 + dx;
                ASSERT_EQ(at(x, y), moved ? before[size_t(y) * 800 + x - dx] : before[size_t(y) * 800 + x])
                    << dx << " at " << x << "," << y;
            }
        }
    }
}

// Every direction of overlap, within one context and between two contexts
// on the same surface with different origins.
TEST_F(Drawing, OverlappingCopiesInEveryDirection)
{
    auto pattern = [](int x, int y) { return uint32_t(x + 1000 * y); };
    struct Move {
        int dx;
        int dy;
    };
    for (Move move : {Move{1, 0}, Move{-3, 0}, Move{0, 2}, Move{0, -1}, Move{2, 2}, Move{-2, -5}}) {
        for (bool twoContexts : {false, true}) {
            open(60, 60);
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 60; ++x)
                    pixels[size_t(y) * 60 + x] = pattern(x, y);
            HDC source = context;
            if (twoContexts)
                source = gdiOpenContext(&surface, 5, 7, RECT{0, 0, 60, 60});
            int sx = 20 - (twoContexts ? 5 : 0);
            int sy = 20 - (twoContexts ? 7 : 0);
            BitBlt(context, 20 + move.dx, 20 + move.dy, 15, 12, source, sx, sy, SRCCOPY);
            for (int y = 0; y < 60; ++y) {
                for (int x = 0; x < 60; ++x) {
                    int ox = x - 20 - move.dx;
                    int oy = y - 20 - move.dy;
                    bool inBlock = ox >= 0 && ox < 15 && oy >= 0 && oy < 12;
                    ASSERT_EQ(at(x, y), inBlock ? pattern(20 + ox, 20 + oy) : pattern(x, y))
                        << move.dx << "," << move.dy << (twoContexts ? " two contexts" : "") << " at " << x << "," << y;
                }
            }
            if (twoContexts)
                gdiCloseContext(source);
        }
    }
}

// Each primitive drawn across the clip box and across the surface's edges
// touches nothing outside the clip, and the dirty rectangle stays inside it.
TEST_F(Drawing, ClippingAtTheEdgeForEveryPrimitive)
{
    const RECT clip = {3, 4, 37, 26};
    struct Primitive {
        const char* name;
        std::function<void(HDC)> draw;
    };
    const Primitive primitives[] = {
        {"line",
         [](HDC dc) {
             MoveToEx(dc, -50, -20, nullptr);
             LineTo(dc, 90, 70);
         }},
        {"steep line",
         [](HDC dc) {
             MoveToEx(dc, 20, -1000000, nullptr);
             LineTo(dc, 21, 1000000);
         }},
        {"wide line",
         [](HDC dc) {
             SelectObject(dc, CreatePen(PS_SOLID, 2, RGB(1, 2, 3)));
             MoveToEx(dc, -10, 4, nullptr);
             LineTo(dc, 100, 4);
             MoveToEx(dc, 3, -10, nullptr);
             LineTo(dc, 3, 100);
         }},
        {"dotted line",
         [](HDC dc) {
             SelectObject(dc, CreatePen(PS_DOT, 1, RGB(1, 2, 3)));
             MoveToEx(dc, 40, -5, nullptr);
             LineTo(dc, -5, 30);
         }},
        {"band",
         [](HDC dc) {
             for (int y = -5; y < 40; ++y) {
                 MoveToEx(dc, -5, y, nullptr);
                 LineTo(dc, 45, y);
             }
         }},
        {"arc", [](HDC dc) { Arc(dc, -10, -10, 30, 24, 60, 15, 60, 15); }},
        {"text", [](HDC dc) { TextOutA(dc, -4, -6, "KELVARO 1/20", 12); }},
        {"fill",
         [](HDC dc) {
             RECT r = {-100, -100, 100, 100};
             FillRect(dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH));
         }},
        {"focus rectangle",
         [](HDC dc) {
             RECT r = {-1, 2, 38, 30};
             DrawFocusRect(dc, &r);
         }},
        {"pixel",
         [](HDC dc) {
             EXPECT_EQ(SetPixel(dc, 2, 10, RGB(1, 1, 1)), CLR_INVALID);
             EXPECT_EQ(SetPixel(dc, 40, 30, RGB(1, 1, 1)), CLR_INVALID);
             EXPECT_EQ(SetPixel(dc, 3, 4, RGB(1, 1, 1)), RGB(1, 1, 1));
             EXPECT_EQ(GetPixel(dc, 2, 4), CLR_INVALID);
         }},
        {"copy",
         [](HDC dc) {
             RECT r = {0, 0, 40, 30};
             FillRect(dc, &r, (HBRUSH)GetStockObject(WHITE_BRUSH));
             BitBlt(dc, -20, -20, 100, 100, dc, -30, -10, SRCCOPY);
         }},
    };
    for (const Primitive& primitive : primitives) {
        // The surface is smaller than the clip on the right and at the
        // bottom, so the surface's own edges clip there.
        open(40, 30, RECT{clip.left, clip.top, 60, 60});
        SelectObject(context, CreatePen(PS_SOLID, 1, RGB(200, 100, 50)));
        primitive.draw(context);
        std::vector<Point> points = drawn();
        EXPECT_FALSE(points.empty()) << primitive.name << " drew nothing";
        for (const Point& p : points)
            ASSERT_TRUE(p.x >= clip.left && p.y >= clip.top) << primitive.name << " at " << p.x << "," << p.y;
        EXPECT_GE(surface.dirtyLeft, clip.left) << primitive.name;
        EXPECT_GE(surface.dirtyTop, clip.top) << primitive.name;
        EXPECT_LE(surface.dirtyRight, 40) << primitive.name;
        EXPECT_LE(surface.dirtyBottom, 30) << primitive.name;
        expectDirtyCovers(points);
    }
}

// Client coordinates sit at the context's origin; the clip is in surface
// pixels, as for a child window drawing into its parent's surface.
TEST_F(Drawing, OriginAndColourOrder)
{
    open(100, 100, RECT{10, 20, 30, 40}, 10, 20);
    EXPECT_EQ(SetPixel(context, 0, 0, RGB(1, 2, 3)), RGB(1, 2, 3));
    EXPECT_EQ(at(10, 20), 0x00010203u) << "surface pixels are 0x00RRGGBB";
    EXPECT_EQ(GetPixel(context, 0, 0), RGB(1, 2, 3)) << "GetPixel gives a COLORREF";
    EXPECT_EQ(GetPixel(context, 20, 0), CLR_INVALID);
    RECT all = {0, 0, 100, 100};
    FillRect(context, &all, (HBRUSH)(COLOR_WINDOWFRAME + 1));
    EXPECT_EQ(drawn(), rectangle(10, 20, 30, 40));
    EXPECT_EQ(at(10, 20), 0u);
}

TEST_F(Drawing, FocusRectangleInvertsAndRestores)
{
    open(20, 20);
    RECT r = {2, 3, 12, 9};
    DrawFocusRect(context, &r);
    std::vector<Point> points = drawn();
    for (const Point& p : points) {
        EXPECT_TRUE(p.x == 2 || p.x == 11 || p.y == 3 || p.y == 8) << p.x << "," << p.y;
        EXPECT_EQ((p.x + p.y) % 2, 0);
        EXPECT_EQ(at(p.x, p.y), paper ^ 0x00FFFFFFu);
    }
    EXPECT_EQ(points.size(), 14u);
    DrawFocusRect(context, &r);
    EXPECT_TRUE(drawn().empty());
    RECT thin = {5, 5, 6, 15};
    DrawFocusRect(context, &thin);
    DrawFocusRect(context, &thin);
    EXPECT_TRUE(drawn().empty()) << "a one-pixel-wide rectangle inverts each pixel once";
}

TEST_F(Drawing, ObjectsAndHandles)
{
    EXPECT_EQ(GetStockObject(BLACK_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetStockObject(9), nullptr);
    EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), GetSysColorBrush(COLOR_BTNFACE));

    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HPEN green = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
    EXPECT_EQ(SelectObject(context, red), GetStockObject(BLACK_PEN)) << "a context starts with the black pen";
    EXPECT_EQ(SelectObject(context, green), red);
    EXPECT_FALSE(DeleteObject(green)) << "a selected pen stays alive";
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_EQ(SelectObject(context, red), nullptr) << "a deleted handle is refused";
    EXPECT_FALSE(DeleteObject(red));
    HPEN reused = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    EXPECT_NE(reused, red) << "a reused slot gets a new handle";
    EXPECT_EQ(SelectObject(context, (HGDIOBJ)context), nullptr);
    EXPECT_EQ(SetBkMode(context, 7), 0);
    EXPECT_EQ(SetBkMode(context, TRANSPARENT), OPAQUE) << "contexts start opaque";

    HDC stale = context;
    gdiCloseContext(context);
    context = nullptr;
    EXPECT_FALSE(LineTo(stale, 5, 5));
    EXPECT_EQ(SetTextColor(stale, 0), CLR_INVALID);
    EXPECT_TRUE(drawn().empty());
}

// The way a program reads a window's pixels: a 32-bit top-down DIB section
// in a memory context, filled by BitBlt from the window's context.
TEST_F(Drawing, DibSectionInAMemoryContext)
{
    const auto info = [](LONG width, LONG height, WORD bits) {
        BITMAPINFO header = {};
        header.bmiHeader.biSize = sizeof header.bmiHeader;
        header.bmiHeader.biWidth = width;
        header.bmiHeader.biHeight = height;
        header.bmiHeader.biPlanes = 1;
        header.bmiHeader.biBitCount = bits;
        header.bmiHeader.biCompression = BI_RGB;
        return header;
    };
    // Only the format the checklist names: 32 bits, top-down, a sane size.
    void* bits = &bits;
    for (const BITMAPINFO& refused :
         {info(4, 3, 32), info(4, -3, 24), info(0, -3, 32), info(4, 0, 32), info(1 << 15, -1, 32)}) {
        EXPECT_EQ(CreateDIBSection(context, &refused, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
    }

    const BITMAPINFO wanted = info(5, -4, 32);
    HBITMAP bitmap = CreateDIBSection(context, &wanted, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    auto* section = static_cast<uint32_t*>(bits);
    EXPECT_EQ(section[19], 0u) << "a new section is black";

    EXPECT_EQ(SelectObject(context, bitmap), nullptr) << "a window's context takes no bitmap";
    EXPECT_FALSE(DeleteDC(context)) << "a window's context goes back with ReleaseDC";
    HDC memory = CreateCompatibleDC(context);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(GetPixel(memory, 0, 0), RGB(0, 0, 0)) << "a memory context starts with one black pixel";
    EXPECT_EQ(GetPixel(memory, 1, 0), CLR_INVALID);
    const HGDIOBJ original = SelectObject(memory, bitmap);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(GetStockObject(31), nullptr) << "the one-pixel bitmap is not a stock object to hand out";

    // The window's pixels come over in place, each 0x00RRGGBB; what lies
    // beyond the section is cut.
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            pixels[size_t(y) * 800 + x] = uint32_t(x * 0x10000 + y);
    EXPECT_TRUE(BitBlt(memory, 0, 0, 8, 8, context, 100, 7, SRCCOPY));
    EXPECT_TRUE(GdiFlush());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(section[y * 5 + x], uint32_t((100 + x) * 0x10000 + 7 + y)) << x << "," << y;
    // Drawing into the memory context changes the section's bits.
    RECT box = {1, 1, 3, 2};
    FillRect(memory, &box, GetSysColorBrush(COLOR_BTNFACE));
    EXPECT_EQ(section[6], 0xC0C0C0u);
    EXPECT_EQ(section[7], 0xC0C0C0u);
    EXPECT_EQ(section[8], uint32_t(103 * 0x10000 + 8));

    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(other, bitmap), nullptr) << "a bitmap is selected into one context at a time";
    EXPECT_FALSE(DeleteObject(bitmap)) << "a selected bitmap stays alive";
    EXPECT_EQ(SelectObject(memory, original), bitmap);
    EXPECT_EQ(SelectObject(other, bitmap), original);
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_FALSE(DeleteDC(memory));
}

// Every GetDC reuses the context slot the last ReleaseDC freed, and a
// program makes and drops pens too: the handles stay 32-bit numbers, as on
// Windows, and each one works however often its slot came back.
TEST_F(Drawing, HandlesOfSlotsReusedManyTimes)
{
    gdiCloseContext(context);
    for (int i = 0; i < 1000; ++i) {
        context = gdiOpenContext(&surface, 0, 0, {0, 0, 800, 600});
        ASSERT_LE(reinterpret_cast<uintptr_t>(context), 0xFFFFFFFFu) << "context number " << i;
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, i % 256));
        ASSERT_LE(reinterpret_cast<uintptr_t>(pen), 0xFFFFFFFFu) << "pen number " << i;
        ASSERT_NE(SelectObject(context, pen), nullptr) << "pen number " << i;
        MoveToEx(context, 0, 0, nullptr);
        ASSERT_TRUE(LineTo(context, 1, 0)) << "context number " << i;
        ASSERT_EQ(at(0, 0), uint32_t(i % 256)) << "context number " << i;
        gdiCloseContext(context);
        ASSERT_TRUE(DeleteObject(pen)) << "pen number " << i;
    }
    context = nullptr;
}

TEST_F(Drawing, SystemColours)
{
    struct Case {
        int index;
        COLORREF colour;
    };
    for (Case c : {Case{COLOR_WINDOWFRAME, RGB(0, 0, 0)}, Case{COLOR_BTNFACE, RGB(192, 192, 192)},
                   Case{COLOR_BTNSHADOW, RGB(128, 128, 128)}, Case{COLOR_BTNHIGHLIGHT, RGB(255, 255, 255)},
                   Case{COLOR_3DDKSHADOW, RGB(0, 0, 0)}, Case{COLOR_WINDOW, RGB(255, 255, 255)},
                   Case{COLOR_WINDOWTEXT, RGB(0, 0, 0)}, Case{COLOR_HIGHLIGHT, RGB(0, 0, 128)},
                   Case{COLOR_HIGHLIGHTTEXT, RGB(255, 255, 255)}, Case{COLOR_BTNTEXT, RGB(0, 0, 0)}}) {
        EXPECT_EQ(GetSysColor(c.index), c.colour) << c.index;
        open(4, 4);
        RECT r = {0, 0, 2, 2};
        FillRect(context, &r, GetSysColorBrush(c.index));
        EXPECT_EQ(GetPixel(context, 1, 1), c.colour) << c.index;
    }
}

// Every index the header names stands for its colour as an index plus one
// (a class background, or a brush handed to FillRect); the next one is no
// system colour and no brush.
TEST_F(Drawing, SystemColourIndexPlusOne)
{
    open(4, 4);
    const RECT r = {0, 0, 2, 2};
    for (int index = COLOR_SCROLLBAR; index <= COLOR_3DLIGHT; ++index) {
        ASSERT_NE(GetSysColorBrush(index), nullptr) << index;
        SetPixel(context, 1, 1, GetSysColor(index) ^ 0x00FFFFFF);
        EXPECT_EQ(FillRect(context, &r, reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(index + 1))), 1) << index;
        EXPECT_EQ(GetPixel(context, 1, 1), GetSysColor(index)) << index;
    }
    EXPECT_EQ(GetSysColorBrush(COLOR_3DLIGHT + 1), nullptr);
    EXPECT_EQ(GetSysColor(COLOR_3DLIGHT + 1), 0u);
    SetPixel(context, 1, 1, RGB(1, 2, 3));
    EXPECT_EQ(FillRect(context, &r, reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(COLOR_3DLIGHT + 2))), 0);
    EXPECT_EQ(GetPixel(context, 1, 1), RGB(1, 2, 3));
}

// The program's fonts and the default control font, as resolved here.
TEST_F(Drawing, FontMetrics)
{
    LOGFONTA label = {};
    label.lfHeight = 18;
    label.lfWidth = 7;
    label.lfWeight = 900;
    label.lfCharSet = OEM_CHARSET;
    label.lfPitchAndFamily = FF_SCRIPT;
    std::snprintf(label.lfFaceName, LF_FACESIZE, "Arial");
    std::unique_ptr<RenderedFont> labelFont = renderFont(label);
    ASSERT_TRUE(labelFont) << lastFontError();
    EXPECT_EQ(labelFont->height, 18);
    EXPECT_EQ(labelFont->averageWidth, 7);
    EXPECT_NE(labelFont->description.find("Liberation Sans Bold"), std::string::npos) << labelFont->description;

    LOGFONTA field = {};
    field.lfHeight = -16;
    field.lfWeight = 500;
    std::snprintf(field.lfFaceName, LF_FACESIZE, "Arial");
    std::unique_ptr<RenderedFont> fieldFont = renderFont(field);
    ASSERT_TRUE(fieldFont) << lastFontError();
    EXPECT_EQ(fieldFont->emPixels, 16);
    EXPECT_EQ(fieldFont->height, 17);
    EXPECT_NE(fieldFont->description.find("Liberation Sans Regular"), std::string::npos) << fieldFont->description;
    // Averaged the old way, not the 1187 of the face's own table.
    EXPECT_NEAR(fieldFont->averageUnits, 904, 1);

    // Absurd sizes are bounded rather than rendered.
    field.lfHeight = -100000;
    field.lfWidth = 100000;
    std::unique_ptr<RenderedFont> huge = renderFont(field);
    ASSERT_TRUE(huge) << lastFontError();
    EXPECT_EQ(huge->emPixels, 256);

    EXPECT_EQ(gdiFontHeight(nullptr), 13);
    EXPECT_EQ(gdiFontHeight((HFONT)GetStockObject(DEFAULT_GUI_FONT)), 13);
    EXPECT_EQ(gdiFontHeight((HFONT)GetStockObject(BLACK_PEN)), 0);
    EXPECT_NE(std::string(gdiFontDescription(nullptr)).find("Liberation Sans"), std::string::npos);

    // A width of 7 in text: 27 characters of the weighted sample come to
    // about 7 pixels each in the label font.
    SelectObject(context, CreateFontIndirectA(&label));
    SIZE extent;
    GetTextExtentPoint32A(context, "the quick brown fox jumps over", 30, &extent);
    EXPECT_NEAR(extent.cx / 30.0, 7, 1.0);
}

// Each advance is the design advance scaled to the pixel size and rounded,
// whatever the hints do to the glyph: at the label font's 14 pixels per em
// across, M is 1706 units of 2048, 11.66 pixels, drawn 12 wide (its hints
// would make it 13); T and L are 1251 units, 8.55 pixels, drawn 9 (hinted 8).
TEST_F(Drawing, AdvancesAreTheDesignAdvancesRounded)
{
    SelectObject(context, CreateFontA(18, 7, 0, 0, 900, 0, 0, 0, 255, 0, 0, 0, 0x40, "Arial"));
    struct Case {
        const char* text;
        int width;
    };
    const Case cases[] = {{"M", 12}, {"V", 9}, {"=", 8}, {"K", 10},   {"R", 10},   {"T", 9},
                          {"L", 9},  {"P", 9}, {"I", 4}, {"MV=", 29}, {"KR=", 28}, {"TL=", 26}};
    for (const Case& c : cases) {
        SIZE extent;
        ASSERT_TRUE(GetTextExtentPoint32A(context, c.text, int(std::strlen(c.text)), &extent));
        EXPECT_EQ(extent.cx, c.width) << c.text;
    }
}

// Monochrome glyphs: after opaque text only two colours exist in the cells.
TEST_F(Drawing, GlyphsAreMonochrome)
{
    LOGFONTA field = {};
    field.lfHeight = -16;
    field.lfWeight = 500;
    std::snprintf(field.lfFaceName, LF_FACESIZE, "Arial");
    SelectObject(context, CreateFontIndirectA(&field));
    SetTextColor(context, RGB(10, 20, 30));
    SetBkColor(context, RGB(250, 240, 230));
    TextOutA(context, 0, 3, "50.0000 .0900 -100 gjpqy[]|", 27);
    for (const Point& p : drawn()) {
        ASSERT_TRUE(at(p.x, p.y) == 0x000A141E || at(p.x, p.y) == 0x00FAF0E6) << p.x << "," << p.y;
        ASSERT_TRUE(p.y >= 3 && p.y < 3 + 17) << "outside the cell rows: " << p.x << "," << p.y;
    }
}

bool readPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    rgb->resize(PNG_IMAGE_SIZE(image));
    *width = int(image.width);
    *height = int(image.height);
    return png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
}

TEST_F(Drawing, SavePng)
{
    open(7, 5);
    SetPixel(context, 6, 4, RGB(10, 20, 30));
    namespace fs = std::filesystem;
    fs::path directory = fs::path(testing::TempDir()) / "kelvaro-drawing-png";
    fs::remove_all(directory);
    fs::create_directories(directory / "sub");
    std::string path = (directory / "drawing-test.png").string();
    ASSERT_TRUE(savePng(surface, path.c_str()));
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(readPng(path, &width, &height, &rgb));
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 5);
    EXPECT_EQ(rgb[(4 * 7 + 6) * 3], 10);
    EXPECT_EQ(rgb[(4 * 7 + 6) * 3 + 1], 20);
    EXPECT_EQ(rgb[(4 * 7 + 6) * 3 + 2], 30);
    EXPECT_EQ(rgb[0], 0x12);
    std::remove(path.c_str());

    // Failures leave nothing behind: the directory holds only "sub".
    EXPECT_FALSE(savePng(surface, (directory / "no-such-directory" / "x.png").c_str()));
    EXPECT_FALSE(savePng(surface, (directory / "sub").c_str()));
    Surface empty = {nullptr, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(savePng(empty, path.c_str()));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(directory))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"sub"});
    fs::remove_all(directory);
}

}  // namespace
