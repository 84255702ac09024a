// The real main window procedure on the headless window system: creation,
// painting, ticks, the chart, the fields, the buttons and closing.
#include "tests/station/window_fixture.h"

#include <array>
#include <cstring>
#include <vector>

#include "core/convert.h"
#include "core/model.h"
#include "core/simulation.h"
#include "core/tags.h"
#include "platform/testing/driver.h"
#include "ui/ui.h"

namespace {

// Every pixel of the window's client area, row by row.
std::vector<COLORREF> clientArea(HWND window)
{
    RECT r;
    GetClientRect(window, &r);
    std::vector<COLORREF> pixels;
    for (int y = 0; y < r.bottom; ++y)
        for (int x = 0; x < r.right; ++x)
            pixels.push_back(headless::pixel(window, x, y));
    return pixels;
}

std::string formatted(double value)
{
    // The expected text comes from formatReal itself, so tests using this check which value a
    // field shows, not how it is formatted.
    char buffer[256];
    formatReal(value, buffer, 5);
    return buffer;
}

}  // namespace

std::vector<COLORREF> WindowTest::plotArea()
{
    // Pixels are stored row by row, so two results compare equal only when the whole chart area is
    // the same, position by position.
    std::vector<COLORREF> pixels;
    for (int y = plotTop; y <= plotBottom; ++y)
        for (int x = 0; x <= plotRight; ++x)
            pixels.push_back(pixel(x, y));
    return pixels;
}

// Creation ----------------------------------------------------------------

TEST_F(WindowTest, IsCentredByHalvingEachScreenSizeFirst)
{
    struct Case {
        int width, height, x, y;
    };
    // With a window of 800 by 600, a screen of 1024 by 768 gives 512 - 400 = 112 and 384 - 300 =
    // 84. Odd sizes round down when halved: 1023 gives 511 - 400 = 111 and 767 gives 383 - 300 =
    // 83.
    const Case cases[] = {{800, 600, 0, 0}, {1024, 768, 112, 84}, {1023, 767, 111, 83}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // The framework runs this pair once around the whole test, so it is repeated here to give
        // each screen size a freshly reset program.
        TearDown();
        SetUp();
        openWindow(c.width, c.height);
        RECT r;
        GetWindowRect(window, &r);
        EXPECT_EQ(r.left, c.x);
        EXPECT_EQ(r.top, c.y);
    }
}

TEST_F(WindowTest, HasItsCaptionClassAndClientSize)
{
    openWindow();
    EXPECT_EQ(text(window), "KELVARO");
    EXPECT_EQ(headless::findWindow("bmbtn_Class", "KELVARO"), window);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(mainWindowProc));
    // The class is registered under its name: a second registration fails.
    WNDCLASSEXA again = {};
    again.cbSize = sizeof again;
    again.lpfnWndProc = DefWindowProcA;
    again.lpszClassName = "bmbtn_Class";
    EXPECT_EQ(RegisterClassExA(&again), 0);
}

TEST_F(WindowTest, FieldsStartWithTheirTagsFormattedValues)
{
    openWindow();
    struct Case {
        int tag;
        const char* text;
    };
    // The cases include 0 and 1, which show no decimals, and fractions, which show no leading
    // zero.
    const Case cases[] = {{1, "50.0000"}, {2, "60.0000"}, {4, ".5000"}, {7, "0"},
                          {13, "1"},      {14, ".0400"},  {19, ".0900"}};
    for (const Case& c : cases)
        EXPECT_EQ(text(field(c.tag)), c.text) << "tag " << c.tag;
    for (int tag = 1; tag <= tagCount; ++tag) {
        const TagRecord& record = tagTable[tag - 1];
        RECT r;
        GetWindowRect(field(tag), &r);
        // The outer size of a field window must equal the size in its tag record, with nothing
        // added for a border.
        EXPECT_EQ(r.right - r.left, record.lxpe) << "tag " << tag;
        EXPECT_EQ(r.bottom - r.top, record.lype) << "tag " << tag;
    }
}

TEST_F(WindowTest, ButtonsKeepTheInnerSpacesOfTheirTexts)
{
    openWindow();
    struct Case {
        DWORD id;
        const char* text;
    };
    // The four rate texts are eight characters long: "1/2  sec" holds two spaces and "0    sec"
    // four. The exact comparison fails if a run of spaces is shortened.
    const Case cases[] = {{commandRate20, "1/20 sec"}, {commandRate10, "1/10 sec"}, {commandRate2, "1/2  sec"},
                          {commandStop, "0    sec"},   {commandMode1, "A"},         {commandMode2, "A"},
                          {commandGroup1, "G 1"},      {commandGroup1 + 3, "G 4"},  {commandGroup1 + 6, "G 7"}};
    for (const Case& c : cases) {
        ASSERT_NE(child(c.id), nullptr) << c.id;
        EXPECT_EQ(text(child(c.id)), c.text) << c.id;
    }
}

// The first paint -----------------------------------------------------------

TEST_F(WindowTest, FirstPaintDrawsEachKindOfPrimitive)
{
    openWindow();
    struct Case {
        int x, y;
        COLORREF colour;
        const char* what;
    };
    // One point stands for each part of the picture. No tick has run yet, so the inside of the
    // tank and the chart must still be black.
    const Case cases[] = {
        {50, 40, silver, "inflow pipe"},
        {200, 40, silver, "pipe into the tank"},
        {600, 230, silver, "outflow pipe"},
        {90, 40, green, "inflow valve, left edge"},
        {120, 37, green, "inflow valve, right edge"},
        {105, 24, green, "inflow actuator base"},
        {105, 30, green, "inflow stem"},
        {495, 213, green, "outflow actuator base"},
        {495, 220, green, "outflow stem"},
        {350, 100, magenta, "left wall"},
        {450, 100, magenta, "right wall"},
        {400, 235, magenta, "floor"},
        {400, 320, green, "top frame line"},
        {400, 573, green, "bottom frame line"},
        {400, 200, black, "empty tank"},
        {400, 450, black, "empty chart"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel(c.x, c.y), c.colour) << c.what << " at " << c.x << "," << c.y;
}

TEST_F(WindowTest, LabelsAreYellowOnBlackCells)
{
    openWindow();
    struct Label {
        int x, y;
        const char* text;
    };
    const Label labels[] = {
        {2, 55, "PV="},    {2, 75, "SP="},    {2, 95, "MV="},    {2, 115, "P="},    {2, 135, "I="},
        {2, 155, "TL="},   {2, 175, "IP="},   {2, 195, "PP="},   {2, 215, "BP="},   {30, 20, "FRC1"},
        {480, 150, "L"},   {480, 163, "R"},   {480, 176, "C"},   {480, 189, "2"},   {515, 125, "PV="},
        {515, 145, "SP="}, {515, 165, "MV="}, {515, 185, "P="},  {515, 205, "I="},  {640, 125, "TL="},
        {640, 145, "IP="}, {640, 165, "PP="}, {640, 185, "BP="}, {640, 205, "GV="}, {350, 12, "KR="},
    };
    HDC context = GetDC(window);
    // The text is measured with the font selected into this context, so it has to be the label
    // font for the cell widths to match those on screen.
    SelectObject(context, labelFont);
    // Glyphs are monochrome: every pixel of a label's cells is the text
    // colour or the background, nothing blended between them. The picture,
    // drawn after the labels, lies on top of the cells of "LRC2": the signal
    // line crosses the top row of "L", the outflow valve's dome the foot of
    // the cell of "2".
    for (const Label& l : labels) {
        SIZE cell;
        ASSERT_TRUE(GetTextExtentPoint32A(context, l.text, int(std::strlen(l.text)), &cell));
        // The row bounds below rely on this height: a cell starting at y ends at y + 17.
        ASSERT_EQ(cell.cy, 18);
        const bool crossed = l.x == 480;
        // An empty black cell would pass the colour test below, so more than ten yellow pixels are
        // required as a sign that text was drawn.
        EXPECT_GT(countOf(yellow, l.x, l.y, l.x + cell.cx - 1, l.y + 17), 10) << l.text << " at " << l.x << "," << l.y;
        for (int y = l.y; y < l.y + 18; ++y) {
            for (int x = l.x; x < l.x + cell.cx; ++x) {
                const COLORREF c = pixel(x, y);
                ASSERT_TRUE(c == yellow || c == black || (crossed && (c == teal || c == green)))
                    << l.text << " at " << x << "," << y;
            }
        }
    }
    ReleaseDC(window, context);
    // Shows that the signal line really crosses the top row of "L", which is the reason teal is
    // accepted in that column of labels.
    EXPECT_GT(countOf(teal, 480, 150, 486, 150), 0);
}

TEST_F(WindowTest, LaterPaintsDrawTheSamePicture)
{
    openWindow();
    RECT all = {0, 0, mainWidth, mainHeight};
    const std::vector<COLORREF> before = clientArea(window);
    // The handles are noted before the second paint. If they are unchanged afterwards, that paint
    // has used the existing pen and font instead of replacing them.
    const HPEN pipe = pens.pipe;
    const HFONT font = labelFont;
    InvalidateRect(window, &all, TRUE);
    runUntilIdle();
    EXPECT_EQ(pens.pipe, pipe);
    EXPECT_EQ(labelFont, font);
    EXPECT_TRUE(clientArea(window) == before);
}

// Ticks, the level bar and the markers ----------------------------------

TEST_F(WindowTest, FirstTickFillsTheTankUpToTheFirstLevel)
{
    openWindow();
    advance(tickPeriod);
    ASSERT_EQ(ticksSeen(), 1);
    // The tank's lowest row is 232, so a level of n pixels fills rows 233 - n to 232. A level of
    // 108 starts at 233 - 108 = 125, and row 124 must still be black.
    ASSERT_EQ(levelPixels.current, 108);
    EXPECT_EQ(countNot(cyan, 351, 125, 448, 232), 0);
    EXPECT_EQ(countNot(black, 351, 124, 448, 124), 0);
    EXPECT_EQ(countNot(black, 351, 34, 448, 123), 0);
    // The walls stay where they were on either side.
    EXPECT_EQ(pixel(350, 200), magenta);
    EXPECT_EQ(pixel(450, 200), magenta);
}

TEST_F(WindowTest, LevelBarPaintsOnlyTheBandBetweenTwoLevels)
{
    openWindow();
    advance(tickPeriod);
    // The pair holds the current level, then the previous one. Falling from 108 to 100 blackens
    // rows 125 to 132 and leaves the bar from row 133 down.
    levelPixels = {100, 108};
    drawLevelBar(window);
    EXPECT_EQ(countNot(black, 351, 125, 448, 132), 0);
    EXPECT_EQ(countNot(cyan, 351, 133, 448, 232), 0);
    // The way back fills the same eight rows again, and the rows above 125 stay black.
    levelPixels = {108, 100};
    drawLevelBar(window);
    EXPECT_EQ(countNot(cyan, 351, 125, 448, 232), 0);
    EXPECT_EQ(countNot(black, 351, 120, 448, 124), 0);
    // A paint restores the picture but not the bar: what it cleared stays
    // black through later changes of level, which touch only their band.
    RECT lower = {351, 200, 449, 233};
    // The right and bottom edges of a rectangle are exclusive, so this one covers columns 351 to
    // 448 and rows 200 to 232.
    InvalidateRect(window, &lower, TRUE);
    runUntilIdle();
    EXPECT_EQ(countNot(black, 351, 200, 448, 232), 0);
    // Rising from 108 to 116 adds rows 117 to 124, which join the cyan rows 125 to 199 that the
    // paint did not touch. A redraw of the whole bar would turn rows 200 to 232 cyan and fail
    // here.
    levelPixels = {116, 108};
    drawLevelBar(window);
    EXPECT_EQ(countNot(cyan, 351, 117, 448, 199), 0);
    EXPECT_EQ(countNot(black, 351, 200, 448, 232), 0);
    // Falling from 116 to 110 clears rows 117 to 122, since 233 - 110 = 123 is the first row that
    // stays filled.
    levelPixels = {110, 116};
    drawLevelBar(window);
    EXPECT_EQ(countNot(black, 351, 117, 448, 122), 0);
    EXPECT_EQ(countNot(cyan, 351, 123, 448, 199), 0);
    EXPECT_EQ(countNot(black, 351, 200, 448, 232), 0);
    // Full level reaches two rows above the walls' top.
    levelPixels = {200, 110};
    drawLevelBar(window);
    // 233 - 200 = 33 is the first row of a full tank. The band drawn here ends at row 122 and
    // meets the rows still cyan from the steps before.
    EXPECT_EQ(countNot(cyan, 351, 33, 448, 199), 0);
    EXPECT_EQ(countNot(black, 351, 32, 448, 32), 0);
}

TEST_F(WindowTest, UnchangedLevelDrawsNothing)
{
    openWindow();
    advance(tickPeriod);
    const std::vector<COLORREF> before = clientArea(window);
    // Whatever the level, when it has not changed since the last tick the
    // bar is left as it stands, even where it does not show that level.
    for (int level : {0, 108, 150, 200}) {
        // Equal values leave no band to draw. The bar on screen stands at 108, so drawing from the
        // current level alone would show up at 0, 150 and 200.
        levelPixels = {level, level};
        drawLevelBar(window);
        EXPECT_TRUE(clientArea(window) == before) << level;
    }
}

TEST_F(WindowTest, MarkersShowTheSelectedTagsColours)
{
    openWindow();
    advance(tickPeriod);
    // A marker fills columns xpe - 9 to xpe - 5 over the height of its field. For the first three
    // tags that is columns 29 to 33 and 18 rows, the first being rows 55 to 72.
    EXPECT_EQ(countNot(blue, 29, 55, 33, 72), 0);
    EXPECT_EQ(countNot(yellow, 29, 75, 33, 92), 0);
    EXPECT_EQ(countNot(red, 29, 95, 33, 112), 0);
    for (int tag = 4; tag <= tagCount; ++tag) {
        const TagRecord& r = tagTable[tag - 1];
        EXPECT_EQ(countNot(black, r.xpe - 9, r.ype, r.xpe - 5, r.ype + r.lype - 1), 0) << tag;
    }
    // The gap of four columns before each field is left alone.
    EXPECT_EQ(countOf(blue, 34, 55, 37, 72), 0);
    // Column 28 lies just left of the marker, so this catches one drawn too wide on that side.
    EXPECT_EQ(countOf(blue, 28, 55, 28, 72), 0);
}

// A tick leaves a marker that already shows its colour alone; a paint that
// erases the markers makes the next tick draw them all again, as they were.
TEST_F(WindowTest, MarkersComeBackAfterAPaintErasesThem)
{
    openWindow();
    // Collects the marker areas of the whole tag table, including those of tags that are not
    // selected, so a marker drawn beside the wrong field is noticed too.
    auto markers = [&] {
        std::vector<COLORREF> pixels;
        for (const TagRecord& r : tagTable) {
            for (int y = r.ype; y < r.ype + r.lype; ++y)
                for (int x = r.xpe - 9; x <= r.xpe - 5; ++x)
                    pixels.push_back(pixel(x, y));
        }
        return pixels;
    };
    // Taken before the first tick, when no marker has been drawn; the state after a full repaint
    // must equal it.
    const std::vector<COLORREF> unmarked = markers();
    advance(tickPeriod);
    const std::vector<COLORREF> marked = markers();
    // If the markers were never drawn, the comparisons below would all hold and prove nothing.
    ASSERT_FALSE(marked == unmarked);
    advance(tickPeriod);
    EXPECT_TRUE(markers() == marked);
    RECT all = {0, 0, mainWidth, mainHeight};
    InvalidateRect(window, &all, TRUE);
    runUntilIdle();
    EXPECT_TRUE(markers() == unmarked) << "the paint left markers";
    advance(tickPeriod);
    EXPECT_TRUE(markers() == marked);
}

// The chart ----------------------------------------------------------------

TEST_F(WindowTest, FirstTickDrawsNoSegmentAndEachLaterTickOne)
{
    openWindow();
    advance(tickPeriod);
    // A segment joins two samples, and after one tick there is no older sample to start from. The
    // plot stays black, yet chartDrawn must already be 1.
    EXPECT_EQ(countNot(black, 0, plotTop, 790, plotBottom), 0);
    EXPECT_EQ(chartDrawn, 1);

    advance(tickPeriod);
    ASSERT_EQ(ticksSeen(), 2);
    // The segment ran from the older sample in column 789 to the newer in
    // 790 and has moved one column left; everything to its left is black.
    const uint8_t* rows[3] = {trendHistory[0], trendHistory[1], trendHistory[2]};
    // Index 0 of a history row is the newest sample, so index 1 is the older end of the segment. A
    // sample s is drawn on row plotBottom - s.
    EXPECT_EQ(pixel(788, plotBottom - rows[0][1]), blue);
    EXPECT_EQ(pixel(788, plotBottom - rows[1][1]), yellow);
    EXPECT_EQ(pixel(788, plotBottom - rows[2][1]), red);
    EXPECT_EQ(countNot(black, 0, plotTop, 787, plotBottom), 0);

    advance(tickPeriod);
    // Each tick shifts the chart by one column, so the sample at index i stands in column 789 - i:
    // index 2 in 787 and index 1 in 788.
    EXPECT_EQ(pixel(787, plotBottom - rows[2][2]), red);
    EXPECT_EQ(pixel(788, plotBottom - rows[2][1]), red);
    EXPECT_EQ(countNot(black, 0, plotTop, 786, plotBottom), 0);
}

TEST_F(WindowTest, SamplesAtTheLimitsLieJustInsideTheFrame)
{
    openWindow();
    // With stepping stopped, no tick can come between choosing the group and entering the value.
    clickControl(commandStop);
    clickControl(commandGroup1 + 2);  // tags 7, 8, 9: tag 9 is the red pen
    enter(9, "100");
    clickControl(commandRate20);
    advance(4 * tickPeriod);
    // Four ticks have stored indexes 0 to 3, and index 3 stands in column 789 - 3 = 786. The value
    // 100 lies on row 321, directly below the frame row 320, which must keep its green.
    EXPECT_EQ(pixel(786, 321), red);
    EXPECT_EQ(pixel(400, 320), green);

    clickControl(commandGroup1 + 5);  // tags 16, 17, 18: tag 18 stays 0
    advance(3 * tickPeriod);
    // The value 0 lies on row 571, the last row of the plot, and the frame line below it must be
    // untouched.
    EXPECT_EQ(pixel(787, 571), red);
    EXPECT_EQ(pixel(400, 573), green);
}

TEST_F(WindowTest, ColumnNinetyIsClearedBeforeEachSegment)
{
    openWindow();
    clickControl(commandGroup1 + 2);
    advance(3 * tickPeriod);
    // A jump of the red trace (tag 9) from the bottom to the top reaches into
    // column 790; the next tick must erase it before scrolling it into 789.
    enter(9, "100");
    advance(tickPeriod);
    // Makes sure the jump has left red in the last two columns; otherwise the count of 0 after the
    // next tick would prove nothing.
    ASSERT_GT(countOf(red, 789, plotTop, 790, plotBottom), 0);
    advance(tickPeriod);
    // The other traces may leave the right-hand ends of their own new
    // segments there; red, now flat on row 321, must have none.
    EXPECT_EQ(countOf(red, 789, plotTop, 790, plotBottom), 0);
    EXPECT_EQ(pixel(788, 321), red);
}

TEST_F(WindowTest, GroupChangeRebuildsTheChartFromTheHistory)
{
    openWindow();
    // 900 ticks are more than the 780 columns compared below, so the traces have run across that
    // whole width before the rebuild.
    advance(900 * tickPeriod);
    // The union of the traces does not depend on the order they are drawn in.
    bool drawn[790][251];
    // The comparison starts at column 10 because a rebuilt chart is black to the left of it. The
    // entries of drawn for columns 0 to 9 are not set and must not be read.
    for (int x = 10; x < 790; ++x)
        for (int y = 0; y < 251; ++y)
            drawn[x][y] = pixel(x, plotTop + y) != black;

    // Choosing the same group keeps the three tags, so a difference can come only from the rebuild
    // and not from other data.
    clickControl(commandGroup1);  // the group already selected
    EXPECT_EQ(countNot(black, 0, plotTop, 9, plotBottom), 0);
    EXPECT_EQ(countNot(black, 790, plotTop, 790, plotBottom), 0);
    int differing = 0;
    for (int x = 10; x < 790; ++x)
        for (int y = 0; y < 251; ++y)
            differing += drawn[x][y] != (pixel(x, plotTop + y) != black);
    // Drawing from the history at once must cover the same points as drawing one segment per tick
    // did. Colours are left out, since where traces cross they depend on the drawing order.
    EXPECT_EQ(differing, 0);
    // Red, drawn last, lies on top along its whole length.
    for (int i = 1; i < 780; ++i)
        ASSERT_EQ(pixel(789 - i, plotBottom - trendHistory[2][i]), red) << i;
    EXPECT_EQ(pixel(400, 320), green);
    EXPECT_EQ(pixel(400, 573), green);
}

TEST_F(WindowTest, GroupChangeBeforeAnyTickDrawsFlatTraces)
{
    openWindow();
    clickControl(commandGroup1 + 3);
    // With no samples stored, the history reads as 0 and each trace lies on row 571. The three
    // coincide, and red shows because it is drawn last.
    EXPECT_EQ(countNot(red, 10, 571, 788, 571), 0);
    EXPECT_EQ(countNot(black, 0, plotTop, 790, 570), 0);
    EXPECT_EQ(countNot(black, 0, 571, 9, 571), 0);
}

TEST_F(WindowTest, StoppedGroupChangeRedrawsAtOnceThenHoldsStill)
{
    openWindow();
    advance(tickPeriod * 100);
    // Stepping stops before the picture is taken, so the change seen after the next click is due
    // to the group and not to a tick.
    clickControl(commandStop);
    const std::vector<COLORREF> running = plotArea();
    clickControl(commandGroup1 + 2);  // tags 7, 8, 9
    EXPECT_FALSE(plotArea() == running);
    EXPECT_EQ(countNot(black, 0, plotTop, 9, plotBottom), 0);
    // Index 1 stands in column 788 and index 779 in column 10, which covers the rebuilt width. Row
    // 8 of trendHistory belongs to tag 9.
    for (int i = 1; i < 780; ++i)
        ASSERT_EQ(pixel(789 - i, plotBottom - trendHistory[8][i]), red) << i;
    for (int tag = 1; tag <= tagCount; ++tag) {
        const TagRecord& r = tagTable[tag - 1];
        // The markers must already match the new group here, although no tick has run since the
        // click.
        const COLORREF expected = tag == 7 ? blue : tag == 8 ? yellow : tag == 9 ? red : black;
        EXPECT_EQ(countNot(expected, r.xpe - 9, r.ype, r.xpe - 5, r.ype + r.lype - 1), 0) << tag;
    }

    // Nothing moves until stepping resumes; then the next tick scrolls.
    const std::vector<COLORREF> rebuilt = clientArea(window);
    const std::vector<COLORREF> chart = plotArea();
    // At the starting rate this time would hold 100 ticks, enough to reveal a chart or field that
    // still moves.
    advance(5000);
    EXPECT_TRUE(clientArea(window) == rebuilt);
    clickControl(commandRate20);
    advance(tickPeriod);
    // The 100 ticks before the stop and the one just run make 101, so the time spent stopped has
    // stored no samples.
    EXPECT_EQ(ticksSeen(), 101);
    EXPECT_FALSE(plotArea() == chart);
}

TEST_F(WindowTest, SwitchingGroupsRecoloursTheMarkers)
{
    openWindow();
    advance(tickPeriod);
    auto marker = [&](int tag) {
        const TagRecord& r = tagTable[tag - 1];
        // Column xpe - 7 is the middle of the five marker columns, so one pixel is enough to read
        // the colour.
        return pixel(r.xpe - 7, r.ype + 5);
    };
    clickControl(commandGroup1 + 3);
    EXPECT_EQ(marker(1), black);
    EXPECT_EQ(marker(10), blue);
    EXPECT_EQ(marker(11), yellow);
    EXPECT_EQ(marker(12), red);
    // This group holds tags 20, 11 and 12, not three in a row. Tags 11 and 12 keep their colours
    // from the group before, the first marker moves from 10 to 20, and 19 must stay black.
    clickControl(commandGroup1 + 6);
    EXPECT_EQ(marker(10), black);
    EXPECT_EQ(marker(20), blue);
    EXPECT_EQ(marker(11), yellow);
    EXPECT_EQ(marker(12), red);
    EXPECT_EQ(marker(19), black);
    EXPECT_EQ((std::array<int, 3>{g1, g2, g3}), (std::array<int, 3>{20, 11, 12}));
}

TEST_F(WindowTest, CommandsThatMatchNoGroupChangeNothing)
{
    openWindow();
    advance(20 * tickPeriod);
    clickControl(commandStop);
    const std::vector<COLORREF> before = plotArea();
    // The first two words carry a valid group id in the low half but a notification code other
    // than 0 in the high half. The next two lie just past either end of the group ids.
    const WPARAM words[] = {MAKEWPARAM(commandGroup1 + 3, 1), MAKEWPARAM(commandGroup1, 0x300),
                            commandGroup1 + groupCount, commandGroup1 - 1, 999};
    for (WPARAM word : words) {
        SendMessageA(window, WM_COMMAND, word, 0);
        EXPECT_EQ((std::array<int, 3>{g1, g2, g3}), (std::array<int, 3>{1, 2, 3})) << word;
        // Stepping was stopped beforehand, so a word wrongly taken for a rate command would show
        // here.
        EXPECT_EQ(stepRate, stepRateStopped);
    }
    EXPECT_TRUE(plotArea() == before);
}

// The fields ----------------------------------------------------------------

TEST_F(WindowTest, EnterStoresValuesWithinLimitsAndShowsTheTag)
{
    openWindow();
    // Without the stop, a tick could change a value between Enter and the comparison.
    clickControl(commandStop);
    struct Case {
        int tag;
        const char* typed;
        const char* shown;
        double value;
    };
    // A value outside the limits is refused, not moved to the nearest limit: 25 for tag 19 leaves
    // 0.09. The order matters, because -100.5 falls back on the -100 stored by the case before it.
    // Empty text counts as 0, and "12abc" gives the number it starts with.
    const Case cases[] = {
        {3, "7", "7.0000", 7.0},
        {4, "0.5", ".5000", 0.5},
        {5, "1", "1", 1.0},
        {19, "25", ".0900", 0.09},
        {19, "20", "20.0000", 20.0},
        {7, "-100", "-100.0000", -100.0},
        {7, "-100.5", "-100.0000", -100.0},
        {2, "", "0", 0.0},
        {6, "12abc", "12.0000", 12.0},
    };
    for (const Case& c : cases) {
        enter(c.tag, c.typed);
        EXPECT_EQ(text(field(c.tag)), c.shown) << c.tag << " " << c.typed;
        EXPECT_EQ(tagTable[c.tag - 1].val, c.value) << c.tag << " " << c.typed;
    }
}

TEST_F(WindowTest, OtherKeysEditTheFieldButChangeNoTag)
{
    openWindow();
    clickControl(commandStop);
    // A click past the text puts the caret at its end.
    click(field(4), 70, 9);
    // The text grows from ".5000" to ".50009". Left puts the caret before the 9, and Backspace
    // removes the 0 in front of it, which leaves ".5009". Enter is not pressed, so the tag keeps
    // 0.5.
    typeText("9");
    pressKey(VK_LEFT);
    pressKey(VK_BACK);
    EXPECT_EQ(text(field(4)), ".5009");
    EXPECT_EQ(tagTable[3].val, 0.5);
}

TEST_F(WindowTest, FocusedFieldKeepsItsTextOverTicks)
{
    openWindow();
    click(field(11), 70, 9);
    ASSERT_EQ(GetFocus(), field(11));
    typeText("3");
    const std::string typed = text(field(11));
    for (int i = 0; i < 5; ++i) {
        // Read before the tick, because field 10 is expected to show the value its tag had when
        // the tick began. Field 10 has no focus and so follows its tag, while field 11 keeps the
        // typed text.
        const double level = tagTable[9].val;
        advance(tickPeriod);
        EXPECT_EQ(text(field(11)), typed);
        EXPECT_EQ(text(field(10)), formatted(level));
    }
}

// Rate and mode buttons -----------------------------------------------------

TEST_F(WindowTest, StopHaltsTheTicksAndHalfASecondResumesThem)
{
    openWindow();
    advance(4 * tickPeriod);
    ASSERT_EQ(ticksSeen(), 4);
    clickControl(commandStop);
    // 2000 ms would hold 40 ticks at the starting rate.
    advance(2000);
    EXPECT_EQ(ticksSeen(), 4);
    EXPECT_EQ(stepRate, stepRateStopped);

    clickControl(commandRate2);
    // The value -1 means that no tick has been seen yet. The first one sets the starting point,
    // and the distance is measured from the second on.
    int last = -1;
    int count = 4;
    // Time advances by one timer period per pass, so t tells when a tick arrived, and two ticks
    // within one pass would fail the count.
    for (int t = 50; t <= 3000; t += 50) {
        advance(tickPeriod);
        if (ticksSeen() != count) {
            EXPECT_EQ(ticksSeen(), count + 1);
            if (last >= 0) {
                EXPECT_EQ(t - last, 500);
            }
            last = t;
            count = ticksSeen();
        }
    }
    // 3000 ms at one tick per 500 ms gives 6, on top of the 4 from before the stop.
    EXPECT_EQ(count, 4 + 6);

    clickControl(commandRate10);
    advance(1000);
    // 1000 ms at one tick per 100 ms adds 10.
    EXPECT_EQ(ticksSeen(), 10 + 10);
}

TEST_F(WindowTest, ModeButtonsFlipBetweenAutomaticAndManual)
{
    openWindow();
    clickControl(commandStop);
    clickControl(commandMode1);
    EXPECT_EQ(text(child(commandMode1)), "M");
    // The first button acts on entry 0 of loopMode, and the other loop must stay in automatic.
    EXPECT_EQ(loopMode[0], loopManual);
    EXPECT_EQ(loopMode[1], loopAutomatic);
    // In manual mode the model leaves the output as the operator set it.
    enter(3, "20");
    clickControl(commandRate20);
    advance(5 * tickPeriod);
    // The comparison can be exact because five ticks must leave the entered number untouched.
    EXPECT_EQ(tagTable[2].val, 20.0);

    clickControl(commandMode1);
    EXPECT_EQ(text(child(commandMode1)), "A");
    EXPECT_EQ(loopMode[0], loopAutomatic);
    // Back in automatic, the model computes the output again, and two ticks must be enough to move
    // it away from 20.
    advance(2 * tickPeriod);
    EXPECT_NE(tagTable[2].val, 20.0);

    clickControl(commandMode2);
    EXPECT_EQ(text(child(commandMode2)), "M");
    EXPECT_EQ(loopMode[1], loopManual);
    clickControl(commandMode2);
    EXPECT_EQ(text(child(commandMode2)), "A");
    EXPECT_EQ(loopMode[1], loopAutomatic);
}

// Closing -------------------------------------------------------------------

TEST_F(WindowTest, CloseStopsTheTimersAndEndsTheLoopWithZero)
{
    openWindow();
    advance(3 * tickPeriod);
    // The message is only queued here. runMessageLoop then handles the close and has a reason to
    // return; without it the loop would keep running.
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(runMessageLoop(), 0);
    // Counted after the loop has ended, so a timer that outlived the window would raise the number
    // during the next 2000 ms.
    const int ticks = ticksSeen();
    advance(2000);
    EXPECT_EQ(ticksSeen(), ticks);
}

TEST_F(WindowTest, WindowMainRunsUntilTheWindowIsClosedAndReturnsZero)
{
    int ticksAtClose = -1;
    // windowMain blocks until its window is closed, so the close has to come from a hook that runs
    // inside its loop. The -1 in ticksAtClose makes sure the hook closes the window once.
    headless::setIdleHook([&] {
        if (ticksAtClose < 0 && headless::now() >= 1000) {
            ticksAtClose = ticksSeen();
            // windowMain makes its own window and the fixture's handle stays null, so the window
            // is looked up by class and caption.
            headless::closeWindow(headless::findWindow("bmbtn_Class", "KELVARO"));
        }
    });
    EXPECT_EQ(windowMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), 10), 0);
    // The hook refers to a local variable of this test, so it must be removed before the test
    // returns.
    headless::setIdleHook({});
    // One second holds 20 periods of 50 ms; 19 leaves room for one tick that has not run when the
    // hook looks.
    EXPECT_GE(ticksAtClose, 19);
    // No tick may run between the close and the return of windowMain, nor in the 2000 ms that
    // follow.
    EXPECT_EQ(ticksSeen(), ticksAtClose);
    advance(2000);
    EXPECT_EQ(ticksSeen(), ticksAtClose);
}
