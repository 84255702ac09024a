/*
 * Copies the static data of the tags, model and simulation into a CoreState and back, and resets
 * it. Save and load mirror each other, so a member added to CoreState needs a line in both, or one
 * station's value would leak into the next. The starting state is found by combining all three
 * operations on the live data.
 */
#include "core/state.h"

#include <cstring>

void resetCoreState()
{
    resetTagTable();
    resetModelState();
    resetSimulationState();
}

void saveCoreState(CoreState* state)
{
    for (int n = 0; n < tagCount; ++n)
        state->values[n] = tagTable[n].val;
    std::memcpy(state->modelVariables, modelVariables, sizeof modelVariables);
    std::memcpy(state->loopMode, loopMode, sizeof loopMode);
    std::memcpy(state->loopState, loopState, sizeof loopState);
    std::memcpy(state->valveLag, valveLag, sizeof valveLag);
    state->levelPixels = levelPixels;
    std::memcpy(state->trendHistory, trendHistory, sizeof trendHistory);
    state->group[0] = g1;
    state->group[1] = g2;
    state->group[2] = g3;
    std::memcpy(state->penSample, penSample, sizeof penSample);
}

void loadCoreState(const CoreState& state)
{
    for (int n = 0; n < tagCount; ++n)
        tagTable[n].val = state.values[n];
    std::memcpy(modelVariables, state.modelVariables, sizeof modelVariables);
    std::memcpy(loopMode, state.loopMode, sizeof loopMode);
    std::memcpy(loopState, state.loopState, sizeof loopState);
    std::memcpy(valveLag, state.valveLag, sizeof valveLag);
    levelPixels = state.levelPixels;
    std::memcpy(trendHistory, state.trendHistory, sizeof trendHistory);
    g1 = state.group[0];
    g2 = state.group[1];
    g3 = state.group[2];
    std::memcpy(penSample, state.penSample, sizeof penSample);
}

const CoreState& startingCoreState()
{
    // The lambda runs on the first call only; later calls return the stored copy. Until its load
    // is done the live data holds start values, so no step may run meanwhile.
    static const CoreState start = [] {
        // The state in force goes aside while the reset shows the start,
        // with the field handles the reset would clear.
        static CoreState inForce;
        TagHandle handles[tagCount];
        saveCoreState(&inForce);
        for (int n = 0; n < tagCount; ++n)
            handles[n] = tagTable[n].hpe;
        resetCoreState();
        CoreState fresh;
        saveCoreState(&fresh);
        loadCoreState(inForce);
        // resetTagTable has nulled the handles and loadCoreState restores values only, so they go
        // back here.
        for (int n = 0; n < tagCount; ++n)
            tagTable[n].hpe = handles[n];
        return fresh;
    }();
    return start;
}
