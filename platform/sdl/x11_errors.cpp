/*
 * Puts two handlers into Xlib that sort errors by display, code and resource id: count them for a
 * trial, drop them, mark a window lost, or pass them to the handler found before. Errors arrive
 * long after the request that caused them, so the outcome is kept in shared state here and callers
 * ask for it later. There is one trial slot for the whole process, so trials must not overlap.
 */
#include "platform/sdl/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <vector>

namespace {

struct Watched {
    unsigned long window;
    bool lost;
};

struct Companion {
    unsigned long resource;
    unsigned long window;
};

XErrorHandler previousHandler = nullptr;
XIOErrorHandler previousIoHandler = nullptr;
void (*displayLostHook)() = nullptr;
// The program's few top-level windows; a window stays listed after it is
// destroyed, since errors about it may still be on their way.
std::vector<Watched> watched;
std::vector<Companion> companions;
Display* trialDisplay = nullptr;
int trialErrors = 0;

// The pointer goes into the vector and holds only until the next watchX11Window.
Watched* findWatched(unsigned long window)
{
    auto it = std::find_if(watched.begin(), watched.end(), [&](const Watched& w) { return w.window == window; });
    return it != watched.end() ? &*it : nullptr;
}

int filterErrors(Display* display, XErrorEvent* error)
{
    // Comes first, so during a trial even an error about a watched window is only counted.
    if (display == trialDisplay) {
        ++trialErrors;
        return 0;
    }
    // The core errors end below 128; an extension's come after.
    if (error->error_code >= 128) {
        // The server hands out an extension's error numbers when it runs, so the match goes by
        // resource id, not by code.
        for (const Companion& companion : companions) {
            if (companion.resource == error->resourceid) {
                markX11WindowLost(companion.window);
                return 0;
            }
        }
    }
    const bool noSuchWindow = error->error_code == BadWindow || error->error_code == BadDrawable;
    // Tested before the watched windows, so a failed send does not mark its target lost.
    if (noSuchWindow && error->request_code == X_SendEvent)
        return 0;
    if (noSuchWindow) {
        if (Watched* window = findWatched(error->resourceid)) {
            window->lost = true;
            return 0;
        }
    }
    return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

// Xlib ends the process when this returns, or in the handler it replaced.
int displayLost(Display* display)
{
    if (void (*hook)() = displayLostHook) {
        // Once: the hook may meet the broken connection again.
        displayLostHook = nullptr;
        hook();
    }
    return previousIoHandler != nullptr ? previousIoHandler(display) : 0;
}

}  // namespace

void guardX11Errors()
{
    // A second call would store filterErrors as its own predecessor, and an error passed on would
    // then recurse without end.
    if (previousHandler != nullptr)
        return;
    previousHandler = XSetErrorHandler(filterErrors);
    previousIoHandler = XSetIOErrorHandler(displayLost);
}

void whenX11DisplayLost(void (*hook)())
{
    displayLostHook = hook;
}

void watchX11Window(unsigned long window)
{
    if (findWatched(window) == nullptr)
        watched.push_back({window, false});
}

void markX11WindowLost(unsigned long window)
{
    if (Watched* entry = findWatched(window))
        entry->lost = true;
}

bool x11WindowLost(unsigned long window)
{
    const Watched* entry = findWatched(window);
    return entry != nullptr && entry->lost;
}

void watchX11Resource(unsigned long resource, unsigned long window)
{
    companions.push_back({resource, window});
}

X11Trial::X11Trial(Display* display) : display_(display)
{
    // Brings in the answers to earlier requests while the usual rules still hold, so they don't
    // count against the trial.
    XSync(display, False);
    trialDisplay = display;
    trialErrors = 0;
}

X11Trial::~X11Trial()
{
    // Errors still on their way are taken while the trial is in force; later they would go to the
    // usual handling.
    XSync(display_, False);
    trialDisplay = nullptr;
}

bool X11Trial::failed()
{
    XSync(display_, False);
    return trialErrors > 0;
}
