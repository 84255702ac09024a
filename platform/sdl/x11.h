// The few things the SDL presenter asks of X itself, behind opaque types so
// that its other files never see Xlib's macros.
#pragma once

#include <string>

struct SDL_Window;
struct SDL_SysWMmsg;
typedef struct _XDisplay Display;

// Opens a connection of the presenter's own to DISPLAY. On failure returns
// null with *said holding what the server gave as its reason (Xlib writes
// it to stderr, which is caught for this), empty when no server answered.
Display* openX11Connection(std::string* said);
void closeX11Connection(Display* display);
// Bits a pixel of the screen's default visual.
int x11Depth(Display* display);

// SDL's connection and an SDL window's X window, when SDL runs on X.
Display* sdlX11Display(SDL_Window* window);
unsigned long sdlX11Window(SDL_Window* window);
// The window that an X event SDL passed on reports destroyed, else 0.
unsigned long destroyedX11Window(const SDL_SysWMmsg* message);

// Whether the connection has events for the taking, looking everywhere
// Xlib looks: its queue, the connection's own queue, the socket.
bool x11EventsPending(Display* display);
// Whether the socket has bytes (one system call), for a caller that knows
// Xlib's queue empty: it is after x11EventsPending said so, and nothing but
// a call into Xlib that reads fills it.
bool x11SocketReadable(Display* display);
// Sleeps until the connection has something to read, or timeoutMs
// milliseconds have passed (for ever when negative), or a signal comes;
// true when there is something. With flush it first sends what waits in
// Xlib's buffer, which costs two system calls for the reading that comes
// with it (and looks into Xlib's queue, which that reading may fill): a
// caller that knows nothing waits there leaves it out.
bool awaitX11Input(Display* display, int timeoutMs, bool flush);
