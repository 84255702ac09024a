#include "exercise/recorder.h"

#include <cstdio>

#include "core/tags.h"

namespace {

const Exercise noExercise;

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

}  // namespace

void ExerciseRecorder::start(const Exercise& exercise, StationRequests& station, StationClock now)
{
    exercise_ = &exercise;
    station_ = &station;
    run_ = Recording();
    results_.clear();
    schedule_.emplace(exercise);
    start_ = now;
    running_ = true;
    finished_ = false;
    runDueEvents(0);
    tellClock(now);
}

void ExerciseRecorder::tellClock(StationClock now)
{
    const Millis at = time(now);
    secondShown_ = (at < exercise_->end ? at : exercise_->end) / 1000;
    if (clockHandler_)
        clockHandler_(clockLine(now));
}

Millis ExerciseRecorder::time(StationClock now) const
{
    if (finished_)
        return run_.stoppedAt;
    // Unsigned subtraction keeps the count right across the clock's wrap.
    return running_ ? static_cast<Millis>(static_cast<StationClock>(now - start_)) : 0;
}

void ExerciseRecorder::runDueEvents(Millis time)
{
    for (const Event& event : schedule_->due(time)) {
        switch (event.kind) {
        case EventKind::set: tagTable[event.tag - 1].val = event.value; break;
        case EventKind::mode:
            if (loopMode[event.loop - 1] != event.mode)
                station_->switchMode(event.loop, event.mode);
            break;
        case EventKind::rate: station_->setRate(event.stepsPerSecond); break;
        case EventKind::group: station_->selectGroup(event.group); break;
        case EventKind::note: break;
        }
        recordEvent(run_, event);
    }
}

void ExerciseRecorder::beforeTimer(StationClock now)
{
    if (!running_)
        return;
    const Millis at = time(now);
    if (at > exercise_->end) {
        finish(now);
        return;
    }
    runDueEvents(at);
    if (at / 1000 != secondShown_)
        tellClock(now);
}

void ExerciseRecorder::afterTick(StationClock now, Millis period)
{
    if (running_)
        recordTick(run_, time(now), period);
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

void ExerciseRecorder::finish(StationClock now)
{
    if (!running_)
        return;
    Millis stopped = time(now);
    if (stopped >= exercise_->end) {
        stopped = exercise_->end;
        runDueEvents(stopped);
    }
    running_ = false;
    finished_ = true;
    run_.stoppedAt = stopped;
    results_ = evaluateExercise(*exercise_, run_);
    tellClock(now);
    if (finishHandler_)
        finishHandler_();
}

std::string ExerciseRecorder::clockLine(StationClock now) const
{
    const Millis end = exercise().end;
    const Millis at = time(now) < end ? time(now) : end;
    if (!finished_)
        return "Exercise time " + clockText(at) + " of " + clockText(end);
    if (at < end)
        return "Stopped at " + clockText(at) + " of " + clockText(end);
    return "Ended at " + clockText(end);
}

const Exercise& ExerciseRecorder::exercise() const
{
    return exercise_ != nullptr ? *exercise_ : noExercise;
}
