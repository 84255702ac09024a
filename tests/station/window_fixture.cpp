/*
 * Wraps the headless driver in fixture methods that act on one main window. SetUp resets the
 * program, and a test must call openWindow before it uses a method that reads window. Input goes
 * through the driver's click, text and key calls, while results come back as window texts, pixels
 * and stored history samples.
 */
#include "tests/station/window_fixture.h"

#include "core/simulation.h"
#include "platform/testing/driver.h"
#include "station/open.h"
#include "station/reset.h"

void WindowTest::SetUp()
{
    resetProgram();
}

void WindowTest::TearDown()
{
    // The reset after the test keeps its state from reaching the next one, and the handle is
    // cleared because its window belongs to the state just reset.
    resetProgram();
    window = nullptr;
}

void WindowTest::openWindow(int screenWidth, int screenHeight)
{
    const char* failure = "";
    window = openFreshStation(screenWidth, screenHeight, &failure);
    // A fatal assertion returns from this method only; the calling test carries on with a null
    // window.
    ASSERT_NE(window, nullptr) << failure;
}

void WindowTest::advance(int milliseconds)
{
    headless::advance(static_cast<uint64_t>(milliseconds));
}

void WindowTest::runUntilIdle()
{
    headless::runUntilIdle();
}

void WindowTest::click(HWND target, int x, int y)
{
    headless::click(target, x, y);
}

void WindowTest::clickControl(DWORD id)
{
    HWND control = child(id);
    ASSERT_NE(control, nullptr) << id;
    RECT r;
    GetClientRect(control, &r);
    headless::click(control, (r.right - r.left) / 2, (r.bottom - r.top) / 2);
    runUntilIdle();
}

void WindowTest::typeText(const char* typed)
{
    headless::typeText(typed);
}

void WindowTest::pressKey(int virtualKey)
{
    headless::pressKey(virtualKey);
}

void WindowTest::savePng(const char* path)
{
    headless::savePng(window, path);
}

HWND WindowTest::child(DWORD id)
{
    return headless::childById(window, static_cast<int>(id));
}

HWND WindowTest::field(int tag)
{
    return static_cast<HWND>(tagTable[tag - 1].hpe);
}

std::string WindowTest::text(HWND target)
{
    return headless::windowText(target);
}

void WindowTest::enter(int tag, const char* typed)
{
    HWND target = field(tag);
    click(target, 5, 5);
    // Typed text goes to the focused window, so the click must have moved the focus before
    // anything is typed.
    ASSERT_EQ(headless::focus(), target);
    SetWindowTextA(target, "");
    headless::typeText(typed);
    headless::pressKey(VK_RETURN);
    runUntilIdle();
}

COLORREF WindowTest::pixel(int x, int y)
{
    return headless::pixel(window, x, y);
}

int WindowTest::countNot(COLORREF colour, int left, int top, int right, int bottom)
{
    int count = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            count += pixel(x, y) != colour;
    return count;
}

int WindowTest::countOf(COLORREF colour, int left, int top, int right, int bottom)
{
    // Both bounds are inclusive, hence the + 1: columns 34 to 37 and rows 55 to 72 make 4 * 18 =
    // 72 pixels.
    return (right - left + 1) * (bottom - top + 1) - countNot(colour, left, top, right, bottom);
}

int WindowTest::ticksSeen()
{
    // Samples of 0 are not counted, and the result cannot exceed the length of the history row.
    int count = 0;
    for (uint8_t sample : trendHistory[0])
        count += sample != 0;
    return count;
}
