// The class server's replay of a trainee's run (class/shadow.h) against the
// bare simulation step it is built on: the step alone, core's state taken
// in and out, and a trainee-second of the replay (twenty ticks through the
// exercise recorder) with the state taken in and out once for the second,
// as a digest brings it, or once for every tick. docs/performance.md has
// the figures and their ratios.

#include <benchmark/benchmark.h>

#include <memory>

#include "class/shadow.h"
#include "core/simulation.h"
#include "core/state.h"

namespace {

// The shadow's own step: no window, so no field texts.
void bareSimulationStep(benchmark::State& state)
{
    resetCoreState();
    const FieldAccess saved = fieldAccess;
    fieldAccess = {nullptr, nullptr};
    for (auto _ : state) {
        simulationStep(nullptr);
        benchmark::ClobberMemory();
    }
    fieldAccess = saved;
    resetCoreState();
}
BENCHMARK(bareSimulationStep);

void coreStateInAndOut(benchmark::State& state)
{
    auto held = std::make_unique<CoreState>(startingCoreState());
    for (auto _ : state) {
        loadCoreState(*held);
        saveCoreState(held.get());
        benchmark::ClobberMemory();
    }
    resetCoreState();
}
BENCHMARK(coreStateInAndOut);

// The level exercise's objectives, judged by the recorder as it records,
// over a run long enough never to end within the benchmark.
std::shared_ptr<const Exercise> longExercise()
{
    auto exercise = std::make_shared<Exercise>();
    std::vector<std::string> errors;
    parseExercise("title Long\nobjective on course: LRC2.PV within 15 of 60 from 70 to 43200\n"
                  "objective reach: LRC2.PV settles within 1 of 60 by 150\nend 43200\n",
                  "long.txt", exercise.get(), &errors);
    return exercise;
}

// One trainee-second: the clock on by step milliseconds per call, each
// call taking the run's state in and out once.
void shadowTraineeSecond(benchmark::State& state)
{
    const int64_t step = state.range(0);
    auto exercise = longExercise();
    auto run = std::make_unique<ShadowRun>(exercise);
    int64_t clock = 0;
    for (auto _ : state) {
        for (int64_t reached = 0; reached < 1000; reached += step) {
            clock += step;
            run->advance(clock);
        }
        // Runs are kept whole until their debrief; a fresh one now and then
        // keeps the benchmark's memory bounded.
        if (clock >= 600000) {
            state.PauseTiming();
            run = std::make_unique<ShadowRun>(exercise);
            clock = 0;
            state.ResumeTiming();
        }
    }
    state.counters["ticks"] = benchmark::Counter(20.0 * static_cast<double>(state.iterations()));
    resetCoreState();
}
BENCHMARK(shadowTraineeSecond)->ArgName("ms_between_swaps")->Arg(1000)->Arg(50);

}  // namespace
