// Reads an exercise file: one command a line, in the manner of kelvaro-sim's
// scripts (words separated by single spaces, '#' comments, blank lines).
#include "exercise/exercise.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "core/convert.h"
#include "core/tags.h"
#include "exercise/text.h"
#include "language/words.h"

namespace {

const char withinForm[] = "TAG within D of REF from T1 to T2";
const char settlesForm[] = "TAG settles within D of REF by T";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits, optionally a point and more digits, at least one digit in all:
// the parts before and after the point.
bool splitDecimal(std::string_view text, std::string_view* whole, std::string_view* fraction)
{
    const size_t point = text.find('.');
    *whole = text.substr(0, point);
    *fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    return std::all_of(whole->begin(), whole->end(), isDigit) &&
           std::all_of(fraction->begin(), fraction->end(), isDigit) && whole->size() + fraction->size() > 0;
}

std::string secondsText(Millis time)
{
    return fixedNumber(seconds(time));
}

// Seconds with at most three decimals, as whole milliseconds.
bool parseTime(std::string_view word, Millis* time, std::string* reason)
{
    if (!word.empty() && word[0] == '-') {
        *reason = "times count from the start of the exercise and cannot be negative, not " + quoted(word);
        return false;
    }
    std::string_view whole;
    std::string_view fraction;
    if (!splitDecimal(word, &whole, &fraction)) {
        *reason = "a time is a number of seconds such as 90 or 1.5, not " + quoted(word);
        return false;
    }
    if (fraction.size() > 3) {
        *reason = "a time has at most three decimals (milliseconds), not " + quoted(word);
        return false;
    }
    Millis result = 0;
    for (char c : whole) {
        result = result * 10 + (c - '0');
        if (result > latestTime / 1000) {
            *reason = "times go up to " + secondsText(latestTime) + " seconds, not " + quoted(word);
            return false;
        }
    }
    Millis thousandths = 0;
    for (size_t i = 0; i < 3; ++i)
        thousandths = thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    result = result * 1000 + thousandths;
    if (result > latestTime) {
        *reason = "times go up to " + secondsText(latestTime) + " seconds, not " + quoted(word);
        return false;
    }
    *time = result;
    return true;
}

// A number as a trainee types it into a field (an optional leading minus,
// digits, an optional point), read by the station's own parser, so that a
// value in the file is exactly what the same text typed into a field gives.
bool parseNumber(std::string_view word, double* value, std::string* reason)
{
    std::string_view whole;
    std::string_view fraction;
    if (!splitDecimal(!word.empty() && word[0] == '-' ? word.substr(1) : word, &whole, &fraction)) {
        *reason = "expected a number such as 65, -5 or 0.5, not " + quoted(word);
        return false;
    }
    const std::string text(word);
    parseReal(value, text.c_str());
    if (!std::isfinite(*value)) {
        *reason = "the number " + quoted(word) + " is too large";
        return false;
    }
    return true;
}

// A record name only ("LRC2.SP", "KR"); 0 for anything else.
int tagFromName(std::string_view word)
{
    for (int tag = 1; tag <= tagCount; ++tag) {
        if (word == tagName(tag))
            return tag;
    }
    return 0;
}

bool parseTag(std::string_view word, int* tag, std::string* reason)
{
    *tag = tagFromWord(word);
    if (*tag != 0)
        return true;
    *reason = "a tag is a number from 1 to 20 or a name such as LRC2.PV, not " + quoted(word);
    return false;
}

// Walks the words of an objective's condition.
class Condition {
public:
    Condition(std::vector<std::string_view> words, const char* form) : words_(std::move(words)), form_(form) { }

    bool word(std::string_view* word, std::string* reason)
    {
        if (next_ >= words_.size()) {
            *reason = std::string("the condition stops short; it reads ") + form_;
            return false;
        }
        *word = words_[next_++];
        return true;
    }

    bool keyword(const char* expected, std::string* reason)
    {
        std::string_view found;
        if (!word(&found, reason))
            return false;
        if (found == expected)
            return true;
        *reason = std::string("expected \"") + expected + "\", not " + quoted(found) + "; the condition reads " + form_;
        return false;
    }

    bool tag(int* tag, std::string* reason)
    {
        std::string_view found;
        return word(&found, reason) && parseTag(found, tag, reason);
    }

    bool band(double* band, std::string* reason)
    {
        std::string_view found;
        if (!word(&found, reason) || !parseNumber(found, band, reason))
            return false;
        if (*band < 0.0) {
            *reason = "the band D cannot be negative, not " + quoted(found);
            return false;
        }
        return true;
    }

    // "tag N" or a record name is a tag; a plain number is a value.
    bool reference(Reference* reference, std::string* reason)
    {
        std::string_view found;
        if (!word(&found, reason))
            return false;
        if (found == "tag")
            return tag(&reference->tag, reason);
        reference->tag = tagFromName(found);
        return reference->tag != 0 || parseNumber(found, &reference->value, reason);
    }

    bool time(Millis* time, std::string* reason)
    {
        std::string_view found;
        return word(&found, reason) && parseTime(found, time, reason);
    }

    bool finished(std::string* reason)
    {
        if (next_ == words_.size())
            return true;
        *reason =
            std::string("the condition goes on after its end with ") + quoted(words_[next_]) + "; it reads " + form_;
        return false;
    }

private:
    std::vector<std::string_view> words_;
    const char* form_;
    size_t next_ = 0;
};

class Parser {
public:
    Parser(std::string_view fileName, Exercise* exercise) : fileName_(fileName), exercise_(exercise) { }

    void line(std::string_view text, int number)
    {
        std::string reason;
        if (!parseLine(text, number, &reason))
            fail(number, reason);
    }

    // The checks that need the whole file: the end, and what must lie before it.
    void finish(int lastLine)
    {
        if (titleLine_ == 0)
            fail(lastLine, "the file has no title line, as in \"title Level set-point change\"");
        std::stable_sort(exercise_->events.begin(), exercise_->events.end(),
                         [](const Event& a, const Event& b) { return a.time < b.time; });
        if (endLine_ == 0)
            fail(lastLine, "the file has no end line, as in \"end 300\"");
        // Without a good end nothing can lie beyond it.
        if (exercise_->end == 0)
            return;
        const Millis end = exercise_->end;
        for (const Event& event : exercise_->events) {
            if (event.time > end)
                fail(event.line, "the event at " + secondsText(event.time) + " lies beyond the end at " +
                                     secondsText(end) + " seconds");
        }
        for (const Objective& objective : exercise_->objectives) {
            if (objective.to > end)
                fail(objective.line, std::string(objective.kind == ObjectiveKind::within ? "T2" : "T") + " (" +
                                         secondsText(objective.to) + ") lies beyond the end at " + secondsText(end) +
                                         " seconds");
        }
    }

    // Every error counts; only the first mostErrorsShown by line are kept,
    // so that a file of a million bad lines costs no more than a few.
    void fail(int number, std::string reason)
    {
        ++errorCount_;
        errors_.emplace_back(number, std::move(reason));
        if (errors_.size() >= 2 * mostErrorsShown)
            keepFirstErrors();
    }

    bool report(std::vector<std::string>* errors)
    {
        keepFirstErrors();
        for (const auto& [number, reason] : errors_)
            errors->push_back(std::string(fileName_) + ": line " + std::to_string(number) + ": " + reason);
        if (errorCount_ > errors_.size())
            errors->push_back(std::string(fileName_) + ": \u2026 and " + std::to_string(errorCount_ - errors_.size()) +
                              " more");
        return errorCount_ == 0;
    }

private:
    // In line order, those of one line in the order found.
    void keepFirstErrors()
    {
        std::stable_sort(errors_.begin(), errors_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (errors_.size() > mostErrorsShown)
            errors_.resize(mostErrorsShown);
    }

    bool parseLine(std::string_view text, int number, std::string* reason)
    {
        CommandWords command;
        const LineShape shape = splitCommand(text, &command, reason);
        if (shape != LineShape::command)
            return shape == LineShape::blank;
        const std::string_view name = command.name;
        const std::string_view rest = command.rest;

        if (name == "title")
            return parseTitle(rest, number, reason);
        if (name == "brief") {
            exercise_->brief.emplace_back(rest);
            return true;
        }
        if (name == "at")
            return parseAt(rest, number, reason);
        if (name == "objective")
            return parseObjective(rest, number, reason);
        if (name == "end")
            return parseEnd(rest, number, reason);
        *reason = "unknown command " + quoted(name) + "; the commands are title, brief, at, objective and end";
        return false;
    }

    bool parseTitle(std::string_view rest, int number, std::string* reason)
    {
        if (rest.empty()) {
            *reason = "title takes a text, as in \"title Level set-point change\"";
            return false;
        }
        if (titleLine_ != 0) {
            *reason = "a second title; the first is on line " + std::to_string(titleLine_);
            return false;
        }
        exercise_->title = rest;
        titleLine_ = number;
        return true;
    }

    bool parseEnd(std::string_view rest, int number, std::string* reason)
    {
        if (endLine_ != 0) {
            *reason = "a second end; the first is on line " + std::to_string(endLine_);
            return false;
        }
        // A bad end is still the end line: the file does not lack one.
        endLine_ = number;
        const std::vector<std::string_view> words = splitWords(rest);
        if (rest.empty() || words.size() != 1) {
            *reason = hasEmptyWord(words) ? singleSpaces : "end takes one time in seconds, as in \"end 300\"";
            return false;
        }
        Millis end = 0;
        if (!parseTime(words[0], &end, reason))
            return false;
        if (end == 0) {
            *reason = "the exercise must last longer than 0 seconds";
            return false;
        }
        exercise_->end = end;
        return true;
    }

    bool parseAt(std::string_view rest, int number, std::string* reason)
    {
        const size_t timeEnd = rest.find(' ');
        if (rest.empty() || timeEnd == std::string_view::npos) {
            *reason = "at takes a time and an event, as in \"at 60 set KR 0.18\"";
            return false;
        }
        Event event;
        event.line = number;
        if (timeEnd == 0) {
            *reason = singleSpaces;
            return false;
        }
        if (!parseTime(rest.substr(0, timeEnd), &event.time, reason))
            return false;
        const std::string_view command = rest.substr(timeEnd + 1);
        const size_t nameEnd = command.find(' ');
        const std::string_view name = command.substr(0, nameEnd);
        const std::string_view arguments =
            nameEnd == std::string_view::npos ? std::string_view() : command.substr(nameEnd + 1);
        const std::vector<std::string_view> words = splitWords(arguments);
        if (name.empty() || (name != "note" && hasEmptyWord(words) && nameEnd != std::string_view::npos)) {
            *reason = singleSpaces;
            return false;
        }
        event.text = command;
        bool parsed = false;
        if (name == "set") {
            event.kind = EventKind::set;
            parsed = parseSet(words, nameEnd != std::string_view::npos, &event, reason);
        } else if (name == "mode") {
            event.kind = EventKind::mode;
            parsed = parseMode(words, nameEnd != std::string_view::npos, &event, reason);
        } else if (name == "rate") {
            event.kind = EventKind::rate;
            parsed = parseRate(words, nameEnd != std::string_view::npos, &event, reason);
        } else if (name == "group") {
            event.kind = EventKind::group;
            parsed = parseGroup(words, nameEnd != std::string_view::npos, &event, reason);
        } else if (name == "note") {
            event.kind = EventKind::note;
            event.text = arguments;
            parsed = !arguments.empty();
            if (!parsed)
                *reason = "note takes a text, as in \"at 60 note the outflow valve sticks\"";
        } else {
            *reason = "unknown event " + quoted(name) + "; an event is set, mode, rate, group or note";
        }
        if (parsed)
            exercise_->events.push_back(std::move(event));
        return parsed;
    }

    static bool parseSet(const std::vector<std::string_view>& words, bool hasWords, Event* event, std::string* reason)
    {
        if (!hasWords || words.size() != 2) {
            *reason = "set takes a tag and a value, as in \"set LRC2.SP 65\" or \"set 11 65\"";
            return false;
        }
        if (!parseTag(words[0], &event->tag, reason))
            return false;
        if (words[1].size() > static_cast<size_t>(fieldReadLength)) {
            *reason = "a field reads at most " + std::to_string(fieldReadLength) + " characters, and " +
                      quoted(words[1]) + " has " + std::to_string(words[1].size());
            return false;
        }
        if (!parseNumber(words[1], &event->value, reason))
            return false;
        // The value the tag takes from the text, as Enter in its field
        // gives it.
        if (!tagTakesEntry(event->tag, std::string(words[1]).c_str(), &event->value)) {
            const TagRecord& tag = tagTable[event->tag - 1];
            *reason = quoted(words[1]) + " lies outside the limits of " + tagName(event->tag) + ", " +
                      shortestNumber(tag.lval) + " to " + shortestNumber(tag.hval);
            return false;
        }
        return true;
    }

    static bool parseMode(const std::vector<std::string_view>& words, bool hasWords, Event* event, std::string* reason)
    {
        if (!hasWords || words.size() != 2) {
            *reason = "mode takes a loop and auto or manual, as in \"mode 1 manual\"";
            return false;
        }
        if (words[0] == "1" || words[0] == "FRC1") {
            event->loop = 1;
        } else if (words[0] == "2" || words[0] == "LRC2") {
            event->loop = 2;
        } else {
            *reason = "the loop is 1 (or FRC1) or 2 (or LRC2), not " + quoted(words[0]);
            return false;
        }
        if (words[1] == "auto") {
            event->mode = 0;
        } else if (words[1] == "manual") {
            event->mode = 1;
        } else {
            *reason = "the mode is auto or manual, not " + quoted(words[1]);
            return false;
        }
        return true;
    }

    static bool parseRate(const std::vector<std::string_view>& words, bool hasWords, Event* event, std::string* reason)
    {
        const std::string_view word = hasWords && words.size() == 1 ? words[0] : std::string_view();
        if (word == "20" || word == "10" || word == "2") {
            event->stepsPerSecond = std::stoi(std::string(word));
            return true;
        }
        if (word == "stop") {
            event->stepsPerSecond = 0;
            return true;
        }
        *reason = "rate takes 20, 10, 2 or stop (steps a second), as in \"rate 2\"";
        return false;
    }

    static bool parseGroup(const std::vector<std::string_view>& words, bool hasWords, Event* event, std::string* reason)
    {
        const std::string_view word = hasWords && words.size() == 1 ? words[0] : std::string_view();
        if (word.size() == 1 && word[0] >= '1' && word[0] <= '7') {
            event->group = word[0] - '0';
            return true;
        }
        *reason = "group takes a group number from 1 to 7, as in \"group 4\"";
        return false;
    }

    bool parseObjective(std::string_view rest, int number, std::string* reason)
    {
        const size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            *reason = "objective takes a name, a colon and a condition, as in "
                      "\"objective level: LRC2.PV within 2 of 65 from 60 to 120\"";
            return false;
        }
        if (rest.find(':', colon + 1) != std::string_view::npos) {
            *reason = "an objective's name cannot hold a colon";
            return false;
        }
        Objective objective;
        objective.line = number;
        objective.name = rest.substr(0, colon);
        if (objective.name.empty()) {
            *reason = "the objective has no name before its colon";
            return false;
        }
        if (objective.name.front() == ' ' || objective.name.back() == ' ') {
            *reason = "an objective's name neither begins nor ends with a space";
            return false;
        }
        for (const Objective& other : exercise_->objectives) {
            if (other.name == objective.name) {
                *reason = "the objective " + quoted(objective.name) + " is named on line " +
                          std::to_string(other.line) + " already";
                return false;
            }
        }
        const std::string_view condition = rest.substr(colon + 1);
        if (condition.size() < 2 || condition[0] != ' ') {
            *reason = std::string("the name's colon is followed by a space and the condition, ") + withinForm + " or " +
                      settlesForm;
            return false;
        }
        objective.condition = condition.substr(1);
        const std::vector<std::string_view> words = splitWords(objective.condition);
        if (hasEmptyWord(words)) {
            *reason = singleSpaces;
            return false;
        }
        if (words.size() < 2 || (words[1] != "within" && words[1] != "settles")) {
            *reason = std::string("the condition reads ") + withinForm + " or " + settlesForm;
            return false;
        }
        objective.kind = words[1] == "within" ? ObjectiveKind::within : ObjectiveKind::settles;
        Condition c(words, objective.kind == ObjectiveKind::within ? withinForm : settlesForm);
        std::string_view ignored;
        if (!c.tag(&objective.tag, reason) || !c.word(&ignored, reason))
            return false;
        if (objective.kind == ObjectiveKind::within) {
            if (!c.band(&objective.band, reason) || !c.keyword("of", reason) ||
                !c.reference(&objective.reference, reason) || !c.keyword("from", reason) ||
                !c.time(&objective.from, reason) || !c.keyword("to", reason) || !c.time(&objective.to, reason) ||
                !c.finished(reason))
                return false;
            if (objective.from > objective.to) {
                *reason = "T1 (" + secondsText(objective.from) + ") lies after T2 (" + secondsText(objective.to) + ")";
                return false;
            }
        } else {
            if (!c.keyword("within", reason) || !c.band(&objective.band, reason) || !c.keyword("of", reason) ||
                !c.reference(&objective.reference, reason) || !c.keyword("by", reason) ||
                !c.time(&objective.to, reason) || !c.finished(reason))
                return false;
        }
        exercise_->objectives.push_back(std::move(objective));
        return true;
    }

    std::string_view fileName_;
    Exercise* exercise_;
    std::vector<std::pair<int, std::string>> errors_;
    size_t errorCount_ = 0;
    int titleLine_ = 0;
    int endLine_ = 0;
};

}  // namespace

int tagFromWord(std::string_view word)
{
    if (word.size() >= 1 && word.size() <= 2 && std::all_of(word.begin(), word.end(), isDigit) && word[0] != '0') {
        const int number = std::stoi(std::string(word));
        return number <= tagCount ? number : 0;
    }
    return tagFromName(word);
}

// The file's state between steps: its text in Latin-1, the parser, and
// where the next line starts; or the one error that refused it whole.
struct ExerciseReader::State {
    State(std::string_view fileName) : name(fileName), parser(name, &exercise) { }

    std::string name;
    Exercise exercise;
    Parser parser;
    std::string text;
    size_t start = 0;
    int number = 0;
    std::string refusal;
};

ExerciseReader::ExerciseReader(std::string_view bytes, std::string_view fileName, bool decode)
    : state_(std::make_unique<State>(fileName))
{
    State& s = *state_;
    if (!decode) {
        s.text = bytes;
        return;
    }
    if (bytes.size() > largestFile) {
        s.refusal = std::string(fileName) + ": cannot read: the file is larger than " +
                    std::to_string(largestFile >> 10) + " KiB; an exercise is a page of text";
        return;
    }
    FileText file = latin1FromFile(bytes);
    if (file.utf16) {
        s.refusal =
            std::string(fileName) + ": cannot read: the file is UTF-16 text; save it as text in Latin-1 or UTF-8";
        return;
    }
    s.text = std::move(file.text);
    for (const FileText::Fault& fault : file.faults)
        s.parser.fail(fault.line,
                      fault.what.front() == 'U'
                          ? "holds " + fault.what + ", a character the station's Latin-1 does not have"
                          : "holds the byte " + fault.what + ", which is not UTF-8 as the file's mark says");
}

ExerciseReader::ExerciseReader(std::string_view bytes, std::string_view fileName)
    : ExerciseReader(bytes, fileName, true)
{
}

ExerciseReader::~ExerciseReader() = default;
ExerciseReader::ExerciseReader(ExerciseReader&&) noexcept = default;
ExerciseReader& ExerciseReader::operator=(ExerciseReader&&) noexcept = default;

bool ExerciseReader::step(size_t lines)
{
    State& s = *state_;
    const std::string_view text = s.refusal.empty() ? std::string_view(s.text) : std::string_view();
    for (size_t read = 0; read < lines && s.start < text.size(); ++read) {
        const size_t newline = text.find('\n', s.start);
        std::string_view line = text.substr(s.start, newline - s.start);
        s.start = newline == std::string_view::npos ? text.size() : newline + 1;
        // Files saved with Windows line ends read the same.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        s.parser.line(line, ++s.number);
    }
    return s.start < text.size();
}

bool ExerciseReader::finish(Exercise* exercise, std::vector<std::string>* errors)
{
    State& s = *state_;
    if (!s.refusal.empty()) {
        errors->push_back(s.refusal);
        *exercise = Exercise();
        return false;
    }
    while (step(SIZE_MAX)) { }
    s.parser.finish(std::max(s.number, 1));
    const bool good = s.parser.report(errors);
    *exercise = std::move(s.exercise);
    return good;
}

bool parseExercise(std::string_view text, std::string_view fileName, Exercise* exercise,
                   std::vector<std::string>* errors)
{
    return ExerciseReader(text, fileName, false).finish(exercise, errors);
}

bool loadExercise(const std::string& path, Exercise* exercise, std::vector<std::string>* errors, std::string* bytes)
{
    errno = 0;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        errors->push_back(path + ": cannot read: " + std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    std::string text;
    char buffer[1 << 14];
    size_t count = 0;
    while (text.size() <= largestFile && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, count);
    const int error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    if (error != 0) {
        errors->push_back(path + ": cannot read: " + std::strerror(error));
        return false;
    }
    if (bytes != nullptr)
        *bytes = text;
    return parseExerciseFile(text, path, exercise, errors);
}

bool parseExerciseFile(std::string_view text, std::string_view fileName, Exercise* exercise,
                       std::vector<std::string>* errors)
{
    return ExerciseReader(text, fileName).finish(exercise, errors);
}

std::vector<std::string> briefParagraphs(const Exercise& exercise)
{
    std::vector<std::string> paragraphs;
    std::string paragraph;
    for (size_t i = 0; i <= exercise.brief.size(); ++i) {
        if (i < exercise.brief.size() && !exercise.brief[i].empty()) {
            paragraph += (paragraph.empty() ? "" : " ") + exercise.brief[i];
            continue;
        }
        if (!paragraph.empty())
            paragraphs.push_back(std::move(paragraph));
        paragraph.clear();
    }
    return paragraphs;
}
