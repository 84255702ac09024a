#pragma once
// The debrief of a run: debrief.json for programs, run.csv with every tick,
// and debrief.html for the instructor, with the trend plot drawn inside it.

#include <string>
#include <vector>

#include "exercise/evaluate.h"
#include "exercise/exercise.h"
#include "exercise/run.h"

// {"title", "objectives": [{"name", "met", "iae", "max_deviation",
// "seconds_outside", "settled_at"}], "warnings": [{"name", "count",
// "seconds"}], "timeline": [{"time", "kind", "text"}]} with one objective,
// warning or timeline entry a line; "warnings" only when the exercise has
// any. A timeline entry's kind is "event" (a line of the file, or a
// trigger that fired one), "instructor" (by hand), "action" (the operator)
// or "warning". Times are in seconds; a missing figure is null. The same
// run gives the same bytes on every host with IEEE doubles.
std::string debriefJson(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results);

// The header line of kelvaro-sim's record, without its line end: "tick" and
// the twenty tag names (tagName), comma-separated. run.csv begins with it.
std::string recordColumns();

// kelvaro-sim's record, one row a tick (the tick's number from 1 and the
// twenty values with 17 significant digits), followed by two columns: the
// tick's exercise time and its period, both in seconds. The record's
// columns keep their places, so what reads a record reads this file.
std::string runCsv(const Recording& run);

// Its header line, and one tick's row, each with its line end, for a file
// that grows as the run goes.
std::string runCsvHeader();
void appendRunCsvRow(std::string& out, size_t number, const Tick& tick);

// One page with nothing outside it: the title and brief, the objectives
// with their figures, the trend plot as inline SVG, and the timeline.
std::string debriefHtml(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results);

// The debrief's files, in the order they are offered to the instructor.
// debriefFiles makes the first three; the picture of the window at the end
// is the station's to take.
inline constexpr char debriefPageName[] = "debrief.html";
inline constexpr char debriefJsonName[] = "debrief.json";
inline constexpr char runCsvName[] = "run.csv";
inline constexpr char endPictureName[] = "end.png";
inline constexpr const char* debriefFileNames[] = {debriefPageName, debriefJsonName, runCsvName, endPictureName};

struct DebriefFile {
    const char* name;
    std::string bytes;
};

// debrief.html, debrief.json and run.csv, in that order, for a program that
// hands them on rather than writing them into a folder.
std::vector<DebriefFile> debriefFiles(const Exercise& exercise, const Recording& run,
                                      const std::vector<ObjectiveResult>& results);

// Before a run: makes the folder if it is missing, checks that it takes
// new files, claims it for this run (claimFolder, which also removes what a
// killed run of ours left there), and checks that each of the debrief's
// names is a regular file or a new name, so that an exercise does not run
// for nothing and the end does not wait on a pipe.
bool prepareDebriefFolder(const std::string& folder, std::string* error);

enum class DebriefWritten { asked, fallback, nowhere };

// Writes the files into the folder, creating it if it is missing, all of
// them or none (saveFiles of files/save.h): a failure leaves what the
// folder held as it was and says which file could not be written, why, and
// that none was replaced. The run is not lost then: the files go into a
// fallback folder (makeFallbackFolder), and *error ends in where they are.
// *place is the folder written into.
DebriefWritten writeDebriefFiles(const std::string& folder, const std::vector<DebriefFile>& files, std::string* place,
                                 std::string* error);

// debriefFiles, written by writeDebriefFiles; true when they went where
// they were asked to go.
bool writeDebrief(const std::string& folder, const Exercise& exercise, const Recording& run,
                  const std::vector<ObjectiveResult>& results, std::string* error);
