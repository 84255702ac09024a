// The whole program on the headless window system, for the tests, the tools,
// the soak, the fuzz targets and the benchmarks that run the real window.
#pragma once

// Puts platform, ui and core back to their start, as a new process would
// find them: no window, class, timer or drawing object of the program, the
// virtual clock at 0 on a 1024 by 768 screen, every piece of ui and core
// state at its start value.
void resetProgram();
