// A whole tick of the real window on the headless surface, against a bare
// scroll of the chart block in a surface of the window's size; and the same
// tick paced as the running window meets it, every 50 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/simulation.h"
#include "platform/testing/driver.h"
#include "station/open.h"
#include "station/reset.h"
#include "ui/station.h"

namespace {

// The block that a tick scrolls: columns 1 to plotRight move one left.
constexpr int plotLeft = 0;
constexpr int plotWidth = plotRight;
constexpr int plotRows = plotBottom - plotTop + 1;

// The window as the program opens it, up to its first paint.
HWND openMainWindow()
{
    return openFreshStation();
}

void closeMainWindow()
{
    resetProgram();
}

// One tick as the message loop meets it: the timer of the starting step rate
// through the real window procedure, then everything that follows from it
// (the fields repaint their new texts) until the queue is empty again. The
// clock stands still, so no other timer joins in.
void tick(HWND window)
{
    PostMessageA(window, WM_TIMER, tickTimers[stepRate20].id, 0);
    headless::runUntilIdle();
}

// The first 20 ticks draw no segment yet or a short chart: the timed ones
// come after them.
constexpr int warmUp = 20;

HWND openWarmedUp()
{
    HWND window = openMainWindow();
    for (int i = 0; i < warmUp; ++i)
        tick(window);
    return window;
}

// The ticks of the first minute from the start, while the loops still settle
// and most fields change their text every tick: every 1200 ticks the window
// opens afresh, outside the timing, and the warm-up ticks run untimed too.
void wholeTick(benchmark::State& state)
{
    constexpr int span = 1200;
    HWND window = nullptr;
    int ticks = span;
    for (auto _ : state) {
        if (ticks == span) {
            state.PauseTiming();
            window = openWarmedUp();
            ticks = 0;
            state.ResumeTiming();
        }
        tick(window);
        ++ticks;
    }
    // The history of tag 1 holds one sample per tick, none of them 0 while
    // the flow runs.
    const int expected = int(std::min<int64_t>(historyDepth, warmUp + ticks));
    int samples = 0;
    for (uint8_t sample : trendHistory[0])
        samples += sample != 0;
    if (samples != expected)
        state.SkipWithError("the ticks did not all run");
    closeMainWindow();
}
BENCHMARK(wholeTick);

// The same tick as the running window meets it: 50 ms after the last one,
// with the caches given to whatever else the machine ran meanwhile. Only the
// tick is timed; the wait is not. The running window's figures in
// bench/floors.mjs stand on this one, not on the back-to-back tick above.
void wholeTickPaced(benchmark::State& state)
{
    constexpr int span = 600;
    HWND window = nullptr;
    int ticks = span;
    for (auto _ : state) {
        if (ticks == span) {
            window = openWarmedUp();
            ticks = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(periodRate20));
        const auto start = std::chrono::steady_clock::now();
        tick(window);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ++ticks;
    }
    closeMainWindow();
}
BENCHMARK(wholeTickPaced)->UseManualTime()->Iterations(60);

// The bare scroll: the 790 by 251 block moved one pixel left, one memmove per
// row, in a surface as wide and tall as the window's client area.
void bareScroll(benchmark::State& state)
{
    HWND window = openMainWindow();
    RECT client{};
    GetClientRect(window, &client);
    closeMainWindow();
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width < plotWidth + 1 || height < plotTop + plotRows) {
        state.SkipWithError("the client area is smaller than the chart");
        return;
    }
    std::vector<uint32_t> surface(std::size_t(width) * std::size_t(height));
    for (std::size_t i = 0; i < surface.size(); ++i)
        surface[i] = uint32_t(i * 2654435761u);
    for (auto _ : state) {
        for (int row = plotTop; row < plotTop + plotRows; ++row) {
            uint32_t* line = surface.data() + std::size_t(row) * std::size_t(width) + plotLeft;
            std::memmove(line, line + 1, plotWidth * sizeof(uint32_t));
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(surface.data());
}
BENCHMARK(bareScroll);

}  // namespace
