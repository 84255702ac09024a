// A guard for the X11 connections of the process, SDL's and the
// presenter's own.
#pragma once

typedef struct _XDisplay Display;

// Puts the guard in place; call it before any connection opens: SDL puts
// back the handler it found when it closes its connections, and a late
// answer is read only then. It replaces Xlib's handler, which prints a
// screenful and ends the process with code 1, for two cases:
//  - SDL wakes a waiting event loop by sending an event to a window over a
//    second connection of its own. The server may take a window's
//    destruction on the main connection before that event, and answer it
//    with BadWindow long after the program closed cleanly. A message to a
//    window that is gone is lost, as on Windows: that error is dropped.
//  - A window of the program destroyed by someone else (xdotool
//    windowclose) makes every later request about it fail. Those errors
//    are dropped and the window counts as lost (x11WindowLost).
// Every other error goes to the handler it replaces.
// A connection that breaks (the server ended, the display went away) is
// Xlib's fatal error, after which it ends the process: first the hook of
// whenX11DisplayLost runs, then Xlib says so in its one line and ends the
// process with code 1.
void guardX11Errors();

// What runs when a connection breaks, before the process ends: the
// presenter lets the windows hear WM_ENDSESSION (inputEndSession), so that
// the program keeps what it must.
void whenX11DisplayLost(void (*hook)());

// A window of the program's, by its X id: from now on an error saying it
// does not exist marks it lost instead of ending the program.
void watchX11Window(unsigned long window);
// A resource that goes with the window and dies with it (a picture of the
// rendering extension drawn into it): an extension's error about it marks
// the window lost too.
void watchX11Resource(unsigned long resource, unsigned long window);
// The window is gone for good, whoever destroyed it.
void markX11WindowLost(unsigned long window);
bool x11WindowLost(unsigned long window);

// Tries requests that a display may refuse (attaching shared memory, which
// a display on another machine cannot reach): while an X11Trial lives, the
// errors of its display are counted instead of handled.
class X11Trial {
public:
    explicit X11Trial(Display* display);
    ~X11Trial();
    X11Trial(const X11Trial&) = delete;
    X11Trial& operator=(const X11Trial&) = delete;
    // Waits for the server's answers to everything sent so far; true when
    // any of them was an error.
    bool failed();

private:
    Display* display_;
};
