#pragma once
// The exercise recorder: an exercise run on the station, without any window.
// The program that runs the station tells it what the station meets (its
// timer messages, its ticks, the operator's actions) and carries out what it
// asks of the station; the recorder runs the instructor's events, keeps the
// run (exercise/run.h) and the exercise clock, and judges the run at its
// end. Of the station it reads and writes core's tag table and loop modes
// only, so a run goes the same on the station's window (instructor/) and
// replayed against core alone.
//
// Time. Every call takes `now`, the station's clock in milliseconds as a
// count that wraps at 2^32 (GetTickCount on a desktop, the virtual clock
// under kelvaro-sim, a replay's own count). Exercise time is the count since
// start, taken in unsigned arithmetic so that the wrap does not show; a
// tick's time is the exercise time of the timer message it steps on.
//
// The calls, in the order the station meets what they tell:
//
//   start        The run begins at exercise time 0; the events due at 0 run.
//                The clock handler hears the clock's first line.
//   beforeTimer  Before the station handles a message of any of its tick
//                timers. All three run whatever the step rate, so one comes
//                every 50 ms, stepping or not. The events due by now run, in
//                file order, before the message goes on, and so before the
//                first tick at or after their time. Once the end has passed,
//                the run finishes instead, and the station runs on,
//                unrecorded. The first timer message of each new second
//                tells the clock handler the clock's new line.
//   afterTick    After the station stepped on that message, at the step rate
//                in force, whose period it gives: the twenty tag values are
//                kept.
//   entered, clickedMode, clickedRate, clickedGroup
//                The operator's actions, each after the station has acted on
//                it, at the time it was made.
//   finish       Ends the run now, or at the end time if that has passed, the
//                events still due running first; judges the objectives, then
//                tells the clock handler the clock's last line and the
//                finish handler that the run is over. Nothing once the run
//                is over.
//
// The handlers are the run's views (the instructor's window, the browser's
// panel): they hear of every change of what the clock shows, and of the
// end, and need not ask.
//
// The events:
//
//   set     puts the value into core's tag table and nothing else: no field's
//           focus or text is touched (the station shows the value at its
//           next tick, in every field but the one being typed in).
//   mode, rate, group
//           are asked of the station (StationRequests), which carries each
//           out at once as a click on its button does; a mode the loop is in
//           already asks nothing, since the button toggles. They are the
//           instructor's events, not the operator's actions.
//   note    nothing but its line in the timeline.
//
// Each event is recorded once carried out.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "exercise/evaluate.h"
#include "exercise/exercise.h"
#include "exercise/run.h"

// The station's clock: milliseconds, wrapping at 2^32.
using StationClock = uint32_t;

// What an event asks of the station beyond core's tag table, carried out as
// the station's buttons would do it: on a window by sending the button's
// command, in a replay against core and the step rate directly.
class StationRequests {
public:
    virtual ~StationRequests() = default;
    // Switches loop 1 or 2 into the mode, which it is not in.
    virtual void switchMode(int loop, LoopMode mode) = 0;
    // 20, 10 or 2 steps a second, or 0 to stop stepping.
    virtual void setRate(int stepsPerSecond) = 0;
    // Trend group 1 to 7.
    virtual void selectGroup(int group) = 0;
};

class ExerciseRecorder {
public:
    // The exercise and the station must outlive the run.
    void start(const Exercise& exercise, StationRequests& station, StationClock now);

    void beforeTimer(StationClock now);
    void afterTick(StationClock now, Millis period);

    // Enter in tag's field with the text it read; accepted when the tag took
    // it (tagTakesEntry), and the tag's value after it.
    void entered(StationClock now, int tag, std::string_view text, bool accepted, double value);
    // A click on loop 1 or 2's mode button, by the mode it selected.
    void clickedMode(StationClock now, int loop, LoopMode mode);
    void clickedRate(StationClock now, int stepsPerSecond);
    void clickedGroup(StationClock now, int group);

    void finish(StationClock now);
    // Called once the run has finished and its objectives are judged.
    void setFinishHandler(std::function<void()> handler) { finishHandler_ = std::move(handler); }
    // Called with clockLine whenever what it shows changes.
    void setClockHandler(std::function<void(const std::string& line)> handler) { clockHandler_ = std::move(handler); }

    bool running() const { return running_; }
    bool finished() const { return finished_; }
    // Milliseconds since the start; the time at which the run stopped once it
    // has; 0 before it starts.
    Millis time(StationClock now) const;
    // The clock as the instructor reads it: "Exercise time 1:05 of 4:00" while
    // the run goes, "Ended at 4:00" or "Stopped at 2:10 of 4:00" after it.
    std::string clockLine(StationClock now) const;

    // An exercise with no lines before a run starts.
    const Exercise& exercise() const;
    const Recording& recording() const { return run_; }
    const std::vector<ObjectiveResult>& results() const { return results_; }

private:
    void runDueEvents(Millis time);
    void tellClock(StationClock now);

    const Exercise* exercise_ = nullptr;
    StationRequests* station_ = nullptr;
    StationClock start_ = 0;
    bool running_ = false;
    bool finished_ = false;
    std::optional<EventSchedule> schedule_;
    Recording run_;
    std::vector<ObjectiveResult> results_;
    Millis secondShown_ = 0;  // the whole seconds of the clock's last line
    std::function<void()> finishHandler_;
    std::function<void(const std::string& line)> clockHandler_;
};
