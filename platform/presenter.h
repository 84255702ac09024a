// What the window layer asks of the thing that shows its windows: a real
// display through SDL, or memory and a virtual clock for tests. Exactly one
// presenter is linked into a program; presenter() returns it.
#pragma once

#include <cstdint>

#include "platform/surface.h"
#include "platform/win32.h"

class Presenter {
public:
    virtual ~Presenter() = default;

    // Opens the display on first use. When none can be opened it prints
    // "cannot open a display: <reason>" on stderr and ends the process with a
    // non-zero code; it returns only when the display works.
    virtual void start() = 0;
    virtual void shutdown() = 0;

    // Milliseconds on the presenter's clock: monotonic on a display, virtual
    // in tests.
    virtual uint64_t now() = 0;
    virtual int screenWidth() = 0;
    virtual int screenHeight() = 0;

    // A top-level window's life. (clientX, clientY) is where its client area
    // lies on the screen; the surface is the client area and stays at the same
    // address until windowDestroyed.
    virtual void windowCreated(HWND window, Surface* surface, int clientX, int clientY, const char* title,
                               HICON icon) = 0;
    virtual void windowDestroyed(HWND window) = 0;
    virtual void windowShown(HWND window, bool shown) = 0;
    virtual void windowTitle(HWND window, const char* title) = 0;
    // Shows the surface's dirty rectangle and clears it.
    virtual void present(HWND window, Surface* surface) = 0;
    virtual void cursor(HCURSOR cursor) = 0;

    // Turns what the display has pending into input without waiting.
    virtual void pollInput() = 0;
    // Waits until input arrives or, when hasDeadline, the clock reaches
    // deadline; then turns the input into messages. A spurious early return
    // is allowed: the caller looks at the queue again.
    virtual void wait(bool hasDeadline, uint64_t deadline) = 0;

    virtual void clipboardSet(const char* text) = 0;
    virtual int clipboardGet(char* text, int count) = 0;
};

Presenter& presenter();
