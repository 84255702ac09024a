#pragma once
// An exercise: what the trainee is told, what the instructor does to the
// plant and when, and what the trainee must achieve. docs/exercises/format.md
// describes the file for instructors.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "core/tags.h"

// Exercise time in whole milliseconds since the exercise started. The
// station's clocks count milliseconds and every tick period is a whole
// number of them, so times compare exactly with the times of the file.
using Millis = int64_t;

// The latest time a file may name: twelve hours, a long shift. The run is
// kept whole until the debrief is written, some 180 bytes a tick and 280 a
// row of run.csv: twelve hours at 20 ticks a second come to some 160 MB and
// 240 MB, where a million seconds would run out of memory.
constexpr Millis latestTime = 43200000;

// Seconds as a double, for the files we write: exactly the double nearest
// the decimal (50 ms gives the double of 0.05).
inline double seconds(Millis time)
{
    return static_cast<double>(time) / 1000.0;
}

enum class EventKind {
    set,
    mode,
    rate,
    group,
    note,
    // The lasting effects, and their ends.
    hold,
    ramp,
    drift,
    noise,
    release,
    lock,
    unlock,
    // The run's clock, and words to the trainee.
    freeze,
    thaw,
    tell,
};

// An instructor event: a line "at SECONDS EVENT", or "+SECONDS EVENT" in a
// named event's block. Which members count depends on the kind.
struct Event {
    Millis time = 0;  // at: the time; in a block: after the block's start
    EventKind kind = EventKind::note;
    int tag = 0;             // set, hold, ramp, drift, noise, release, lock, unlock: 1 to 20
    double value = 0.0;      // set, hold, ramp: the text as the station's parser reads it;
                             // drift: per second; noise: the amplitude
    bool hasValue = false;   // hold: a VALUE was given
    Millis duration = 0;     // ramp: SECONDS
    int loop = 0;            // mode: 1 (FRC1) or 2 (LRC2)
    LoopMode mode = 0;       // mode: 0 automatic, 1 manual, as loopMode holds it
    int stepsPerSecond = 0;  // rate: 20, 10 or 2, or 0 for stop
    int group = 0;           // group: 1 to 7
    std::string text;        // for the timeline: the command as written, or a note's text
    int line = 0;
};

// What a tag is compared with: another tag's value after the same tick, or
// a fixed value.
struct Reference {
    int tag = 0;  // 1 to 20, or 0 for a value
    double value = 0.0;
};

// Where a tag should be after a tick: within D of REF, not above REF
// ("below"), or not below REF ("above"). An objective is in its band
// where its limit holds; a warning and a trigger's condition hold where
// their limit does not ("above REF" is the limit "below REF" broken).
enum class LimitKind { within, below, above };

struct Limit {
    LimitKind kind = LimitKind::within;
    int tag = 0;
    double band = 0.0;  // within: D
    Reference reference;
};

// A named event: the block of lines between "event NAME" and "done", run
// once, when the first of its triggers fires; its lines' times and its
// objectives' times count from then.
struct NamedEvent {
    std::string name;
    std::vector<Event> lines;  // in file order
    int line = 0;
};

enum class TriggerKind { at, when };

// "trigger NAME at SECONDS" or "trigger NAME when TAG above|below REF [for
// SECONDS]"; by hand needs no line.
struct Trigger {
    int event = 0;  // index into Exercise::namedEvents
    TriggerKind kind = TriggerKind::at;
    Millis time = 0;     // at
    Limit limit;         // when: the condition holds where the limit is broken
    Millis holding = 0;  // when: for SECONDS, 0 without "for"
    std::string text;    // for the timeline: the line as written
    int line = 0;
};

// "warn NAME: TAG above|below REF" or "warn NAME: TAG outside D of REF".
struct Warning {
    std::string name;
    std::string condition;  // as written after "NAME: "
    Limit limit;            // the warning holds where the limit is broken
    int event = -1;         // the named event from whose start it is looked at, or -1
    int line = 0;
};

enum class ObjectiveKind { within, settles, below, above };

struct Objective {
    std::string name;
    std::string condition;  // as written after "NAME: "
    ObjectiveKind kind = ObjectiveKind::within;
    int tag = 0;
    double band = 0.0;  // D: the largest deviation that still counts as in the band
    Reference reference;
    Millis from = 0;  // within, below, above: T1; settles: T0, where its figures start
    Millis to = 0;    // within, below, above: T2; settles: T
    // below, above: "never above REF" and "never below REF", from the start
    // (or the event's start) to the end of the run.
    bool never = false;
    int event = -1;  // the named event whose times it counts from, or -1 for the start
    int line = 0;
};

struct Exercise {
    std::string title;
    std::vector<std::string> brief;  // one entry a line; an empty entry separates paragraphs
    std::vector<Event> events;       // in time order, in file order at equal times
    std::vector<Objective> objectives;
    std::vector<NamedEvent> namedEvents;  // in file order
    std::vector<Trigger> triggers;        // in file order
    std::vector<Warning> warnings;        // in file order
    Millis end = 0;
    // From the file's text, for the noise generator.
    uint64_t seed = 0;
};

// The limit an objective keeps after each tick it judges.
Limit objectiveLimit(const Objective& objective);

// How far the values of a tick lie outside the limit: |TAG - REF| for
// within, how far TAG is past REF for below and above (0 inside); NaN when
// a value is NaN.
double limitDeviation(const Limit& limit, const double* values);

// Whether the values keep the limit: the deviation is at most D for within,
// 0 for below and above. A NaN deviation keeps no limit.
bool keepsLimit(const Limit& limit, const double* values);

// The brief as its readers show it (the instructor's window, the browser's
// panel, the debrief page): a paragraph a string, its lines run on with a
// space between them; an empty line ends a paragraph, and no paragraph is
// empty.
std::vector<std::string> briefParagraphs(const Exercise& exercise);

// The most errors a file's reading gives line by line: a file of a million
// bad lines shows the first of them and "FILE: \u2026 and N more".
constexpr size_t mostErrorsShown = 100;

// Reads an exercise from the text of a file, in Latin-1; fileName begins
// each message. On failure the errors are one line each, "FILE: line N:
// REASON", in line order, at most mostErrorsShown of them and a last line
// counting the rest, and the exercise is left incomplete.
bool parseExercise(std::string_view text, std::string_view fileName, Exercise* exercise,
                   std::vector<std::string>* errors);

// The largest exercise file read: a page of text is a few kilobytes.
constexpr size_t largestFile = 1 << 20;

// Parses what was read of a file, refusing a text longer than largestFile
// with one error, "FILE: cannot read: ...". A reader need read no more than
// largestFile + 1 bytes. The bytes are Latin-1, or UTF-8 (latin1FromFile in
// exercise/text.h): a line with a character Latin-1 lacks is an error of its
// own, and UTF-16 is refused whole.
bool parseExerciseFile(std::string_view text, std::string_view fileName, Exercise* exercise,
                       std::vector<std::string>* errors);

// parseExerciseFile a slice of lines at a time, for a program whose
// station must tick on meanwhile (the browser's page): the same errors, in
// the same order, whatever the slices.
class ExerciseReader {
public:
    ExerciseReader(std::string_view bytes, std::string_view fileName);
    ~ExerciseReader();
    ExerciseReader(ExerciseReader&&) noexcept;
    ExerciseReader& operator=(ExerciseReader&&) noexcept;

    // Reads up to this many more lines; true while lines are left.
    bool step(size_t lines);
    // Reads what is left and gives what parseExerciseFile gives. Once.
    bool finish(Exercise* exercise, std::vector<std::string>* errors);

private:
    // Text that is Latin-1 already, as parseExercise takes it.
    ExerciseReader(std::string_view text, std::string_view fileName, bool decode);
    friend bool parseExercise(std::string_view, std::string_view, Exercise*, std::vector<std::string>*);

    struct State;
    std::unique_ptr<State> state_;
};

// Reads the file and parses it; a file that cannot be read gives one error,
// "FILE: cannot read: CAUSE". With bytes, they get what was read, for a
// program that keeps the file with its run.
bool loadExercise(const std::string& path, Exercise* exercise, std::vector<std::string>* errors,
                  std::string* bytes = nullptr);

// The seed of an exercise's noise: the FNV-1a hash (64 bits) of the file's
// text as read.
uint64_t textSeed(std::string_view text);

// The tag a word names: a number 1 to 20 or a record name such as "LRC2.SP";
// 0 for anything else.
int tagFromWord(std::string_view word);
