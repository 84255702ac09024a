// Runs an exercise on the real plant model without a window and writes its
// debrief, for recompute.py to check the figures against run.csv.
//
// The station's timers run from the start at their periods, and the rate in
// force picks the one whose firing is a tick: a tick at 20 steps a second
// falls every 50 ms, at 2 every 500 ms. Events run at the first 50 ms step
// at or after their time, before that step's tick.
#include <cstdio>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/simulation.h"
#include "core/state.h"
#include "exercise/debrief.h"

namespace {

// A fake window system: twenty fields that only keep their texts.
std::string fieldTexts[tagCount];

TagHandle noFocus()
{
    return nullptr;
}

void keepText(TagHandle field, const char* text)
{
    *static_cast<std::string*>(field) = text;
}

void apply(const Event& event, int* stepsPerSecond)
{
    switch (event.kind) {
    case EventKind::set: tagTable[event.tag - 1].val = event.value; break;
    case EventKind::mode: loopMode[event.loop - 1] = event.mode; break;
    case EventKind::rate: *stepsPerSecond = event.stepsPerSecond; break;
    case EventKind::group:
    case EventKind::note: break;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: exercise_crosscheck EXERCISE OUTDIR\n");
        return 2;
    }
    Exercise exercise;
    std::vector<std::string> errors;
    if (!loadExercise(argv[1], &exercise, &errors)) {
        for (const std::string& error : errors)
            std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }

    resetCoreState();
    for (int i = 0; i < tagCount; ++i)
        tagTable[i].hpe = &fieldTexts[i];
    fieldAccess = {noFocus, keepText};

    Recording run;
    EventSchedule schedule(exercise);
    int stepsPerSecond = 20;
    constexpr Millis step = 50;
    for (Millis now = 0; now <= exercise.end; now += step) {
        for (const Event& event : schedule.due(now)) {
            apply(event, &stepsPerSecond);
            recordEvent(run, event);
        }
        if (now == 0 || stepsPerSecond == 0)
            continue;
        const Millis period = 1000 / stepsPerSecond;
        if (now % period != 0)
            continue;
        simulationStep(nullptr);
        recordTick(run, now, period);
    }
    run.stoppedAt = exercise.end;

    std::string error;
    if (!writeDebrief(argv[2], exercise, run, evaluateExercise(exercise, run), &error)) {
        std::fprintf(stderr, "exercise_crosscheck: %s\n", error.c_str());
        return 2;
    }
    return 0;
}
