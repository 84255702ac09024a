// The message queue, timers and input: what GetMessageA hands out and in
// which order. Posted messages first, in the order they were posted; then
// input; then the quit message; then WM_PAINT for a window that needs it;
// then WM_TIMER for a timer that fell due. So painting and timers never
// overtake anything else that waits.
#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "platform/presenter.h"
#include "platform/presenter_input.h"
#include "platform/startup.h"
#include "platform/window_internal.h"

namespace {

// A timer below this period runs at this period, as on Windows.
constexpr UINT minimumTimerPeriod = 10;
// How far a timer's first deadline may move to keep in step with the
// window's other timers; Windows' own timers are as coarse as its clock
// tick, 15.6 ms.
constexpr uint64_t stepTolerance = 10;
constexpr UINT maximumTimerPeriod = 0x7FFFFFFF;
constexpr uint64_t doubleClickTime = 500;
// The second press of a double click lies in a square this wide centred on
// the first one.
constexpr int doubleClickSize = 4;

bool inRange(UINT message, UINT filterMin, UINT filterMax)
{
    return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

bool passesWindowFilter(HWND window, const Window* filter)
{
    if (filter == nullptr)
        return true;
    const Window* target = windowFromHandle(window);
    return target != nullptr && isWithin(target, filter);
}

void updateTimers(uint64_t now)
{
    for (Timer& timer : windowSystem().timers) {
        if (now < timer.nextDue)
            continue;
        if (!timer.pending) {
            timer.pending = true;
            timer.pendingSince = timer.nextDue;
        }
        // Deadlines advance by whole periods from the first one, so that a
        // late wake-up neither drifts the timer nor queues a burst.
        timer.nextDue += timer.period * ((now - timer.nextDue) / timer.period + 1);
    }
}

bool inside(const Window* window, int x, int y)
{
    return x >= window->rect.left && x < window->rect.right && y >= window->rect.top && y < window->rect.bottom;
}

// The deepest visible window under a point of a window's client area; later
// children lie over earlier ones.
Window* hitTest(Window* window, int x, int y)
{
    for (size_t i = window->children.size(); i-- > 0;) {
        Window* child = window->children[i];
        if ((child->style & WS_VISIBLE) && !(child->style & WS_DISABLED) && inside(child, x, y))
            return hitTest(child, x - child->rect.left, y - child->rect.top);
    }
    return window;
}

WPARAM modifierFlags()
{
    const WindowSystem& ws = windowSystem();
    WPARAM flags = 0;
    if (ws.keyDown[VK_SHIFT] & 0x80)
        flags |= MK_SHIFT;
    if (ws.keyDown[VK_CONTROL] & 0x80)
        flags |= MK_CONTROL;
    return flags;
}

// Resolves a queued mouse event to its target window and client point.
// Returns false when no window lies under it.
bool resolveMouse(const QueuedMessage& queued, MSG* out, bool commit)
{
    WindowSystem& ws = windowSystem();
    Window* top = windowFromHandle(queued.message.hwnd);
    if (top == nullptr)
        return false;
    const POINT topOrigin = screenOrigin(top);
    const POINT screen = {topOrigin.x + queued.message.pt.x, topOrigin.y + queued.message.pt.y};
    Window* target = windowFromHandle(ws.capture);
    if (target == nullptr) {
        if (queued.message.pt.x < 0 || queued.message.pt.y < 0 || queued.message.pt.x >= top->clientWidth ||
            queued.message.pt.y >= top->clientHeight)
            return false;
        target = hitTest(top, queued.message.pt.x, queued.message.pt.y);
    }
    const POINT origin = screenOrigin(target);
    *out = queued.message;
    out->hwnd = target->handle;
    out->pt = screen;
    out->wParam = queued.message.wParam | modifierFlags();
    out->lParam = MAKELPARAM(screen.x - origin.x, screen.y - origin.y);

    if (out->message == WM_LBUTTONDOWN) {
        const bool isDouble = (target->windowClass->style & CS_DBLCLKS) && !ws.lastPressWasDouble &&
                              ws.lastPressWindow == target->handle &&
                              queued.message.time - ws.lastPressTime <= doubleClickTime &&
                              std::abs(screen.x - ws.lastPressPoint.x) <= doubleClickSize / 2 &&
                              std::abs(screen.y - ws.lastPressPoint.y) <= doubleClickSize / 2;
        if (isDouble)
            out->message = WM_LBUTTONDBLCLK;
        if (commit) {
            ws.lastPressWindow = target->handle;
            ws.lastPressTime = queued.message.time;
            ws.lastPressPoint = screen;
            ws.lastPressWasDouble = isDouble;
        }
    }
    if (commit) {
        ws.cursor = screen;
        if (out->message == WM_MOUSEMOVE)
            presenter().cursor(target->windowClass->cursor);
    }
    return true;
}

void commitKey(const MSG& message)
{
    BYTE& state = windowSystem().keyDown[message.wParam & 0xFF];
    if (message.message == WM_KEYDOWN)
        state = static_cast<BYTE>((state & 0x80) ? state : ((state ^ 1) | 0x80));
    else if (message.message == WM_KEYUP)
        state = static_cast<BYTE>(state & 1);
}

bool takeFromRing(MessageRing& ring, MSG* out, const Window* filter, UINT filterMin, UINT filterMax, bool remove)
{
    WindowSystem& ws = windowSystem();
    for (size_t i = 0; i < ring.size();) {
        const QueuedMessage queued = ring.at(i);
        MSG message = queued.message;
        bool deliverable = true;
        if (queued.kind == QueuedKind::key) {
            message.hwnd = ws.focus;
            deliverable = ws.focus != nullptr;
        } else if (queued.kind == QueuedKind::mouse) {
            deliverable = resolveMouse(queued, &message, false);
        }
        if (!deliverable) {
            // Input that no window can take is dropped, as it would be on
            // Windows; key state still follows the keys.
            if (queued.kind == QueuedKind::key)
                commitKey(queued.message);
            ring.removeAt(i);
            continue;
        }
        if (!passesWindowFilter(message.hwnd, filter) || !inRange(message.message, filterMin, filterMax)) {
            ++i;
            continue;
        }
        if (remove) {
            ring.removeAt(i);
            if (queued.kind == QueuedKind::key)
                commitKey(message);
            else if (queued.kind == QueuedKind::mouse)
                resolveMouse(queued, &message, true);
        }
        *out = message;
        return true;
    }
    return false;
}

// With beforeTimers, only what comes before the timers: posted messages,
// queued input, the quit message and paints.
bool takeMessage(MSG* out, HWND filterWindow, UINT filterMin, UINT filterMax, bool remove, bool beforeTimers = false)
{
    WindowSystem& ws = windowSystem();
    const Window* filter = windowFromHandle(filterWindow);
    const uint64_t now = presenter().now();
    if (takeFromRing(ws.posted, out, filter, filterMin, filterMax, remove))
        return true;
    if (takeFromRing(ws.input, out, filter, filterMin, filterMax, remove))
        return true;
    if (ws.quitPending && inRange(WM_QUIT, filterMin, filterMax)) {
        *out = {nullptr, WM_QUIT, static_cast<WPARAM>(ws.quitCode), 0, static_cast<DWORD>(now), ws.cursor};
        if (remove)
            ws.quitPending = false;
        return true;
    }
    if (inRange(WM_PAINT, filterMin, filterMax) && !ws.noPaintsWaiting) {
        for (Window* top : ws.topLevels) {
            if (Window* window = windowToPaint(top, filter)) {
                *out = {window->handle, WM_PAINT, 0, 0, static_cast<DWORD>(now), ws.cursor};
                return true;
            }
        }
        // Only a look at every window knows that none waits.
        ws.noPaintsWaiting = filter == nullptr;
    }
    if (!beforeTimers && inRange(WM_TIMER, filterMin, filterMax)) {
        updateTimers(now);
        Timer* first = nullptr;
        for (Timer& timer : ws.timers) {
            if (!timer.pending || !passesWindowFilter(timer.window, filter) ||
                (filter != nullptr && timer.window == nullptr))
                continue;
            if (first == nullptr || timer.pendingSince < first->pendingSince ||
                (timer.pendingSince == first->pendingSince && timer.serial < first->serial))
                first = &timer;
        }
        if (first != nullptr) {
            *out = {first->window,           WM_TIMER, first->id, reinterpret_cast<LPARAM>(first->callback),
                    static_cast<DWORD>(now), ws.cursor};
            if (remove)
                first->pending = false;
            return true;
        }
    }
    return false;
}

// Asking the display for input costs a system call or two, and a tick
// brings a paint for every field whose text changed: the display is asked
// only when nothing but a timer or nothing at all waits, so that its input
// still comes before any timer and the paints go out without asking.
bool takeFromQueue(MSG* out, HWND filterWindow, UINT filterMin, UINT filterMax, bool remove)
{
    if (takeMessage(out, filterWindow, filterMin, filterMax, remove, true))
        return true;
    presenter().pollInput();
    return takeMessage(out, filterWindow, filterMin, filterMax, remove);
}

void pushInput(QueuedKind kind, HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point)
{
    const MSG msg = {window, message, wParam, lParam, static_cast<DWORD>(presenter().now()), point};
    windowSystem().input.push({kind, msg});
}

// The character a key gives on a US keyboard, or 0.
int characterOf(int key, bool shift, bool control)
{
    switch (key) {
    case VK_RETURN: return 13;
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case VK_ESCAPE: return 27;
    case VK_SPACE: return ' ';
    default: break;
    }
    if (key >= 'A' && key <= 'Z') {
        if (control)
            return key - 'A' + 1;
        return shift ? key : key - 'A' + 'a';
    }
    if (control)
        return 0;
    if (key >= '0' && key <= '9')
        return shift ? ")!@#$%^&*("[key - '0'] : key;
    if (key >= 0x60 && key <= 0x69)  // the number pad's digits
        return '0' + key - 0x60;
    struct Symbol {
        int key;
        char plain;
        char shifted;
    };
    static constexpr Symbol symbols[] = {
        {0x6A, '*', '*'}, {0x6B, '+', '+'},  {0x6D, '-', '-'}, {0x6E, '.', '.'},  {0x6F, '/', '/'}, {0xBA, ';', ':'},
        {0xBB, '=', '+'}, {0xBC, ',', '<'},  {0xBD, '-', '_'}, {0xBE, '.', '>'},  {0xBF, '/', '?'}, {0xC0, '`', '~'},
        {0xDB, '[', '{'}, {0xDC, '\\', '|'}, {0xDD, ']', '}'}, {0xDE, '\'', '"'},
    };
    for (const Symbol& symbol : symbols) {
        if (symbol.key == key)
            return shift ? symbol.shifted : symbol.plain;
    }
    return 0;
}

void waitForInput()
{
    uint64_t deadline = 0;
    const bool hasDeadline = nextTimerDeadline(&deadline);
    presenter().wait(hasDeadline, deadline);
}

}  // namespace

void MessageRing::push(const QueuedMessage& message)
{
    if (count_ == slots_.size()) {
        std::vector<QueuedMessage> grown(std::max<size_t>(64, slots_.size() * 2));
        for (size_t i = 0; i < count_; ++i)
            grown[i] = at(i);
        slots_.swap(grown);
        head_ = 0;
    }
    slots_[(head_ + count_) % slots_.size()] = message;
    ++count_;
}

void MessageRing::removeAt(size_t i)
{
    if (i == 0) {
        head_ = (head_ + 1) % slots_.size();
    } else {
        for (size_t j = i; j + 1 < count_; ++j)
            at(j) = at(j + 1);
    }
    --count_;
}

bool messageWaiting()
{
    MSG message;
    return takeMessage(&message, nullptr, 0, 0, false);
}

bool insideDispatch()
{
    return windowSystem().dispatchDepth > 0;
}

bool nextTimerDeadline(uint64_t* deadline)
{
    bool any = false;
    for (const Timer& timer : windowSystem().timers) {
        if (!any || timer.nextDue < *deadline)
            *deadline = timer.nextDue;
        any = true;
    }
    return any;
}

void inputMouseButton(HWND topLevel, int x, int y, int button, bool down)
{
    WindowSystem& ws = windowSystem();
    (button == 0 ? ws.leftButton : ws.rightButton) = down;
    const UINT message = button == 0 ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
    const WPARAM buttons = (ws.leftButton ? MK_LBUTTON : 0) | (ws.rightButton ? MK_RBUTTON : 0);
    pushInput(QueuedKind::mouse, topLevel, message, buttons, 0, {x, y});
}

void inputMouseMove(HWND topLevel, int x, int y)
{
    const WindowSystem& ws = windowSystem();
    const WPARAM buttons = (ws.leftButton ? MK_LBUTTON : 0) | (ws.rightButton ? MK_RBUTTON : 0);
    pushInput(QueuedKind::mouse, topLevel, WM_MOUSEMOVE, buttons, 0, {x, y});
}

void inputKey(int virtualKey, bool down, bool repeat)
{
    // lParam: repeat count 1; bit 30 the previous state; bit 31 set on release.
    LPARAM lParam = 1;
    if (repeat || !down)
        lParam |= LPARAM{1} << 30;
    if (!down)
        lParam |= LPARAM{1} << 31;
    pushInput(QueuedKind::key, nullptr, down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(virtualKey & 0xFF), lParam,
              windowSystem().cursor);
}

void inputCharacter(int character)
{
    pushInput(QueuedKind::key, nullptr, WM_CHAR, static_cast<WPARAM>(character & 0xFF), 1, windowSystem().cursor);
}

void inputClose(HWND topLevel)
{
    PostMessageA(topLevel, WM_CLOSE, 0, 0);
}

void inputEndSession()
{
    WindowSystem& ws = windowSystem();
    if (ws.sessionEnded)
        return;
    ws.sessionEnded = true;
    // A copy: a window may be destroyed while it hears the news.
    std::vector<HWND> topLevels;
    for (const Window* window : ws.topLevels)
        topLevels.push_back(window->handle);
    for (HWND window : topLevels)
        SendMessageA(window, WM_ENDSESSION, TRUE, 0);
}

void inputPostedMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window != nullptr && message >= WM_APP && message <= 0xBFFF)
        PostMessageA(window, message, wParam, lParam);
}

void setCharactersFromTextInput(bool on)
{
    windowSystem().charactersFromTextInput = on;
}

BOOL GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax)
{
    ensureStarted();
    if (message == nullptr || (window != nullptr && windowFromHandle(window) == nullptr))
        return -1;
    WindowSystem& ws = windowSystem();
    for (;;) {
        if (ws.dispatchDepth == 0)
            collectDestroyedWindows();
        if (takeFromQueue(message, window, filterMin, filterMax, true))
            return message->message != WM_QUIT;
        presentAll();
        waitForInput();
    }
}

BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    ensureStarted();
    if (message == nullptr)
        return FALSE;
    if (windowSystem().dispatchDepth == 0)
        collectDestroyedWindows();
    if (takeFromQueue(message, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0))
        return TRUE;
    presentAll();
    return FALSE;
}

// Posts WM_CHAR for a key that types a character, from the key and the state
// of Shift and Ctrl when the key message was taken from the queue.
BOOL TranslateMessage(const MSG* message)
{
    if (message == nullptr || message->message != WM_KEYDOWN)
        return FALSE;
    const WindowSystem& ws = windowSystem();
    const bool shift = (ws.keyDown[VK_SHIFT] & 0x80) != 0;
    const bool control = (ws.keyDown[VK_CONTROL] & 0x80) != 0;
    const int character = characterOf(static_cast<int>(message->wParam), shift, control);
    if (character == 0)
        return FALSE;
    if (ws.charactersFromTextInput && character >= ' ' && character < 127)
        return TRUE;
    PostMessageA(message->hwnd, WM_CHAR, static_cast<WPARAM>(character), message->lParam);
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* message)
{
    if (message == nullptr)
        return 0;
    if (message->message == WM_TIMER && message->lParam != 0) {
        const auto callback = reinterpret_cast<TIMERPROC>(message->lParam);
        WindowSystem& ws = windowSystem();
        ++ws.dispatchDepth;
        callback(message->hwnd, WM_TIMER, message->wParam, message->time);
        --ws.dispatchDepth;
        return 0;
    }
    return SendMessageA(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window != nullptr && windowFromHandle(window) == nullptr)
        return FALSE;
    WindowSystem& ws = windowSystem();
    const MSG msg = {window, message, wParam, lParam, static_cast<DWORD>(presenter().now()), ws.cursor};
    ws.posted.push({QueuedKind::posted, msg});
    return TRUE;
}

LRESULT SendMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    const Window* window = windowFromHandle(handle);
    if (window == nullptr)
        return 0;
    WindowSystem& ws = windowSystem();
    const WNDPROC procedure = window->procedure;
    ++ws.dispatchDepth;
    const LRESULT result = procedure(handle, message, wParam, lParam);
    --ws.dispatchDepth;
    return result;
}

void PostQuitMessage(int exitCode)
{
    WindowSystem& ws = windowSystem();
    ws.quitPending = true;
    ws.quitCode = exitCode;
}

namespace {

// A timer's first deadline, period from now, or moved by at most
// stepTolerance onto the deadlines of another timer of the same window
// (those of both, spaced by the common divisor of their periods), so that
// the timers fall due together and one wake serves them all: three timers
// set in turn may otherwise straddle a millisecond and wake the program
// apart ever after.
uint64_t firstDeadline(HWND window, UINT_PTR id, UINT period, uint64_t now)
{
    const uint64_t plain = now + period;
    for (const Timer& other : windowSystem().timers) {
        if (other.window != window || other.id == id)
            continue;
        const uint64_t grid = std::gcd(uint64_t(period), uint64_t(other.period));
        // How far plain lies past the last of the shared deadlines before it.
        const uint64_t past = (plain % grid + grid - other.nextDue % grid) % grid;
        if (past == 0)
            return plain;
        if (past <= grid - past && past <= stepTolerance && past < period)
            return plain - past;
        if (grid - past <= stepTolerance)
            return plain + (grid - past);
    }
    return plain;
}

}  // namespace

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC callback)
{
    ensureStarted();
    if (window != nullptr && windowFromHandle(window) == nullptr)
        return 0;
    WindowSystem& ws = windowSystem();
    period = std::clamp(period, minimumTimerPeriod, maximumTimerPeriod);
    const uint64_t now = presenter().now();
    // A timer without a window gets an id of its own, as on Windows.
    if (window == nullptr)
        id = ws.nextFreeTimerId++;
    const uint64_t due = firstDeadline(window, id, period, now);
    for (Timer& timer : ws.timers) {
        if (timer.window == window && timer.id == id) {
            timer.period = period;
            timer.callback = callback;
            timer.nextDue = due;
            timer.pending = false;
            return id != 0 ? id : 1;
        }
    }
    ws.timers.push_back({window, id, period, callback, due, false, 0, ws.nextTimerSerial++});
    return id != 0 ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    const size_t removed = std::erase_if(
        windowSystem().timers, [window, id](const Timer& timer) { return timer.window == window && timer.id == id; });
    return removed != 0;
}

short GetKeyState(int virtualKey)
{
    const BYTE state = windowSystem().keyDown[virtualKey & 0xFF];
    return static_cast<short>(((state & 0x80) ? 0xFF80 : 0) | (state & 1));
}
