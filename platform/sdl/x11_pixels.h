// Showing a window's surface on X straight from shared memory: the surface's
// pixels live in a segment the X server reads itself, so a present sends
// the server only a request per changed box, and the process copies no
// pixel and waits for no answer. At a scale above 1 the server also
// enlarges the boxes (the rendering extension, nearest neighbour).
#pragma once

#include <cstdint>

#include "platform/surface.h"

typedef struct _XDisplay Display;
struct X11Picture;

// Shared pixels for an X window whose client area shows width x height
// surface pixels, each as a scale x scale square; rows of stride pixels.
// Null when the display cannot take them: no shared memory (a display on
// another machine), a visual other than 24-bit true colour with the
// surface's own byte order, or a scale above 1 without the rendering
// extension. The pixels start black.
X11Picture* createX11Picture(Display* display, unsigned long window, int width, int height, int stride, int scale);
uint32_t* x11PicturePixels(X11Picture* picture);
// Shows the boxes, in surface pixels, and sends the requests on their way.
void showX11Picture(X11Picture* picture, const SurfaceBox* boxes, int count);
// Frees the picture; windowGone when the X window no longer exists (what
// went with it is gone already).
void destroyX11Picture(X11Picture* picture, bool windowGone);
