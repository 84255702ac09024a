/*
 * Keeps a run's record on disk while it goes, and turns such a record back into a debrief. In
 * LiveRun, begin() makes both files, take() turns what is new in the recording into text held in
 * rows_ and entries_, and flush() moves that text into the files. Calls go begin(), update()
 * repeatedly, end(), then close() once the debrief is written. rebuildDebrief() works the other
 * way: it parses journal and run.csv into a Recording, evaluates it and writes the debrief files.
 * The text helpers come first, and the reader's are strict, so that a damaged record is refused
 * instead of half understood.
 */
#include "exercise/journal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "exercise/debrief.h"
#include "exercise/evaluate.h"
#include "exercise/output.h"
#include "exercise/text.h"
#include "language/words.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view journalFirstLine = "kelvaro-exercise journal 1";

// For messages: generic_string gives forward slashes on every host, so the quoting has no
// backslash separators to double.
std::string pathText(const std::string& folder, const char* name)
{
    return quotedWhole((fs::path(folder) / name).generic_string());
}

// Keeps a text on one journal line. The backslash is doubled as well, or a text holding a
// backslash followed by n would come back as a line feed. Spaces stay as they are, which is why
// the text has to be an entry's last field.
std::string escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Undoes escaped(). It refuses an escape that escaped() does not write; *out then holds what was
// decoded before it.
bool unescaped(std::string_view text, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        // Moves on to the character after the backslash; a backslash at the very end has none, so
        // the text is damaged.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\': *out += '\\'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

// A whole number of at most 18 digits.
bool wholeNumber(std::string_view text, int64_t* value)
{
    // Eighteen digits stay below 10^18, which int64_t holds, so the sum below cannot overflow. A
    // sign or a space fails the digit test.
    if (text.empty() || text.size() > 18)
        return false;
    *value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        *value = *value * 10 + (c - '0');
    }
    return true;
}

// Seconds as run.csv writes them (fixedNumber of whole milliseconds), back
// into milliseconds exactly.
bool millisFromSeconds(std::string_view text, Millis* time)
{
    // Without a point this is npos, and the substr below then takes the whole text as seconds.
    const size_t point = text.find('.');
    int64_t whole = 0;
    if (!wholeNumber(text.substr(0, point), &whole))
        return false;
    int64_t thousandths = 0;
    if (point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        if (fraction.empty() || fraction.size() > 3 || !wholeNumber(fraction, &thousandths))
            return false;
        // Scales a short fraction up to thousandths: "12.5" has one digit, so 5 is multiplied by
        // ten twice to 500, and the time becomes 12500 ms. No floating point is involved, hence no
        // rounding.
        for (size_t i = fraction.size(); i < 3; ++i)
            thousandths *= 10;
    }
    *time = whole * 1000 + thousandths;
    return true;
}

// A value as fullNumber writes it, "nan" and "inf" among them.
bool readValue(std::string_view text, double* value)
{
    if (text.empty() || text.size() > 40)
        return false;
    // strtod needs a terminated string, which a view into the middle of a file is not.
    const std::string copy(text);
    char* end = nullptr;
    *value = std::strtod(copy.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5x" ends early and is refused.
    return end == copy.c_str() + copy.size();
}

// Empty fields are kept: "a,,b" gives three, and an empty line gives one empty field. The views
// point into the line's own bytes, which must outlive them.
std::vector<std::string_view> fields(std::string_view line, char separator)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t at = line.find(separator, start);
        // After the last separator at is npos, and substr cuts the oversized length down to what
        // is left.
        out.push_back(line.substr(start, at - start));
        if (at == std::string_view::npos)
            return out;
        start = at + 1;
    }
}

bool readWhole(const fs::path& path, std::string* bytes, std::string* error)
{
    errno = 0;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot read " + quotedWhole(path.generic_string()) + ": " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    char buffer[1 << 16];
    size_t count = 0;
    bytes->clear();
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, count);
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int reason = errno;
    std::fclose(file);
    if (failed)
        *error = "cannot read " + quotedWhole(path.generic_string()) + ": " + std::strerror(reason != 0 ? reason : EIO);
    return !failed;
}

}  // namespace

// Both names are checked before anything is removed, so a folder where one of them is unusable
// keeps its earlier debrief. begun_ is set at the very end, after both files were made.
bool LiveRun::begin(const std::string& folder, const std::string& exerciseName, std::string_view exerciseBytes,
                    std::string* error)
{
    folder_ = folder;
    for (const char* name : {runCsvName, journalName}) {
        if (!nameTakesAFile(folder, name, error))
            return false;
    }
    // What an earlier run left beside the run.csv that is replaced now.
    for (const char* name : {debriefPageName, debriefJsonName, endPictureName}) {
        // A file that is not there is no failure to remove, so a fresh folder passes.
        std::error_code failure;
        fs::remove(fs::path(folder) / name, failure);
        if (failure) {
            *error = "cannot remove the earlier debrief's " + pathText(folder, name) + ": " + failure.message();
            return false;
        }
    }
    std::string reason;
    if (!csv_.create((fs::path(folder) / runCsvName).string(), runCsvHeader(), &reason)) {
        *error = "cannot write " + pathText(folder, runCsvName) + ": " + reason;
        return false;
    }
    // The byte count goes ahead of the exercise because its bytes are stored raw, line ends
    // included; the reader can tell where they stop by the count alone.
    std::string head = std::string(journalFirstLine) + "\nexercise " + escaped(exerciseName) + "\nbytes " +
                       std::to_string(exerciseBytes.size()) + "\n";
    head += exerciseBytes;
    head += '\n';
    if (!journal_.create((fs::path(folder) / journalName).string(), head, &reason)) {
        csv_.close();
        *error = "cannot write " + pathText(folder, journalName) + ": " + reason;
        return false;
    }
    // Everything counted or buffered for a former run is reset, so that the same object can begin
    // another.
    rows_.clear();
    entries_.clear();
    ticksTaken_ = entriesTaken_ = 0;
    startsTaken_.clear();
    started_ = false;
    begun_ = true;
    failure_.clear();
    return true;
}

// Appends what the recording gained to the two buffers, without touching the disk. With
// ticksTaken_ at 10 and 12 ticks recorded, it adds rows 11 and 12. Ticks and timeline entries
// already taken are not looked at again, so a later change to them would not reach the files.
void LiveRun::take(const Recording& run)
{
    for (; ticksTaken_ < run.ticks.size(); ++ticksTaken_)
        appendRunCsvRow(rows_, ticksTaken_ + 1, run.ticks[ticksTaken_]);
    for (; entriesTaken_ < run.timeline.size(); ++entriesTaken_) {
        const TimelineEntry& entry = run.timeline[entriesTaken_];
        entries_ += "entry " + std::to_string(entry.time) + " " + timelineKindName(entry.kind) + " " +
                    (entry.tagValue ? fullNumber(*entry.tagValue) : std::string("-")) + " " + escaped(entry.text) +
                    "\n";
    }
    // Events need not start in the order of their numbers, so each has a flag of its own where
    // ticks and entries manage with a counter.
    startsTaken_.resize(run.eventStarts.size(), false);
    for (size_t event = 0; event < run.eventStarts.size(); ++event) {
        if (run.eventStarts[event] && !startsTaken_[event]) {
            startsTaken_[event] = true;
            entries_ += "start " + std::to_string(event) + " " + std::to_string(*run.eventStarts[event]) + "\n";
        }
    }
}

// Writes rows before entries, and leaves the journal alone once run.csv has failed. The buffers
// are emptied either way, so text that could not be written is not tried again.
void LiveRun::flush()
{
    std::string reason;
    const char* failed = nullptr;
    if (!rows_.empty() && !(csv_.append(rows_, &reason) && csv_.flush(&reason)))
        failed = runCsvName;
    else if (!entries_.empty() && !(journal_.append(entries_, &reason) && journal_.flush(&reason)))
        failed = journalName;
    rows_.clear();
    entries_.clear();
    if (failed == nullptr)
        return;
    failure_ = "cannot write " + pathText(folder_, failed) + ": " + reason;
    // With the journal closed active() turns false, which makes later calls of update() and end()
    // return at once.
    csv_.close();
    journal_.close();
}

void LiveRun::update(const Recording& run, uint64_t now)
{
    if (!active())
        return;
    const bool first = !started_;
    if (first) {
        started_ = true;
        const auto wall =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
        entries_ += "started " + std::to_string(wall.count()) + "\n";
    }
    take(run);
    // The first update is flushed without waiting, so the journal has its start on disk early.
    // After a flush at 5000 the next comes with the first update at 5900 or later.
    if (first || now - lastFlush_ >= flushPeriod) {
        flush();
        lastFlush_ = now;
    }
}

void LiveRun::end(const Recording& run)
{
    if (!active())
        return;
    take(run);
    // Added after take(), so that the stop follows the last entries in the journal. The flush
    // after it does not wait for flushPeriod.
    entries_ += "stopped " + std::to_string(run.stoppedAt) + "\n";
    flush();
    csv_.close();
    journal_.close();
}

void LiveRun::close()
{
    csv_.close();
    journal_.close();
    // Without a begun run, a journal in the folder would belong to an earlier one and may still be
    // needed for rebuildDebrief().
    if (begun_) {
        std::error_code ignored;
        fs::remove(fs::path(folder_) / journalName, ignored);
    }
    begun_ = false;
}

// The journal is read before run.csv, because the exercise inside it gives the number of named
// events and the end time that later steps depend on.
bool rebuildDebrief(const std::string& folder, RebuiltDebrief* rebuilt, std::string* error)
{
    const std::string journalText = pathText(folder, journalName);
    std::string bytes;
    if (!readWhole(fs::path(folder) / journalName, &bytes, error))
        return false;
    const auto bad = [&](const std::string& where, const std::string& what) {
        *error = where + ": " + what;
        return false;
    };

    // The journal's head: the exercise file as it was run.
    std::string_view rest = bytes;
    // Takes one line off the front of rest. Where no line feed is left it returns false and leaves
    // the remainder in rest, which is how a line cut short is noticed.
    const auto nextLine = [&](std::string_view* line) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return false;
        *line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return true;
    };
    std::string_view line;
    std::string exerciseName;
    int64_t size = 0;
    if (!nextLine(&line) || line != journalFirstLine)
        return bad(journalText, "it is not the journal of a run of kelvaro-exercise");
    // The checks run left to right, each relying on the one before. With "bytes 5" at least six
    // bytes must remain, and the one at index 5 must be the line feed that closes the exercise.
    if (!nextLine(&line) || line.substr(0, 9) != "exercise " || !unescaped(line.substr(9), &exerciseName) ||
        !nextLine(&line) || line.substr(0, 6) != "bytes " || !wholeNumber(line.substr(6), &size) ||
        static_cast<uint64_t>(size) >= rest.size() || rest[static_cast<size_t>(size)] != '\n')
        return bad(journalText, "its head is damaged");
    Exercise exercise;
    std::vector<std::string> errors;
    if (!parseExerciseFile(rest.substr(0, static_cast<size_t>(size)), exerciseName, &exercise, &errors))
        return bad(journalText, "the exercise it holds does not read: " + errors.front());
    rest.remove_prefix(static_cast<size_t>(size) + 1);

    // Its entries; a last line without its end was cut short and is left out.
    Recording run;
    run.eventStarts.assign(exercise.namedEvents.size(), std::nullopt);
    bool stopped = false;
    for (int number = 1; nextLine(&line); ++number) {
        const std::vector<std::string_view> words = fields(line, ' ');
        int64_t time = 0;
        // The wall clock time has no place in the Recording, which counts in exercise time.
        if (words.size() == 2 && words[0] == "started")
            continue;
        int64_t event = 0;
        if (words.size() == 3 && words[0] == "start") {
            // The event number indexes eventStarts below, so it must lie within the exercise's
            // named events.
            if (!wholeNumber(words[1], &event) || static_cast<uint64_t>(event) >= run.eventStarts.size() ||
                !wholeNumber(words[2], &time))
                return bad(journalText, "entry " + std::to_string(number) + " is damaged");
            run.eventStarts[static_cast<size_t>(event)] = time;
            continue;
        }
        // A "stopped" whose number does not read falls through to the entry check below and is
        // reported there as damaged.
        if (words.size() == 2 && words[0] == "stopped" && wholeNumber(words[1], &time)) {
            run.stoppedAt = time;
            stopped = true;
            continue;
        }
        // The text may hold spaces, which fields() has split, so it is cut from the line itself,
        // after four words and four spaces. For "entry 1500 action - Close valve" that is 5 + 4 +
        // 6 + 1 + 4 = 20, where "Close" begins. An empty text still counts as a fifth, empty
        // field.
        const size_t textStart =
            words.size() >= 5 ? words[0].size() + words[1].size() + words[2].size() + words[3].size() + 4 : 0;
        TimelineEntry entry;
        double value = 0.0;
        std::string text;
        const std::optional<TimelineKind> kind = words.size() >= 5 ? timelineKindNamed(words[2]) : std::nullopt;
        // The word count is tested first, as the tests after it index words.
        if (words.size() < 5 || words[0] != "entry" || !wholeNumber(words[1], &time) || !kind ||
            (words[3] != "-" && !readValue(words[3], &value)) || !unescaped(line.substr(textStart), &text))
            return bad(journalText, "entry " + std::to_string(number) + " is damaged");
        entry.time = time;
        entry.kind = *kind;
        if (words[3] != "-")
            entry.tagValue = value;
        entry.text = std::move(text);
        run.timeline.push_back(std::move(entry));
    }

    // The ticks.
    const std::string csvText = pathText(folder, runCsvName);
    // This overwrites the journal's bytes, so views into them end here; the entries' texts were
    // copied out by unescaped().
    if (!readWhole(fs::path(folder) / runCsvName, &bytes, error))
        return false;
    rest = bytes;
    const std::string header = runCsvHeader();
    if (rest.substr(0, header.size()) != header)
        return bad(csvText, "its first line is not the header of a run's record");
    rest.remove_prefix(header.size());
    for (size_t number = 1; nextLine(&line); ++number) {
        const std::vector<std::string_view> columns = fields(line, ',');
        Tick tick;
        int64_t tickNumber = 0;
        // A row is its number, the tagCount values, the time and the period. The number must match
        // the row's position, so a missing or repeated row is found.
        bool good = columns.size() == tagCount + 3 && wholeNumber(columns[0], &tickNumber) &&
                    static_cast<size_t>(tickNumber) == number && millisFromSeconds(columns[tagCount + 1], &tick.time) &&
                    millisFromSeconds(columns[tagCount + 2], &tick.period);
        // Testing good first keeps a row with too few columns from being indexed.
        for (int n = 0; good && n < tagCount; ++n)
            good = readValue(columns[static_cast<size_t>(n) + 1], &tick.values[static_cast<size_t>(n)]);
        if (!good)
            return bad(csvText, "line " + std::to_string(number + 1) + " is not a row of the run");
        run.ticks.push_back(tick);
    }
    // Bytes left after the last line end are the start of a row that was not finished.
    rebuilt->cutShort = !rest.empty();

    // Without a stop, the run lasted to its latest tick or entry, but not beyond the exercise's
    // end: a tick at 61000, an entry at 61500 and an end of 60000 give 60000. With neither tick
    // nor entry it is 0.
    if (!stopped) {
        Millis last = run.ticks.empty() ? 0 : run.ticks.back().time;
        for (const TimelineEntry& entry : run.timeline)
            last = entry.time > last ? entry.time : last;
        run.stoppedAt = last < exercise.end ? last : exercise.end;
    }
    rebuilt->ticks = run.ticks.size();
    rebuilt->stoppedAt = run.stoppedAt;
    // The files hold no count of warnings, so it is worked out again before the evaluation.
    run.warnings = countWarnings(exercise, run);
    const std::vector<ObjectiveResult> results = evaluateExercise(exercise, run);
    const std::vector<DebriefFile> files = {{debriefPageName, debriefHtml(exercise, run, results)},
                                            {debriefJsonName, debriefJson(exercise, run, results)}};
    return writeDebriefFiles(folder, files, &rebuilt->place, error) == DebriefWritten::asked;
}
