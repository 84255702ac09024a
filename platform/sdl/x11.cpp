/*
 * Wraps single Xlib and SDL calls so that callers need neither library's headers. The lookups
 * through SDL return null or 0 when SDL does not run on X. The waiting functions poll the
 * connection's socket, which shows nothing of events Xlib has already read into its queue.
 */
#include "platform/sdl/x11.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <poll.h>

#include "platform/sdl/stderr_catch.h"

Display* openX11Connection(std::string* said)
{
    // Must exist before XOpenDisplay runs, since the lines are printed inside that call.
    StderrCatch catcher;
    Display* display = XOpenDisplay(nullptr);
    *said = oneLine(catcher.done());
    return display;
}

void closeX11Connection(Display* display)
{
    if (display != nullptr)
        XCloseDisplay(display);
}

int x11Depth(Display* display)
{
    return DefaultDepth(display, DefaultScreen(display));
}

namespace {

bool x11Info(SDL_Window* window, SDL_SysWMinfo* info)
{
    // SDL reads the version to learn which struct layout the caller was built with, so it is set
    // before the query.
    SDL_VERSION(&info->version);
    // The order matters: subsystem is filled in only by a successful query, and the x11 member of
    // the union holds only for that subsystem.
    return window != nullptr && SDL_GetWindowWMInfo(window, info) && info->subsystem == SDL_SYSWM_X11;
}

}  // namespace

Display* sdlX11Display(SDL_Window* window)
{
    SDL_SysWMinfo info;
    return x11Info(window, &info) ? info.info.x11.display : nullptr;
}

unsigned long sdlX11Window(SDL_Window* window)
{
    SDL_SysWMinfo info;
    return x11Info(window, &info) ? info.info.x11.window : 0;
}

unsigned long destroyedX11Window(const SDL_SysWMmsg* message)
{
    if (message == nullptr || message->subsystem != SDL_SYSWM_X11)
        return 0;
    const XEvent& event = message->msg.x11.event;
    return event.type == DestroyNotify ? event.xdestroywindow.window : 0;
}

bool x11EventsPending(Display* display)
{
    return XPending(display) > 0;
}

bool x11SocketReadable(Display* display)
{
    // A zero timeout returns at once. A hung-up connection counts as readable too, since poll
    // reports that unasked.
    pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    return poll(&connection, 1, 0) > 0;
}

bool awaitX11Input(Display* display, int timeoutMs, bool flush)
{
    // Flushing also reads what has come meanwhile into Xlib's queue.
    if (flush) {
        XFlush(display);
        // Events already in the queue have left the socket, so the poll below would sleep despite
        // them.
        if (XEventsQueued(display, QueuedAlready) > 0)
            return true;
    }
    pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    return poll(&connection, 1, timeoutMs) > 0;
}
