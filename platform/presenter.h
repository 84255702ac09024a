// The one door between the window system and a presenter, the part that
// shows the top-level windows: a real display through SDL, or memory and a
// virtual clock for tests. Exactly one presenter is linked into a program;
// presenter() returns it. The window system calls the presenter through the
// class below; the presenter calls the window system through
// platform/presenter_input.h and nothing else (no Win32 call, no internal
// header), and draws nothing itself: every pixel comes from the surfaces.
// A presenter is a folder of its own under platform/ and one library in
// platform/CMakeLists.txt, made of its sources and the shared objects.
//
// What a presenter does:
//
//   Start       start() comes with the program's first call into the window
//               system, once per process: open the display, or print
//               "cannot open a display: <reason>" on stderr and end the
//               process with a non-zero code. It returns only with a working
//               display. A display whose text input knows the keyboard's
//               layout calls setCharactersFromTextInput(true) here.
//               shutdown() at ExitProcess closes the display.
//   Clock       now(): milliseconds that never go back; timers run on it.
//   Pixels      The window system's pixels are the surfaces' pixels. A
//               presenter that shows each one larger (a scale S, a device
//               pixel ratio) scales what it shows and divides what it reads
//               back: the screen size, the window positions, mouse points.
//   Screen      screenWidth(), screenHeight(): the desktop in those pixels;
//               the program centres its window from them.
//   Windows     windowCreated: one display window per top-level window,
//               hidden, of the surface's size, its client area at
//               (clientX, clientY) on the screen, with the title and the
//               icon (iconImages; the handle may be null). The surface keeps
//               its address and size until windowDestroyed. A display that
//               reads pixels from memory of its own (shared with a display
//               server) may move them there: windowCreated then points
//               surface->pixels at a copy of the same rows, and
//               windowDestroyed points them back at the window system's
//               memory, holding the picture. windowShown shows or hides it;
//               windowTitle retitles it. Titles are Latin-1.
//   Present     present(window, surface): show the surface's changed boxes
//               (changedBoxes), then clearDirty, also for a window it does
//               not know. The window system presents each visible window
//               whose surface changed before every wait and whenever
//               PeekMessageA finds nothing. Between presents the surface
//               holds the whole picture, 0x00RRGGBB rows top down: a display
//               that lost its pixels (exposed, newly shown) shows it all
//               again from there without asking.
//   Cursor      cursor(handle): show cursorShape(handle), the arrow or the
//               text beam; it comes with every mouse move.
//   Input       pollInput(): turn what the display has pending into input
//               without waiting. wait(hasDeadline, deadline): sleep until
//               input arrives or the clock reaches the deadline, for ever
//               without one, then turn the input into input calls; an early
//               return is allowed. A display whose events come by callback
//               (a browser) yields to them here and feeds input from them.
//               The input calls (presenter_input.h) take mouse points in
//               the top-level window's client pixels, keys as virtual-key
//               codes with Shift and Ctrl as keys of their own (the window
//               system keeps their state), characters in Latin-1, and the
//               close box as inputClose. A display that goes away for good
//               calls inputEndSession before the process ends; a page whose
//               other parts talk to the program hands their messages on as
//               inputPostedMessage.
//   Clipboard   clipboardSet(text) and clipboardGet(text, count) answer at
//               once, in Latin-1, at most count - 1 characters and a zero.
//               A display whose clipboard comes by events keeps the text
//               itself: what clipboardSet gave it, replaced by the text of a
//               paste event; it feeds the paste keys only once that text is
//               there, and hands clipboardSet's text on to the desktop as
//               the display allows (a copy event, an asynchronous write).
#pragma once

#include <cstdint>

#include "platform/surface.h"
#include "platform/win32.h"

class Presenter {
public:
    virtual ~Presenter() = default;

    // Opens the display; see Start above.
    virtual void start() = 0;
    virtual void shutdown() = 0;

    // Milliseconds on the presenter's clock: monotonic on a display, virtual
    // in tests.
    virtual uint64_t now() = 0;
    // The clock read afresh, for GetTickCount: a program that times its own
    // work inside one message must see the time move, though now() may hold
    // the time of the present wake.
    virtual uint64_t clockNow() { return now(); }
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
    // Shows the surface's changed boxes and clears them.
    virtual void present(HWND window, Surface* surface) = 0;
    virtual void cursor(HCURSOR cursor) = 0;

    // Turns what the display has pending into input without waiting.
    virtual void pollInput() = 0;
    // Waits until input arrives or, when hasDeadline, the clock reaches
    // deadline; then turns the input into input calls. A spurious early
    // return is allowed: the caller looks at the queue again.
    virtual void wait(bool hasDeadline, uint64_t deadline) = 0;

    virtual void clipboardSet(const char* text) = 0;
    virtual int clipboardGet(char* text, int count) = 0;
};

Presenter& presenter();
