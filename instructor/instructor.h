// An exercise run on the station's own window, which does not know it: the
// exercise recorder (exercise/recorder.h) runs the instructor's events and
// keeps the run, and this glue tells it what the window meets. It sits in
// front of the main window's procedure and of each field's, as Windows lets
// one program watch its windows, and hands every message on unchanged, so
// the station does exactly what it does without it: the recorder hears of
// each tick timer's message before the station handles it, of each tick
// after, and of each Enter in a field and each click on a button the
// operator makes. The mode, rate and group events it asks for are sent to
// the main window as the buttons' commands, as a click sends them; those
// are recorded as the events, not as actions. While the run is frozen it
// keeps the tick timers' messages from the station, and the rate and mode
// buttons' commands; while it is frozen or a tag is locked, Enter in that
// tag's field goes no further, and the field shows the tag's value again.
//
// The station's clock is GetTickCount: real time on a desktop, the virtual
// clock under kelvaro-sim.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exercise/evaluate.h"
#include "exercise/exercise.h"
#include "exercise/recorder.h"
#include "exercise/run.h"
#include "ui/winapi.h"

// Installs the glue on the main window and the fields it has made, and
// starts the recorder's run, which runs the events due at 0. The exercise
// must outlive the run.
void startExercise(const Exercise& exercise, HWND mainWindow);

// The recorder's run, on the station's clock now (ExerciseRecorder says
// more).
bool exerciseRunning();
bool exerciseFinished();
Millis exerciseTime();
std::string exerciseClockLine();

// Called once the run has finished and its objectives are judged, from
// inside the main window's procedure when the end time passes on a desktop.
void setFinishHandler(void (*handler)());
// Called with the clock's line whenever what it shows changes, from inside
// the main window's procedure while the run goes (ExerciseRecorder says
// when).
void setClockHandler(void (*handler)(const std::string& line));

// Called whenever what the views show beside the clock changes: the words
// told to the trainee, the warnings holding, the freeze, the events left
// to trigger (ExerciseRecorder's change handler).
void setChangeHandler(void (*handler)());

// Ends the run now, or at the end time if that has passed (ExerciseRecorder's
// finish).
void finishExercise();

// The instructor's commands by hand, on the station's clock now; each takes
// effect at the station's next timer message. False with the reason when
// the recorder refuses it (ExerciseRecorder says when).
bool triggerExerciseEvent(std::string_view name, std::string* reason);
bool freezeExercise(std::string* reason);
bool thawExercise(std::string* reason);
bool tellTrainee(std::string_view text, std::string* reason);

// The run for its views to read: the events left, the tells, the warnings.
const ExerciseRecorder& exerciseRecorder();

// What the glue tells the recorder, for a program that reports the run as
// it goes (the class's station in the browser, which sends each input to
// the server): each of the operator's actions as the recorder took it, at
// the station's clock, while the run goes; one the recorder refused too
// (frozen, a tag locked), which the station never saw.
struct OperatorAction {
    enum class Kind { enter, mode, rate, group } kind = Kind::enter;
    StationClock at = 0;
    int tag = 0;             // enter
    std::string text;        // enter: what it read
    int loop = 0;            // mode: 1 or 2
    LoopMode mode = 0;       // mode: the one it selected
    int stepsPerSecond = 0;  // rate: 20, 10, 2 or 0
    int group = 0;           // group: 1 to 7
};
void setActionHandler(void (*handler)(const OperatorAction& action));
// Called after the station has handled each message of its tick timers,
// the run going or not, with whether the message was a tick.
void setTimerHandler(void (*handler)(UINT_PTR timer, bool ticked));

const Exercise& exerciseBeingRun();
const Recording& exerciseRecording();
const std::vector<ObjectiveResult>& exerciseResults();

// Writes the debrief's files (debriefFileNames), end.png the main window's
// client area now, into the folder, all of them or none
// (writeDebriefFiles). True when all went there; else *error says what
// failed and why, and *place is where the debrief is kept instead, or
// empty.
bool writeExerciseFiles(const std::string& folder, std::string* place, std::string* error);

// Forgets the run. The procedures stay where they are: they go with the
// windows, which a reset of the window system takes.
void resetInstructor();
