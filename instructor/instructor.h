// An exercise run on the station's own window, which does not know it: the
// instructor's events go in between its ticks, and a recorder keeps the
// ticks and the operator's actions. The recorder sits in front of the main
// window's procedure and of each field's, as Windows lets one program watch
// its windows, and hands every message on unchanged, so the station does
// exactly what it does without it.
//
// Exercise time is GetTickCount since the start: real time on a desktop,
// the virtual clock under kelvaro-sim. A tick's time is the exercise time at
// which its timer message is handled.
//
// Events run on the station's timer messages: all three of its timers run
// whatever the step rate, so one comes every 50 ms, stepping or not. The
// events due by then run before the message goes on, and with it before the
// first tick at or after their time.
//
//   set     puts the value into the tag, and nothing else: no field's focus
//           or text is touched (the station shows the value at its next
//           tick, in every field but the one being typed in).
//   mode    sends the main window the mode button's command, as a click on
//           it does, when the loop is not in that mode already (the button
//           toggles); rate and group send their buttons' commands. The
//           station runs the same code as for a click, and the focus stays
//           where the trainee left it. These commands are recorded as the
//           event, not as an action.
//   note    nothing but its line in the timeline.
//
// A timer message after the end finishes the exercise before it goes on;
// the station runs on as before, unrecorded.
#pragma once

#include <string>
#include <vector>

#include "exercise/evaluate.h"
#include "exercise/exercise.h"
#include "exercise/run.h"
#include "ui/winapi.h"

// Installs the recorder on the main window and the fields it has made,
// starts the exercise clock and runs the events due at 0. The exercise must
// outlive the run.
void startExercise(const Exercise& exercise, HWND mainWindow);

bool exerciseRunning();
bool exerciseFinished();

// Milliseconds since the start; the time at which the run stopped once it
// has.
Millis exerciseTime();

// The clock as the instructor reads it: "Exercise time 1:05 of 4:00" while
// the run goes, "Ended at 4:00" or "Stopped at 2:10 of 4:00" after it.
std::string exerciseClockLine();

// Called once the run has finished and its objectives are judged, from
// inside the main window's procedure when the end time passes on a desktop.
void setFinishHandler(void (*handler)());

// Ends the run now, or at the end time if that has passed: at the end time
// the events still due run first. Judges the objectives and calls the
// finish handler. Does nothing when no run is going.
void finishExercise();

const Exercise& exerciseBeingRun();
const Recording& exerciseRecording();
const std::vector<ObjectiveResult>& exerciseResults();

// Before a run: makes the folder if it is missing and checks that it takes
// new files and that no folder stands at the name of one of the files.
bool prepareExerciseFolder(const std::string& folder, std::string* error);

// Writes debrief.json, run.csv, debrief.html and end.png (the main window's
// client area now) into the folder. Stops at the first failure and says
// what and why.
bool writeExerciseFiles(const std::string& folder, std::string* error);

// Forgets the run. The procedures stay where they are: they go with the
// windows, which a reset of the window system takes.
void resetInstructor();
