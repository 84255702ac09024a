#pragma once
// The lasting effects of an exercise on core's tag table: hold, ramp, drift
// and noise, each written between two ticks, as a set is, until a release
// of its tag or the end of the run.
//
// After every tick each effect in force writes its tag, in the order of
// their lines in the file, so that effects on one tag compose in file order:
//
//   hold   TAG := VALUE (VALUE is the tag's value when the hold starts when
//          none is given); the hold writes it at its start too
//   ramp   TAG := START + (VALUE - START) * (t - t0) / D for the tick at
//          exercise time t, START being the tag's value at the ramp's start
//          t0 and D its milliseconds; the first tick at or after t0 + D
//          writes VALUE and ends the ramp
//   drift  TAG := TAG + PER-SECOND * P / 1000 for a tick of P milliseconds
//   noise  TAG := TAG + AMPLITUDE * r, r = noiseDraw(seed, n, line) for the
//          run's n-th tick
//
// and every value written is then held within the tag's limits (core's
// limitValue). Nothing here knows a window, and nothing draws on anything
// but the exercise, the tick and the tag table, so a replay writes the same
// values bit for bit.

#include <cstdint>
#include <vector>

#include "exercise/exercise.h"

// The noise for the run's n-th tick (n from 1) of the noise on a line of the
// file: r in [-1, 1), one of 2^53 values a 2^-52 apart. The 64 bits z of
// SplitMix64's finaliser over seed XOR (n << 20) XOR line give
// r = ((z >> 11) - 2^52) / 2^52. The same on every host: integers, then one
// exact conversion and an exact scaling.
double noiseDraw(uint64_t seed, uint64_t tick, int line);

class LastingEffects {
public:
    // Starts the effect of a hold, ramp, drift or noise line at exercise time
    // now; ends them on a release line. Other events change nothing here.
    void run(const Event& event, Millis now);

    // After the run's n-th tick, at exercise time now, whose step rate has
    // this period in milliseconds.
    void afterTick(uint64_t seed, uint64_t tick, Millis now, Millis period);

    // The end of the run: every effect ends.
    void clear() { effects_.clear(); }

    bool empty() const { return effects_.empty(); }

private:
    struct Effect {
        int line = 0;
        EventKind kind = EventKind::hold;
        int tag = 0;
        double value = 0.0;  // hold, ramp: the value; drift: per second; noise: the amplitude
        double start = 0.0;  // ramp: the tag's value at its start
        Millis startTime = 0;
        Millis duration = 0;  // ramp
    };

    std::vector<Effect> effects_;  // in the order of their lines
};
