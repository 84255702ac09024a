// The browser presenter's clock for a page whose station must step exactly
// as another copy of it does elsewhere (the class's trainee page, whose run
// the server replays). Paced, the window system's clock is no longer the
// browser's but one that follows it in whole steps:
//
//   - it starts at 0 and stands still while held(), so that what the page
//     makes before it is released happens at 0; meanwhile the station takes
//     no input, the page's mouse and keys dropped;
//   - once released it follows the browser's clock from that moment, but a
//     timer's deadline is never passed without that timer firing at
//     exactly its deadline: a page the browser slowed (a tab in the
//     background) fires every timer it missed, in order, catching up, where
//     the unpaced clock would skip them;
//   - the page's input is taken only while nothing at all waits, so every
//     timer due at or before the clock has been handled, and at a clock
//     before the next deadline: an input never falls between two timer
//     messages of one time.
//
// So the station's timers fire on the grid of their periods, as on
// kelvaro-sim's virtual clock, and every input lies between two instants
// of it, which the page can tell.
#pragma once

// Paces the clock from now on; held is asked at every wait and may change
// its answer at any time (the page then wakes the program, as its input
// does).
void paceWebClock(bool (*held)());
