// What a presenter may call in the window system, and all it may call: the
// input it turns its display's events into, and the few answers it needs to
// show a window. The other way round, the window system calls the presenter
// through platform/presenter.h.
//
// Input goes into the window system's queue and is dispatched later, by the
// program's own loop; so the calls may come from inside pollInput and wait,
// or from a display's event callbacks while the program sleeps in wait, but
// never from another thread.
#pragma once

#include "platform/resources.h"
#include "platform/win32.h"

// A mouse button pressed or released, or the pointer moved, at (x, y) in the
// top-level window's client pixels: a presenter that shows each pixel
// larger divides its own coordinates back first. Button 0 is the left one,
// 1 the right one; the window system finds the window under the point (or
// the capture) and makes double clicks itself.
void inputMouseButton(HWND topLevel, int x, int y, int button, bool down);
void inputMouseMove(HWND topLevel, int x, int y);

// A key by its virtual-key code (VK_RETURN, 'A', '0', VK_SHIFT, ...) going
// down or up; repeat when it goes down again while held. It goes to the
// focused window; TranslateMessage makes its WM_CHAR.
void inputKey(int virtualKey, bool down, bool repeat);
// A typed character, a Latin-1 code, as WM_CHAR to the focused window.
void inputCharacter(int character);
// The user asks a top-level window to close (its close box): WM_CLOSE.
void inputClose(HWND topLevel);

// The display is gone and the process will end when this returns: every
// top-level window hears WM_ENDSESSION with wParam TRUE, sent at once, so
// that the program keeps what it must, as Windows lets it when the session
// ends. Once per process; later calls do nothing.
void inputEndSession();

// A message that another part of the page gives a window of the program
// (the handle the program handed it), as PostMessageA from outside: queued
// behind what is queued, taken by GetMessageA. Only the application's own
// messages, WM_APP to 0xBFFF, and only to a live window; anything else is
// dropped.
void inputPostedMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// When on, printable characters reach the windows only through
// inputCharacter, from a display that knows the keyboard's layout, and
// TranslateMessage makes WM_CHAR for the control characters only (Enter,
// Backspace, Tab, Escape, Ctrl+letter). Off at start: TranslateMessage makes
// every character from the keys, as with a US layout.
void setCharactersFromTextInput(bool on);

// The shape to show for a cursor handle that Presenter::cursor is given.
enum class CursorShape { arrow, textBeam };
CursorShape cursorShape(HCURSOR cursor);

// The images of an icon handle that Presenter::windowCreated is given: the
// count, with *images set to the first. 0 for a null or unknown handle.
int iconImages(HICON icon, const IconImage** images);

// Whether GetMessageA would find a message now, without taking it: for a
// presenter whose wait first lets someone else give input.
bool messageWaiting();

// Whether a window procedure or a timer's callback is running, so that a
// wait now comes from a message loop inside one (a modal loop) rather than
// from the program's own.
bool insideDispatch();
