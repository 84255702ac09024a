// The trend chart: seven group buttons, the selection of a group, the rebuild
// of the three traces from the history, the plot step of every tick and the
// markers beside the fields.
#include "ui/ui.h"

#include <algorithm>

#include "core/simulation.h"
#include "core/tags.h"

const TrendGroup groupTable[groupCount] = {
    {commandGroup1 + 0, 1, 2, 3},    {commandGroup1 + 1, 4, 5, 6},    {commandGroup1 + 2, 7, 8, 9},
    {commandGroup1 + 3, 10, 11, 12}, {commandGroup1 + 4, 13, 14, 15}, {commandGroup1 + 5, 16, 17, 18},
    {commandGroup1 + 6, 20, 11, 12},
};

int previousY[3] = {plotBottom, plotBottom, plotBottom};
int chartDrawn = 0;

namespace {

constexpr int plotRows = plotBottom - plotTop + 1;
// The newest segment ends in the rightmost column, which each tick erases
// first and then scrolls into the one before it.
constexpr int eraseColumn = plotRight;
constexpr int newestColumn = eraseColumn - 1;
// The rebuild draws history indexes 0 to 779, columns 10 to 789.
constexpr int rebuildDepth = 780;

// The pen each marker was last drawn with, tag 1 at [0]; null when it is
// to be drawn at the next chance.
HPEN markerPen[tagCount] = {};

// The rows of the erase column that the last segments may have drawn into,
// from eraseTop to eraseBottom; none when eraseTop > eraseBottom. Nothing
// else draws in that column, and a paint or a group change leaves it black,
// so only these rows need the erase: the others are black already, and
// drawing them black again would read 251 rows that the last scroll pushed
// out of the cache.
int eraseTop = plotBottom + 1;
int eraseBottom = plotBottom;

int slotTag(int slot)
{
    return slot == 0 ? g1 : slot == 1 ? g2 : g3;
}

HPEN slotPen(int slot)
{
    return slot == 0 ? pens.blue : slot == 1 ? pens.yellow : pens.red;
}

}  // namespace

void createGroupButtons(HWND window)
{
    char text[16];
    for (int r = 0; r < groupCount; ++r) {
        wsprintfA(text, "G%2d", r + 1);
        CreateWindowExA(0, "BUTTON", text, WS_CHILD | WS_VISIBLE, 10 + 40 * r, 290, 30, 20, window,
                        reinterpret_cast<HMENU>(static_cast<LONG_PTR>(groupTable[r].commandId)), mainInstance, nullptr);
    }
}

// The whole command word is compared, so a child's notification (non-zero
// upper half) never selects a group.
void selectGroup(HWND window, DWORD command)
{
    const TrendGroup* group = nullptr;
    for (const TrendGroup& row : groupTable) {
        if (row.commandId == command) {
            group = &row;
            break;
        }
    }
    if (group == nullptr)
        return;
    createDrawingObjects();
    g1 = group->g1;
    g2 = group->g2;
    g3 = group->g3;
    fillBand(window, 0, plotTop, eraseColumn + 1, plotRows, pens.black);
    redrawTrend(window);
    drawMarkers(window);
}

// Lines run from the older point to the newer and leave out the newer one,
// as the plot step's segments do, so a rebuilt trace covers the pixels the
// ticks drew for it.
void redrawTrend(HWND window)
{
    HDC context = GetDC(window);
    for (int slot = 0; slot < 3; ++slot) {
        const uint8_t* history = trendHistory[slotTag(slot) - 1];
        SelectObject(context, slotPen(slot));
        previousY[slot] = plotBottom - history[0];
        for (int i = 1; i < rebuildDepth; ++i) {
            MoveToEx(context, newestColumn - i, plotBottom - history[i], nullptr);
            LineTo(context, newestColumn - (i - 1), plotBottom - history[i - 1]);
        }
    }
    ReleaseDC(window, context);
}

void plotTrend(HDC context)
{
    SelectObject(context, pens.black);
    if (eraseTop <= eraseBottom) {
        MoveToEx(context, eraseColumn, eraseTop, nullptr);
        LineTo(context, eraseColumn, eraseBottom + 1);
    }
    eraseTop = plotBottom + 1;
    eraseBottom = plotBottom;
    for (int slot = 0; slot < 3; ++slot) {
        const int y = plotBottom - penSample[slot];
        if (chartDrawn == 1) {
            SelectObject(context, slotPen(slot));
            MoveToEx(context, newestColumn, previousY[slot], nullptr);
            LineTo(context, eraseColumn, y);
            // The segment keeps to the rows between its ends.
            eraseTop = std::min({eraseTop, previousY[slot], y});
            eraseBottom = std::max({eraseBottom, previousY[slot], y});
        }
        previousY[slot] = y;
    }
    chartDrawn = 1;
    // Columns 1 to 790 move one to the left; column 790 keeps the right-hand
    // ends of the new segments until the next tick erases it.
    BitBlt(context, 0, plotTop, eraseColumn, plotRows, context, 1, plotTop, SRCCOPY);
}

// A marker already drawn with its pen is left as it is: drawing it again
// changes no pixel, and every tick would read its rows back from memory
// the chart's scroll has pushed them out of.
void drawMarkers(HWND window)
{
    for (int n = 1; n <= tagCount; ++n) {
        HPEN pen = pens.black;
        if (n == g1)
            pen = pens.blue;
        if (n == g2)
            pen = pens.yellow;
        if (n == g3)
            pen = pens.red;
        if (markerPen[n - 1] == pen)
            continue;
        const TagRecord& tag = tagTable[n - 1];
        fillBand(window, tag.xpe - 9, tag.ype, 5, tag.lype, pen);
        markerPen[n - 1] = pen;
    }
}

void forgetSegmentEnds()
{
    eraseTop = plotBottom + 1;
    eraseBottom = plotBottom;
}

void forgetMarkers()
{
    for (HPEN& pen : markerPen)
        pen = nullptr;
}
