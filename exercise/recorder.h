#pragma once
// The exercise recorder: an exercise run on the station, without any window.
// The program that runs the station tells it what the station meets (its
// timer messages, its ticks, the operator's actions) and carries out what it
// asks of the station; the recorder runs the instructor's events and
// lasting effects, keeps the run (exercise/run.h) and the exercise clock,
// and judges the run as it goes (RunJudge), so that its end costs no more
// than its objectives are many. Of the station it reads and writes core's
// tag table and loop modes only, and draws on nothing but its calls and the
// exercise, so a run goes the same on the station's window (instructor/),
// in the browser, and replayed against core alone from the same calls at
// the same ticks.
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
//                every 50 ms, stepping or not. What falls due runs first,
//                in this order: the events whose triggers fired after the
//                last tick, the instructor's commands by hand in the order
//                given, then the file's lines due by now, by time and at
//                one time in file order (a trigger's +0 lines among them).
//                Once the end has passed, the run finishes instead, and the
//                station runs on, unrecorded. While frozen() the program
//                that runs the station must not hand the message on: no
//                tick runs, and the exercise clock stands. The first timer
//                message of each new second tells the clock handler the
//                clock's new line.
//   afterTick    After the station stepped on that message, at the step rate
//                in force, whose period it gives: the lasting effects write
//                their tags (exercise/effects.h), the twenty tag values are
//                kept, the objectives and warnings judged (RunJudge), and
//                the triggers' conditions looked at.
//   entered, clickedMode, clickedRate, clickedGroup
//                The operator's actions, each after the station has acted on
//                it, at the time it was made; refused, when the recorder
//                refuses it (entryRefusal, clickRefusal) and the station
//                never sees it.
//   trigger, freeze, thaw, tell
//                The instructor's commands by hand, at any time; each takes
//                effect at the next timer message, and is recorded with the
//                exercise time and the ticks kept when it did.
//   finish       Ends the run now, or at the end time if that has passed, what
//                is still due running first; judges the objectives, then
//                tells the clock handler the clock's last line and the
//                finish handler that the run is over. Nothing once the run
//                is over.
//
// The handlers are the run's views (the instructor's window, the browser's
// panel): they hear of every change of what the clock shows, of every
// change of what else they show (the change handler: the words told to the
// trainee, the warnings holding, the freeze, the events left to trigger),
// and of the end, and need not ask.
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
//   hold, ramp, drift, noise, release
//           start or end a lasting effect (exercise/effects.h).
//   lock, unlock
//           make Enter in the tag's field refused, or taken again.
//   freeze  from this timer message no tick runs and the exercise clock
//           stands, until a thaw. Its time and that of the thaw are the
//           same exercise time.
//   thaw    takes effect at the first timer message at least a whole number
//           of half-seconds (at least one) after the freeze took effect, so
//           that the station's three timers, every 50, 100 and 500 ms, keep
//           their places in exercise time: a run frozen on the virtual clock
//           has the same ticks at the same times as the run unfrozen.
//   tell    shows its text to the trainee, with its time.
//
// Each event is recorded once carried out; a thaw once it takes effect.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "exercise/effects.h"
#include "exercise/evaluate.h"
#include "exercise/exercise.h"
#include "exercise/run.h"

// The station's clock: milliseconds, wrapping at 2^32.
using StationClock = uint32_t;

// A freeze lasts a whole number of these milliseconds: every period of the
// station's timers (50, 100 and 500 ms) divides it.
constexpr Millis thawQuantum = 500;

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

// An exercise time as the clock shows it: "1:05", "1:02:03".
std::string clockText(Millis time);

// Words told to the trainee, with the exercise time they were told at.
struct Told {
    Millis time = 0;
    std::string text;
    bool byHand = false;  // typed by the instructor, not a line of the file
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

    // Why Enter in tag's field is refused now ("frozen", "locked"), or null
    // when it is not; the station must then not see it.
    const char* entryRefusal(int tag) const;
    // Why a click on a rate or mode button is refused now ("frozen"), or null.
    const char* clickRefusal() const;
    // The refused Enter, with the tag's value, which it keeps.
    void refusedEntry(StationClock now, int tag, std::string_view text, const char* why);
    // The refused click, as modeAction or rateAction says it.
    void refusedClick(StationClock now, const std::string& action, const char* why);

    // The instructor's commands by hand. A trigger names an event not yet
    // run; a freeze asks for a run not frozen, a thaw for one frozen (or
    // about to be); a tell for a text. Each refusal says why.
    bool trigger(StationClock now, std::string_view name, std::string* reason);
    bool freeze(StationClock now, std::string* reason);
    bool thaw(StationClock now, std::string* reason);
    bool tell(StationClock now, std::string_view text, std::string* reason);

    void finish(StationClock now);
    // Called once the run has finished and its objectives are judged.
    void setFinishHandler(std::function<void()> handler) { finishHandler_ = std::move(handler); }
    // Called with clockLine whenever what it shows changes.
    void setClockHandler(std::function<void(const std::string& line)> handler) { clockHandler_ = std::move(handler); }
    // Called whenever tells, warningsHolding, frozen or eventsLeft change.
    void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }

    bool running() const { return running_; }
    bool finished() const { return finished_; }
    // Whether no tick may run now (see beforeTimer), and whether a freeze
    // has been asked for or is in force and no thaw asked.
    bool frozen() const { return frozen_; }
    bool freezing() const;
    // Milliseconds since the start, the frozen ones left out; the time at
    // which the run stopped once it has; 0 before it starts.
    Millis time(StationClock now) const;
    // The clock as the instructor reads it: "Exercise time 1:05 of 4:00"
    // while the run goes, "FROZEN at 1:05 of 4:00" while it is frozen,
    // "Ended at 4:00" or "Stopped at 2:10 of 4:00" after it.
    std::string clockLine(StationClock now) const;

    // The named events that may still be triggered: not run, not asked.
    std::vector<int> eventsLeft() const;
    const std::vector<Told>& tells() const { return tells_; }
    // The warnings that hold at the last tick, by index, in file order.
    std::vector<int> warningsHolding() const;

    // An exercise with no lines before a run starts.
    const Exercise& exercise() const;
    const Recording& recording() const { return run_; }
    const std::vector<ObjectiveResult>& results() const { return results_; }

private:
    struct HandCommand {
        enum Kind { trigger, freeze, thaw, tell } kind = trigger;
        int event = 0;
        std::string text;
        StationClock asked = 0;
    };

    void runDue(StationClock now, Millis time);
    void runEvent(const EventSchedule::Entry& entry, StationClock now, Millis time);
    void startEvent(int event, Millis time, TimelineKind kind, std::string text);
    void startFreeze(StationClock now, Millis time);
    void askThaw(StationClock asked, TimelineKind kind, std::string text);
    void checkTriggers(const Tick& tick);
    void tellClock(StationClock now);
    void tellChange();

    const Exercise* exercise_ = nullptr;
    StationRequests* station_ = nullptr;
    StationClock start_ = 0;
    bool running_ = false;
    bool finished_ = false;
    std::optional<EventSchedule> schedule_;
    std::optional<RunJudge> judge_;
    LastingEffects effects_;
    Recording run_;
    std::vector<ObjectiveResult> results_;
    std::vector<Told> tells_;
    bool locked_[tagCount] = {};
    // The triggers fired by their conditions since the last timer message,
    // and since when each condition has held.
    std::vector<int> fired_;
    std::vector<std::optional<Millis>> holdingSince_;
    std::vector<int> conditions_;   // the triggers on a condition still to be looked at
    std::vector<bool> eventAsked_;  // a named event fired or asked for
    std::vector<HandCommand> handCommands_;
    // The freeze: the station's time of the timer message it took effect
    // at, the exercise time it holds, the frozen milliseconds before it, and
    // the half-seconds after it at which a thaw asked takes effect (0 while
    // none is asked), with the timeline entry it will make.
    bool frozen_ = false;
    bool freezeAsked_ = false;
    bool thawQueued_ = false;
    StationClock frozenSince_ = 0;
    Millis frozenAt_ = 0;
    Millis frozenTotal_ = 0;
    Millis thawAfter_ = 0;
    TimelineEntry thawEntry_;
    Millis secondShown_ = 0;  // the whole seconds of the clock's last line
    std::function<void()> finishHandler_;
    std::function<void(const std::string& line)> clockHandler_;
    std::function<void()> changeHandler_;
};
