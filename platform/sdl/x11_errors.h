// A guard for the X11 connection that SDL opens.
#pragma once

// SDL wakes a waiting event loop by sending an event to a window over a second
// connection of its own. The server may take a window's destruction on the
// main connection before that event, and then answers it with BadWindow,
// which Xlib's default handler turns into an exit with code 1, long after the
// program closed cleanly. A message to a window that is gone is lost, as on
// Windows: this filter drops exactly that error and hands every other one to
// the handler it replaces. Call it before SDL opens its connections: SDL puts
// back the handler it found when it closes them, and a late answer is read
// only then.
void ignoreLostWakeups();
