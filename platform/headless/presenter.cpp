// The headless presenter: windows live only as surfaces in memory, the clock
// is virtual and moves only when the test driver moves it, the clipboard is
// a buffer.
#include "platform/headless/state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/presenter_input.h"

namespace {

class HeadlessPresenter final : public Presenter {
public:
    void start() override { }
    void shutdown() override { }
    uint64_t now() override { return headlessState().clock; }
    int screenWidth() override { return headlessState().screenWidth; }
    int screenHeight() override { return headlessState().screenHeight; }
    void windowCreated(HWND, Surface*, int, int, const char*, HICON) override { }
    void windowDestroyed(HWND) override { }
    void windowShown(HWND, bool) override { }
    void windowTitle(HWND, const char*) override { }
    void present(HWND, Surface* surface) override
    {
        ++headlessState().presents;
        // Nothing is shown, but the boxes must still be cleared, or the surface would keep
        // counting as changed.
        clearDirty(surface);
    }
    void cursor(HCURSOR) override { }
    void pollInput() override { }

    void wait(bool hasDeadline, uint64_t deadline) override
    {
        HeadlessState& state = headlessState();
        // The flag keeps the hook from being entered again when it runs a message loop of its own:
        // that inner wait goes straight to the deadline.
        if (state.idleHook && !state.inIdleHook) {
            state.inIdleHook = true;
            state.idleHook();
            state.inIdleHook = false;
            // What the hook queued is taken before time moves on to the deadline.
            if (messageWaiting())
                return;
        }
        if (hasDeadline) {
            // Time jumps without sleeping and never back: at clock 100, deadline 150 gives 150,
            // while deadline 90 leaves 100.
            if (deadline > state.clock)
                state.clock = deadline;
            return;
        }
        std::fputs("headless: GetMessageA would wait for ever: nothing is queued, no timer runs "
                   "and no idle hook gave any input\n",
                   stderr);
        std::abort();
    }

    void clipboardSet(const char* text) override { headlessState().clipboard = text; }
    int clipboardGet(char* text, int count) override
    {
        const std::string& clipboard = headlessState().clipboard;
        // One byte stays free for the zero: count 4 with "hello" copies "hel" and returns 3. count
        // must be at least 1.
        const size_t copied = std::min(clipboard.size(), static_cast<size_t>(count) - 1);
        std::memcpy(text, clipboard.data(), copied);
        text[copied] = '\0';
        return static_cast<int>(copied);
    }
};

}  // namespace

HeadlessState& headlessState()
{
    // Built on first use, so it is ready even for calls made during static initialization.
    static HeadlessState state;
    return state;
}

Presenter& presenter()
{
    static HeadlessPresenter instance;
    return instance;
}
