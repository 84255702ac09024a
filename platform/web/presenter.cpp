// The browser presenter: each top-level window is a <canvas> on the page,
// fed from the window's surface one changed box at a time through
// putImageData. The page's events are queued by platform/web/page.js and
// become the window system's input here, whenever the window system polls
// or waits; waiting yields to the browser (Asyncify) until an event or the
// next timer comes. The page's other parts (a panel beside the canvas)
// reach the program the same way, as posted messages (kelvaroPage.post).
//
// On a display of device pixel ratio 2 or 3 the canvas's backing store is
// that many times larger and each client pixel is drawn as a square of
// that many device pixels, while its layout size stays the client size:
// the window system's pixels stay the surfaces' pixels and the mouse
// points come back in them.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/presenter.h"
#include "platform/presenter_input.h"
#include "platform/web/clock.h"

// The page's side, in platform/web/page.js.
extern "C" {
// Finds the page's element for the windows and starts listening to the
// page; 0 on success, else writes the reason into reason.
int kelvaroWebStart(char* reason, int count);
int kelvaroWebScale();
int kelvaroWebScreenWidth();
int kelvaroWebScreenHeight();
void kelvaroWebCreateWindow(int id, int width, int height, int scale, const char* title);
void kelvaroWebDestroyWindow(int id);
void kelvaroWebShowWindow(int id, int shown);
void kelvaroWebTitle(int id, const char* title);
void kelvaroWebIcon(const uint32_t* rgba, int width, int height);
void kelvaroWebResize(int id, int width, int height, int scale);
// Copies the box (x, y, width, height) of the backing store held at
// pixels, storeWidth by storeHeight, to the window's canvas.
void kelvaroWebPut(int id, const uint32_t* pixels, int storeWidth, int storeHeight, int x, int y, int width,
                   int height);
void kelvaroWebCursor(int textBeam);
// Takes the oldest queued page event into record (six numbers, the kind
// first); 0 when none is queued.
int kelvaroWebTakeEvent(int* record);
int kelvaroWebEventsQueued();
// Yields to the browser until a page event is queued or timeout
// milliseconds have passed, for ever when timeout is negative; 1 when an
// event came, 0 when the time ran out.
int kelvaroWebSleep(double timeout);
void kelvaroWebClipboardSet(const char* text);
int kelvaroWebClipboardGet(char* text, int count);
}

namespace {

// The paced clock (platform/web/clock.h): its time, and where the browser's
// clock stood when it was released. A catch-up yields to the browser every
// so often, so that the page stays alive while it runs.
struct PacedClock {
    bool (*held)() = nullptr;
    bool wasHeld = true;
    uint64_t now = 0;
    double origin = 0;
    double lastYield = 0;
};
PacedClock paced;
constexpr double catchUpSlice = 50;

// The kinds of page events, as page.js numbers them.
enum EventKind {
    eventMouseButton = 1,  // window, x, y, button, down
    eventMouseMove = 2,    // window, x, y
    eventKey = 3,          // virtual key, down, repeat
    eventCharacter = 4,    // Latin-1 code
    eventExpose = 5,       // window: its canvas lost its pixels
    eventScale = 6,        // new device pixel scale
    eventPosted = 7,       // window handle, message, wParam, lParam
};

struct Shown {
    int id;
    HWND window;
    Surface* surface;
    bool visible;
    bool wholeNeeded;  // newly shown, rescaled or lost: put every pixel
    // The backing store, surface size times the scale, as the canvas wants
    // it: bytes R, G, B, A.
    std::vector<uint32_t> store;
    // The surface's pixels as last put on the canvas.
    std::vector<uint32_t> shadow;
};

// A surface pixel, 0x00RRGGBB, as the canvas's bytes R, G, B, A read as
// one little-endian word.
uint32_t canvasPixel(uint32_t pixel)
{
    return 0xFF000000u | ((pixel & 0xFF) << 16) | (pixel & 0xFF00) | ((pixel >> 16) & 0xFF);
}

class WebPresenter final : public Presenter {
public:
    void start() override
    {
        if (started_)
            return;
        char reason[256] = "";
        if (kelvaroWebStart(reason, sizeof reason) != 0) {
            std::fprintf(stderr, "cannot open a display: %s\n", reason);
            std::exit(1);
        }
        scale_ = std::max(kelvaroWebScale(), 1);
        readClock();
        // Printable characters come from the page's key events in the
        // keyboard's own layout.
        setCharactersFromTextInput(true);
        started_ = true;
    }

    void shutdown() override
    {
        for (const Shown& shown : windows_)
            kelvaroWebDestroyWindow(shown.id);
        windows_.clear();
        started_ = false;
    }

    // The clock is read once a wake and once a look for input, not for
    // every message: each read is a call out to the page. Paced, it is the
    // paced clock's, which moves in the waits only.
    uint64_t now() override { return paced.held ? paced.now : clock_; }
    uint64_t clockNow() override
    {
        if (paced.held)
            return paced.now;
        readClock();
        return clock_;
    }

    int screenWidth() override { return kelvaroWebScreenWidth(); }
    int screenHeight() override { return kelvaroWebScreenHeight(); }

    void windowCreated(HWND window, Surface* surface, int, int, const char* title, HICON icon) override
    {
        Shown shown = {nextId_++, window, surface, false, true, {}, {}};
        shown.store.assign(storeSize(*surface), 0);
        shown.shadow.assign(static_cast<size_t>(surface->width) * surface->height, 0);
        kelvaroWebCreateWindow(shown.id, surface->width, surface->height, scale_, title);
        windows_.push_back(std::move(shown));
        if (!iconGiven_)
            iconGiven_ = giveIcon(icon);
    }

    void windowDestroyed(HWND window) override
    {
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            if (it->window == window) {
                kelvaroWebDestroyWindow(it->id);
                windows_.erase(it);
                return;
            }
        }
    }

    void windowShown(HWND window, bool shown) override
    {
        if (Shown* entry = find(window)) {
            entry->visible = shown;
            entry->wholeNeeded = entry->wholeNeeded || shown;
            kelvaroWebShowWindow(entry->id, shown ? 1 : 0);
        }
    }

    void windowTitle(HWND window, const char* title) override
    {
        if (const Shown* entry = find(window))
            kelvaroWebTitle(entry->id, title);
    }

    void present(HWND window, Surface* surface) override
    {
        Shown* entry = find(window);
        if (entry != nullptr && entry->visible)
            upload(*entry);
        clearDirty(surface);
    }

    void cursor(HCURSOR cursor) override
    {
        const int textBeam = cursorShape(cursor) == CursorShape::textBeam ? 1 : 0;
        if (textBeam != currentCursor_)
            kelvaroWebCursor(textBeam);
        currentCursor_ = textBeam;
    }

    void pollInput() override
    {
        // Paced, input comes in the waits only.
        if (paced.held)
            return;
        // The window system looks for input before it looks at the timers:
        // the clock moves on here, unless a wake has just read it.
        if (!clockFresh_)
            readClock();
        clockFresh_ = false;
        takeEvents();
    }

    void wait(bool hasDeadline, uint64_t deadline) override
    {
        // Asyncify keeps the frames of main, GetMessageA and the waits alone
        // (platform/CMakeLists.txt): a loop inside a window procedure would
        // sleep through frames it cannot keep and go on wrong when it wakes.
        if (insideDispatch()) {
            std::fputs("kelvaro: a message loop inside a window procedure cannot wait in the browser\n", stderr);
            std::abort();
        }
        if (paced.held) {
            pacedWait(hasDeadline, deadline);
            return;
        }
        if (kelvaroWebEventsQueued() == 0) {
            double timeout = -1;
            if (hasDeadline) {
                const double current = emscripten_get_now();
                if (static_cast<double>(deadline) <= current) {
                    readClock();
                    return;
                }
                timeout = static_cast<double>(deadline) - current;
            }
            const bool event = kelvaroWebSleep(timeout) != 0;
            readClock();
            // The browser's timer ran out, though its clock may lag the
            // page's by a fraction of a millisecond: the deadline has come,
            // or the program would sleep again for that fraction.
            if (!event && hasDeadline)
                clock_ = std::max(clock_, deadline);
        } else {
            readClock();
        }
        takeEvents();
        clockFresh_ = true;
    }

    void takeEvents()
    {
        int record[6];
        while (kelvaroWebTakeEvent(record) != 0)
            handle(record);
    }

    // While the paced clock is held the station takes no input: the page's
    // mouse and keys are dropped; its canvas is kept whole, and the page's
    // posted messages go on.
    void dropInput()
    {
        int record[6];
        while (kelvaroWebTakeEvent(record) != 0) {
            if (record[0] == eventExpose || record[0] == eventScale || record[0] == eventPosted)
                handle(record);
        }
    }

    void pacedWait(bool hasDeadline, uint64_t deadline)
    {
        for (;;) {
            const bool held = paced.held();
            const double real = emscripten_get_now();
            if (held) {
                paced.wasHeld = true;
            } else if (paced.wasHeld) {
                paced.wasHeld = false;
                paced.origin = real - static_cast<double>(paced.now);
            }
            // Where the clock would be, following the browser's.
            const double following = held ? static_cast<double>(paced.now) : real - paced.origin;
            if (kelvaroWebEventsQueued() > 0) {
                if (held) {
                    dropInput();
                    continue;
                }
                uint64_t to = static_cast<uint64_t>(following);
                if (hasDeadline && to >= deadline)
                    to = deadline - 1;
                paced.now = std::max(paced.now, to);
                takeEvents();
                return;
            }
            if (!held && hasDeadline && following >= static_cast<double>(deadline)) {
                paced.now = deadline;
                if (real - paced.lastYield > catchUpSlice) {
                    paced.lastYield = real;
                    kelvaroWebSleep(0);
                }
                return;
            }
            paced.lastYield = real;
            kelvaroWebSleep(held || !hasDeadline ? -1 : static_cast<double>(deadline) - following);
        }
    }

    void clipboardSet(const char* text) override { kelvaroWebClipboardSet(text); }

    int clipboardGet(char* text, int count) override { return kelvaroWebClipboardGet(text, count); }

private:
    // Milliseconds never go back, also when the deadline a wake was given
    // ran ahead of the page's clock.
    void readClock() { clock_ = std::max(clock_, static_cast<uint64_t>(emscripten_get_now())); }

    size_t storeSize(const Surface& surface) const
    {
        return static_cast<size_t>(surface.width) * scale_ * static_cast<size_t>(surface.height) * scale_;
    }

    Shown* find(HWND window)
    {
        for (Shown& shown : windows_) {
            if (shown.window == window)
                return &shown;
        }
        return nullptr;
    }

    Shown* find(int id)
    {
        for (Shown& shown : windows_) {
            if (shown.id == id)
                return &shown;
        }
        return nullptr;
    }

    // The page has one icon: the first window's that has one, in all its
    // sizes.
    static bool giveIcon(HICON icon)
    {
        const IconImage* images = nullptr;
        const int count = iconImages(icon, &images);
        for (int i = 0; i < count; ++i) {
            const IconImage& image = images[i];
            std::vector<uint32_t> rgba(static_cast<size_t>(image.width) * image.height);
            for (size_t p = 0; p < rgba.size(); ++p) {
                const uint32_t argb = image.argb[p];
                rgba[p] = (argb & 0xFF000000u) | (canvasPixel(argb & 0xFFFFFF) & 0xFFFFFF);
            }
            kelvaroWebIcon(rgba.data(), image.width, image.height);
        }
        return count > 0;
    }

    // Puts the changed boxes of the window's surface, or all of it, on the
    // canvas: only the part of each box whose pixels differ from what was
    // put before, converted into the backing store. The chart scrolls every
    // tick, but most of its pixels are background that equals its
    // neighbour, so little of the chart's box reaches the canvas. Parts
    // close together (the fields of a column) go in one put: a put costs
    // about as much as some thousands of pixels.
    void upload(Shown& entry)
    {
        const Surface& surface = *entry.surface;
        const SurfaceBox whole = {0, 0, surface.width, surface.height};
        const SurfaceBox* boxes = &whole;
        int count = 1;
        const bool forced = entry.wholeNeeded;
        if (!forced)
            count = changedBoxes(surface, &boxes);
        entry.wholeNeeded = false;
        int puts = 0;
        for (int i = 0; i < count; ++i) {
            SurfaceBox box = {std::max(boxes[i].left, 0), std::max(boxes[i].top, 0),
                              std::min(boxes[i].right, surface.width), std::min(boxes[i].bottom, surface.height)};
            if (box.left >= box.right || box.top >= box.bottom)
                continue;
            const SurfaceBox changed = takeChanges(entry, box, forced);
            if (changed.left < changed.right)
                puts_[puts++] = changed;
        }
        puts = joinNearby(puts_, puts);
        const int s = scale_;
        for (int i = 0; i < puts; ++i) {
            const SurfaceBox& put = puts_[i];
            kelvaroWebPut(entry.id, entry.store.data(), surface.width * s, surface.height * s, put.left * s,
                          put.top * s, (put.right - put.left) * s, (put.bottom - put.top) * s);
        }
    }

    // Joins boxes whose union adds few pixels, until no two are left that
    // would; the store holds the whole picture, so a joined box puts what
    // the canvas shows already where it did not change. Returns the count.
    static int joinNearby(SurfaceBox* boxes, int count)
    {
        constexpr int64_t slack = 4000;
        auto area = [](const SurfaceBox& b) { return int64_t(b.right - b.left) * (b.bottom - b.top); };
        for (bool joined = true; joined;) {
            joined = false;
            for (int i = 0; i < count && !joined; ++i) {
                for (int j = i + 1; j < count && !joined; ++j) {
                    const SurfaceBox u = {std::min(boxes[i].left, boxes[j].left), std::min(boxes[i].top, boxes[j].top),
                                          std::max(boxes[i].right, boxes[j].right),
                                          std::max(boxes[i].bottom, boxes[j].bottom)};
                    if (area(u) - area(boxes[i]) - area(boxes[j]) <= slack) {
                        boxes[i] = u;
                        boxes[j] = boxes[--count];
                        joined = true;
                    }
                }
            }
        }
        return count;
    }

    // Brings the shadow and the backing store up to the surface inside the
    // box; the bounds of what differed, or all of the box when forced.
    SurfaceBox takeChanges(Shown& entry, const SurfaceBox& box, bool forced)
    {
        const Surface& surface = *entry.surface;
        SurfaceBox changed = {box.right, box.bottom, box.left, box.top};
        for (int y = box.top; y < box.bottom; ++y) {
            const uint32_t* from = surface.pixels + static_cast<size_t>(y) * surface.stride;
            uint32_t* shadow = entry.shadow.data() + static_cast<size_t>(y) * surface.width;
            int first = box.left;
            int last = box.right;
            if (!forced) {
                first = firstDifference(from, shadow, box.left, box.right);
                if (first == box.right)
                    continue;
                last = lastDifference(from, shadow, first, box.right);
            }
            std::copy(from + first, from + last, shadow + first);
            convertRow(entry, y, first, last);
            changed = {std::min(changed.left, first), std::min(changed.top, y), std::max(changed.right, last), y + 1};
        }
        return changed;
    }

    // Whether four pixels from a and b are the same, two words at a time:
    // WebAssembly has 64-bit words and no wider ones here.
    static bool sameFour(const uint32_t* a, const uint32_t* b)
    {
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a, sizeof a0);
        std::memcpy(&a1, a + 2, sizeof a1);
        std::memcpy(&b0, b, sizeof b0);
        std::memcpy(&b1, b + 2, sizeof b1);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }

    // The first column of [left, right) where the rows differ, or right.
    static int firstDifference(const uint32_t* a, const uint32_t* b, int left, int right)
    {
        int x = left;
        while (x + 4 <= right && sameFour(a + x, b + x))
            x += 4;
        while (x < right && a[x] == b[x])
            ++x;
        return x;
    }

    // One past the last column of [left, right) where the rows differ, given
    // that they differ at left.
    static int lastDifference(const uint32_t* a, const uint32_t* b, int left, int right)
    {
        int x = right;
        while (x - 4 >= left && sameFour(a + x - 4, b + x - 4))
            x -= 4;
        while (x > left && a[x - 1] == b[x - 1])
            --x;
        return x;
    }

    // Row y's pixels [left, right) as squares of the scale in the store.
    void convertRow(Shown& entry, int y, int left, int right)
    {
        const Surface& surface = *entry.surface;
        const uint32_t* from = surface.pixels + static_cast<size_t>(y) * surface.stride;
        const int s = scale_;
        const size_t storeWidth = static_cast<size_t>(surface.width) * s;
        uint32_t* row = entry.store.data() + static_cast<size_t>(y) * s * storeWidth;
        if (s == 1) {
            for (int x = left; x < right; ++x)
                row[x] = canvasPixel(from[x]);
            return;
        }
        for (int x = left; x < right; ++x) {
            const uint32_t pixel = canvasPixel(from[x]);
            for (int k = 0; k < s; ++k)
                row[static_cast<size_t>(x) * s + k] = pixel;
        }
        for (int k = 1; k < s; ++k)
            std::copy(row + static_cast<size_t>(left) * s, row + static_cast<size_t>(right) * s,
                      row + k * storeWidth + static_cast<size_t>(left) * s);
    }

    void rescale(int scale)
    {
        scale_ = scale;
        for (Shown& shown : windows_) {
            shown.store.assign(storeSize(*shown.surface), 0);
            kelvaroWebResize(shown.id, shown.surface->width, shown.surface->height, scale_);
            shown.wholeNeeded = true;
            if (shown.visible)
                upload(shown);
        }
    }

    void handle(const int* record)
    {
        switch (record[0]) {
        case eventMouseButton:
            if (const Shown* entry = find(record[1]))
                inputMouseButton(entry->window, record[2], record[3], record[4], record[5] != 0);
            break;
        case eventMouseMove:
            if (const Shown* entry = find(record[1]))
                inputMouseMove(entry->window, record[2], record[3]);
            break;
        case eventKey: inputKey(record[1], record[2] != 0, record[3] != 0); break;
        case eventCharacter: inputCharacter(record[1]); break;
        case eventExpose:
            // The surface holds the whole picture between presents.
            if (Shown* entry = find(record[1])) {
                entry->wholeNeeded = true;
                if (entry->visible)
                    upload(*entry);
            }
            break;
        case eventScale:
            if (record[1] >= 1 && record[1] != scale_)
                rescale(record[1]);
            break;
        case eventPosted:
            inputPostedMessage(reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(record[1]))),
                               static_cast<UINT>(record[2]), static_cast<WPARAM>(static_cast<uint32_t>(record[3])),
                               static_cast<LPARAM>(record[4]));
            break;
        default: break;
        }
    }

    bool started_ = false;
    bool iconGiven_ = false;
    uint64_t clock_ = 0;
    bool clockFresh_ = false;  // read by a wake since the last look for input
    SurfaceBox puts_[dirtyBoxCapacity] = {};
    int scale_ = 1;
    int nextId_ = 1;
    int currentCursor_ = 0;
    std::vector<Shown> windows_;
};

}  // namespace

Presenter& presenter()
{
    static WebPresenter instance;
    return instance;
}

void paceWebClock(bool (*held)())
{
    paced.held = held;
}
