// The test driver: input goes into the same queue the presenter of a display
// would fill, and is dispatched by the same calls a program's loop makes.
#include "platform/testing/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include "platform/controls.h"
#include "platform/gdi_internal.h"
#include "platform/headless/state.h"
#include "platform/png.h"
#include "platform/presenter_input.h"
#include "platform/startup.h"
#include "platform/window_internal.h"

namespace headless {

namespace {

// A run that keeps finding messages this long is not going to stop: most
// likely a window that never validates what it was asked to paint.
constexpr long runawayLimit = 10000000;

Window* need(HWND handle, const char* what)
{
    Window* window = windowFromHandle(handle);
    if (window == nullptr) {
        std::fprintf(stderr, "headless::%s: not a live window\n", what);
        std::abort();
    }
    return window;
}

// A point of the window's client area in its top-level window's client area.
POINT topLevelPoint(Window* window, int x, int y)
{
    const POINT origin = surfaceOrigin(window);
    return {origin.x + x, origin.y + y};
}

void mouseButton(HWND handle, int x, int y, int button, bool down, const char* what)
{
    Window* window = need(handle, what);
    const POINT point = topLevelPoint(window, x, y);
    inputMouseButton(topLevelOf(window)->handle, point.x, point.y, button, down);
    runUntilIdle();
}

// Puts the window system back to how its start leaves it: every window
// destroyed (each still hears WM_DESTROY and WM_NCDESTROY), every class,
// timer, queued message, focus and capture gone, every drawing object
// dropped, and the system classes registered again, with the atoms they had.
// The presenter stays started.
void restartWindowSystem()
{
    ensureStarted();
    // The windows go first, while the classes and drawing objects their
    // procedures may still use at WM_DESTROY are there.
    resetWindowSystem();
    gdiResetObjects();
    registerControlClasses();
}

}  // namespace

void reset()
{
    restartWindowSystem();
    HeadlessState& state = headlessState();
    state.clock = 0;
    state.screenWidth = 1024;
    state.screenHeight = 768;
    state.clipboard.clear();
    state.idleHook = nullptr;
    state.presents = 0;
}

void setScreenSize(int width, int height)
{
    headlessState().screenWidth = width;
    headlessState().screenHeight = height;
}

uint64_t now()
{
    return headlessState().clock;
}

void stall(uint64_t ms)
{
    headlessState().clock += ms;
}

void runUntilIdle()
{
    MSG message;
    for (long n = 0; PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE); ++n) {
        if (message.message == WM_QUIT)
            return;
        if (n == runawayLimit) {
            std::fprintf(stderr,
                         "headless::runUntilIdle: messages keep coming (the last was 0x%04x); "
                         "does a window never validate its update region?\n",
                         message.message);
            std::abort();
        }
        PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void advance(uint64_t ms)
{
    HeadlessState& state = headlessState();
    const uint64_t target = state.clock + ms;
    runUntilIdle();
    uint64_t deadline = 0;
    while (nextTimerDeadline(&deadline) && deadline <= target) {
        // A deadline that did not move on means the timers were not reached:
        // the quit message waits in front of them and a real loop has ended.
        if (deadline <= state.clock && windowSystem().quitPending)
            break;
        state.clock = std::max(state.clock, deadline);
        runUntilIdle();
    }
    state.clock = target;
    runUntilIdle();
}

bool quitPending(int* exitCode)
{
    const WindowSystem& ws = windowSystem();
    if (exitCode != nullptr && ws.quitPending)
        *exitCode = ws.quitCode;
    return ws.quitPending;
}

void mouseDown(HWND window, int x, int y)
{
    mouseButton(window, x, y, 0, true, "mouseDown");
}

void mouseUp(HWND window, int x, int y)
{
    mouseButton(window, x, y, 0, false, "mouseUp");
}

void mouseMove(HWND handle, int x, int y)
{
    Window* window = need(handle, "mouseMove");
    const POINT point = topLevelPoint(window, x, y);
    inputMouseMove(topLevelOf(window)->handle, point.x, point.y);
    runUntilIdle();
}

void click(HWND window, int x, int y)
{
    mouseDown(window, x, y);
    mouseUp(window, x, y);
}

void doubleClick(HWND window, int x, int y)
{
    click(window, x, y);
    click(window, x, y);
}

void rightClick(HWND window, int x, int y)
{
    mouseButton(window, x, y, 1, true, "rightClick");
    mouseButton(window, x, y, 1, false, "rightClick");
}

void keyDown(int virtualKey)
{
    const bool repeat = (windowSystem().keyDown[virtualKey & 0xFF] & 0x80) != 0;
    inputKey(virtualKey, true, repeat);
    runUntilIdle();
}

void keyUp(int virtualKey)
{
    inputKey(virtualKey, false, false);
    runUntilIdle();
}

void pressKey(int virtualKey)
{
    keyDown(virtualKey);
    keyUp(virtualKey);
}

void typeText(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p)
        inputCharacter(static_cast<unsigned char>(*p));
    runUntilIdle();
}

void closeWindow(HWND window)
{
    inputClose(topLevelOf(need(window, "closeWindow"))->handle);
    runUntilIdle();
}

COLORREF pixel(HWND handle, int x, int y)
{
    Window* window = windowFromHandle(handle);
    if (window == nullptr || x < 0 || y < 0 || x >= window->clientWidth || y >= window->clientHeight)
        return CLR_INVALID;
    const Surface& surface = topLevelOf(window)->surface;
    const POINT point = topLevelPoint(window, x, y);
    if (point.x < 0 || point.y < 0 || point.x >= surface.width || point.y >= surface.height)
        return CLR_INVALID;
    const uint32_t value = surface.pixels[static_cast<size_t>(point.y) * surface.stride + point.x];
    return RGB((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

std::string windowText(HWND window)
{
    if (windowFromHandle(window) == nullptr)
        return {};
    const LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
    std::string text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
    const LRESULT copied = SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::clamp<LRESULT>(copied, 0, length)));
    return text;
}

HWND childById(HWND parent, int id)
{
    const Window* window = windowFromHandle(parent);
    if (window == nullptr)
        return nullptr;
    // A direct child first, as GetDlgItem finds it, then deeper ones.
    if (HWND direct = GetDlgItem(parent, id))
        return direct;
    for (const Window* child : window->children) {
        if (HWND found = childById(child->handle, id))
            return found;
    }
    return nullptr;
}

HWND findWindow(const char* className, const char* caption)
{
    for (auto& window : windowSystem().windows) {
        if (window->destroying)
            continue;
        if (className != nullptr && strcasecmp(window->windowClass->name.c_str(), className) != 0)
            continue;
        if (caption != nullptr && windowText(window->handle) != caption)
            continue;
        return window->handle;
    }
    return nullptr;
}

HWND focus()
{
    return GetFocus();
}

std::vector<std::string> classNames()
{
    std::vector<std::string> names;
    for (const auto& windowClass : windowSystem().classes)
        names.push_back(windowClass->name);
    return names;
}

bool savePng(HWND handle, const char* path, std::string* reason)
{
    Window* window = windowFromHandle(handle);
    if (window == nullptr) {
        if (reason != nullptr)
            *reason = "not a live window";
        return false;
    }
    // The window's client area as a sub-block of its top-level surface.
    const Surface& whole = topLevelOf(window)->surface;
    const POINT origin = topLevelPoint(window, 0, 0);
    const int left = std::clamp<int>(origin.x, 0, whole.width);
    const int top = std::clamp<int>(origin.y, 0, whole.height);
    const int right = std::clamp<int>(origin.x + window->clientWidth, 0, whole.width);
    const int bottom = std::clamp<int>(origin.y + window->clientHeight, 0, whole.height);
    if (right <= left || bottom <= top) {
        if (reason != nullptr)
            *reason = "the window shows nothing";
        return false;
    }
    Surface part = whole;
    part.pixels = whole.pixels + static_cast<size_t>(top) * whole.stride + left;
    part.width = right - left;
    part.height = bottom - top;
    return ::savePng(part, path, reason);
}

void setIdleHook(std::function<void()> hook)
{
    headlessState().idleHook = std::move(hook);
}

}  // namespace headless
