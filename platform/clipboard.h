// The desktop clipboard, text only. On a display it is the desktop's; headless
// it is a buffer in memory.
#pragma once

void clipboardSetText(const char* text);
// Copies at most count - 1 characters and a terminating zero; returns the
// number copied (0 when the clipboard holds no text).
int clipboardGetText(char* text, int count);
