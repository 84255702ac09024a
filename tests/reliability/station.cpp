/*
 * Drives the opened main window as an operator would and compares what is left on screen and in
 * the tag table with fixed rules. The handle kept by open serves clickControl, while fields are
 * found through tagTable. The input functions run the message queue until idle before they return,
 * so a check made next sees the finished result. Guard works in two steps: capture stores the
 * guarded pixels, and check visits them again in the same order and compares by position.
 */
#include "tests/reliability/station.h"

#include <cmath>
#include <cstdio>

#include "core/model.h"
#include "core/tags.h"
#include "platform/testing/driver.h"
#include "station/open.h"

namespace station {

namespace {

constexpr int topFrameRows[] = {plotTop - 2, plotTop - 1};
constexpr int bottomFrameRows[] = {plotBottom + 1, plotBottom + 2};

// Calls visit(x, y) for every guarded pixel, always in the same order.
template <typename Visit> void forEachGuarded(HWND window, Visit visit)
{
    RECT client;
    GetClientRect(window, &client);
    for (int y : topFrameRows)
        for (int x = 0; x < client.right; ++x)
            visit(x, y);
    for (int y : bottomFrameRows)
        for (int x = 0; x < client.right; ++x)
            visit(x, y);
    for (int y = plotTop; y <= plotBottom; ++y)
        for (int x = plotRight + 1; x < client.right; ++x)
            visit(x, y);
}

HWND opened = nullptr;

}  // namespace

HWND open()
{
    opened = openFreshStation();
    return opened;
}

HWND window()
{
    return opened;
}

HWND field(int tag)
{
    // Tags count from 1 and the table from 0, so tag must lie within 1 to tagCount.
    return static_cast<HWND>(tagTable[tag - 1].hpe);
}

void clickAndType(int tag, int x, const std::string& typed)
{
    HWND target = field(tag);
    RECT r;
    GetClientRect(target, &r);
    if (x < 0)
        x = 0;
    // The right edge of a client rectangle is one past its last column: in a field 70 wide, x = 70
    // becomes 69.
    if (x >= r.right)
        x = r.right - 1;
    headless::click(target, x, r.bottom / 2);
    headless::typeText(typed.c_str());
    headless::runUntilIdle();
}

void pressEnter()
{
    headless::pressKey(VK_RETURN);
    headless::runUntilIdle();
}

void clickControl(DWORD id)
{
    HWND control = headless::childById(opened, static_cast<int>(id));
    // An id without a child window is passed over and sends no input.
    if (control == nullptr)
        return;
    RECT r;
    GetClientRect(control, &r);
    headless::click(control, r.right / 2, r.bottom / 2);
    headless::runUntilIdle();
}

void Guard::capture(HWND window)
{
    pixels_.clear();
    forEachGuarded(window, [&](int x, int y) { pixels_.push_back(headless::pixel(window, x, y)); });
}

std::string Guard::check(HWND window) const
{
    std::string fault;
    size_t i = 0;
    forEachGuarded(window, [&](int x, int y) {
        const COLORREF now = headless::pixel(window, x, y);
        // The size test comes first, so a pixel beyond the captured ones counts as a fault instead
        // of being read past the end. Once fault is set, later differences no longer replace it.
        if (fault.empty() && (i >= pixels_.size() || now != pixels_[i])) {
            char text[160];
            std::snprintf(text, sizeof text, "pixel %d,%d outside the plot area changed from 0x%06lx to 0x%06lx", x, y,
                          i < pixels_.size() ? static_cast<unsigned long>(pixels_[i]) : 0ul,
                          static_cast<unsigned long>(now));
            fault = text;
        }
        ++i;
    });
    return fault;
}

std::string checkValues()
{
    char text[200];
    for (int tag = 1; tag <= tagCount; ++tag) {
        const TagRecord& r = tagTable[tag - 1];
        // NaN compares false with both limits and so needs its own test. A value equal to a limit
        // passes.
        if (std::isnan(r.val) || r.val < r.lval || r.val > r.hval) {
            std::snprintf(text, sizeof text, "tag %d (%s) holds %.17g, outside %g..%g", tag, tagLabel(tag), r.val,
                          r.lval, r.hval);
            return text;
        }
    }
    if (levelPixels.current < 0 || levelPixels.current > 200 || levelPixels.previous < 0 ||
        levelPixels.previous > 200) {
        std::snprintf(text, sizeof text, "level pixels %d (previous %d) outside 0..200",
                      static_cast<int>(levelPixels.current), static_cast<int>(levelPixels.previous));
        return text;
    }
    return {};
}

}  // namespace station
