#include "core/state.h"

#include "core/model.h"
#include "core/simulation.h"
#include "core/tags.h"

void resetCoreState()
{
    resetTagTable();
    resetModelState();
    resetSimulationState();
}
