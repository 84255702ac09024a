#pragma once
// The figures of each objective over a run, and whether it was met.
//
// A tick's deviation is |TAG - REF| after the tick, REF being a value or the
// other tag's value after the same tick. A "within" objective is judged
// over the ticks whose time lies in [T1, T2], a "settles" objective over
// every tick of the run. IAE sums deviation times the tick's period in
// seconds, in tick order; seconds outside sums the periods of the ticks
// whose deviation exceeds the band.
//
// Met:
// - within: at least one tick lies in [T1, T2], every one of them is in the
//   band, and the run lasted to T2. With no tick in the window (stepping
//   stopped, or the run closed before T1) nothing shows the trainee held the
//   band, and a run closed inside the window was not watched to its end.
// - settles: the run stays in the band from some tick at or before T to its
//   last tick, and it lasted to T; a run closed before T shows nothing of
//   what it would have done by then.

#include <optional>
#include <vector>

#include "exercise/exercise.h"
#include "exercise/run.h"

struct ObjectiveResult {
    bool met = false;
    double iae = 0.0;
    std::optional<double> maxDeviation;  // none when no tick was judged
    double secondsOutside = 0.0;
    // settles only: the first tick of the stretch in the band that lasts to
    // the last tick; none if the last tick is outside the band.
    std::optional<Millis> settledAt;
    size_t ticks = 0;  // the ticks judged
};

ObjectiveResult evaluateObjective(const Objective& objective, const Recording& run);

// One result per objective, in the exercise's order.
std::vector<ObjectiveResult> evaluateExercise(const Exercise& exercise, const Recording& run);
