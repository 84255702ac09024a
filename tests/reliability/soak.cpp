// A long, seeded run of the real window on the headless window system: many
// ticks with random operator actions between them (random texts in random
// fields, mode toggles, group and rate changes, clicks and keys anywhere).
// After every action and every tick every tag is a number within its limits,
// the level pixels lie within 0..200, the chart's frame lines are intact and
// nothing has been drawn between them outside the plot area. At the end the
// resident memory must not have grown since the start.
//
//   reliability_soak [--seed N] [--ticks N]
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "core/simulation.h"
#include "core/tags.h"
#include "platform/testing/driver.h"
#include "station/reset.h"
#include "tests/reliability/station.h"

namespace {

constexpr uint64_t defaultSeed = 8;
constexpr uint64_t defaultTicks = 200000;
constexpr uint64_t warmUpTicks = 1000;
// Page-sized noise of the allocator is allowed; a leak of even a few bytes
// per tick is far above it after 200,000 ticks.
constexpr long memoryAllowanceKib = 512;

// Under AddressSanitizer the resident memory is no measure of leaks: freed
// blocks wait in its quarantine and every new allocation stack is kept. Its
// leak checker, which runs at exit, takes the place of the bound there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

// splitmix64: small, and the same sequence on every platform and library.
struct Random {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

uint64_t ticksCounted = 0;
WNDPROC shellProc = nullptr;

// Counts the ticks as the shell sees them, then hands the message on.
LRESULT CALLBACK countingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (isTick(message, wParam, stepRate))
        ++ticksCounted;
    return CallWindowProcA(shellProc, window, message, wParam, lParam);
}

long residentKib()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Mostly what an operator types, now and then any byte at all (control
// characters included: backspace, Ctrl+A, clipboard keys, a stray Enter).
std::string randomText(Random& random)
{
    static const char usual[] = "0123456789012345678901234567890123456789....----";
    std::string text;
    const int length = random.below(15);
    for (int i = 0; i < length; ++i) {
        if (random.below(5) == 0)
            text += static_cast<char>(1 + random.below(255));
        else
            text += usual[random.below(sizeof usual - 1)];
    }
    return text;
}

struct Counts {
    uint64_t actions = 0;
    uint64_t edits = 0;
    uint64_t acceptedEdits = 0;
    uint64_t modes = 0;
    uint64_t groups = 0;
    uint64_t rates = 0;
    uint64_t clicks = 0;
    uint64_t keys = 0;
};

// One random operator action; describes it in what.
void randomAction(Random& random, Counts& counts, char* what, size_t size)
{
    const int kind = random.below(100);
    ++counts.actions;
    if (kind < 50) {
        const int tag = 1 + random.below(tagCount);
        HWND target = station::field(tag);
        const int clearing = random.below(4);
        if (clearing < 2)
            SetWindowTextA(target, "");
        const std::string typed = randomText(random);
        station::clickAndType(tag, random.below(80), "");
        if (clearing == 2)
            for (int i = random.below(13); i > 0; --i)
                headless::pressKey(VK_BACK);
        const double before = tagTable[tag - 1].val;
        headless::typeText(typed.c_str());
        const bool enter = random.below(10) != 0;
        if (enter)
            station::pressEnter();
        headless::runUntilIdle();
        std::string shown;
        for (char c : typed) {
            char code[8];
            if (c >= 0x20 && c < 0x7F) {
                shown += c;
            } else {
                std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
                shown += code;
            }
        }
        std::snprintf(what, size, "typed \"%s\"%s into tag %d", shown.c_str(), enter ? " and Enter" : "", tag);
        ++counts.edits;
        if (tagTable[tag - 1].val != before)
            ++counts.acceptedEdits;
    } else if (kind < 60) {
        const DWORD id = modeCommands[random.below(2)];
        station::clickControl(id);
        std::snprintf(what, size, "clicked the mode button %lu", static_cast<unsigned long>(id));
        ++counts.modes;
    } else if (kind < 75) {
        const DWORD id = commandGroup1 + static_cast<DWORD>(random.below(groupCount));
        station::clickControl(id);
        std::snprintf(what, size, "clicked the group button %lu", static_cast<unsigned long>(id));
        ++counts.groups;
    } else if (kind < 85) {
        const int pick = random.below(20);
        const DWORD id = pick < 8 ? commandRate20 : pick < 13 ? commandRate10 : pick < 18 ? commandRate2 : commandStop;
        station::clickControl(id);
        std::snprintf(what, size, "clicked the rate button %lu", static_cast<unsigned long>(id));
        ++counts.rates;
    } else if (kind < 93) {
        RECT client;
        GetClientRect(station::window(), &client);
        const int x = random.below(client.right);
        const int y = random.below(client.bottom);
        headless::click(station::window(), x, y);
        headless::runUntilIdle();
        std::snprintf(what, size, "clicked the window at %d,%d", x, y);
        ++counts.clicks;
    } else {
        static const int keys[] = {VK_LEFT, VK_RIGHT, VK_HOME, VK_END, VK_DELETE, VK_BACK, VK_RETURN};
        const int key = keys[random.below(sizeof keys / sizeof keys[0])];
        headless::pressKey(key);
        headless::runUntilIdle();
        std::snprintf(what, size, "pressed key 0x%02x", key);
        ++counts.keys;
    }
}

bool parseCount(const char* text, uint64_t* value)
{
    char* end = nullptr;
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    *value = std::strtoull(text, &end, 10);
    return *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t seed = defaultSeed;
    uint64_t ticks = defaultTicks;
    for (int i = 1; i < argc; ++i) {
        uint64_t* target = std::strcmp(argv[i], "--seed") == 0    ? &seed
                           : std::strcmp(argv[i], "--ticks") == 0 ? &ticks
                                                                  : nullptr;
        if (target == nullptr || i + 1 >= argc || !parseCount(argv[i + 1], target)) {
            std::fprintf(stderr, "usage: %s [--seed N] [--ticks N]\n", argv[0]);
            return 2;
        }
        ++i;
    }
    // Line by line, so that what was printed survives a sanitizer's report.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("soak: seed %" PRIu64 ", %" PRIu64 " ticks\n", seed, ticks);
    const auto started = std::chrono::steady_clock::now();

    HWND window = station::open();
    if (window == nullptr) {
        std::fprintf(stderr, "soak: the main window could not be built\n");
        return 1;
    }
    station::Guard guard;
    guard.capture(window);
    shellProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(countingProc)));

    Random random{seed};
    Counts counts;
    char what[200] = "the first paint";
    uint64_t done = 0;
    long startKib = -1;
    const auto fail = [&](const std::string& fault) {
        std::fprintf(stderr, "soak: FAILED after tick %" PRIu64 " and action %" PRIu64 " (%s): %s; seed %" PRIu64 "\n",
                     done, counts.actions, what, fault.c_str(), seed);
        std::exit(1);
    };
    const auto checkAll = [&]() {
        std::string fault = station::checkValues();
        if (fault.empty())
            fault = guard.check(window);
        if (!fault.empty())
            fail(fault);
    };
    checkAll();

    while (done < ticks) {
        // About one action every three ticks, now and then several in a row.
        while (random.below(4) == 0) {
            randomAction(random, counts, what, sizeof what);
            checkAll();
        }
        const uint64_t before = ticksCounted;
        if (stepRate < 0 || stepRate >= runningRateCount) {
            // Stopped: time passes without a tick until an action restarts it.
            headless::advance(tickTimers[stepRate20].period);
            if (ticksCounted != before)
                fail("a tick ran while stepping was stopped");
            randomAction(random, counts, what, sizeof what);
            checkAll();
            continue;
        }
        headless::advance(tickTimers[stepRate].period);
        if (ticksCounted != before + 1) {
            char text[80];
            std::snprintf(text, sizeof text, "%" PRIu64 " ticks in one period instead of 1", ticksCounted - before);
            fail(text);
        }
        ++done;
        std::snprintf(what, sizeof what, "tick %" PRIu64, done);
        checkAll();
        if (done == warmUpTicks || (startKib < 0 && done == ticks))
            startKib = residentKib();
    }

    const long endKib = residentKib();

    // Closed as by its close box: the message loop would end with code 0.
    headless::closeWindow(window);
    headless::runUntilIdle();
    int exitCode = -1;
    if (!headless::quitPending(&exitCode) || exitCode != 0) {
        std::fprintf(stderr, "soak: FAILED: closing the window did not end the loop with code 0\n");
        return 1;
    }
    // Destroys the windows, so that the leak checkers see every control freed.
    resetProgram();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("soak: %" PRIu64 " ticks, %" PRIu64 " actions (%" PRIu64 " edits of which %" PRIu64
                " changed a value, %" PRIu64 " mode toggles, %" PRIu64 " group changes, %" PRIu64
                " rate changes, %" PRIu64 " clicks, %" PRIu64 " keys) in %.1f s\n",
                done, counts.actions, counts.edits, counts.acceptedEdits, counts.modes, counts.groups, counts.rates,
                counts.clicks, counts.keys, seconds);
    std::printf("soak: resident memory %ld KiB after %" PRIu64 " ticks, %ld KiB at the end\n", startKib,
                done < warmUpTicks ? done : warmUpTicks, endKib);
    if (startKib < 0 || endKib < 0) {
        std::fprintf(stderr, "soak: FAILED: cannot read /proc/self/statm\n");
        return 1;
    }
    if (addressSanitizer) {
        std::printf("soak: resident memory not bounded under AddressSanitizer; its leak checker runs at exit\n");
    } else if (endKib - startKib > memoryAllowanceKib) {
        std::fprintf(stderr, "soak: FAILED: resident memory grew by %ld KiB; seed %" PRIu64 "\n", endKib - startKib,
                     seed);
        return 1;
    }
    std::printf("soak: passed, seed %" PRIu64 "\n", seed);
    return 0;
}
