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

enum class EventKind { set, mode, rate, group, note };

// An instructor event. Which members count depends on the kind.
struct Event {
    Millis time = 0;
    EventKind kind = EventKind::note;
    int tag = 0;             // set: 1 to 20
    double value = 0.0;      // set: the text as the station's parser reads it
    int loop = 0;            // mode: 1 (FRC1) or 2 (LRC2)
    LoopMode mode = 0;       // mode: 0 automatic, 1 manual, as loopMode holds it
    int stepsPerSecond = 0;  // rate: 20, 10 or 2, or 0 for stop
    int group = 0;           // group: 1 to 7
    std::string text;        // for the timeline: the command as written, or a note's text
    int line = 0;
};

enum class ObjectiveKind { within, settles };

// What a tag is compared with: another tag's value after the same tick, or
// a fixed value.
struct Reference {
    int tag = 0;  // 1 to 20, or 0 for a value
    double value = 0.0;
};

struct Objective {
    std::string name;
    std::string condition;  // as written after "NAME: "
    ObjectiveKind kind = ObjectiveKind::within;
    int tag = 0;
    double band = 0.0;  // D: the largest deviation that still counts as in the band
    Reference reference;
    Millis from = 0;  // within: T1
    Millis to = 0;    // within: T2; settles: T
    int line = 0;
};

struct Exercise {
    std::string title;
    std::vector<std::string> brief;  // one entry a line; an empty entry separates paragraphs
    std::vector<Event> events;       // in time order, in file order at equal times
    std::vector<Objective> objectives;
    Millis end = 0;
};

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

// The tag a word names: a number 1 to 20 or a record name such as "LRC2.SP";
// 0 for anything else.
int tagFromWord(std::string_view word);
