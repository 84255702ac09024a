/*
 * Shows a surface through memory shared with the X server: the caller writes into
 * x11PicturePixels, then showX11Picture has the server copy the changed boxes. At scale 1 they go
 * straight to the window; above that they go to a pixmap first and are enlarged from there by the
 * rendering extension. createX11Picture returns null when a requirement is not met, having
 * released what it had made so far. Until the server has attached the segment, freeSegment is
 * enough for cleaning up; afterwards destroyX11Picture is needed.
 */
#include "platform/sdl/x11_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "platform/sdl/x11_errors.h"

// A zero or null handle means not created, and the cleanup relies on that. The image's data points
// into the segment and is not owned by the image.
struct X11Picture {
    Display* display;
    Window window;
    int scale;
    XShmSegmentInfo segment;
    XImage* image;
    GC context;
    // Above scale 1: the surface's copy on the server, and the rendering
    // extension's views of it (enlarging) and of the window.
    Pixmap copy;
    Picture source;
    Picture target;
};

namespace {

// Shared memory reaches only a server on this machine.
bool localDisplay(Display* display)
{
    // ":0" and "unix:0" pass, "localhost:10.0" does not. Passing is only a first sieve: the trial
    // attach in createX11Picture decides.
    const char* name = DisplayString(display);
    return name != nullptr && (name[0] == ':' || std::strncmp(name, "unix:", 5) == 0);
}

// The surface's pixels are 0x00RRGGBB words in this machine's byte order.
// SDL prefers a direct-colour visual where there is one, with a colour map
// that maps each part to itself, as a true-colour visual does.
bool sameFormat(Display* display, const XWindowAttributes& attributes)
{
    const Visual* visual = attributes.visual;
    // A little-endian machine stores the 1 in the first byte, which makes first 1; a big-endian
    // one leaves it 0.
    const uint32_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    const int ownOrder = first == 1 ? LSBFirst : MSBFirst;
    return attributes.depth == 24 && (visual->c_class == TrueColor || visual->c_class == DirectColor) &&
           visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF &&
           ImageByteOrder(display) == ownOrder;
}

void freeSegment(X11Picture* picture)
{
    // The pixels belong to the segment, which is detached below, so the image lets go of them
    // before it is destroyed.
    if (picture->image != nullptr) {
        picture->image->data = nullptr;
        XDestroyImage(picture->image);
    }
    // The address is null before shmat has run and -1 when it failed; neither may be detached.
    if (picture->segment.shmaddr != nullptr && picture->segment.shmaddr != reinterpret_cast<char*>(-1))
        shmdt(picture->segment.shmaddr);
    delete picture;
}

// Enlarging by the scale: the server's copy is sampled at each window
// pixel's centre divided by the scale, so every surface pixel becomes a
// square of scale x scale window pixels.
bool setUpScaling(X11Picture* picture, const XWindowAttributes& attributes, int width, int height)
{
    int event = 0;
    int error = 0;
    if (!XRenderQueryExtension(picture->display, &event, &error))
        return false;
    XRenderPictFormat* format = XRenderFindVisualFormat(picture->display, attributes.visual);
    if (format == nullptr)
        return false;
    // The copy has the surface's size, not the enlarged one; the enlarging happens when it is
    // composited.
    picture->copy = XCreatePixmap(picture->display, picture->window, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), static_cast<unsigned>(attributes.depth));
    picture->source = XRenderCreatePicture(picture->display, picture->copy, format, 0, nullptr);
    picture->target = XRenderCreatePicture(picture->display, picture->window, format, 0, nullptr);
    // The matrix leads from window to surface coordinates, and its last entry becomes the divisor.
    // At scale 3, window pixels 3 to 5 have centres 3.5 to 5.5, which give 1.17 to 1.83, all
    // inside surface pixel 1.
    XTransform shrink = {
        {{XDoubleToFixed(1), 0, 0}, {0, XDoubleToFixed(1), 0}, {0, 0, XDoubleToFixed(picture->scale)}}};
    XRenderSetPictureTransform(picture->display, picture->source, &shrink);
    // Nearest takes one surface pixel unblended, so edges stay hard and a box needs nothing from
    // its neighbours.
    XRenderSetPictureFilter(picture->display, picture->source, FilterNearest, nullptr, 0);
    // Only the target is drawn into the window and dies with it; the source belongs to the pixmap.
    watchX11Resource(picture->target, picture->window);
    return true;
}

}  // namespace

X11Picture* createX11Picture(Display* display, unsigned long window, int width, int height, int stride, int scale)
{
    if (display == nullptr || window == 0 || width <= 0 || height <= 0 || !localDisplay(display) ||
        !XShmQueryExtension(display))
        return nullptr;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || !sameFormat(display, attributes))
        return nullptr;

    // The empty segment and null image let freeSegment run from any of the early exits below.
    auto* picture = new X11Picture{display, window, scale, {}, nullptr, nullptr, 0, 0, 0};
    picture->image =
        XShmCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, nullptr,
                        &picture->segment, static_cast<unsigned>(stride), static_cast<unsigned>(height));
    // stride counts pixels, not bytes: 640 needs rows of exactly 2560 bytes. Any padding by Xlib
    // would shift the rows against those the caller writes.
    if (picture->image == nullptr || picture->image->bits_per_pixel != 32 ||
        picture->image->bytes_per_line != stride * 4) {
        freeSegment(picture);
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(picture->image->bytes_per_line) * static_cast<size_t>(height);
    picture->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (picture->segment.shmid < 0) {
        freeSegment(picture);
        return nullptr;
    }
    picture->segment.shmaddr = static_cast<char*>(shmat(picture->segment.shmid, nullptr, 0));
    picture->segment.readOnly = True;
    bool attached = false;
    if (picture->segment.shmaddr != reinterpret_cast<char*>(-1)) {
        // XShmAttach only queues a request, and a refusal comes back later as an X error. failed()
        // waits for the answer, so the server has also attached by the time the segment is marked
        // for removal below.
        X11Trial trial(display);
        XShmAttach(display, &picture->segment);
        attached = !trial.failed();
    }
    // The segment goes once both sides have let go of it.
    shmctl(picture->segment.shmid, IPC_RMID, nullptr);
    // The server holds nothing yet, so there is nothing to detach there.
    if (!attached) {
        freeSegment(picture);
        return nullptr;
    }
    picture->image->data = picture->segment.shmaddr;
    std::memset(picture->image->data, 0, bytes);

    XGCValues values = {};
    values.graphics_exposures = False;
    picture->context = XCreateGC(display, window, GCGraphicsExposures, &values);
    if (scale > 1 && !setUpScaling(picture, attributes, width, height)) {
        // The server is attached by now, so the full cleanup is needed. It copes with a scaling
        // setup that stopped before creating anything.
        destroyX11Picture(picture, false);
        return nullptr;
    }
    return picture;
}

uint32_t* x11PicturePixels(X11Picture* picture)
{
    // The pointer holds until destroyX11Picture; rows lie stride pixels apart.
    return reinterpret_cast<uint32_t*>(picture->image->data);
}

// Boxes are in surface pixels with right and bottom excluded. right must not be less than left,
// nor bottom less than top, because the differences become unsigned. The requests are only sent,
// not waited for: the server reads the shared pixels when it reaches them.
void showX11Picture(X11Picture* picture, const SurfaceBox* boxes, int count)
{
    Display* display = picture->display;
    const int scale = picture->scale;
    for (int i = 0; i < count; ++i) {
        const SurfaceBox& box = boxes[i];
        const unsigned width = static_cast<unsigned>(box.right - box.left);
        const unsigned height = static_cast<unsigned>(box.bottom - box.top);
        if (scale == 1) {
            XShmPutImage(display, picture->window, picture->context, picture->image, box.left, box.top, box.left,
                         box.top, width, height, False);
            continue;
        }
        XShmPutImage(display, picture->copy, picture->context, picture->image, box.left, box.top, box.left, box.top,
                     width, height, False);
        // The source position is given in enlarged units too, as the transform divides it. At
        // scale 2, a box from 10,20 to 30,25 fills 40 x 10 window pixels at 20,40.
        XRenderComposite(display, PictOpSrc, picture->source, None, picture->target, box.left * scale, box.top * scale,
                         0, 0, box.left * scale, box.top * scale, width * scale, height * scale);
    }
    XFlush(display);
}

void destroyX11Picture(X11Picture* picture, bool windowGone)
{
    Display* display = picture->display;
    // With the window gone the server has already freed this picture, and freeing it again would
    // raise an error. The source and the copy outlive the window and are freed either way.
    if (picture->target != 0 && !windowGone)
        XRenderFreePicture(display, picture->target);
    if (picture->source != 0)
        XRenderFreePicture(display, picture->source);
    if (picture->copy != 0)
        XFreePixmap(display, picture->copy);
    if (picture->context != nullptr)
        XFreeGC(display, picture->context);
    XShmDetach(display, &picture->segment);
    // Sends the detach now; the segment's memory is released only when the server has let go as
    // well.
    XFlush(display);
    freeSegment(picture);
}
