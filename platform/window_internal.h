// The window layer's own state, shared by the window tree, the queue, the
// start-up unit and the test driver. Not part of the Win32 subset, and no
// presenter includes it: they see the window system through
// platform/presenter.h and platform/presenter_input.h only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/surface.h"
#include "platform/win32.h"

// Frame of a classic fixed-size window: the outer size given at creation
// less this on each side, and the caption on top.
constexpr int frameBorder = 3;
constexpr int frameCaption = 19;

// The atom of the first class registered, the system's own "EDIT".
constexpr ATOM firstAtom = 0xC000;

struct WindowClass {
    std::string name;
    ATOM atom;
    UINT style;
    WNDPROC procedure;
    HINSTANCE instance;
    HICON icon;
    HICON smallIcon;
    HCURSOR cursor;
    HBRUSH background;
    int windowExtraBytes;  // cbWndExtra: bytes each window of the class carries
};

struct Window {
    HWND handle;
    Window* parent;                 // null for a top-level window
    std::vector<Window*> children;  // in creation order
    const WindowClass* windowClass;
    WNDPROC procedure;
    DWORD style;
    DWORD exStyle;
    // A child's rectangle in its parent's client coordinates; a top-level
    // window's outer rectangle on the screen.
    RECT rect;
    int clientWidth;
    int clientHeight;
    std::string text;
    int id;
    LONG_PTR userData;
    // The class's window extra bytes, read and written by index 0 upwards.
    std::vector<BYTE> extra;
    HINSTANCE instance;
    HFONT font;
    bool framed;  // a top-level window with border and caption
    bool destroying;
    // The part of the client area waiting to be painted, as one rectangle.
    RECT update;
    bool erase;
    // Top-level windows only: the client area's pixels.
    std::vector<uint32_t> pixels;
    Surface surface;
};

struct Timer {
    HWND window;
    UINT_PTR id;
    UINT period;
    TIMERPROC callback;
    uint64_t nextDue;
    bool pending;
    uint64_t pendingSince;
    uint64_t serial;  // creation order, to break ties between equal deadlines
};

// Key and character input goes to the window that has the focus when it is
// taken from the queue; mouse input to the window under the pointer (or the
// capture) then, so that what a handler does to the focus or the capture
// applies to the input queued behind it.
enum class QueuedKind { posted, key, mouse };

struct QueuedMessage {
    QueuedKind kind;
    MSG message;  // mouse: hwnd is the top-level window, pt the point in its client area
};

// A ring of queued messages that grows by doubling and never shrinks, so that
// a steady stream of messages allocates nothing.
class MessageRing {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    QueuedMessage& at(size_t i) { return slots_[(head_ + i) % slots_.size()]; }
    void push(const QueuedMessage& message);
    void removeAt(size_t i);
    void clear() { head_ = count_ = 0; }

private:
    std::vector<QueuedMessage> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

struct WindowSystem {
    std::vector<std::unique_ptr<WindowClass>> classes;
    ATOM nextAtom = firstAtom;

    std::vector<std::unique_ptr<Window>> windows;  // live windows, in creation order
    std::vector<Window*> topLevels;
    std::vector<std::unique_ptr<Window>> graveyard;  // destroyed, freed when no dispatch runs
    uintptr_t nextHandle = 0x10000;
    int dispatchDepth = 0;

    MessageRing posted;
    MessageRing input;  // served after the posted messages, as on Windows
    bool quitPending = false;
    int quitCode = 0;
    // Known that no visible window waits for WM_PAINT, so that a wake with
    // nothing to paint walks no window; anything that may make one wait
    // (an invalidation, a new window, a change of style or visibility)
    // forgets it through paintsMayWait.
    bool noPaintsWaiting = false;
    std::vector<Timer> timers;
    uint64_t nextTimerSerial = 0;
    UINT_PTR nextFreeTimerId = 0x7FFF0000;

    HWND focus = nullptr;
    HWND capture = nullptr;
    BYTE keyDown[256] = {};
    bool leftButton = false;
    bool rightButton = false;
    POINT cursor = {0, 0};
    // The last left press, for double clicks.
    HWND lastPressWindow = nullptr;
    uint64_t lastPressTime = 0;
    POINT lastPressPoint = {0, 0};
    bool lastPressWasDouble = false;
    // Set by the presenter through setCharactersFromTextInput.
    bool charactersFromTextInput = false;
    // Once inputEndSession has told the windows.
    bool sessionEnded = false;
};

WindowSystem& windowSystem();
inline void paintsMayWait()
{
    windowSystem().noPaintsWaiting = false;
}

Window* windowFromHandle(HWND handle);
Window* topLevelOf(Window* window);
// The window is the ancestor or lies inside it.
bool isWithin(const Window* window, const Window* ancestor);
// The first visible window at or under this one, parents before children,
// whose update region is not empty; with a filter, only the filter window
// and its descendants count.
Window* windowToPaint(Window* window, const Window* filter);
// Where the window's client point (0, 0) lies on its top-level surface.
POINT surfaceOrigin(const Window* window);
// Where the window's client point (0, 0) lies on the screen.
POINT screenOrigin(const Window* window);
// Visible itself and every ancestor visible.
bool windowVisible(const Window* window);
// Frees the windows destroyed while messages were being dispatched.
void collectDestroyedWindows();
// Destroys every window, then forgets every class (the system's too),
// timer, queued message, focus, capture and the mouse and key state. The
// start-up unit registers the system classes again.
void resetWindowSystem();

// The earliest timer deadline, when any timer runs.
bool nextTimerDeadline(uint64_t* deadline);
// Shows every top-level window's dirty rectangle.
void presentAll();
