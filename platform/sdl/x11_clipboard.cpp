#include "platform/sdl/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace {

using Clock = std::chrono::steady_clock;

struct Wanted {
    Window window;
    int type;
    Atom property;  // for PropertyNotify: the property given a new value
};

Bool matches(Display*, XEvent* event, XPointer argument)
{
    const Wanted& wanted = *reinterpret_cast<const Wanted*>(argument);
    if (event->type != wanted.type || event->xany.window != wanted.window)
        return False;
    if (event->type == PropertyNotify)
        return event->xproperty.atom == wanted.property && event->xproperty.state == PropertyNewValue;
    return True;
}

// Takes the first event that matches, waiting for it until the deadline.
bool awaitEvent(Display* display, Wanted wanted, Clock::time_point deadline, XEvent* event)
{
    for (;;) {
        if (XCheckIfEvent(display, event, matches, reinterpret_cast<XPointer>(&wanted)))
            return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd connection = {ConnectionNumber(display), POLLIN, 0};
        if (poll(&connection, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR)
            return false;
    }
}

// Reads the property and deletes it, in slices of a megabyte so that a huge
// piece never lands in memory whole. Keeps what fits into limit bytes of
// text; sets *type and returns the property's length in bytes, or -1 when
// it cannot be read.
long takeProperty(Display* display, Window window, Atom property, Atom* type, std::string* text, size_t limit)
{
    constexpr long sliceLongs = 256 * 1024;
    long offset = 0;
    long bytes = 0;
    for (;;) {
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The last slice (nothing after it) deletes the property.
        if (XGetWindowProperty(display, window, property, offset, sliceLongs, True, AnyPropertyType, type, &format,
                               &items, &after, &data) != Success)
            return -1;
        const long sliceBytes = static_cast<long>(items) * (format == 32 ? 4 : format / 8);
        if (data != nullptr && format == 8) {
            const size_t kept = std::min(static_cast<size_t>(sliceBytes), limit - std::min(limit, text->size()));
            text->append(reinterpret_cast<const char*>(data), kept);
        }
        if (data != nullptr)
            XFree(data);
        bytes += sliceBytes;
        if (after == 0 || *type == None || sliceBytes == 0)
            return bytes;
        offset += sliceBytes / 4;
    }
}

// A window of its own for each paste: what an owner still sends for a paste
// given up on goes to a window that is gone.
class Requestor {
public:
    explicit Requestor(Display* display) : display_(display)
    {
        XSetWindowAttributes attributes = {};
        attributes.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
    }
    ~Requestor()
    {
        XDestroyWindow(display_, window_);
        // Whatever came for the window is of no use now.
        XSync(display_, True);
    }
    Requestor(const Requestor&) = delete;
    Requestor& operator=(const Requestor&) = delete;
    Window window() const { return window_; }

private:
    Display* display_;
    Window window_;
};

}  // namespace

unsigned long clipboardOwner(Display* display)
{
    return XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
}

bool readClipboardText(Display* display, std::string* text, size_t limit)
{
    text->clear();
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom incremental = XInternAtom(display, "INCR", False);
    const Atom property = XInternAtom(display, "KELVARO_PASTE", False);
    if (XGetSelectionOwner(display, clipboard) == None)
        return false;

    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(5);
    auto stepDeadline = [&] { return std::min(Clock::now() + std::chrono::seconds(1), end); };

    Requestor requestor(display);
    XConvertSelection(display, clipboard, utf8, property, requestor.window(), CurrentTime);
    XEvent event;
    if (!awaitEvent(display, {requestor.window(), SelectionNotify, None}, stepDeadline(), &event) ||
        event.xselection.property == None)
        return false;

    Atom type = None;
    if (takeProperty(display, requestor.window(), property, &type, text, limit) < 0)
        return false;
    if (type == utf8)
        return true;
    if (type != incremental)
        return false;

    // In pieces: deleting the property (done above) asks for the next one,
    // and a piece of length zero ends the text. The news of the INCR value
    // itself may still come, after the property is gone: no piece then.
    text->clear();
    for (;;) {
        if (!awaitEvent(display, {requestor.window(), PropertyNotify, property}, stepDeadline(), &event))
            return false;
        const long length = takeProperty(display, requestor.window(), property, &type, text, limit);
        if (length < 0)
            return false;
        if (type == None)
            continue;
        if (type != utf8)
            return false;
        if (length == 0)
            return true;
    }
}
