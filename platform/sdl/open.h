// Choosing and opening the display for the SDL presenter.
#pragma once

typedef struct _XDisplay Display;

// Starts SDL's video on a desktop, X11 or Wayland, as the environment
// allows (SDL_VIDEODRIVER, DISPLAY, WAYLAND_DISPLAY), or prints
// "cannot open a display: <reason>" as one line on stderr and ends the
// process with code 1. The reason is the true one: no display named, a
// driver that shows no window on a desktop, no server answering, the
// server's own refusal, a depth of colour that SDL cannot draw on.
// On X it returns a connection of the presenter's own besides SDL's; on
// Wayland null.
Display* openDisplay();
