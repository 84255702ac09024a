#pragma once

#include "exercise/run.h"

// A tick carrying LRC2.PV (tag 10) and LRC2.SP (tag 11); the other tags stay 0.
inline Tick tick(Millis time, Millis period, double pv, double sp = 0.0)
{
    Tick t;
    t.time = time;
    t.period = period;
    t.values[9] = pv;
    t.values[10] = sp;
    return t;
}
