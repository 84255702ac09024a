#pragma once
// What the recorder keeps of one run of an exercise: the tag values after
// every tick, and the timeline of instructor events and operator actions.
// The program that runs the exercise feeds it; nothing here knows a window.

#include <array>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "core/tags.h"
#include "exercise/exercise.h"

// How often a warning began to hold and the milliseconds of the ticks at
// which it held (exercise/evaluate.h).
struct WarningFigures {
    int count = 0;
    Millis held = 0;
    bool holding = false;  // at the last tick
};

struct Tick {
    Millis time = 0;                        // exercise time of the tick
    Millis period = 0;                      // the period of the step rate in force: 50, 100 or 500
    std::array<double, tagCount> values{};  // tag n at [n - 1], after the tick
};

// Who made an entry of the timeline: the exercise file (its events and
// the triggers that fired them), the instructor by hand, the operator, or a
// warning beginning or ending to hold.
enum class TimelineKind { event, action, instructor, warning };

// A kind's name in debrief.json and the journal, and the kind of a name.
const char* timelineKindName(TimelineKind kind);
std::optional<TimelineKind> timelineKindNamed(std::string_view name);

struct TimelineEntry {
    Millis time = 0;
    TimelineKind kind = TimelineKind::event;
    std::string text;
    // Enter in a field: the tag's value after it, the one it took or the one
    // it kept when it refused the text.
    std::optional<double> tagValue;
    // The ticks kept before it took effect, so that a replay can give it
    // the same place among them.
    size_t ticks = 0;
};

struct Recording {
    std::vector<Tick> ticks;              // in the order they ran
    std::vector<TimelineEntry> timeline;  // in the order they were recorded
    Millis stoppedAt = 0;                 // exercise time when the run stopped
    // Each named event's start, or none if it never ran.
    std::vector<std::optional<Millis>> eventStarts;
    // Each warning's figures, once the run has finished (evaluate.h's
    // countWarnings makes them for a run read back).
    std::vector<WarningFigures> warnings;
};

// Keeps the twenty values of core's tag table after a tick at time whose
// step rate has the given period in milliseconds. A tick at or before the
// exercise's end belongs to the run.
void recordTick(Recording& run, Millis time, Millis period);

// The instructor event, at its time in the file, when it has run.
void recordEvent(Recording& run, const Event& event);

void recordAction(Recording& run, Millis time, std::string text, std::optional<double> tagValue = {});

// Any other entry, at its time.
void recordEntry(Recording& run, Millis time, TimelineKind kind, std::string text);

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

// Hands out what falls due: the file's "at" events, its timed triggers and
// the lines of the named events that have started, by time and, at one
// time, in file order. What is due when the run ends at its end time runs
// then. The exercise must outlive the schedule.
class EventSchedule {
public:
    struct Entry {
        Millis time = 0;
        int line = 0;
        const Event* event = nullptr;      // an event's line, or
        const Trigger* trigger = nullptr;  // a trigger "at SECONDS"
        int block = -1;                    // the named event of a block's line, or -1
    };

    explicit EventSchedule(const Exercise& exercise);

    // The named event started at that time: its lines fall due after it.
    void startBlock(int block, Millis start);

    // Takes out the earliest entry whose time is at or before this time;
    // none when nothing is due.
    std::optional<Entry> next(Millis time);

private:
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const
        {
            return a.time != b.time ? a.time > b.time : a.line > b.line;
        }
    };
    const Exercise* exercise_;
    std::priority_queue<Entry, std::vector<Entry>, Later> entries_;
};
