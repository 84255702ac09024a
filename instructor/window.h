// The instructor's small window beside the station's, in the same classic
// style: the exercise's title and brief, the exercise clock as the recorder
// tells it ("FROZEN at ..." in red while frozen), the warnings that hold and
// the words told to the trainee, newest first, with their times; below
// them the instructor's controls: Freeze (Thaw while frozen), a field and a
// Tell button (Enter in the field tells too), and a button for each named
// event not yet run, the first six of them in the file's order. At the end the controls go, and each objective's
// result and where the debrief was written show in their place. It shows
// the run that instructor.h keeps; closing it closes the station's window,
// which ends the program as the station's own close box does.
#pragma once

#include <string>

#include "ui/winapi.h"

extern const char exerciseClassName[];  // "KelvaroExercise"
extern const char exerciseCaption[];    // "Exercise"

constexpr int exerciseWidth = 360;
constexpr int narrowestWidth = 240;
constexpr int exerciseHeight = 600;

// The controls' command identifiers; an event's button has the first event
// one's plus the event's index in the file.
constexpr int freezeButtonId = 100;
constexpr int tellFieldId = 101;
constexpr int tellButtonId = 102;
constexpr int firstEventButtonId = 200;

BOOL registerExerciseClass(HINSTANCE instance);

// Beside the main window, exerciseWidth wide: to its right when the screen
// has room there, else to its left; narrower, down to narrowestWidth, on
// the side with more room; failing that at the screen's left edge, over
// the main window.
HWND createExerciseWindow(HINSTANCE instance, HWND mainWindow);

// The clock's line, as the recorder tells it (setClockHandler); it may come
// before the window is made.
void showExerciseClock(const std::string& line);

// The line under the results: where the debrief went, or why it did not.
void showDebriefPlace(const std::string& text);

// What the recorder's change handler tells (setChangeHandler): the tells,
// the warnings, the freeze and the events left; it may come before the
// window is made.
void showExerciseChange();

// Forgets the window and its drawing objects, which a reset of the window
// system takes.
void resetExerciseWindow();
