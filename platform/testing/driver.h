// The test driver of the headless window system: a virtual clock, input as a
// user would give it, and a look at what the windows show. Everything it
// dispatches goes through GetMessageA/PeekMessageA, TranslateMessage and
// DispatchMessageA, as a program's own loop would. It is the window system's
// test interface, the one part beside the window system itself that sees
// its insides; the headless presenter (headless/) is a presenter like any.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace headless {

// Destroys every window, the classes other than the system's, timers, queued
// messages, focus and capture; sets the clock to 0 and the screen to 1024 by
// 768; drops the drawing objects.
void reset();
void setScreenSize(int width, int height);

// The virtual clock in milliseconds.
uint64_t now();
// Moves the clock on by ms, stopping at each timer deadline on the way to
// dispatch the WM_TIMER that falls due and everything that follows from it.
void advance(uint64_t ms);
// The program is busy for ms: the clock moves on and nothing is dispatched,
// so the timers that fall due meanwhile wait, one message each.
void stall(uint64_t ms);
// Dispatches everything that waits, paints included, without moving the
// clock. Stops in front of WM_QUIT, which stays for GetMessageA.
void runUntilIdle();
// Whether PostQuitMessage was called and its message not yet taken.
bool quitPending(int* exitCode = nullptr);

// Mouse input at a point in the window's client coordinates; it goes to
// whichever window lies under that point, and is dispatched at once.
void mouseDown(HWND window, int x, int y);
void mouseUp(HWND window, int x, int y);
void mouseMove(HWND window, int x, int y);
void click(HWND window, int x, int y);
void doubleClick(HWND window, int x, int y);
void rightClick(HWND window, int x, int y);

// Keys go to the focused window and are dispatched at once; a key down is
// translated, so a letter, digit or Enter also gives its WM_CHAR.
void keyDown(int virtualKey);
void keyUp(int virtualKey);
void pressKey(int virtualKey);
// One WM_CHAR per character to the focused window.
void typeText(const char* text);
// Asks a top-level window to close, as its close box does.
void closeWindow(HWND window);

// A pixel in the window's client coordinates, or CLR_INVALID outside it.
COLORREF pixel(HWND window, int x, int y);
std::string windowText(HWND window);
HWND childById(HWND parent, int id);
// The first live window of the class with the caption; a null caption
// matches any.
HWND findWindow(const char* className, const char* caption);
HWND focus();
// The registered classes' names, in the order they were registered.
std::vector<std::string> classNames();
// Saves the window's client area as a PNG, as ::savePng writes files; on
// failure says why in reason, when given.
bool savePng(HWND window, const char* path, std::string* reason = nullptr);

// Called whenever GetMessageA would wait, so that a test can run a program's
// blocking loop. After the hook, if still nothing waits, the clock jumps to
// the next timer deadline; with no timer at all the run stops with a message
// rather than hang. An empty function removes the hook.
void setIdleHook(std::function<void()> hook);

}  // namespace headless
