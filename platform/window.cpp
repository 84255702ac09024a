// The window tree: classes, creation and destruction, geometry, text, window
// procedures, focus and capture.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/gdi_internal.h"
#include "platform/presenter.h"
#include "platform/startup.h"
#include "platform/text.h"
#include "platform/window_internal.h"

// Never destroyed: windows alive when the process ends stay reachable with
// whatever their procedures hung on them, as at the end of a Windows process,
// where no window hears WM_DESTROY.
WindowSystem& windowSystem()
{
    // Allocated on the first call and deliberately never deleted, so no destructor runs over the
    // windows at process exit.
    static WindowSystem* const state = new WindowSystem;
    return *state;
}

namespace {

// A class name is either a string or an atom in the low word of the pointer.
bool isAtomName(LPCSTR name)
{
    // A null pointer passes this test too, so callers rule it out on their own.
    return reinterpret_cast<uintptr_t>(name) <= 0xFFFF;
}

// Compares atoms exactly and strings without regard to case, so "Edit" finds "EDIT". The list
// holds owning pointers, so the result stays valid when more classes are registered, and each
// window keeps it as its windowClass.
WindowClass* findClass(LPCSTR name)
{
    if (name == nullptr)
        return nullptr;
    for (auto& windowClass : windowSystem().classes) {
        if (isAtomName(name) ? windowClass->atom == reinterpret_cast<uintptr_t>(name)
                             : strcasecmp(windowClass->name.c_str(), name) == 0)
            return windowClass.get();
    }
    return nullptr;
}

// For messages that follow another message: the procedure called first may have destroyed this
// window. A null handle is dropped as well, since windowFromHandle finds nothing for it.
void sendIfAlive(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (windowFromHandle(window) != nullptr)
        SendMessageA(window, message, wParam, lParam);
}

// Runs after WM_NCDESTROY, so it also takes out what the window's own procedure posted or which
// timers it set while being destroyed.
void purgeMessagesFor(HWND handle)
{
    WindowSystem& ws = windowSystem();
    for (MessageRing* ring : {&ws.posted, &ws.input}) {
        // Walks from the back so that removing an entry doesn't shift those still to be visited;
        // with three messages the indices are 2, 1, 0, and the test before the decrement ends the
        // loop without going below zero.
        for (size_t i = ring->size(); i-- > 0;) {
            if (ring->at(i).message.hwnd == handle)
                ring->removeAt(i);
        }
    }
    std::erase_if(ws.timers, [handle](const Timer& timer) { return timer.window == handle; });
}

// Handle look-ups come by the hundred a tick (every drawing context, every
// message) and the windows are kept in a list: the last window found for
// each of a few dozen handle hashes is remembered, and forgotten when that
// window leaves the list. Handles are never reused.
struct HandleCacheEntry {
    HWND handle;
    Window* window;
};
// Direct-mapped: a slot holds one window, and a look-up that misses overwrites it.
HandleCacheEntry handleCache[64];

HandleCacheEntry& handleCacheEntry(HWND handle)
{
    // CreateWindowExA hands out handles 16 apart, so the shift by 4 turns them into consecutive
    // numbers and 64 windows created in a row get 64 different slots. Two handles that differ by
    // 1024 share a slot, since 1024 / 16 = 64.
    return handleCache[(reinterpret_cast<uintptr_t>(handle) >> 4) % 64];
}

// Takes the window out of the tree and the list. From here on windowFromHandle returns null for
// its handle, which is how the rest of this code notices that a window died during a message.
void unlink(Window* window)
{
    WindowSystem& ws = windowSystem();
    HandleCacheEntry& cached = handleCacheEntry(window->handle);
    // The slot may by now belong to another window with the same hash, which must stay. Leaving
    // our own entry would make look-ups return a destroyed window.
    if (cached.window == window)
        cached = {nullptr, nullptr};
    if (window->parent != nullptr)
        std::erase(window->parent->children, window);
    else
        std::erase(ws.topLevels, window);
    for (auto it = ws.windows.begin(); it != ws.windows.end(); ++it) {
        if (it->get() == window) {
            // The object is moved to the graveyard instead of freed, because callers further up
            // the stack, such as destroyTree with its copied child list, may still read through a
            // raw pointer. collectDestroyedWindows frees it later.
            ws.graveyard.push_back(std::move(*it));
            ws.windows.erase(it);
            break;
        }
    }
}

// WM_DESTROY goes to a window before its children, WM_NCDESTROY after them.
void destroyTree(Window* window)
{
    // Makes DestroyWindow refuse this window from now on, so a procedure that calls it from
    // WM_DESTROY doesn't start a second destruction. The handle still resolves until unlink, so
    // both messages reach the procedure.
    window->destroying = true;
    const HWND handle = window->handle;
    SendMessageA(handle, WM_DESTROY, 0, 0);
    // A copy, since each destroyed child erases itself from window->children. A procedure may also
    // destroy a sibling in the meantime, hence the check of every child before descending.
    const std::vector<Window*> children = window->children;
    for (Window* child : children) {
        if (windowFromHandle(child->handle) != nullptr && !child->destroying)
            destroyTree(child);
    }
    SendMessageA(handle, WM_NCDESTROY, 0, 0);
    purgeMessagesFor(handle);
    WindowSystem& ws = windowSystem();
    // The next press must not be compared with one on a window that is gone.
    if (ws.lastPressWindow == handle)
        ws.lastPressWindow = nullptr;
    if (window->parent == nullptr)
        presenter().windowDestroyed(handle);
    unlink(window);
}

// Edges are half-open: right and bottom lie just outside. Rectangles that don't overlap give all
// zeros instead of a negative size: {0,0,10,10} with {20,0,30,10} would yield left 20 and right
// 10, and becomes {0,0,0,0}.
RECT intersect(const RECT& a, const RECT& b)
{
    RECT r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom)
        r = {0, 0, 0, 0};
    return r;
}

bool isEmpty(const RECT& r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

// The smallest rectangle around both. An empty one is left out, since otherwise {0,0,0,0} joined
// with {50,50,60,60} would stretch to {0,0,60,60}.
RECT unite(const RECT& a, const RECT& b)
{
    if (isEmpty(a))
        return b;
    if (isEmpty(b))
        return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

RECT offsetRect(const RECT& r, int dx, int dy)
{
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// The window's client area on its top-level surface, cut by every ancestor's
// client area: a child never draws outside its parent.
RECT surfaceClip(const Window* window)
{
    // A window that is hidden, or has a hidden ancestor, gets an empty clip, so a context can
    // still be opened for it but has no area to draw in.
    if (!windowVisible(window))
        return {0, 0, 0, 0};
    const POINT origin = surfaceOrigin(window);
    RECT clip = {origin.x, origin.y, origin.x + window->clientWidth, origin.y + window->clientHeight};
    for (const Window* up = window->parent; up != nullptr; up = up->parent) {
        const POINT o = surfaceOrigin(up);
        // A child 100 wide at x = 10 in a parent whose client area is 60 wide starts with 10 to
        // 110 and is cut to 10 to 60.
        clip = intersect(clip, {o.x, o.y, o.x + up->clientWidth, o.y + up->clientHeight});
    }
    return clip;
}

// Adds an area, in the window's client coordinates, to what WM_PAINT has to redraw. It sends no
// message, so callers may hold window pointers and walk lists across the call. The window itself
// may be hidden; only hidden children are passed over.
void invalidate(Window* window, const RECT& area, bool erase)
{
    // Parts outside the client area are dropped, so the update rectangle never exceeds it and an
    // area wholly outside leaves no paint waiting.
    const RECT part = intersect(area, {0, 0, window->clientWidth, window->clientHeight});
    if (isEmpty(part))
        return;
    // One bounding rectangle is kept: {0,0,10,10} followed by {90,90,100,100} makes {0,0,100,100}.
    // A request to erase sticks until BeginPaint takes it, even if later calls pass false.
    window->update = unite(window->update, part);
    window->erase = window->erase || erase;
    paintsMayWait();
    // Without clipping of children, what the parent paints covers them, so
    // they paint again after it: all those under its update area, which is
    // one rectangle and may have grown past this part.
    for (Window* child : window->children) {
        // A child's rect is in its parent's client coordinates, so subtracting its left and top
        // turns the parent's update area into the child's own coordinates. The recursive call cuts
        // it to the child's size.
        if (child->style & WS_VISIBLE)
            invalidate(child, offsetRect(window->update, -child->rect.left, -child->rect.top), window->erase);
    }
}

// Sends WM_PAINT at once, parent before children, past the queue. It takes a handle and looks the
// window up again after each message, because a paint procedure can destroy it.
void updateTree(HWND handle)
{
    Window* window = windowFromHandle(handle);
    if (window == nullptr)
        return;
    if (windowVisible(window) && !isEmpty(window->update))
        SendMessageA(handle, WM_PAINT, 0, 0);
    // The paint may have created or destroyed children: walk by index.
    for (size_t i = 0;; ++i) {
        window = windowFromHandle(handle);
        if (window == nullptr || i >= window->children.size())
            break;
        updateTree(window->children[i]->handle);
    }
}

}  // namespace

// A window counts as within itself, so the focus and capture checks cover the window as well as
// its descendants. A null window is within nothing.
bool isWithin(const Window* window, const Window* ancestor)
{
    for (; window != nullptr; window = window->parent) {
        if (window == ancestor)
            return true;
    }
    return false;
}

// Also serves as the test for being alive: a pointer obtained before a SendMessageA must be
// fetched again through the handle afterwards. Windows being destroyed are still found until
// unlink removes them; failed look-ups are not cached.
Window* windowFromHandle(HWND handle)
{
    if (handle == nullptr)
        return nullptr;
    HandleCacheEntry& cached = handleCacheEntry(handle);
    if (cached.handle == handle)
        return cached.window;
    for (auto& window : windowSystem().windows) {
        if (window->handle == handle) {
            cached = {handle, window.get()};
            return window.get();
        }
    }
    return nullptr;
}

Window* topLevelOf(Window* window)
{
    while (window->parent != nullptr)
        window = window->parent;
    return window;
}

// Adds up the offsets below the top-level window, whose own rect is left out because it is in
// screen coordinates and the surface starts at its client area. A button at (10,20) in a panel at
// (5,5) has its origin at (15,25).
POINT surfaceOrigin(const Window* window)
{
    POINT origin = {0, 0};
    for (; window->parent != nullptr; window = window->parent) {
        origin.x += window->rect.left;
        origin.y += window->rect.top;
    }
    return origin;
}

// Adds to the surface origin the top-level window's screen position and, if it is framed, the left
// border and the top border with the caption, giving the screen position of the client area's
// corner.
POINT screenOrigin(const Window* window)
{
    POINT origin = surfaceOrigin(window);
    while (window->parent != nullptr)
        window = window->parent;
    origin.x += window->rect.left + (window->framed ? frameBorder : 0);
    origin.y += window->rect.top + (window->framed ? frameBorder + frameCaption : 0);
    return origin;
}

bool windowVisible(const Window* window)
{
    for (; window != nullptr; window = window->parent) {
        if (!(window->style & WS_VISIBLE))
            return false;
    }
    return true;
}

// Frees the windows that unlink set aside, so no caller may still hold a pointer to one.
// resetWindowSystem therefore calls it only when no dispatch is under way.
void collectDestroyedWindows()
{
    windowSystem().graveyard.clear();
}

void resetWindowSystem()
{
    WindowSystem& ws = windowSystem();
    // Reads the last window afresh each time, since a procedure hearing WM_DESTROY may destroy or
    // create others.
    while (!ws.topLevels.empty())
        DestroyWindow(ws.topLevels.back()->handle);
    if (ws.dispatchDepth == 0)
        collectDestroyedWindows();
    // Cleared after the windows, which point at their classes, and together with queues and timers
    // that the destroyed windows' procedures may have filled. nextHandle is not reset, so an old
    // handle can't come to name a new window.
    ws.classes.clear();
    ws.nextAtom = firstAtom;
    ws.posted.clear();
    ws.input.clear();
    ws.quitPending = false;
    ws.quitCode = 0;
    ws.noPaintsWaiting = false;
    ws.timers.clear();
    ws.focus = nullptr;
    ws.capture = nullptr;
    std::memset(ws.keyDown, 0, sizeof ws.keyDown);
    ws.leftButton = ws.rightButton = false;
    ws.cursor = {0, 0};
    ws.lastPressWindow = nullptr;
    ws.lastPressTime = 0;
    ws.lastPressWasDouble = false;
}

// Returns 0 for a missing procedure, an atom or empty string as the name, or a name already
// registered in any mix of upper and lower case.
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass)
{
    ensureStarted();
    if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr || windowClass->lpszClassName == nullptr ||
        isAtomName(windowClass->lpszClassName) || windowClass->lpszClassName[0] == '\0' ||
        findClass(windowClass->lpszClassName) != nullptr)
        return 0;
    WindowSystem& ws = windowSystem();
    auto entry = std::make_unique<WindowClass>();
    entry->name = windowClass->lpszClassName;
    entry->atom = ws.nextAtom++;
    entry->style = windowClass->style;
    entry->procedure = windowClass->lpfnWndProc;
    entry->instance = windowClass->hInstance;
    entry->icon = windowClass->hIcon;
    entry->smallIcon = windowClass->hIconSm;
    entry->cursor = windowClass->hCursor;
    entry->background = windowClass->hbrBackground;
    // A negative request gives no extra bytes and one above 40 gives 40; offsets past that are
    // refused by extraFits.
    entry->windowExtraBytes = std::clamp(windowClass->cbWndExtra, 0, 40);
    const ATOM atom = entry->atom;
    ws.classes.push_back(std::move(entry));
    return atom;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    ensureStarted();
    WindowSystem& ws = windowSystem();
    const WindowClass* windowClass = findClass(className);
    if (windowClass == nullptr)
        return nullptr;
    Window* parentWindow = windowFromHandle(parent);
    // A parent handle that no longer resolves fails the call for any window, while a null parent
    // fails it only for a child.
    if (parent != nullptr && parentWindow == nullptr)
        return nullptr;
    const bool child = (style & WS_CHILD) != 0;
    if (child && parentWindow == nullptr)
        return nullptr;
    if (!child)
        parentWindow = nullptr;  // an owned window is still a top-level window here

    // A default x sets y to 0 whatever was passed, and a default width likewise overrides the
    // height.
    if (x == CW_USEDEFAULT)
        x = y = 0;
    if (width == CW_USEDEFAULT) {
        width = child ? 0 : 640;
        height = child ? 0 : 480;
    }
    width = std::max(width, 0);
    height = std::max(height, 0);

    auto owned = std::make_unique<Window>();
    Window* window = owned.get();
    window->handle = reinterpret_cast<HWND>(ws.nextHandle);
    ws.nextHandle += 16;
    window->parent = parentWindow;
    window->windowClass = windowClass;
    window->procedure = windowClass->procedure;
    window->style = style;
    window->exStyle = exStyle;
    window->rect = {x, y, x + width, y + height};
    // WS_CAPTION is two bits, one of them WS_BORDER, so it is compared whole: a popup with only
    // WS_BORDER gets no frame, one with both bits does. The given size includes the frame, which
    // is taken off for the client area.
    window->framed = !child && (!(style & WS_POPUP) || (style & WS_CAPTION) == WS_CAPTION);
    const int frameWidth = window->framed ? 2 * frameBorder : 0;
    const int frameHeight = window->framed ? 2 * frameBorder + frameCaption : 0;
    window->clientWidth = std::max(width - frameWidth, 0);
    window->clientHeight = std::max(height - frameHeight, 0);
    window->text.reserve(255);
    window->text = windowName != nullptr ? windowName : "";
    // A child's control id arrives in the menu argument, as in Win32.
    window->id = child ? static_cast<int>(reinterpret_cast<intptr_t>(menu)) : 0;
    window->userData = 0;
    window->extra.assign(std::size_t(window->windowClass->windowExtraBytes), 0);
    window->instance = instance;
    window->font = nullptr;
    window->destroying = false;
    // A new window starts with its whole client area waiting to be erased and painted.
    window->update = {0, 0, window->clientWidth, window->clientHeight};
    window->erase = true;
    paintsMayWait();
    window->surface = {};
    // Only top-level windows have pixels; children draw into their top-level window's surface at
    // an offset. The surface points into window->pixels, so that buffer must not be reallocated
    // without updating the surface.
    if (!child) {
        window->pixels.assign(static_cast<size_t>(window->clientWidth) * window->clientHeight, 0);
        window->surface = {
            window->pixels.data(), window->clientWidth, window->clientHeight, window->clientWidth, 0, 0, 0, 0};
    }
    const HWND handle = window->handle;
    // The window joins the list and the tree before the first message, so its procedure can
    // already use the handle, for instance to create children in WM_CREATE.
    ws.windows.push_back(std::move(owned));
    if (parentWindow != nullptr)
        parentWindow->children.push_back(window);
    else
        ws.topLevels.push_back(window);

    // The initialisers follow the structure's field order, where height comes before width and y
    // before x. Positions and sizes are those after the defaults were resolved. The structure
    // lives only for the two messages below.
    CREATESTRUCTA create = {param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                            windowName, className, exStyle};
    // WM_CREATE is sent only if WM_NCCREATE returned nonzero. DefWindowProcA answers TRUE and 0,
    // so a procedure that passes both on lets the creation succeed.
    if (!SendMessageA(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) ||
        SendMessageA(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    // The procedure may have destroyed the window and still reported success.
    window = windowFromHandle(handle);
    if (window == nullptr)
        return nullptr;
    if (!child) {
        // The title is read after WM_CREATE, so text set there is included. The pointer to the
        // surface stays good while the window lives, since the Window object itself never moves.
        const POINT origin = screenOrigin(window);
        presenter().windowCreated(handle, &window->surface, origin.x, origin.y, window->text.c_str(),
                                  windowClass->icon != nullptr ? windowClass->icon : windowClass->smallIcon);
    }
    // The style bit is cleared first because ShowWindow would otherwise take the window for one
    // already shown and skip WM_SHOWWINDOW, the invalidation and the presenter call.
    if (window->style & WS_VISIBLE) {
        window->style &= ~WS_VISIBLE;
        ShowWindow(handle, SW_SHOW);
    }
    return handle;
}

// Moves focus and capture away while the whole tree is still intact, then destroys it. Returns
// FALSE for an unknown handle or one already being destroyed.
BOOL DestroyWindow(HWND handle)
{
    Window* window = windowFromHandle(handle);
    if (window == nullptr || window->destroying)
        return FALSE;
    WindowSystem& ws = windowSystem();
    if (window->parent == nullptr)
        presenter().windowShown(handle, false);
    if (Window* focus = windowFromHandle(ws.focus); focus != nullptr && isWithin(focus, window))
        SetFocus(nullptr);
    if (Window* capture = windowFromHandle(ws.capture); capture != nullptr && isWithin(capture, window))
        ReleaseCapture();
    // The focus and capture messages may have led a procedure to destroy this window; the request
    // is then fulfilled, hence TRUE.
    window = windowFromHandle(handle);
    if (window == nullptr || window->destroying)
        return TRUE;
    // The parent must repaint the area the child covered.
    if (window->parent != nullptr && (window->style & WS_VISIBLE))
        invalidate(window->parent, window->rect, true);
    destroyTree(window);
    return TRUE;
}

// SW_HIDE hides and any other command shows. As in Win32 the result tells whether the window was
// visible before, not whether the call worked.
BOOL ShowWindow(HWND handle, int command)
{
    Window* window = windowFromHandle(handle);
    if (window == nullptr)
        return FALSE;
    const bool wasVisible = (window->style & WS_VISIBLE) != 0;
    if (command == SW_HIDE) {
        if (!wasVisible)
            return FALSE;
        window->style &= ~WS_VISIBLE;
        SendMessageA(handle, WM_SHOWWINDOW, FALSE, 0);
        window = windowFromHandle(handle);
        if (window == nullptr)
            return TRUE;
        if (window->parent == nullptr)
            presenter().windowShown(handle, false);
        else
            invalidate(window->parent, window->rect, true);
        WindowSystem& ws = windowSystem();
        // Focus can't stay in a hidden window: it goes to the parent, or to nobody when a
        // top-level window is hidden.
        if (Window* focus = windowFromHandle(ws.focus); focus != nullptr && isWithin(focus, window))
            SetFocus(window->parent != nullptr ? window->parent->handle : nullptr);
        return TRUE;
    }
    if (!wasVisible) {
        window->style |= WS_VISIBLE;
        paintsMayWait();
        SendMessageA(handle, WM_SHOWWINDOW, TRUE, 0);
        window = windowFromHandle(handle);
        if (window == nullptr)
            return FALSE;
        invalidate(window, {0, 0, window->clientWidth, window->clientHeight}, true);
        if (window->parent == nullptr)
            presenter().windowShown(handle, true);
    }
    // A top-level window takes the focus even if it was already visible, unless the focus is
    // inside it, so that an edit field given the focus during WM_CREATE keeps it.
    if (window->parent == nullptr) {
        Window* focus = windowFromHandle(windowSystem().focus);
        if (focus == nullptr || !isWithin(focus, window))
            SetFocus(handle);
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND handle)
{
    if (windowFromHandle(handle) == nullptr)
        return FALSE;
    updateTree(handle);
    return TRUE;
}

BOOL GetClientRect(HWND handle, RECT* rect)
{
    const Window* window = windowFromHandle(handle);
    if (window == nullptr || rect == nullptr)
        return FALSE;
    *rect = {0, 0, window->clientWidth, window->clientHeight};
    return TRUE;
}

BOOL GetWindowRect(HWND handle, RECT* rect)
{
    const Window* window = windowFromHandle(handle);
    if (window == nullptr || rect == nullptr)
        return FALSE;
    if (window->parent == nullptr) {
        *rect = window->rect;
    } else {
        // A child's rect is relative to its parent's client area: a child at (10,20) in an
        // unframed popup at (100,50) is reported at (110,70).
        const POINT origin = screenOrigin(window->parent);
        *rect = offsetRect(window->rect, origin.x, origin.y);
    }
    return TRUE;
}

HWND GetParent(HWND handle)
{
    const Window* window = windowFromHandle(handle);
    return window != nullptr && window->parent != nullptr ? window->parent->handle : nullptr;
}

HWND GetDlgItem(HWND parent, int id)
{
    const Window* window = windowFromHandle(parent);
    if (window == nullptr)
        return nullptr;
    // Searches direct children only; of several with the same id the one created first wins.
    for (const Window* child : window->children) {
        if (child->id == id)
            return child->handle;
    }
    return nullptr;
}

int GetDlgCtrlID(HWND handle)
{
    const Window* window = windowFromHandle(handle);
    return window != nullptr ? window->id : 0;
}

BOOL SetWindowTextA(HWND window, LPCSTR text)
{
    if (windowFromHandle(window) == nullptr)
        return FALSE;
    // Goes through the window procedure instead of setting the text here, so a control or a
    // subclass can handle the change itself. The result is whatever that procedure returns.
    return static_cast<BOOL>(SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextA(HWND window, LPSTR text, int count)
{
    // For a dead window the buffer still gets an empty string, so callers may read it without
    // checking the result.
    if (windowFromHandle(window) == nullptr) {
        if (text != nullptr && count > 0)
            text[0] = '\0';
        return 0;
    }
    return static_cast<int>(
        SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(std::max(count, 0)), reinterpret_cast<LPARAM>(text)));
}

// A non-negative index reaches the window's extra bytes, which must hold the
// whole value.
static bool extraFits(const Window& window, int index)
{
    // With 40 extra bytes and an 8-byte LONG_PTR, index 32 is the last that fits, as 32 + 8 = 40.
    return index >= 0 && std::size_t(index) + sizeof(LONG_PTR) <= window.extra.size();
}

// Returns the previous value. A 0 can mean that value was 0, or that the window, the index or a
// null procedure was refused.
LONG_PTR SetWindowLongPtrA(HWND handle, int index, LONG_PTR value)
{
    Window* window = windowFromHandle(handle);
    if (window == nullptr)
        return 0;
    LONG_PTR old = 0;
    switch (index) {
    case GWLP_WNDPROC:
        if (value == 0)
            return 0;
        old = reinterpret_cast<LONG_PTR>(window->procedure);
        window->procedure = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_ID:
        old = window->id;
        window->id = static_cast<int>(value);
        break;
    case GWLP_USERDATA:
        old = window->userData;
        window->userData = value;
        break;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(window->instance);
        window->instance = reinterpret_cast<HINSTANCE>(value);
        break;
    case GWL_STYLE:
        old = static_cast<LONG_PTR>(window->style);
        // Only stores the bits: toggling WS_VISIBLE here sends no message and invalidates nothing.
        // It can still expose an update area to windowToPaint, hence the call below.
        window->style = static_cast<DWORD>(value);
        paintsMayWait();
        break;
    case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(window->exStyle);
        window->exStyle = static_cast<DWORD>(value);
        break;
    default:
        if (extraFits(*window, index)) {
            // Copied bytewise because the index need not be aligned. Unknown negative indices fail
            // extraFits and change nothing.
            std::memcpy(&old, window->extra.data() + index, sizeof old);
            std::memcpy(window->extra.data() + index, &value, sizeof value);
        }
        break;
    }
    return old;
}

LONG_PTR GetWindowLongPtrA(HWND handle, int index)
{
    const Window* window = windowFromHandle(handle);
    if (window == nullptr)
        return 0;
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->procedure);
    case GWLP_ID: return window->id;
    case GWLP_USERDATA: return window->userData;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
    case GWL_STYLE: return static_cast<LONG_PTR>(window->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(window->exStyle);
    default: {
        LONG_PTR value = 0;
        if (extraFits(*window, index))
            std::memcpy(&value, window->extra.data() + index, sizeof value);
        return value;
    }
    }
}

// Calls the procedure directly, whatever the window's current one is, so a subclass can hand
// messages on to the procedure it replaced.
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (procedure == nullptr)
        return 0;
    return procedure(window, message, wParam, lParam);
}

LRESULT DefWindowProcA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* window = windowFromHandle(handle);
    if (window == nullptr)
        return 0;
    switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(handle); return 0;
    case WM_ERASEBKGND: {
        // FillRect takes a system colour index plus one as well as a brush.
        const HBRUSH brush = window->windowClass->background;
        // The 0 tells BeginPaint that nothing was erased, and it passes that on to the painter as
        // fErase.
        if (brush == nullptr || wParam == 0)
            return 0;
        const RECT client = {0, 0, window->clientWidth, window->clientHeight};
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        return 1;
    }
    case WM_PAINT: {
        // Even with nothing to draw, the pair is needed: BeginPaint empties the update rectangle,
        // without which the window would be picked for WM_PAINT again and again.
        PAINTSTRUCT paint;
        BeginPaint(handle, &paint);
        EndPaint(handle, &paint);
        return 0;
    }
    case WM_SETTEXT: {
        const char* text = reinterpret_cast<const char*>(lParam);
        window->text = text != nullptr ? text : "";
        if (window->parent == nullptr)
            presenter().windowTitle(handle, window->text.c_str());
        return TRUE;
    }
    case WM_GETTEXT:
        return copyWindowText(reinterpret_cast<char*>(lParam), wParam, window->text.data(), window->text.size());
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(window->text.size());
    case WM_SETFONT:
        window->font = reinterpret_cast<HFONT>(wParam);
        // The low word of lParam asks for a redraw; otherwise the new font shows only at the next
        // paint.
        if (LOWORD(lParam) != 0)
            InvalidateRect(handle, nullptr, TRUE);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(window->font);
    default: return 0;
    }
}

HWND GetFocus()
{
    return windowSystem().focus;
}

// The focus moves first; then the window that lost it hears WM_KILLFOCUS and
// the one that got it WM_SETFOCUS, each naming the other.
HWND SetFocus(HWND handle)
{
    WindowSystem& ws = windowSystem();
    if (handle != nullptr && windowFromHandle(handle) == nullptr)
        return nullptr;
    const HWND previous = ws.focus;
    if (handle == previous)
        return previous;
    ws.focus = handle;
    sendIfAlive(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
    // The window losing the focus may have moved it elsewhere in WM_KILLFOCUS; WM_SETFOCUS then
    // goes unsent here, so no window is told it has a focus it doesn't hold.
    if (handle != nullptr && ws.focus == handle)
        sendIfAlive(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND SetCapture(HWND handle)
{
    WindowSystem& ws = windowSystem();
    if (windowFromHandle(handle) == nullptr)
        return nullptr;
    const HWND previous = ws.capture;
    // Set before the previous owner is told, so GetCapture already names the new one in its
    // WM_CAPTURECHANGED. Capturing again for the same window sends nothing.
    ws.capture = handle;
    if (previous != nullptr && previous != handle)
        sendIfAlive(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(handle));
    return previous;
}

BOOL ReleaseCapture()
{
    WindowSystem& ws = windowSystem();
    const HWND previous = ws.capture;
    ws.capture = nullptr;
    if (previous != nullptr)
        sendIfAlive(previous, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture()
{
    return windowSystem().capture;
}

BOOL InvalidateRect(HWND handle, const RECT* rect, BOOL erase)
{
    // A null handle invalidates every top-level window and, through invalidate, their visible
    // children.
    if (handle == nullptr) {
        for (Window* top : windowSystem().topLevels)
            invalidate(top, {0, 0, top->clientWidth, top->clientHeight}, erase != FALSE);
        return TRUE;
    }
    Window* window = windowFromHandle(handle);
    if (window == nullptr)
        return FALSE;
    invalidate(window, rect != nullptr ? *rect : RECT{0, 0, window->clientWidth, window->clientHeight}, erase != FALSE);
    return TRUE;
}

// The update rectangle is taken and the window validated before
// WM_ERASEBKGND, so what the erase or the paint invalidates paints again.
HDC BeginPaint(HWND handle, PAINTSTRUCT* paint)
{
    Window* window = windowFromHandle(handle);
    if (window == nullptr || paint == nullptr)
        return nullptr;
    const RECT area = window->update;
    const bool erase = window->erase;
    window->update = {0, 0, 0, 0};
    window->erase = false;
    const POINT origin = surfaceOrigin(window);
    // The update area is in client coordinates and is shifted onto the top-level surface before
    // being cut. rcPaint below keeps the client coordinates that the procedure draws in.
    const RECT clip = intersect(surfaceClip(window), offsetRect(area, origin.x, origin.y));
    const HDC context = gdiOpenContext(&topLevelOf(window)->surface, origin.x, origin.y, clip);
    std::memset(paint, 0, sizeof *paint);
    paint->hdc = context;
    paint->rcPaint = area;
    // With an empty clip nothing could be erased, so the message is skipped and fErase stays
    // FALSE.
    if (erase && !isEmpty(clip))
        paint->fErase = SendMessageA(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(context), 0) == 0;
    return context;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint)
{
    if (paint == nullptr || paint->hdc == nullptr)
        return FALSE;
    gdiCloseContext(paint->hdc);
    return TRUE;
}

// Unlike BeginPaint it covers the whole visible client area and leaves the update rectangle alone,
// so a waiting WM_PAINT still comes. Each context must be given back through ReleaseDC, which
// closes it.
HDC GetDC(HWND handle)
{
    Window* window = windowFromHandle(handle);
    if (window == nullptr)
        return nullptr;
    const POINT origin = surfaceOrigin(window);
    return gdiOpenContext(&topLevelOf(window)->surface, origin.x, origin.y, surfaceClip(window));
}

int ReleaseDC(HWND, HDC context)
{
    if (context == nullptr)
        return 0;
    gdiCloseContext(context);
    return 1;
}

// Windows that wait for WM_PAINT, parents before their children.
Window* windowToPaint(Window* window, const Window* filter)
{
    // A hidden window rules out its whole subtree.
    if (!(window->style & WS_VISIBLE))
        return nullptr;
    // The filter restricts which window is returned, not where the search goes, since the filter
    // window may lie deeper in the tree. Only the first match is returned, so the next call finds
    // another one only after this one's update area has been taken.
    if (!isEmpty(window->update) && (filter == nullptr || isWithin(window, filter)))
        return window;
    for (Window* child : window->children) {
        if (Window* found = windowToPaint(child, filter))
            return found;
    }
    return nullptr;
}

void presentAll()
{
    for (Window* top : windowSystem().topLevels) {
        // Children need no step of their own, as their drawing lands in the top-level surface. A
        // surface with an empty dirty rectangle is not sent again.
        if ((top->style & WS_VISIBLE) && top->surface.dirtyLeft < top->surface.dirtyRight &&
            top->surface.dirtyTop < top->surface.dirtyBottom)
            presenter().present(top->handle, &top->surface);
    }
}
