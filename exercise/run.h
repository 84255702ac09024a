#pragma once
// What the recorder keeps of one run of an exercise: the tag values after
// every tick, and the timeline of instructor events and operator actions.
// The program that runs the exercise feeds it; nothing here knows a window.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tags.h"
#include "exercise/exercise.h"

struct Tick {
    Millis time = 0;                        // exercise time of the tick
    Millis period = 0;                      // the period of the step rate in force: 50, 100 or 500
    std::array<double, tagCount> values{};  // tag n at [n - 1], after the tick
};

enum class TimelineKind { event, action };

struct TimelineEntry {
    Millis time = 0;
    TimelineKind kind = TimelineKind::event;
    std::string text;
    // Enter in a field: the tag's value after it, the one it took or the one
    // it kept when it refused the text.
    std::optional<double> tagValue;
};

struct Recording {
    std::vector<Tick> ticks;              // in the order they ran
    std::vector<TimelineEntry> timeline;  // in the order they were recorded
    Millis stoppedAt = 0;                 // exercise time when the run stopped
};

// Keeps the twenty values of core's tag table after a tick at time whose
// step rate has the given period in milliseconds. A tick at or before the
// exercise's end belongs to the run.
void recordTick(Recording& run, Millis time, Millis period);

// The instructor event, at its time in the file, when it has run.
void recordEvent(Recording& run, const Event& event);

void recordAction(Recording& run, Millis time, std::string text, std::optional<double> tagValue = {});

// The texts of the operator's actions in the timeline.
// Enter in tag's field with the text it read; accepted when the tag took it.
std::string enterAction(int tag, std::string_view text, bool accepted);
// A click on loop 1 or 2's mode button, by the mode it selected.
std::string modeAction(int loop, LoopMode mode);
// A click on a rate button: 20, 10 or 2 steps a second, or 0 for stop.
std::string rateAction(int stepsPerSecond);
std::string groupAction(int group);

// The timeline in time order; entries of one time keep the order in which
// they were recorded.
std::vector<TimelineEntry> timelineInOrder(const Recording& run);

// Hands out the exercise's events as they fall due: the events at one time
// run in file order, before the first tick that falls at or after that
// time. Events still due when the run ends at its end time run then. The
// exercise must outlive the schedule.
class EventSchedule {
public:
    explicit EventSchedule(const Exercise& exercise) : events_(exercise.events) { }

    // The events not yet handed out whose time is at or before this time.
    std::span<const Event> due(Millis time);

private:
    std::span<const Event> events_;
    size_t next_ = 0;
};
