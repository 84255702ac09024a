// The least a page costs that runs a classic message loop as kelvaro.html
// does: a WebAssembly program whose loop never returns to the browser but
// sleeps through Asyncify until the next multiple of 50 ms from its start,
// woken by a browser timer (sleep_floor.js), as the window system's waits
// are. It does nothing else. bench/floors.mjs measures it beside the
// stopped page, which wakes as often for its timers.
#include <emscripten.h>

// Sleeps for timeout milliseconds, yielding to the browser (sleep_floor.js).
extern int floorSleep(double timeout);

int main(void)
{
    double deadline = emscripten_get_now();
    for (;;) {
        deadline += 50;
        const double now = emscripten_get_now();
        if (deadline > now)
            floorSleep(deadline - now);
    }
}
