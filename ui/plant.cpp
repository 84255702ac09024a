// The plant picture (labels, pipes, valves, tank, signal lines, chart frame),
// the tank's level bar and the band routine that the bar, the chart's clearing
// and the trend markers draw with.
#include "ui/ui.h"

#include <cstdint>

#include "core/model.h"

PenSet pens = {};
HFONT labelFont = nullptr;
bool drawingObjectsCreated = false;

namespace {

struct LabelRecord {
    int32_t x;
    int32_t y;
    uint32_t length;
    const char* text;
};

constexpr int labelCount = 25;
const LabelRecord labelTable[labelCount] = {
    {2, 55, 3, "PV="},
    {2, 75, 3, "SP="},
    {2, 95, 3, "MV="},
    {2, 115, 2, "P="},
    {2, 135, 2, "I="},
    {2, 155, 3, "TL="},
    {2, 175, 3, "IP="},
    {2, 195, 3, "PP="},
    {2, 215, 3, "BP="},
    {30, 20, 4, "FRC1"},
    // "LRC2" stands upright, 13 pixels a letter, so each cell covers the
    // bottom of the one above.
    {480, 150, 1, "L"},
    {480, 163, 1, "R"},
    {480, 176, 1, "C"},
    {480, 189, 1, "2"},
    {515, 125, 3, "PV="},
    {515, 145, 3, "SP="},
    {515, 165, 3, "MV="},
    {515, 185, 2, "P="},
    {515, 205, 2, "I="},
    {640, 125, 3, "TL="},
    {640, 145, 3, "IP="},
    {640, 165, 3, "PP="},
    {640, 185, 3, "BP="},
    {640, 205, 3, "GV="},
    {350, 12, 3, "KR="},
};

// The bar fills the tank between its walls; its bottom row is 232.
constexpr int barLeft = 351;
constexpr int barWidth = 98;
constexpr int barBase = 233;

void line(HDC context, HPEN pen, int x0, int y0, int x1, int y1)
{
    SelectObject(context, pen);
    MoveToEx(context, x0, y0, nullptr);
    LineTo(context, x1, y1);
}

}  // namespace

void createPens()
{
    pens.valve = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
    pens.pipe = CreatePen(PS_SOLID, 2, RGB(192, 192, 192));
    pens.signal = CreatePen(PS_DOT, 1, RGB(0, 192, 192));
    pens.wall = CreatePen(PS_SOLID, 2, RGB(255, 0, 255));
    pens.frame = CreatePen(PS_SOLID, 2, RGB(0, 255, 0));
    pens.level = CreatePen(PS_SOLID, 1, RGB(0, 255, 255));
    pens.black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    pens.blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    pens.yellow = CreatePen(PS_SOLID, 1, RGB(255, 255, 0));
    pens.red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
}

// The first paint normally creates the pens and the font; a tick or a group
// change that somehow came first creates them itself rather than draw with
// none.
void createDrawingObjects()
{
    if (drawingObjectsCreated)
        return;
    drawingObjectsCreated = true;
    labelFont = CreateFontA(18, 7, 0, 0, 900, FALSE, FALSE, FALSE, OEM_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, FF_SCRIPT | DEFAULT_PITCH, "Arial");
    createPens();
}

void paintWindow(HWND window)
{
    PAINTSTRUCT paint;
    HDC context = BeginPaint(window, &paint);
    // The erase may have cleared the markers; the next tick draws them.
    forgetMarkers();
    createDrawingObjects();
    SelectObject(context, labelFont);
    SetTextColor(context, RGB(255, 255, 0));
    SetBkColor(context, RGB(0, 0, 0));
    drawLabels(context);
    drawPlant(context);
    EndPaint(window, &paint);
}

void drawLabels(HDC context)
{
    for (const LabelRecord& label : labelTable)
        TextOutA(context, label.x, label.y, label.text, static_cast<int>(label.length));
}

void drawPlant(HDC context)
{
    // Inflow pipe, inflow valve and loop 1's signal line.
    line(context, pens.pipe, 5, 40, 90, 40);
    line(context, pens.valve, 90, 35, 90, 45);
    line(context, pens.valve, 120, 35, 120, 45);
    line(context, pens.valve, 120, 35, 90, 45);
    line(context, pens.valve, 120, 45, 90, 35);
    line(context, pens.valve, 90, 24, 120, 24);
    line(context, pens.valve, 105, 24, 105, 40);
    SelectObject(context, pens.valve);
    Arc(context, 90, 15, 120, 31, 120, 23, 90, 23);
    line(context, pens.signal, 105, 15, 105, 5);
    line(context, pens.signal, 105, 5, 10, 5);
    line(context, pens.signal, 10, 5, 10, 40);
    line(context, pens.pipe, 120, 40, 350, 40);

    // The tank: two walls and a floor, open at the top.
    line(context, pens.wall, 350, 35, 350, 235);
    line(context, pens.wall, 450, 35, 450, 235);
    line(context, pens.wall, 350, 235, 450, 235);

    // Outflow pipe, outflow valve and loop 2's signal line.
    line(context, pens.pipe, 452, 230, 480, 230);
    line(context, pens.valve, 480, 225, 480, 235);
    line(context, pens.valve, 510, 225, 510, 235);
    line(context, pens.valve, 510, 225, 480, 235);
    line(context, pens.valve, 510, 235, 480, 225);
    line(context, pens.valve, 480, 213, 510, 213);
    line(context, pens.valve, 495, 213, 495, 230);
    SelectObject(context, pens.valve);
    Arc(context, 480, 205, 510, 221, 510, 213, 480, 213);
    line(context, pens.pipe, 511, 230, 790, 230);
    line(context, pens.signal, 495, 204, 495, 150);
    line(context, pens.signal, 495, 150, 452, 150);

    // The trend chart's frame; the plot area lies between rows 321 and 571.
    line(context, pens.frame, 0, 320, 790, 320);
    line(context, pens.frame, 0, 573, 790, 573);
}

void fillBand(HWND window, int x, int y, int width, int count, HPEN pen)
{
    HDC context = GetDC(window);
    SelectObject(context, pen);
    // A line leaves out its end point, so each covers x to x + width - 1.
    for (int i = 0; i < count; ++i) {
        MoveToEx(context, x, y + i, nullptr);
        LineTo(context, x + width, y + i);
    }
    ReleaseDC(window, context);
}

void drawLevelBar(HWND window)
{
    const int current = levelPixels.current;
    const int previous = levelPixels.previous;
    if (current > previous)
        fillBand(window, barLeft, barBase - current, barWidth, current - previous, pens.level);
    else if (current < previous)
        fillBand(window, barLeft, barBase - previous, barWidth, previous - current, pens.black);
}
