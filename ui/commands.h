// The station's commands, step rates and tick timers: what the shell
// dispatches on, and what kelvaro-sim, the tests and the benchmarks drive the
// window with. The loop modes the mode buttons switch are core's
// (core/model.h).
//
// Each number stands on a line of its own as `constexpr TYPE NAME = VALUE;`,
// so that the shell tests can read it (uiConstant in tests/lib.sh).
#pragma once

#include "core/model.h"
#include "ui/winapi.h"

// How often the simulation steps; the rate buttons set it.
using StepRate = int;
constexpr StepRate stepRate20 = 0;       // "1/20 sec": a tick every 50 ms
constexpr StepRate stepRate10 = 1;       // "1/10 sec": every 100 ms
constexpr StepRate stepRate2 = 2;        // "1/2  sec": every 500 ms
constexpr StepRate stepRateStopped = 3;  // "0    sec": no ticks
constexpr int runningRateCount = 3;      // the rates below stepRateStopped

// One periodic timer per running rate, ids and periods in milliseconds. All
// three run all the time; the step rate picks the one that counts as a tick.
constexpr UINT_PTR timerRate20 = 800;
constexpr UINT_PTR timerRate10 = 801;
constexpr UINT_PTR timerRate2 = 802;
constexpr UINT periodRate20 = 50;
constexpr UINT periodRate10 = 100;
constexpr UINT periodRate2 = 500;

struct TickTimer {
    UINT_PTR id;
    UINT period;
};
constexpr TickTimer tickTimers[runningRateCount] = {
    {timerRate20, periodRate20},
    {timerRate10, periodRate10},
    {timerRate2, periodRate2},
};

// Whether the message is a tick at this step rate: the timer of a running rate.
constexpr bool isTick(UINT message, WPARAM timer, StepRate rate)
{
    return message == WM_TIMER && rate >= 0 && rate < runningRateCount && timer == tickTimers[rate].id;
}

// The buttons' command ids. A click sends the whole command word with
// notification code 0.
constexpr DWORD commandRate20 = 300;
constexpr DWORD commandRate10 = 301;
constexpr DWORD commandRate2 = 302;
constexpr DWORD commandStop = 303;
constexpr DWORD commandMode1 = 400;  // loop 1's mode button
constexpr DWORD commandMode2 = 401;  // loop 2's mode button
// "G 1"; group button n of groupCount sends commandGroup1 + n - 1.
constexpr DWORD commandGroup1 = 200;
constexpr int groupCount = 7;

// The rate button of each step rate, stepRate20 at [0].
constexpr DWORD rateCommands[] = {commandRate20, commandRate10, commandRate2, commandStop};
constexpr DWORD modeCommands[2] = {commandMode1, commandMode2};  // loop 1 at [0]
