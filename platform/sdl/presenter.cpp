// The SDL presenter: each top-level window is an SDL window of its client
// area's size (times the scale), and SDL's events become the window
// system's input. On X the surface's pixels live in memory shared with the
// server, which reads the changed boxes from there itself (x11_pixels.h);
// elsewhere they are copied into SDL's window surface one changed box at a
// time.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/presenter.h"
#include "platform/presenter_input.h"
#include "platform/sdl/open.h"
#include "platform/sdl/stderr_catch.h"
#include "platform/sdl/x11.h"
#include "platform/sdl/x11_clipboard.h"
#include "platform/sdl/x11_errors.h"
#include "platform/sdl/x11_pixels.h"

namespace {

struct Shown {
    HWND window;
    SDL_Window* sdlWindow;
    Surface* surface;
    bool wholeNeeded;         // exposed or just shown: upload every pixel
    unsigned long x11Window;  // 0 when not on X
    bool closeSent;           // destroyed from outside, and told so
    X11Picture* picture;      // the shared pixels, when X takes them
    uint32_t* ownPixels;      // the window system's own, given back at the end
};

// A display point in the program's pixels: divided by the scale, rounding
// down also left of and above the window (a drag under the capture).
int unscaled(int coordinate, int scale)
{
    return coordinate >= 0 ? coordinate / scale : -((-coordinate + scale - 1) / scale);
}

// KELVARO_SCALE, else GDK_SCALE as GTK programs read it on X11, else 1.
int chooseScale()
{
    auto digit = [](const char* text) { return text[0] >= '1' && text[0] <= '4' && text[1] == '\0'; };
    if (const char* asked = std::getenv("KELVARO_SCALE")) {
        if (digit(asked))
            return asked[0] - '0';
        std::fprintf(stderr,
                     "KELVARO_SCALE must be a whole number from 1 to 4, not \"%s\": the window is shown at scale 1\n",
                     oneLine(asked).c_str());
        return 1;
    }
    const char* desktop = std::getenv("GDK_SCALE");
    return desktop != nullptr && digit(desktop) ? desktop[0] - '0' : 1;
}

// The window system's texts are Latin-1 bytes; SDL's are UTF-8.
std::string utf8FromLatin1(const char* text)
{
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else {
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

// Calls put(codePoint) for each character of length bytes of UTF-8 text.
template <typename Put> void decodeUtf8(const char* text, size_t length, Put put)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        unsigned codePoint = *p;
        int more = 0;
        if (*p >= 0xF0)
            codePoint = *p & 0x07, more = 3;
        else if (*p >= 0xE0)
            codePoint = *p & 0x0F, more = 2;
        else if (*p >= 0xC0)
            codePoint = *p & 0x1F, more = 1;
        ++p;
        for (; more > 0 && p < end && (*p & 0xC0) == 0x80; --more, ++p)
            codePoint = (codePoint << 6) | (*p & 0x3F);
        put(more == 0 ? codePoint : 0xFFFD);
    }
}

int virtualKeyOf(const SDL_Keysym& key)
{
    const SDL_Keycode code = key.sym;
    if (code >= SDLK_a && code <= SDLK_z)
        return 'A' + (code - SDLK_a);
    if (code >= SDLK_0 && code <= SDLK_9)
        return '0' + (code - SDLK_0);
    if (code >= SDLK_KP_1 && code <= SDLK_KP_9)
        return 0x61 + (code - SDLK_KP_1);
    switch (code) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_KP_0: return 0x60;
    case SDLK_KP_MULTIPLY: return 0x6A;
    case SDLK_KP_PLUS: return 0x6B;
    case SDLK_KP_MINUS: return 0x6D;
    case SDLK_KP_PERIOD: return 0x6E;
    case SDLK_KP_DIVIDE: return 0x6F;
    default: break;
    }
    // The punctuation keys by where they sit on the keyboard.
    switch (key.scancode) {
    case SDL_SCANCODE_SEMICOLON: return 0xBA;
    case SDL_SCANCODE_EQUALS: return 0xBB;
    case SDL_SCANCODE_COMMA: return 0xBC;
    case SDL_SCANCODE_MINUS: return 0xBD;
    case SDL_SCANCODE_PERIOD: return 0xBE;
    case SDL_SCANCODE_SLASH: return 0xBF;
    case SDL_SCANCODE_GRAVE: return 0xC0;
    case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
    case SDL_SCANCODE_BACKSLASH: return 0xDC;
    case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
    case SDL_SCANCODE_APOSTROPHE: return 0xDE;
    default: return 0;
    }
}

class SdlPresenter final : public Presenter {
public:
    void start() override
    {
        if (started_)
            return;
        // A display that goes away ends the process, as the session's end
        // does on Windows: the windows hear it first.
        whenX11DisplayLost(inputEndSession);
        x11_ = openDisplay();
        scale_ = chooseScale();
        // On X, the events SDL does not act on itself: a window destroyed
        // from outside is one.
        if (x11_ != nullptr)
            SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        SDL_StartTextInput();
        setCharactersFromTextInput(true);
        started_ = true;
    }

    void shutdown() override
    {
        if (!started_)
            return;
        while (!windows_.empty())
            windowDestroyed(windows_.back().window);
        for (SDL_Cursor*& cursor : cursors_) {
            if (cursor != nullptr)
                SDL_FreeCursor(cursor);
            cursor = nullptr;
        }
        SDL_Quit();
        closeX11Connection(x11_);
        x11_ = nullptr;
        sdlDisplay_ = nullptr;
        started_ = false;
    }

    // The C library's clock straight from the kernel's shared page: SDL's
    // own adds a library's code to every look at the time, and a wake of
    // the window looks several times.
    uint64_t now() override
    {
        return uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clockStart_)
                .count());
    }

    int screenWidth() override { return desktop().w / scale_; }
    int screenHeight() override { return desktop().h / scale_; }

    void windowCreated(HWND window, Surface* surface, int clientX, int clientY, const char* title, HICON icon) override
    {
        SDL_Window* sdlWindow = SDL_CreateWindow(utf8FromLatin1(title).c_str(), clientX * scale_, clientY * scale_,
                                                 std::max(surface->width, 1) * scale_,
                                                 std::max(surface->height, 1) * scale_, SDL_WINDOW_HIDDEN);
        if (sdlWindow == nullptr) {
            std::fprintf(stderr, "cannot open a window: %s\n", SDL_GetError());
            return;
        }
        setIcon(sdlWindow, icon);
        const unsigned long x11Window = sdlX11Window(sdlWindow);
        if (x11Window != 0) {
            watchX11Window(x11Window);
            if (sdlDisplay_ == nullptr)
                sdlDisplay_ = sdlX11Display(sdlWindow);
        }
        // The window system draws straight into the shared pixels from now
        // on; they hold what it drew so far.
        X11Picture* picture =
            createX11Picture(x11_, x11Window, surface->width, surface->height, surface->stride, scale_);
        uint32_t* ownPixels = surface->pixels;
        if (picture != nullptr) {
            std::memcpy(x11PicturePixels(picture), surface->pixels,
                        static_cast<size_t>(surface->stride) * static_cast<size_t>(surface->height) * 4);
            surface->pixels = x11PicturePixels(picture);
        }
        const size_t rowPixels = static_cast<size_t>(surface->width) * static_cast<size_t>(scale_);
        if (picture == nullptr && scale_ > 1 && scaledRow_.size() < rowPixels)
            scaledRow_.resize(rowPixels);
        windows_.push_back({window, sdlWindow, surface, true, x11Window, false, picture, ownPixels});
        unsure_ = true;
    }

    void windowDestroyed(HWND window) override
    {
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            if (it->window == window) {
                if (it->picture != nullptr) {
                    Surface& surface = *it->surface;
                    std::memcpy(it->ownPixels, surface.pixels,
                                static_cast<size_t>(surface.stride) * static_cast<size_t>(surface.height) * 4);
                    surface.pixels = it->ownPixels;
                    destroyX11Picture(it->picture, lost(*it));
                }
                SDL_DestroyWindow(it->sdlWindow);
                windows_.erase(it);
                unsure_ = true;
                return;
            }
        }
    }

    void windowShown(HWND window, bool shown) override
    {
        // SDL would wait for ever for a lost window to be unmapped.
        if (Shown* entry = find(window); entry != nullptr && !lost(*entry)) {
            if (shown) {
                SDL_ShowWindow(entry->sdlWindow);
                entry->wholeNeeded = true;
            } else {
                SDL_HideWindow(entry->sdlWindow);
            }
            unsure_ = true;
        }
    }

    void windowTitle(HWND window, const char* title) override
    {
        if (Shown* entry = find(window)) {
            SDL_SetWindowTitle(entry->sdlWindow, utf8FromLatin1(title).c_str());
            unsure_ = true;
        }
    }

    void present(HWND window, Surface* surface) override
    {
        Shown* entry = find(window);
        if (entry != nullptr && !lost(*entry))
            show(*entry);
        clearDirty(surface);
    }

    void cursor(HCURSOR cursor) override
    {
        const CursorShape kind = cursorShape(cursor);
        const int shape = static_cast<int>(kind);
        if (shape == currentCursor_)
            return;
        if (cursors_[shape] == nullptr)
            cursors_[shape] = SDL_CreateSystemCursor(kind == CursorShape::textBeam ? SDL_SYSTEM_CURSOR_IBEAM
                                                                                   : SDL_SYSTEM_CURSOR_ARROW);
        if (cursors_[shape] != nullptr)
            SDL_SetCursor(cursors_[shape]);
        currentCursor_ = shape;
        // SDL may have left the request in Xlib's buffer.
        unsure_ = true;
    }

    void pollInput() override
    {
        if (sdlDisplay_ != nullptr && !inputWaiting())
            return;
        pump();
    }

    void wait(bool hasDeadline, uint64_t deadline) override
    {
        if (sdlDisplay_ != nullptr) {
            int timeout = -1;
            if (hasDeadline) {
                const uint64_t current = now();
                if (deadline <= current)
                    return;
                timeout = static_cast<int>(std::min<uint64_t>(deadline - current, INT_MAX));
            }
            // Each call into SDL sets unsure_, and the look for input with
            // it flushes; only what SDL sent while it handled events may
            // wait in the buffer. Without it the queues are known empty and
            // the wait's own poll of the socket is the look: one system
            // call a wake.
            const bool flush = pumped_;
            pumped_ = false;
            if ((unsure_ && inputWaiting()) || awaitX11Input(sdlDisplay_, timeout, flush))
                pump();
            else
                quietAt_ = now();
            return;
        }
        SDL_Event event;
        bool got = false;
        if (!hasDeadline) {
            got = SDL_WaitEvent(&event) != 0;
        } else {
            const uint64_t current = now();
            if (deadline <= current)
                return;
            const uint64_t timeout = std::min<uint64_t>(deadline - current, INT_MAX);
            got = SDL_WaitEventTimeout(&event, static_cast<int>(timeout)) != 0;
        }
        if (got)
            handle(event);
        pollInput();
    }

    void clipboardSet(const char* text) override
    {
        SDL_SetClipboardText(utf8FromLatin1(text).c_str());
        unsure_ = true;
        // SDL answers for the clipboard from its event loop, which does not
        // run while a paste waits for the answer: a paste of the program's
        // own text takes it from here.
        ownText_ = text;
        ownClipboard_ = 0;
        if (x11_ != nullptr && !windows_.empty()) {
            if (Display* sdlDisplay = sdlX11Display(windows_.front().sdlWindow))
                ownClipboard_ = clipboardOwner(sdlDisplay);
        }
    }

    int clipboardGet(char* text, int count) override
    {
        int n = 0;
        auto put = [&](unsigned codePoint) {
            if (n < count - 1)
                text[n++] = static_cast<char>(codePoint < 0x100 ? codePoint : '?');
        };
        if (x11_ == nullptr) {
            if (char* desktop = SDL_GetClipboardText()) {
                decodeUtf8(desktop, std::strlen(desktop), put);
                SDL_free(desktop);
            }
        } else if (ownClipboard_ != 0 && clipboardOwner(x11_) == ownClipboard_) {
            n = static_cast<int>(std::min(ownText_.size(), static_cast<size_t>(count - 1)));
            std::memcpy(text, ownText_.data(), static_cast<size_t>(n));
        } else if (readClipboardText(x11_, &pasted_, 4 * static_cast<size_t>(count - 1))) {
            decodeUtf8(pasted_.data(), pasted_.size(), put);
        }
        text[n] = '\0';
        return n;
    }

private:
    void pump()
    {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            handle(event);
        closeLostWindows();
        unsure_ = false;
        pumped_ = true;
        quietAt_ = now();
    }

    // On X, whether SDL has input to hand over: SDL is asked only then, since
    // its own pumping costs a dozen system calls even with nothing to read.
    // After a call into SDL (unsure_), which may have posted events to SDL's
    // queue or read them into Xlib's or a queue of the connection's own
    // while it waited for an answer, SDL's queue and Xlib in full are looked
    // at (and Xlib flushes). Otherwise both queues are known empty, as
    // pump() and that look left them, and only the socket is looked at. A
    // look that found nothing holds for the rest of its millisecond: the
    // window system asks several times in a row.
    bool inputWaiting()
    {
        if (unsure_) {
            if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 ||
                x11EventsPending(sdlDisplay_))
                return true;
            unsure_ = false;
            quietAt_ = now();
            return false;
        }
        const uint64_t current = now();
        if (current == quietAt_)
            return false;
        if (x11SocketReadable(sdlDisplay_))
            return true;
        quietAt_ = current;
        return false;
    }

    bool lost(const Shown& entry) const { return entry.x11Window != 0 && x11WindowLost(entry.x11Window); }

    // A window destroyed from outside is as good as closed: the program
    // hears WM_CLOSE, once, and ends as after its close box.
    void closeLostWindows()
    {
        for (size_t i = 0; i < windows_.size(); ++i) {
            Shown& entry = windows_[i];
            if (!entry.closeSent && lost(entry)) {
                entry.closeSent = true;
                inputClose(entry.window);
            }
        }
    }

    SDL_DisplayMode desktop()
    {
        SDL_DisplayMode mode = {};
        if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
            mode.w = 1024;
            mode.h = 768;
        }
        return mode;
    }

    Shown* find(HWND window)
    {
        for (Shown& shown : windows_) {
            if (shown.window == window)
                return &shown;
        }
        return nullptr;
    }

    Shown* find(Uint32 sdlWindowId)
    {
        SDL_Window* sdlWindow = SDL_GetWindowFromID(sdlWindowId);
        for (Shown& shown : windows_) {
            if (shown.sdlWindow == sdlWindow)
                return &shown;
        }
        return nullptr;
    }

    static void setIcon(SDL_Window* sdlWindow, HICON icon)
    {
        const IconImage* images = nullptr;
        const int count = iconImages(icon, &images);
        if (count == 0)
            return;
        // The 32-pixel image, or else the largest.
        const IconImage* chosen = &images[0];
        for (int i = 0; i < count; ++i) {
            const IconImage& image = images[i];
            if (image.width == 32) {
                chosen = &image;
                break;
            }
            if (image.width > chosen->width)
                chosen = &image;
        }
        SDL_Surface* pixels =
            SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(chosen->argb), chosen->width, chosen->height, 32,
                                               chosen->width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (pixels != nullptr) {
            SDL_SetWindowIcon(sdlWindow, pixels);
            SDL_FreeSurface(pixels);
        }
    }

    // Shows the changed boxes of the window's surface, or all of it when
    // the display lost it. The chart, the fields and the markers change far
    // apart: their boxes together are about half of their bounding
    // rectangle.
    void show(Shown& entry)
    {
        const Surface& surface = *entry.surface;
        const SurfaceBox whole = {0, 0, surface.width, surface.height};
        const SurfaceBox* boxes = &whole;
        int count = 1;
        if (!entry.wholeNeeded)
            count = changedBoxes(surface, &boxes);
        int shown = 0;
        for (int i = 0; i < count; ++i) {
            SurfaceBox box = {std::max(boxes[i].left, 0), std::max(boxes[i].top, 0),
                              std::min(boxes[i].right, surface.width), std::min(boxes[i].bottom, surface.height)};
            if (box.left < box.right && box.top < box.bottom)
                boxes_[shown++] = box;
        }
        if (shown == 0)
            return;
        if (entry.picture != nullptr) {
            showX11Picture(entry.picture, boxes_, shown);
            entry.wholeNeeded = false;
        } else if (upload(entry, shown)) {
            entry.wholeNeeded = false;
        }
    }

    // Copies boxes_ into SDL's window surface, each pixel as a square of
    // the scale, and shows them.
    bool upload(Shown& entry, int count)
    {
        // SDL waits for the display's answer to the upload.
        unsure_ = true;
        const Surface& surface = *entry.surface;
        SDL_Surface* target = SDL_GetWindowSurface(entry.sdlWindow);
        if (target == nullptr)
            return false;
        if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0)
            return false;
        const int scale = scale_;
        const int bytesPerPixel = target->format->BytesPerPixel;
        int shown = 0;
        for (int i = 0; i < count; ++i) {
            const SurfaceBox& box = boxes_[i];
            SDL_Rect rect = {box.left * scale, box.top * scale, 0, 0};
            rect.w = std::min((box.right - box.left) * scale, target->w - rect.x);
            rect.h = std::min((box.bottom - box.top) * scale, target->h - rect.y);
            if (rect.w <= 0 || rect.h <= 0)
                continue;
            uint8_t* to = static_cast<uint8_t*>(target->pixels) + static_cast<size_t>(rect.y) * target->pitch +
                          static_cast<size_t>(rect.x) * bytesPerPixel;
            const uint32_t* from = surface.pixels + static_cast<size_t>(box.top) * surface.stride + box.left;
            if (scale == 1) {
                SDL_ConvertPixels(rect.w, rect.h, SDL_PIXELFORMAT_RGB888, from, surface.stride * 4,
                                  target->format->format, to, target->pitch);
            } else {
                // Each row widened once, then converted into its scale rows.
                for (int y = 0; y < rect.h; y += scale, from += surface.stride) {
                    for (int x = 0; x < rect.w; ++x)
                        scaledRow_[static_cast<size_t>(x)] = from[x / scale];
                    for (int j = 0; j < scale && y + j < rect.h; ++j)
                        SDL_ConvertPixels(rect.w, 1, SDL_PIXELFORMAT_RGB888, scaledRow_.data(), rect.w * 4,
                                          target->format->format, to + static_cast<size_t>(y + j) * target->pitch,
                                          target->pitch);
                }
            }
            rects_[shown++] = rect;
        }
        if (SDL_MUSTLOCK(target))
            SDL_UnlockSurface(target);
        return shown > 0 && SDL_UpdateWindowSurfaceRects(entry.sdlWindow, rects_, shown) == 0;
    }

    void handle(const SDL_Event& event)
    {
        switch (event.type) {
        case SDL_WINDOWEVENT:
            if (Shown* entry = find(event.window.windowID)) {
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    inputClose(entry->window);
                } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED && !lost(*entry)) {
                    entry->wholeNeeded = true;
                    show(*entry);
                }
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (Shown* entry = find(event.button.windowID)) {
                const int button = event.button.button == SDL_BUTTON_LEFT    ? 0
                                   : event.button.button == SDL_BUTTON_RIGHT ? 1
                                                                             : -1;
                if (button >= 0)
                    inputMouseButton(entry->window, unscaled(event.button.x, scale_), unscaled(event.button.y, scale_),
                                     button, event.type == SDL_MOUSEBUTTONDOWN);
            }
            break;
        case SDL_MOUSEMOTION:
            if (Shown* entry = find(event.motion.windowID))
                inputMouseMove(entry->window, unscaled(event.motion.x, scale_), unscaled(event.motion.y, scale_));
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (const int key = virtualKeyOf(event.key.keysym))
                inputKey(key, event.type == SDL_KEYDOWN, event.key.repeat != 0);
            break;
        case SDL_SYSWMEVENT:
            if (const unsigned long destroyed = destroyedX11Window(event.syswm.msg))
                markX11WindowLost(destroyed);
            break;
        case SDL_TEXTINPUT:
            // Printable characters come from here, in the keyboard's layout;
            // TranslateMessage gives only the control characters.
            decodeUtf8(event.text.text, std::strlen(event.text.text), [](unsigned codePoint) {
                if (codePoint >= 0x20 && codePoint != 0x7F && codePoint < 0x100)
                    inputCharacter(static_cast<int>(codePoint));
            });
            break;
        default:
            // SDL_QUIT follows the last window's close, which already reached
            // that window as WM_CLOSE.
            break;
        }
    }

    bool started_ = false;
    std::chrono::steady_clock::time_point clockStart_ = std::chrono::steady_clock::now();
    int scale_ = 1;
    Display* x11_ = nullptr;         // the presenter's own connection, on X
    Display* sdlDisplay_ = nullptr;  // SDL's, once a window tells it
    bool unsure_ = true;             // SDL may have read events unseen
    bool pumped_ = false;            // SDL handled events since the last wait
    uint64_t quietAt_ = UINT64_MAX;  // when a look last found no input
    std::string ownText_;
    unsigned long ownClipboard_ = 0;
    std::string pasted_;
    std::vector<Shown> windows_;
    SDL_Cursor* cursors_[2] = {nullptr, nullptr};
    int currentCursor_ = 0;
    SurfaceBox boxes_[dirtyBoxCapacity] = {};
    SDL_Rect rects_[dirtyBoxCapacity] = {};
    std::vector<uint32_t> scaledRow_;
};

}  // namespace

Presenter& presenter()
{
    static SdlPresenter instance;
    return instance;
}
