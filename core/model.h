#pragma once
// The simulated plant: loop 1 (FRC1) drives the inflow valve so that the flow
// follows its set point, loop 2 (LRC2) drives the outflow valve so that the
// tank level follows its set point. One modelStep is one unit of simulated
// time and works on modelVariables only.

#include <cstdint>

using LoopMode = int32_t;
constexpr LoopMode loopAutomatic = 0;  // the controller drives the valve
constexpr LoopMode loopManual = 1;     // the operator sets the valve; the set point follows
extern LoopMode loopMode[2];           // loop 1 at [0], loop 2 at [1]; written by the mode buttons

struct LoopState {
    double rememberedSetPoint;  // set point at the last reset
    LoopMode rememberedMode;    // loop mode at the last reset
    double baseOutput;          // controller output at the last reset
    double integralMemory;      // integral part of the previous step
};

struct ValveLag {
    double rememberedCommand;  // valve command at the last restart
    double startValue;         // valve output when the command last changed
    double elapsed;            // steps since that change, counted from 1
};

extern LoopState loopState[2];
extern ValveLag valveLag[2];  // inflow at [0], outflow at [1]

// Tank level in pixels (0..200 in steps of 2) after this step and the one before.
struct LevelPixels {
    int32_t current;
    int32_t previous;
};
extern LevelPixels levelPixels;

// Clamps value into low..high in place; a NaN stays as it is.
void limitValue(double& value, double low, double high);

void modelStep();

// Puts the loop modes, loop states, valve lags and level pixels back to
// their built-in start values.
void resetModelState();
