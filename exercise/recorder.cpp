/*
 * Runs one exercise against the station's clock and keeps the record that the debrief is made
 * from. A timer message first goes through beforeTimer, which ends the run, lifts a freeze or
 * carries out what is due, and then a tick through afterTick, which records it, has it judged and
 * looks for triggers whose condition has held long enough. Those triggers and the instructor's
 * requests are only queued where they arise; runDue carries them out, so that changes to the run
 * happen at one point of the message. start() sets up the state of a run and finish() closes it,
 * after which the clock stays at the stopping time.
 */
#include "exercise/recorder.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/tags.h"
#include "exercise/text.h"
#include "language/words.h"

namespace {

// exercise() returns a reference, so it needs an object that outlives the call even when no run
// was ever started.
const Exercise noExercise;

}  // namespace

// Part seconds are cut off, not rounded, and hours appear only when there are some: 754999 ms
// gives "12:34" and 3725000 ms gives "1:02:05". The buffer holds three ints of full length with
// their colons.
std::string clockText(Millis time)
{
    const Millis seconds = time / 1000;
    const Millis hours = seconds / 3600;
    const Millis minutes = seconds / 60 % 60;
    char text[40];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(hours), static_cast<int>(minutes),
                      static_cast<int>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(minutes), static_cast<int>(seconds % 60));
    return text;
}

// Begins a run and drops what an earlier one left. Only the addresses of the exercise and the
// station are kept, so both must outlive the run, and the exercise also later calls such as
// clockLine, which still read it.
void ExerciseRecorder::start(const Exercise& exercise, StationRequests& station, StationClock now)
{
    exercise_ = &exercise;
    station_ = &station;
    run_ = Recording();
    run_.eventStarts.assign(exercise.namedEvents.size(), std::nullopt);
    results_.clear();
    tells_.clear();
    std::fill(std::begin(locked_), std::end(locked_), false);
    fired_.clear();
    // Indexed by trigger, like exercise.triggers, while conditions_ holds the indexes of those
    // triggers that wait on a condition. eventStarts and eventAsked_ are indexed by named event
    // instead.
    holdingSince_.assign(exercise.triggers.size(), std::nullopt);
    conditions_.clear();
    for (size_t i = 0; i < exercise.triggers.size(); ++i) {
        if (exercise.triggers[i].kind == TriggerKind::when)
            conditions_.push_back(static_cast<int>(i));
    }
    eventAsked_.assign(exercise.namedEvents.size(), false);
    handCommands_.clear();
    frozen_ = false;
    freezeAsked_ = false;
    thawQueued_ = false;
    frozenTotal_ = 0;
    thawAfter_ = 0;
    schedule_.emplace(exercise);
    judge_.emplace(exercise);
    effects_.clear();
    start_ = now;
    running_ = true;
    finished_ = false;
    // Entries due at time 0 take effect here, before the first tick. The schedule, the judge,
    // start_ and running_ must be set by now, as runDue and the handlers it calls use them.
    runDue(now, 0);
    tellClock(now);
}

void ExerciseRecorder::tellClock(StationClock now)
{
    const Millis at = time(now);
    // Cut to the end, as the first message after the end may come late. beforeTimer compares this
    // second with the current one, so the handler is called when the shown text changes and not at
    // each message.
    secondShown_ = (at < exercise_->end ? at : exercise_->end) / 1000;
    if (clockHandler_)
        clockHandler_(clockLine(now));
}

void ExerciseRecorder::tellChange()
{
    if (changeHandler_)
        changeHandler_();
}

// Milliseconds of exercise time, without the time spent frozen. The order of the tests matters: a
// finished run is no longer running, yet must give its stopping time and not 0.
Millis ExerciseRecorder::time(StationClock now) const
{
    if (finished_)
        return run_.stoppedAt;
    if (!running_)
        return 0;
    if (frozen_)
        return frozenAt_;
    // Unsigned subtraction keeps the count right across the clock's wrap.
    return static_cast<Millis>(static_cast<StationClock>(now - start_)) - frozenTotal_;
}

// Carries out what has come due, in a fixed order: triggers fired by the last ticks, then requests
// by hand, then the schedule. Events started by the first two are thus known to the schedule
// before it is asked for its entries.
void ExerciseRecorder::runDue(StationClock now, Millis time)
{
    for (int trigger : fired_) {
        const Trigger& t = exercise_->triggers[static_cast<size_t>(trigger)];
        startEvent(t.event, time, TimelineKind::event, t.text);
    }
    fired_.clear();
    std::vector<HandCommand> commands;
    // Taken out of the member first, so that a request made by a handler during the loop waits for
    // the next call and doesn't change the list being walked.
    commands.swap(handCommands_);
    for (const HandCommand& command : commands) {
        switch (command.kind) {
        case HandCommand::trigger:
            startEvent(command.event, time, TimelineKind::instructor,
                       "trigger " + exercise_->namedEvents[static_cast<size_t>(command.event)].name);
            break;
        case HandCommand::freeze:
            freezeAsked_ = false;
            if (!frozen_) {
                recordEntry(run_, time, TimelineKind::instructor, "freeze");
                startFreeze(now, time);
            }
            break;
        case HandCommand::thaw:
            thawQueued_ = false;
            // Takes the moment the instructor asked, not the moment of this message, so the length
            // of the freeze doesn't depend on when the timer came round.
            askThaw(command.asked, TimelineKind::instructor, "thaw");
            break;
        case HandCommand::tell:
            tells_.push_back({time, command.text, true});
            recordEntry(run_, time, TimelineKind::instructor, "tell " + command.text);
            tellChange();
            break;
        }
    }
    while (const std::optional<EventSchedule::Entry> entry = schedule_->next(time))
        runEvent(*entry, now, time);
}

// The one way a named event starts, whether by its time, a condition or by hand. It tells the
// judge and the schedule, both of which count from this start.
void ExerciseRecorder::startEvent(int event, Millis time, TimelineKind kind, std::string text)
{
    std::optional<Millis>& started = run_.eventStarts[static_cast<size_t>(event)];
    // A named event runs once, at the first of its triggers.
    if (started)
        return;
    started = time;
    // Also set for an event started by its time, so that its condition triggers leave the list and
    // a request by hand is refused.
    eventAsked_[static_cast<size_t>(event)] = true;
    recordEntry(run_, time, kind, std::move(text));
    judge_->eventStarted(event, time);
    schedule_->startBlock(event, time);
    tellChange();
}

// Carries out one entry of the schedule and records it under its scheduled time, even if the
// message came a little later. An entry of a named event's block gets the event's name in front of
// its text.
void ExerciseRecorder::runEvent(const EventSchedule::Entry& entry, StationClock now, Millis time)
{
    if (entry.trigger != nullptr) {
        startEvent(entry.trigger->event, entry.time, TimelineKind::event, entry.trigger->text);
        return;
    }
    const Event& event = *entry.event;
    std::string text = entry.block >= 0
                           ? exercise_->namedEvents[static_cast<size_t>(entry.block)].name + ": " + event.text
                           : event.text;
    switch (event.kind) {
    // Tags and loops are numbered from 1, the tables from 0.
    case EventKind::set: tagTable[event.tag - 1].val = event.value; break;
    case EventKind::mode:
        if (loopMode[event.loop - 1] != event.mode)
            station_->switchMode(event.loop, event.mode);
        break;
    case EventKind::rate: station_->setRate(event.stepsPerSecond); break;
    case EventKind::group: station_->selectGroup(event.group); break;
    case EventKind::note: break;
    case EventKind::hold:
    case EventKind::ramp:
    case EventKind::drift:
    case EventKind::noise:
    case EventKind::release: effects_.run(event, entry.time); break;
    case EventKind::lock:
    case EventKind::unlock: locked_[event.tag - 1] = event.kind == EventKind::lock; break;
    case EventKind::freeze:
        // The entry carries its scheduled time, but the clock stops at the time of this message: a
        // freeze set for 10000 ms and met at 10040 is listed at 10000 and holds the clock at
        // 10040. The return keeps it from being recorded twice. A freeze during a freeze only
        // leaves its entry.
        if (!frozen_) {
            recordEntry(run_, entry.time, TimelineKind::event, std::move(text));
            startFreeze(now, time);
            return;
        }
        break;
    case EventKind::thaw:
        // Recorded once it takes effect.
        if (frozen_ && thawAfter_ == 0) {
            askThaw(now, TimelineKind::event, std::move(text));
            return;
        }
        break;
    case EventKind::tell:
        // The trainee's message is the event's text without its first word: "tell Check the level"
        // shows "Check the level". The text must begin with "tell ", as the cut is made by length.
        // The last field is false for the file and true for a message by hand.
        tells_.push_back({entry.time, event.text.substr(std::string_view("tell ").size()), false});
        tellChange();
        break;
    }
    recordEntry(run_, entry.time, TimelineKind::event, std::move(text));
}

void ExerciseRecorder::startFreeze(StationClock now, Millis time)
{
    // Both clocks are noted: frozenSince_ is the station's, from which the length of the freeze is
    // counted, and frozenAt_ is the exercise time that time() gives until the thaw.
    frozen_ = true;
    frozenSince_ = now;
    frozenAt_ = time;
    thawAfter_ = 0;
    tellClock(now);
    tellChange();
}

void ExerciseRecorder::askThaw(StationClock asked, TimelineKind kind, std::string text)
{
    if (!frozen_ || thawAfter_ != 0)
        return;
    // Whole half-seconds after the freeze took effect, at least one; a thaw
    // asked before that (in the same timer message) waits for the first.
    const int64_t since = static_cast<int32_t>(asked - frozenSince_);
    const int64_t halves = since <= 0 ? 1 : (since + thawQuantum - 1) / thawQuantum;
    thawAfter_ = (halves < 1 ? 1 : halves) * thawQuantum;
    // The entry is only prepared here; beforeTimer fills in its time and tick count and adds it
    // when the clock goes on.
    thawEntry_ = TimelineEntry();
    thawEntry_.kind = kind;
    thawEntry_.text = std::move(text) + ", frozen for " + fixedNumber(seconds(thawAfter_)) + " s";
    tellChange();
}

// Must run before the tick of the same message, since afterTick goes by the frozen state that is
// settled here.
void ExerciseRecorder::beforeTimer(StationClock now)
{
    if (!running_)
        return;
    if (frozen_) {
        // The clock stands; what the instructor does by hand still runs, and
        // a thaw asked among it may take effect at this very message.
        runDue(now, frozenAt_);
        const Millis since = static_cast<Millis>(static_cast<StationClock>(now - frozenSince_));
        if (thawAfter_ == 0 || since < thawAfter_)
            return;
        // Adds the length that was agreed, not the time that really passed, so lateness of the
        // message isn't lost: frozen at 10000 ms for 1500 ms, a message 1530 ms after the freeze
        // finds the clock at 10030.
        frozenTotal_ += thawAfter_;
        frozen_ = false;
        thawAfter_ = 0;
        thawEntry_.time = time(now);
        thawEntry_.ticks = run_.ticks.size();
        run_.timeline.push_back(std::move(thawEntry_));
        tellClock(now);
        tellChange();
    }
    const Millis at = time(now);
    // A message at exactly the end still counts as part of the run and may have its tick; the
    // first one past it finishes the run.
    if (at > exercise_->end) {
        finish(now);
        return;
    }
    runDue(now, at);
    // A freeze started in runDue has told the clock already.
    if (!frozen_ && at / 1000 != secondShown_)
        tellClock(now);
}

// The order counts: effects act before the tick is recorded, and the judge and the triggers then
// both read that one recorded tick. Nothing is recorded while the clock stands.
void ExerciseRecorder::afterTick(StationClock now, Millis period)
{
    if (!running_ || frozen_)
        return;
    const Millis at = time(now);
    // The tick's number in the run, counted from 1; the tick itself isn't in the list yet, hence
    // the added one.
    effects_.afterTick(exercise_->seed, run_.ticks.size() + 1, at, period);
    recordTick(run_, at, period);
    const Tick& tick = run_.ticks.back();
    std::vector<int> changed;
    judge_->tick(tick, &changed);
    for (int w : changed) {
        const Warning& warning = exercise_->warnings[static_cast<size_t>(w)];
        const bool holds = judge_->warnings()[static_cast<size_t>(w)].holding;
        recordEntry(run_, at, TimelineKind::warning,
                    warning.name + (holds ? ": " + warning.condition : std::string(" cleared")));
    }
    if (!changed.empty())
        tellChange();
    checkTriggers(tick);
}

// A trigger waits for its limit to be broken without a pause for its holding time; one tick that
// keeps the limit starts the count anew. Broken first at 5000 ms with a holding time of 2000, it
// fires at the tick of 7000, and with 0 at the first such tick. The event itself starts at the
// next runDue.
void ExerciseRecorder::checkTriggers(const Tick& tick)
{
    // Only the triggers on a condition whose event has not started or been
    // asked for are looked at; the others leave the list for good.
    size_t kept = 0;
    for (const int i : conditions_) {
        const Trigger& trigger = exercise_->triggers[static_cast<size_t>(i)];
        if (eventAsked_[static_cast<size_t>(trigger.event)])
            continue;
        std::optional<Millis>& since = holdingSince_[static_cast<size_t>(i)];
        if (keepsLimit(trigger.limit, tick.values.data())) {
            since.reset();
        } else {
            if (!since)
                since = tick.time;
            if (tick.time - *since >= trigger.holding) {
                fired_.push_back(i);
                // Set at once, so that a second trigger of the same event later in this loop is
                // dropped, and a request by hand is told that the event is about to run.
                eventAsked_[static_cast<size_t>(trigger.event)] = true;
                tellChange();
                continue;
            }
        }
        // Triggers still waiting move forward over those that left, in their old order; kept never
        // passes the one being read, so none is overwritten before it is looked at.
        conditions_[kept++] = i;
    }
    conditions_.resize(kept);
}

void ExerciseRecorder::entered(StationClock now, int tag, std::string_view text, bool accepted, double value)
{
    if (running_)
        recordAction(run_, time(now), enterAction(tag, text, accepted), value);
}

void ExerciseRecorder::clickedMode(StationClock now, int loop, LoopMode mode)
{
    if (running_)
        recordAction(run_, time(now), modeAction(loop, mode));
}

void ExerciseRecorder::clickedRate(StationClock now, int stepsPerSecond)
{
    if (running_)
        recordAction(run_, time(now), rateAction(stepsPerSecond));
}

void ExerciseRecorder::clickedGroup(StationClock now, int group)
{
    if (running_)
        recordAction(run_, time(now), groupAction(group));
}

// Null means that the entry may go on to the station, as it also does when no exercise runs. A
// freeze is named before a lock, as it holds for all tags.
const char* ExerciseRecorder::entryRefusal(int tag) const
{
    if (!running_ || tag < 1 || tag > tagCount)
        return nullptr;
    if (frozen_)
        return "frozen";
    return locked_[tag - 1] ? "locked" : nullptr;
}

const char* ExerciseRecorder::clickRefusal() const
{
    return running_ && frozen_ ? "frozen" : nullptr;
}

// Records the attempt with the value the tag keeps. The tag must be one of the table's, which
// holds when entryRefusal gave the reason, as it gives none for other numbers.
void ExerciseRecorder::refusedEntry(StationClock now, int tag, std::string_view text, const char* why)
{
    if (running_)
        recordAction(run_, time(now), enterAction(tag, text, false) + " (" + why + ")", tagTable[tag - 1].val);
}

void ExerciseRecorder::refusedClick(StationClock now, const std::string& action, const char* why)
{
    if (running_)
        recordAction(run_, time(now), action + ": refused (" + why + ")");
}

// True from the request to freeze until a thaw is asked for, not until the clock goes on. So a
// freeze still in the queue can be thawed, and a second thaw is refused while the first waits.
bool ExerciseRecorder::freezing() const
{
    return (frozen_ || freezeAsked_) && thawAfter_ == 0 && !thawQueued_;
}

// Only queues the start, but marks the event as asked for at once, so a second request before the
// next timer message is refused. On false the reason is filled in, with the event's start time or
// the names there are.
bool ExerciseRecorder::trigger(StationClock now, std::string_view name, std::string* reason)
{
    if (!running_) {
        *reason = "no exercise runs";
        return false;
    }
    for (size_t i = 0; i < exercise_->namedEvents.size(); ++i) {
        if (exercise_->namedEvents[i].name != name)
            continue;
        if (eventAsked_[i]) {
            const std::optional<Millis>& started = run_.eventStarts[i];
            *reason = "the event " + quoted(name) +
                      (started ? " ran at " + fixedNumber(seconds(*started)) + " s" : std::string(" is about to run"));
            return false;
        }
        eventAsked_[i] = true;
        handCommands_.push_back({HandCommand::trigger, static_cast<int>(i), std::string(), now});
        tellChange();
        return true;
    }
    std::string names;
    for (const NamedEvent& named : exercise_->namedEvents)
        names += (names.empty() ? "" : ", ") + quoted(named.name);
    *reason =
        "no event is named " + quoted(name) + (names.empty() ? "; the exercise has none" : "; the events are " + names);
    return false;
}

bool ExerciseRecorder::freeze(StationClock now, std::string* reason)
{
    if (!running_) {
        *reason = "no exercise runs";
        return false;
    }
    if (freezing()) {
        *reason = "the exercise is frozen already";
        return false;
    }
    if (frozen_) {
        *reason = "the exercise is frozen, and its thaw is asked for";
        return false;
    }
    freezeAsked_ = true;
    handCommands_.push_back({HandCommand::freeze, 0, std::string(), now});
    tellChange();
    return true;
}

bool ExerciseRecorder::thaw(StationClock now, std::string* reason)
{
    if (!running_) {
        *reason = "no exercise runs";
        return false;
    }
    if (!freezing()) {
        *reason = frozen_ ? "the exercise's thaw is asked for already" : "the exercise is not frozen";
        return false;
    }
    thawQueued_ = true;
    handCommands_.push_back({HandCommand::thaw, 0, std::string(), now});
    tellChange();
    return true;
}

bool ExerciseRecorder::tell(StationClock now, std::string_view text, std::string* reason)
{
    if (!running_) {
        *reason = "no exercise runs";
        return false;
    }
    if (text.empty()) {
        *reason = "there is nothing to tell";
        return false;
    }
    handCommands_.push_back({HandCommand::tell, 0, std::string(text), now});
    // No change is told yet, as the message is shown only when runDue adds it to the list.
    return true;
}

// Ends the run, at its end or earlier, and does nothing the second time. Handlers are called last,
// when the results and the stopping time are in place.
void ExerciseRecorder::finish(StationClock now)
{
    if (!running_)
        return;
    Millis stopped = time(now);
    if (stopped >= exercise_->end) {
        stopped = exercise_->end;
        // Entries due between the last message and the end still run, while the run counts as
        // running. In a run stopped early what is queued is dropped.
        runDue(now, stopped);
    }
    running_ = false;
    finished_ = true;
    frozen_ = false;
    freezeAsked_ = false;
    thawQueued_ = false;
    thawAfter_ = 0;
    handCommands_.clear();
    effects_.clear();
    run_.stoppedAt = stopped;
    results_ = judge_->results(stopped);
    run_.warnings = judge_->warnings();
    tellClock(now);
    tellChange();
    if (finishHandler_)
        finishHandler_();
}

std::string ExerciseRecorder::clockLine(StationClock now) const
{
    const Millis end = exercise().end;
    const Millis at = time(now) < end ? time(now) : end;
    if (!finished_)
        return (frozen_ ? "FROZEN at " : "Exercise time ") + clockText(at) + " of " + clockText(end);
    // A finished run that stands before the end was stopped by hand or from outside the timer;
    // beforeTimer finishes it only past the end.
    if (at < end)
        return "Stopped at " + clockText(at) + " of " + clockText(end);
    return "Ended at " + clockText(end);
}

// Indexes into namedEvents of the events that can still be asked for; one that is queued but
// hasn't started is left out already.
std::vector<int> ExerciseRecorder::eventsLeft() const
{
    std::vector<int> left;
    if (!running_)
        return left;
    for (size_t i = 0; i < eventAsked_.size(); ++i) {
        if (!eventAsked_[i])
            left.push_back(static_cast<int>(i));
    }
    return left;
}

std::vector<int> ExerciseRecorder::warningsHolding() const
{
    std::vector<int> holding;
    // The judge exists only from the first start on, and after the end its warnings may still be
    // marked as holding, so both are tested.
    if (!judge_ || !running_)
        return holding;
    for (size_t w = 0; w < judge_->warnings().size(); ++w) {
        if (judge_->warnings()[w].holding)
            holding.push_back(static_cast<int>(w));
    }
    return holding;
}

const Exercise& ExerciseRecorder::exercise() const
{
    return exercise_ != nullptr ? *exercise_ : noExercise;
}
