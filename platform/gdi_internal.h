// How the window layer hands its surfaces to the drawing layer. Not part of
// the Win32 subset: only platform/ includes it.
#pragma once

#include "platform/surface.h"
#include "platform/win32.h"

// A drawing context on a surface. (originX, originY) is where client point
// (0, 0) lies on the surface; clip is the part of the surface, in surface
// pixels, that drawing may touch (the window's client area, or the part of it
// being painted). The context starts with the stock black pen, white brush,
// the system font, black text on a white background, opaque mode, and the
// current position at (0, 0).
HDC gdiOpenContext(Surface* surface, int originX, int originY, const RECT& clip);
void gdiCloseContext(HDC context);

// Drops every drawing object and context, for a full reset of the window
// system between tests. Stock objects stay valid.
void gdiResetObjects();

// The font's cell height in pixels (ascent plus descent), for layout. A null
// font is the default control font (DEFAULT_GUI_FONT); 0 when it is not a font.
int gdiFontHeight(HFONT font);

// For diagnostics: the face a font resolved to, its file and its sizes, or
// why it could not be loaded.
const char* gdiFontDescription(HFONT font);
