/*
 * Fills a Recording while an exercise runs, words the operator's actions for its timeline, and
 * hands out events and timed triggers as they fall due. Ticks and timeline entries go into
 * separate lists; each entry carries the count of ticks kept so far, which ties the two together.
 * EventSchedule holds one queue, filled with the file's own lines at construction and with a
 * block's lines when that block starts.
 */
#include "exercise/run.h"

#include <algorithm>
#include <utility>

void recordTick(Recording& run, Millis time, Millis period)
{
    Tick& tick = run.ticks.emplace_back();
    tick.time = time;
    tick.period = period;
    for (int n = 0; n < tagCount; ++n)
        tick.values[n] = tagTable[n].val;
}

void recordEvent(Recording& run, const Event& event)
{
    // The tick count is the entry's place among the ticks: 0 before the first one, 3 when three
    // have been kept.
    run.timeline.push_back({event.time, TimelineKind::event, event.text, {}, run.ticks.size()});
}

void recordAction(Recording& run, Millis time, std::string text, std::optional<double> tagValue)
{
    run.timeline.push_back({time, TimelineKind::action, std::move(text), tagValue, run.ticks.size()});
}

void recordEntry(Recording& run, Millis time, TimelineKind kind, std::string text)
{
    run.timeline.push_back({time, kind, std::move(text), {}, run.ticks.size()});
}

std::string enterAction(int tag, std::string_view text, bool accepted)
{
    return std::string("enter ") + tagName(tag) + " \"" + std::string(text) +
           "\": " + (accepted ? "accepted" : "refused");
}

std::string modeAction(int loop, LoopMode mode)
{
    return std::string("mode ") + (loop == 1 ? "FRC1" : "LRC2") + (mode == 0 ? " auto" : " manual");
}

std::string rateAction(int stepsPerSecond)
{
    return stepsPerSecond == 0 ? std::string("rate stop") : "rate " + std::to_string(stepsPerSecond);
}

std::string groupAction(int group)
{
    return "group " + std::to_string(group);
}

std::vector<TimelineEntry> timelineInOrder(const Recording& run)
{
    std::vector<TimelineEntry> timeline = run.timeline;
    // Stable, because entries of equal time must keep their recorded order; sorting a copy leaves
    // the recording as it was.
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const TimelineEntry& a, const TimelineEntry& b) { return a.time < b.time; });
    return timeline;
}

EventSchedule::EventSchedule(const Exercise& exercise) : exercise_(&exercise)
{
    for (const Event& event : exercise.events)
        entries_.push({event.time, event.line, &event, nullptr, -1});
    for (const Trigger& trigger : exercise.triggers) {
        if (trigger.kind == TriggerKind::at)
            entries_.push({trigger.time, trigger.line, nullptr, &trigger, -1});
    }
}

// The block's times count from its start: a line at 5000 in a block started at 30000 falls due at
// 35000. block must be a valid index into namedEvents.
void EventSchedule::startBlock(int block, Millis start)
{
    for (const Event& event : exercise_->namedEvents[static_cast<size_t>(block)].lines)
        entries_.push({start + event.time, event.line, &event, nullptr, block});
}

// Gives one entry a call, so a caller repeats it until it gets none.
std::optional<EventSchedule::Entry> EventSchedule::next(Millis time)
{
    if (entries_.empty() || entries_.top().time > time)
        return std::nullopt;
    Entry entry = entries_.top();
    entries_.pop();
    return entry;
}

const char* timelineKindName(TimelineKind kind)
{
    switch (kind) {
    case TimelineKind::event: return "event";
    case TimelineKind::action: return "action";
    case TimelineKind::instructor: return "instructor";
    case TimelineKind::warning: return "warning";
    }
    return "event";
}

std::optional<TimelineKind> timelineKindNamed(std::string_view name)
{
    for (TimelineKind kind :
         {TimelineKind::event, TimelineKind::action, TimelineKind::instructor, TimelineKind::warning}) {
        if (name == timelineKindName(kind))
            return kind;
    }
    return std::nullopt;
}
