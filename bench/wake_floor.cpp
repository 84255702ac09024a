// The least a program can cost that wakes as often as kelvaro's window does:
// it sleeps until the next multiple of PERIOD milliseconds from its start,
// wakes and does nothing else, for ever. bench/floors.mjs reports its share
// of a core as the floor under the stopped window's figures (the machine's
// price of a wake-up).
//
//   kelvaro-wake-floor [PERIOD]
#include <poll.h>

#include <chrono>
#include <cstdlib>

int main(int argc, char** argv)
{
    const long period = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 50;
    if (period <= 0)
        return 2;
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    for (;;) {
        next += std::chrono::milliseconds(period);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        if (left > 0)
            poll(nullptr, 0, static_cast<int>(left));
    }
}
