#pragma once
// actions.sim: what people did in a run, as a kelvaro-sim script, so that
//
//   kelvaro-sim --exercise EXERCISE --out DIR actions.sim
//
// runs the same exercise with the same actions at the same times. It holds
// the trainee's actions (each Enter with the text the field read, each click
// of a mode, rate or group button, refused ones too, since the replay
// refuses them again) and the instructor's commands by hand (trigger,
// freeze, thaw, tell), each after a wait that brings the virtual clock to
// the station's time it was made at (TimelineEntry::clock):
//
// - an action at the time it was made, after the timer messages up to then,
//   as kelvaro-sim runs a command;
// - an instructor's command one millisecond before the timer message at
//   which it took effect, so that it takes effect at that message (a thaw:
//   at the same whole half-seconds after its freeze);
// - a run closed or stopped before its end ends with "close" at the time
//   it stopped.
//
// The file's own events and triggers are the exercise's, and are not in
// it. Under kelvaro-sim the timer messages fall every 50 ms exactly, so the
// replay of a run made under kelvaro-sim is the same run, and its
// debrief.json the same bytes but for "started". A run in real time had its
// timer messages where the system put them: its replay has the same actions
// at the same times, but the ticks of the virtual clock.
//
// What a script cannot hold (a text with a line break or a NUL) is left out
// with a comment that says so.

#include <string>

#include "exercise/exercise.h"
#include "exercise/run.h"

std::string actionsScript(const Exercise& exercise, const Recording& run);
