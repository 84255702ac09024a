#pragma once
// Puts every piece of core state back to its built-in start values: the tag
// table (every hpe null again), the model variables, the loop modes and
// states, the valve lags, the level pixels, the trend history, the pen
// samples and the selected group. fieldAccess is left as it is.
void resetCoreState();
