#pragma once
// Core's state is static data, one station's worth: the tag table, the
// model variables, the loop modes and states, the valve lags, the level
// pixels, the trend history, the pen samples and the selected group.

#include <cstdint>

#include "core/model.h"
#include "core/simulation.h"
#include "core/tags.h"

// Puts every piece of core state back to its built-in start values: the tag
// table (every hpe null again), the model variables, the loop modes and
// states, the valve lags, the level pixels, the trend history, the pen
// samples and the selected group. fieldAccess is left as it is.
void resetCoreState();

// Every piece of core state that a step reads or writes, held outside the
// static data: for a program that runs several stations' models on one
// thread by turns (the class server's replays of its trainees' runs), which
// takes one station's state in before its steps and out again after them.
// The tag table's limits and field places never change, so only its values
// are kept; its field handles and fieldAccess are the window's wiring, not
// state, and are left as they are.
struct CoreState {
    double values[tagCount];
    double modelVariables[tagCount + 1];
    LoopMode loopMode[2];
    LoopState loopState[2];
    ValveLag valveLag[2];
    LevelPixels levelPixels;
    uint8_t trendHistory[tagCount][historyDepth];
    int32_t group[3];  // g1, g2, g3
    int32_t penSample[3];
};

void saveCoreState(CoreState* state);
void loadCoreState(const CoreState& state);

// The state resetCoreState gives, without touching the state in force.
const CoreState& startingCoreState();
