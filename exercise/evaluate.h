#pragma once
// The figures of each objective over a run, and whether it was met; and how
// often and how long each warning held.
//
// A tick's deviation is how far TAG lies outside the objective's limit after
// the tick (exercise.h's limitDeviation): |TAG - REF| for "within", how far
// TAG is past REF for "below" and "above" (0 inside), REF being a value or
// the other tag's value after the same tick. A "within", "below" or "above"
// objective is judged over the ticks whose time lies in [T1, T2] ("never":
// from its start to the end of the run), a "settles" objective over every
// tick from T0 on. An objective of a named event counts its times from the
// event's start, and one whose event never ran judges no tick. IAE sums
// deviation times the tick's period in seconds, in tick order; seconds
// outside sums the whole milliseconds of the ticks whose deviation keeps
// them outside the band, then divides by 1000.
//
// Met:
// - within, below, above: at least one tick was judged, every one of them
//   is in the band, and the run lasted to T2 (for "never", to its end).
//   With no tick in the window (stepping stopped, or the run closed before
//   T1) nothing shows the trainee held the band, and a run closed inside
//   the window was not watched to its end.
// - settles: the run stays in the band from some tick at or before T to its
//   last tick, and it lasted to T; a run closed before T shows nothing of
//   what it would have done by then.
//
// A warning holds at each tick whose values break its limit (a warning of a
// named event from the event's start on); it is counted
// each time it begins to hold, and its seconds are the whole milliseconds of
// the ticks at which it holds, divided by 1000.
//
// RunJudge does the work as the run goes, each tick costing only the
// objectives whose window holds it, so that the end of a long run takes no
// longer than its objectives are many.

#include <cstdint>
#include <optional>
#include <queue>
#include <utility>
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

class RunJudge {
public:
    // The exercise must outlive the judge.
    explicit RunJudge(const Exercise& exercise);

    // A named event started at that time: its objectives count from then.
    // Before the ticks at or after it.
    void eventStarted(int event, Millis at);

    // Each tick of the run, in order. The warnings that began or ended to
    // hold at it are added to changed, by their index.
    void tick(const Tick& tick, std::vector<int>* changed = nullptr);

    // The objectives as they stand, judged for a run that stopped then.
    std::vector<ObjectiveResult> results(Millis stoppedAt) const;
    const std::vector<WarningFigures>& warnings() const { return warnings_; }

private:
    struct Judged {
        Limit limit;
        Millis begin = 0;   // the first time judged
        Millis finish = 0;  // the last time judged; latestTime past the end for settles
        Millis due = 0;     // within, below, above: T2; settles: T
        bool started = false;
        ObjectiveResult figures;
        Millis outside = 0;
        bool allInBand = true;
    };

    void wait(size_t objective, Millis start);

    const Exercise* exercise_;
    std::vector<Judged> judged_;
    // Objectives not yet begun, earliest first, and those whose window holds
    // the last tick.
    std::priority_queue<std::pair<Millis, size_t>, std::vector<std::pair<Millis, size_t>>, std::greater<>> waiting_;
    std::vector<size_t> active_;
    std::vector<WarningFigures> warnings_;
    std::vector<bool> watching_;  // each warning: looked at from now on
    // Each named event's objectives and warnings, by index.
    struct OfEvent {
        std::vector<size_t> objectives;
        std::vector<size_t> warnings;
    };
    std::vector<OfEvent> ofEvent_;
};

// A judge fed the whole run: the events' starts as the run kept them, then
// every tick. One result per objective, in the exercise's order.
std::vector<ObjectiveResult> evaluateExercise(const Exercise& exercise, const Recording& run);
std::vector<WarningFigures> countWarnings(const Exercise& exercise, const Recording& run);

// One objective of the file's own (not of a named event) over a run.
ObjectiveResult evaluateObjective(const Objective& objective, const Recording& run);
