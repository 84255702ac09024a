// The model step alone, and the core's part of a tick (simulationStep with
// the field texts formatted and handed to a field that ignores them).

#include <benchmark/benchmark.h>

#include "core/model.h"
#include "core/simulation.h"
#include "core/state.h"

namespace {

void modelStepSettling(benchmark::State& state)
{
    resetCoreState();
    for (auto _ : state) {
        modelStep();
        benchmark::ClobberMemory();
    }
    resetCoreState();
}
BENCHMARK(modelStepSettling);

int fieldsWritten = 0;
TagHandle noFocus()
{
    return nullptr;
}
void countText(TagHandle, const char* text)
{
    benchmark::DoNotOptimize(text);
    ++fieldsWritten;
}

void simulationStepFakeFields(benchmark::State& state)
{
    resetCoreState();
    // Any non-null handle makes the step format the tag's text.
    static char fakeField[tagCount];
    for (int n = 0; n < tagCount; ++n)
        tagTable[n].hpe = &fakeField[n];
    const FieldAccess saved = fieldAccess;
    fieldAccess = {noFocus, countText};
    fieldsWritten = 0;
    for (auto _ : state) {
        simulationStep(nullptr);
        benchmark::ClobberMemory();
    }
    fieldAccess = saved;
    if (fieldsWritten != int(state.iterations()) * tagCount)
        state.SkipWithError("fields not written");
    resetCoreState();
}
BENCHMARK(simulationStepFakeFields);

}  // namespace
