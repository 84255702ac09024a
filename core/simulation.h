#pragma once
// One tick of the simulation: tags into the model, one trend sample per tag,
// field texts, the model step, and the results back into the tags.

#include <cstdint>

#include "core/tags.h"

constexpr int historyDepth = 800;
constexpr int sampleTop = 250;  // the sample of a value at its high limit

// Row of tag n at [n - 1]; index 0 is the newest sample, historyDepth - 1
// the oldest.
extern uint8_t trendHistory[tagCount][historyDepth];

// The selected trend group: three tag numbers, 1 2 3 at start.
extern int32_t g1, g2, g3;

// The newest sample of g1, g2 and g3 for the chart's pen slots 1..3 at [0..2].
extern int32_t penSample[3];

// What the step needs from the window system; ui fills it in, tests fake it.
// A null member means "no window": no field has the focus / texts go nowhere.
struct FieldAccess {
    TagHandle (*focusedWindow)();
    void (*setFieldText)(TagHandle field, const char* text);
};
extern FieldAccess fieldAccess;

// The sample of a value within low..high: its position scaled to 0..250,
// rounded half up; outside the limits it is held at 0 or 250.
int32_t trendSample(double val, double lval, double hval);

// The samples and field texts show the values as they stood before this
// tick's model step. The field that has the keyboard focus keeps its text.
void simulationStep(TagHandle window);

// Clears the history and pen samples and selects group 1 2 3 again.
// fieldAccess is wiring to the window system, not state, and stays.
void resetSimulationState();
