// Reading the desktop's clipboard on X, on a connection of the presenter's
// own. SDL's own reader cannot take a text that the owner hands over in
// pieces (a large one: X's incremental transfer), leaves that owner waiting
// for ever, and empties the desktop's clipboard when an owner is slow to
// answer; this one reads the pieces, never changes the clipboard, and gives
// up cleanly.
#pragma once

#include <string>

typedef struct _XDisplay Display;

// The text of the CLIPBOARD selection as UTF-8, at most limit bytes of it:
// false when no one owns the selection, the owner offers no text, or it does
// not hand the text over in time (a second for each step, five seconds in
// all). A text in pieces is read to its end, so that its owner is free
// again, but only its first limit bytes are kept.
bool readClipboardText(Display* display, std::string* text, size_t limit);

// The window that owns the CLIPBOARD selection now, 0 for none.
unsigned long clipboardOwner(Display* display);
