#pragma once
// The run on disk as it goes, for a program whose run may end without
// warning (kelvaro-exercise killed, or the power cut): run.csv grows by
// whole rows, and beside it journal.txt keeps the exercise file and
// the timeline, so that the debrief can be made again from the folder
// alone (rebuildDebrief).
//
// journal.txt, a line each, in the bytes of the exercise (Latin-1):
//
//   kelvaro-exercise journal 1
//   exercise NAME            the file as it was named
//   bytes N                  then the file's N bytes and a line end
//   started MILLISECONDS     when the run began, by the wall clock (Unix time)
//   entry TIME KIND VALUE TEXT
//                            a timeline entry: its exercise time in ms, its
//                            kind as debrief.json names it ("event",
//                            "action", "instructor", "warning"), the tag's
//                            value after an Enter or "-", and its text with
//                            '\', line feed and carriage return written
//                            \\, \n and \r
//   start EVENT TIME         the named event EVENT (0 for the file's first)
//                            began at this exercise time, in ms
//   stopped TIME             the run ended at this exercise time, in ms

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exercise/exercise.h"
#include "exercise/run.h"
#include "files/growing.h"

inline constexpr char journalName[] = "journal.txt";

// Each flush holds every tick up to it; with one at least this often, a
// run that is killed loses no more than its last second.
constexpr uint64_t flushPeriod = 900;

class LiveRun {
public:
    // Begins a run into the folder (prepareDebriefFolder has checked it):
    // an earlier debrief's page, results and picture go, as they no longer
    // belong with the run.csv that begins now; run.csv is made with its
    // header and the journal with the exercise file.
    bool begin(const std::string& folder, const std::string& exerciseName, std::string_view exerciseBytes,
               std::string* error);

    // Takes what the recording gained since the last call, and writes it
    // out and flushes it to the disk once flushPeriod has passed since the
    // last flush, by now (milliseconds of a clock that never goes back).
    // The first call gives the journal its start. Once a write fails,
    // nothing more is written, and failure() says why.
    void update(const Recording& run, uint64_t now);
    // The run is over: what is left, and its stop, flushed, and both files
    // closed, so that the debrief's run.csv can take the place of the one
    // that grew (Windows replaces no open file).
    void end(const Recording& run);
    // The debrief is in the folder: the journal goes.
    void close();

    bool active() const { return journal_.isOpen(); }
    const std::string& failure() const { return failure_; }

private:
    void take(const Recording& run);
    void flush();

    std::string folder_;
    GrowingFile csv_;
    GrowingFile journal_;
    std::string rows_;
    std::string entries_;
    size_t ticksTaken_ = 0;
    size_t entriesTaken_ = 0;
    std::vector<bool> startsTaken_;
    bool started_ = false;
    uint64_t lastFlush_ = 0;
    bool begun_ = false;
    std::string failure_;
};

struct RebuiltDebrief {
    std::string place;      // where the debrief went
    size_t ticks = 0;       // the ticks read from run.csv
    Millis stoppedAt = 0;   // the run's end, as the journal or its last row says
    bool cutShort = false;  // run.csv ended inside a row, which was left out
};

// Makes debrief.json and debrief.html again from the folder's run.csv and
// journal, as the program would have made them had the run stopped there:
// at its "stopped", or else at its last row or entry. They are written as
// writeDebriefFiles writes; true when they went into the folder, else
// *error says what is wrong or where they went instead.
bool rebuildDebrief(const std::string& folder, RebuiltDebrief* rebuilt, std::string* error);
