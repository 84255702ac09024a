// The least an X program can cost that shows what kelvaro's window shows
// every tick: a 790 by 251 block of a 794 by 575 window scrolled one pixel
// left and a new column written just right of it, 20 times a second. It waits
// as the window does (poll on the connection until the next multiple of
// PERIOD milliseconds from its start) and does nothing else. Two ways:
//
//   memmove  the block is moved in the program's own pixels, one memmove a
//            row, in memory shared with the server (MIT-SHM), and the block
//            and the new column are put with one XShmPutImage and an XFlush;
//   server   the server scrolls the window itself (XCopyArea) and only the
//            new column is put.
//
// bench/floors runs it beside kelvaro and reports its share of a core and
// the X server's as the floors under the window's figures.
//
//   kelvaro-scroll-floor memmove|server [PERIOD]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The window's client area and the chart block, as kelvaro has them: the
// block's columns 1 to 790 move to 0 to 789, and column 790 is new.
constexpr int width = 794;
constexpr int height = 575;
constexpr int blockTop = 321;
constexpr int blockWidth = 790;
constexpr int blockRows = 251;
constexpr int newColumn = blockWidth;

int fail(const char* why)
{
    std::fprintf(stderr, "kelvaro-scroll-floor: %s\n", why);
    return 2;
}

// The new column: black with three trace pixels that wander, as the pens'
// newest samples do.
void writeColumn(uint32_t* pixels, long tick)
{
    constexpr uint32_t pens[3] = {0x0000FF, 0xFFFF00, 0xFF0000};
    const int column = newColumn;
    for (int row = 0; row < blockRows; ++row)
        pixels[(blockTop + row) * width + column] = 0;
    for (int pen = 0; pen < 3; ++pen) {
        const double phase = double(tick) / (40.0 + 17.0 * pen);
        const int row = int((blockRows - 1) * (0.5 + 0.45 * std::sin(phase)));
        pixels[(blockTop + row) * width + column] = pens[pen];
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || (std::strcmp(argv[1], "memmove") != 0 && std::strcmp(argv[1], "server") != 0))
        return fail("usage: kelvaro-scroll-floor memmove|server [PERIOD]");
    const bool onServer = std::strcmp(argv[1], "server") == 0;
    const long period = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 50;
    if (period <= 0 || period > 10000)
        return fail("PERIOD must lie from 1 to 10000 milliseconds");

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return fail("cannot open the display");
    if (!XShmQueryExtension(display))
        return fail("the display cannot share memory");
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    if (DefaultDepth(display, screen) != 24)
        return fail("the display is not 24 bits deep");

    XSetWindowAttributes attributes = {};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.event_mask = StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 100, 100, width, height, 0, 24,
                                        InputOutput, visual, CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, "kelvaro scroll floor");

    XShmSegmentInfo segment = {};
    XImage* image = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &segment, width, height);
    if (image == nullptr || image->bytes_per_line != width * 4)
        return fail("cannot make a shared image of 32-bit pixels");
    const size_t bytes = size_t(image->bytes_per_line) * height;
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment.shmid < 0)
        return fail("cannot make a shared memory segment");
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = True;
    if (segment.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(display, &segment))
        return fail("cannot attach the shared memory segment");
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);
    auto* pixels = reinterpret_cast<uint32_t*>(image->data);
    std::memset(pixels, 0, bytes);

    XGCValues values = {};
    values.graphics_exposures = False;
    GC context = XCreateGC(display, window, GCGraphicsExposures, &values);
    XMapWindow(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify)
            break;
    }
    XShmPutImage(display, window, context, image, 0, 0, 0, 0, width, height, False);
    XFlush(display);

    const int connection = ConnectionNumber(display);
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    for (long tick = 0;; ++tick) {
        next += std::chrono::milliseconds(period);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd wanted = {connection, POLLIN, 0};
            if (poll(&wanted, 1, int(left)) > 0) {
                while (XPending(display) > 0) {
                    XEvent event;
                    XNextEvent(display, &event);
                }
            }
        }
        if (onServer) {
            XCopyArea(display, window, window, context, 1, blockTop, blockWidth, blockRows, 0, blockTop);
            writeColumn(pixels, tick);
            XShmPutImage(display, window, context, image, newColumn, blockTop, newColumn, blockTop, 1, blockRows,
                         False);
        } else {
            for (int row = 0; row < blockRows; ++row) {
                uint32_t* line = pixels + (blockTop + row) * width;
                std::memmove(line, line + 1, blockWidth * sizeof(uint32_t));
            }
            writeColumn(pixels, tick);
            XShmPutImage(display, window, context, image, 0, blockTop, 0, blockTop, blockWidth + 1, blockRows, False);
        }
        XFlush(display);
    }
}
