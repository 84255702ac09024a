// Reads an exercise file: one command a line, in the manner of kelvaro-sim's
// scripts (words separated by single spaces, '#' comments, blank lines).
#include "exercise/exercise.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "core/convert.h"
#include "core/tags.h"
#include "exercise/text.h"
#include "language/words.h"

namespace {

// The forms are quoted in error messages only and steer no parsing. A change to the grammar in
// parseObjective, parseWarning or parseTrigger has to be repeated here by hand, or the messages
// describe a form that is no longer read.
const char withinForm[] = "TAG within D of REF from T1 to T2";
const char settlesForm[] = "TAG settles within D of REF [from T0] by T";
const char oneSidedForm[] = "TAG below|above REF from T1 to T2";
const char neverForm[] = "TAG never above|below REF";
const char objectiveForms[] = "TAG within D of REF from T1 to T2, TAG below|above REF from T1 to T2, TAG never "
                              "above|below REF or TAG settles within D of REF [from T0] by T";
const char warningForms[] = "TAG above|below REF or TAG outside D of REF";
const char triggerForms[] = "trigger takes an event's name and \"at SECONDS\" or \"when TAG above|below REF [for "
                            "SECONDS]\", as in \"trigger trip at 60\"";
// Shown when an event's name is unknown. It has to name the same events as the kinds table in
// parseEventCommand, which is what decides.
const char eventList[] = "set, mode, rate, group, note, hold, ramp, drift, noise, release, lock, unlock, freeze, "
                         "thaw or tell";

// Compares characters directly, because std::isdigit is undefined for a negative char, and a
// Latin-1 letter is one where char is signed.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits, optionally a point and more digits, at least one digit in all:
// the parts before and after the point.
bool splitDecimal(std::string_view text, std::string_view* whole, std::string_view* fraction)
{
    // Without a point the position is npos, and substr then takes the whole text.
    const size_t point = text.find('.');
    *whole = text.substr(0, point);
    *fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // "5." and ".5" pass, as one side may be empty, while "." and the empty text fail on the sum
    // of the sizes. "1.2.3" fails because its second point falls into the fraction.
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
    // splitDecimal would refuse the minus as well, but with a message that does not say why.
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
    // The digits are counted, not their worth, so "1.5000" is refused although it is a whole
    // number of milliseconds.
    if (fraction.size() > 3) {
        *reason = "a time has at most three decimals (milliseconds), not " + quoted(word);
        return false;
    }
    Millis result = 0;
    for (char c : whole) {
        result = result * 10 + (c - '0');
        // Tested after each digit, so that result is at most latestTime / 1000 before the next
        // multiplication and a word of any length cannot overflow it.
        if (result > latestTime / 1000) {
            *reason = "times go up to " + secondsText(latestTime) + " seconds, not " + quoted(word);
            return false;
        }
    }
    Millis thousandths = 0;
    // Missing digits count as zeros: "1.5" gives 500 here and 1 * 1000 + 500 = 1500 ms in all, and
    // "2.05" gives 50 and 2050 ms.
    for (size_t i = 0; i < 3; ++i)
        thousandths = thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    result = result * 1000 + thousandths;
    // The test in the loop covers whole seconds only; the thousandths may still carry the time
    // over the limit.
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
    // The form is checked before parseReal sees the word, so that spellings such as "1e3", "+5" or
    // "inf" are refused here, whatever the station's parser would make of them.
    if (!splitDecimal(!word.empty() && word[0] == '-' ? word.substr(1) : word, &whole, &fraction)) {
        *reason = "expected a number such as 65, -5 or 0.5, not " + quoted(word);
        return false;
    }
    // A string_view need not end in a null character, so the word is copied before c_str() is
    // taken.
    const std::string text(word);
    parseReal(value, text.c_str());
    // The form sets no bound on the count of digits, so a word that passes it can still lie beyond
    // the range of a double.
    if (!std::isfinite(*value)) {
        *reason = "the number " + quoted(word) + " is too large";
        return false;
    }
    return true;
}

// A record name only ("LRC2.SP", "KR"); 0 for anything else.
int tagFromName(std::string_view word)
{
    // The whole name has to match, letter case included. 0 is free to mean "no tag" because tags
    // are numbered from 1.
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
    // The words are views into the caller's text and form is a bare pointer, so both have to
    // outlive this object. parseObjective and parseWarning use it within one call, on text held by
    // the objective or warning they are filling.
    Condition(std::vector<std::string_view> words, const char* form) : words_(std::move(words)), form_(form) { }

    // The one place that moves next_. The other readers go through it, so each of them reports a
    // condition that ends too early in the same way.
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
        // The && stops at the first failure, so reason tells of the word that is missing or wrong
        // and is not overwritten by a later step.
        return word(&found, reason) && parseTag(found, tag, reason);
    }

    bool band(double* band, std::string* reason)
    {
        std::string_view found;
        if (!word(&found, reason) || !parseNumber(found, band, reason))
            return false;
        // Zero is allowed and asks for an exact match. A negative band could be kept by no value,
        // since a "within" deviation is an absolute value.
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
        // For a plain number this stores 0, which is how limitDeviation knows to use
        // reference.value instead of a tag's value. So "12" is the value 12, and "tag 12" is tag
        // 12.
        reference->tag = tagFromName(found);
        return reference->tag != 0 || parseNumber(found, &reference->value, reason);
    }

    bool time(Millis* time, std::string* reason)
    {
        std::string_view found;
        return word(&found, reason) && parseTime(found, time, reason);
    }

    // Called last in a chain, so that surplus words are an error and not silently dropped.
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

// Fills an Exercise from lines handed over one by one. line() is called for each line in file
// order, finish() once after the last, and report() after that. A bad line is recorded and reading
// goes on, so one pass gathers the errors of the whole file, and the Exercise holds what could be
// read even when there are some. block_ is the state that lines share: while it is 0 or more,
// lines belong to that named event.
class Parser {
public:
    Parser(std::string_view fileName, Exercise* exercise) : fileName_(fileName), exercise_(exercise) { }

    // At most one error comes of a line here, as the parsing functions stop at the first thing
    // wrong and leave it in reason.
    void line(std::string_view text, int number)
    {
        std::string reason;
        if (!parseLine(text, number, &reason))
            fail(number, reason);
    }

    // The checks that need the whole file: the end, what must lie before it,
    // the events the triggers name and the blocks left open.
    void finish(int lastLine)
    {
        if (titleLine_ == 0)
            fail(lastLine, "the file has no title line, as in \"title Level set-point change\"");
        // Reported at the line that opened the block, where the missing done is easier to trace
        // than at the end of the file.
        if (block_ >= 0)
            fail(exercise_->namedEvents[static_cast<size_t>(block_)].line,
                 "the event " + quoted(exercise_->namedEvents[static_cast<size_t>(block_)].name) +
                     " has no done line to end its block");
        // The sort is stable, so events at the same time keep their order in the file: lines at
        // 60, 30 and 60 become the 30, then the first 60, then the second.
        std::stable_sort(exercise_->events.begin(), exercise_->events.end(),
                         [](const Event& a, const Event& b) { return a.time < b.time; });
        // Names are looked up only now because a trigger may stand above the event it names.
        // triggers and triggerNames_ grow together in parseTrigger, so one index serves both.
        for (size_t i = 0; i < exercise_->triggers.size(); ++i)
            resolveTrigger(exercise_->triggers[i], triggerNames_[i]);
        if (endLine_ == 0)
            fail(lastLine, "the file has no end line, as in \"end 300\"");
        // Without a good end nothing can lie beyond it.
        if (exercise_->end == 0)
            return;
        const Millis end = exercise_->end;
        // A time equal to the end is allowed; only a later one is an error.
        const auto beyond = [&](int line, const std::string& what, Millis time) {
            if (time > end)
                fail(line,
                     what + " (" + secondsText(time) + ") lies beyond the end at " + secondsText(end) + " seconds");
        };
        for (const Event& event : exercise_->events) {
            if (event.time > end)
                fail(event.line, "the event at " + secondsText(event.time) + " lies beyond the end at " +
                                     secondsText(end) + " seconds");
        }
        // Only the offset from the event's start is compared. With the end at 300, "+50" passes
        // and "+301" fails, whatever time the event starts at.
        for (const NamedEvent& named : exercise_->namedEvents) {
            for (const Event& event : named.lines)
                beyond(event.line, "the time after the event's start", event.time);
        }
        for (const Trigger& trigger : exercise_->triggers) {
            if (trigger.kind == TriggerKind::at)
                beyond(trigger.line, "the trigger's time", trigger.time);
        }
        // "never" gets its T2 here because the end line may stand below the objective. For the
        // others T2 alone is checked, as parseObjective has already refused a first time that lies
        // after it.
        for (Objective& objective : exercise_->objectives) {
            if (objective.never) {
                objective.to = end;
                continue;
            }
            beyond(objective.line, objective.kind == ObjectiveKind::settles ? "T" : "T2", objective.to);
        }
    }

    // Every error counts; only the first mostErrorsShown by line are kept,
    // so that a file of a million bad lines costs no more than a few.
    void fail(int number, std::string reason)
    {
        // errorCount_ counts errors that are later thrown away too, which is what lets report()
        // say how many it leaves out.
        ++errorCount_;
        errors_.emplace_back(number, std::move(reason));
        // Trimming at twice the limit sorts once per mostErrorsShown new errors and not at each
        // one. What is cut off cannot be needed later: enough errors that go before it are kept,
        // and new ones can only push it further back.
        if (errors_.size() >= 2 * mostErrorsShown)
            keepFirstErrors();
    }

    // Adds to errors without clearing it. The result rests on errorCount_, so it is false for one
    // error as for a million.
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
        // Errors do not arrive in line order: the reader records faults of the file's characters
        // before the first line is parsed, and finish() goes back to earlier lines.
        std::stable_sort(errors_.begin(), errors_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (errors_.size() > mostErrorsShown)
            errors_.resize(mostErrorsShown);
    }

    bool parseLine(std::string_view text, int number, std::string* reason)
    {
        CommandWords command;
        const LineShape shape = splitCommand(text, &command, reason);
        // A blank line is a success that changes nothing. A shape that is neither blank nor
        // command is an error, and splitCommand was given reason to explain it.
        if (shape != LineShape::command)
            return shape == LineShape::blank;
        const std::string_view name = command.name;
        const std::string_view rest = command.rest;

        // Tested before the commands, so that an open block takes each line. A title or an at line
        // inside it is refused with the name of the open event, which points to a forgotten done.
        if (block_ >= 0)
            return parseBlockLine(name, rest, command.hasRest, number, reason);
        if (name == "title")
            return parseTitle(rest, number, reason);
        if (name == "brief") {
            // An empty brief line is kept as an empty string; briefParagraphs takes it as the
            // break between two paragraphs.
            exercise_->brief.emplace_back(rest);
            return true;
        }
        if (name == "at")
            return parseAt(rest, number, reason);
        if (name == "objective")
            return parseObjective(rest, number, reason);
        if (name == "end")
            return parseEnd(rest, number, reason);
        if (name == "event")
            return parseEventStart(rest, number, reason);
        if (name == "trigger")
            return parseTrigger(rest, number, reason);
        if (name == "warn")
            return parseWarning(rest, number, reason);
        if (name == "done") {
            *reason = "done ends an event's block, and no block is open";
            return false;
        }
        if (name[0] == '+') {
            *reason = "a line of +SECONDS belongs in an event's block, between \"event NAME\" and \"done\"";
            return false;
        }
        *reason = "unknown command " + quoted(name) +
                  "; the commands are title, brief, at, event, trigger, warn, objective and end";
        return false;
    }

    // Inside "event NAME" ... "done": "+SECONDS EVENT" lines, objectives and
    // warnings, whose times count from the event's start.
    bool parseBlockLine(std::string_view name, std::string_view rest, bool hasRest, int number, std::string* reason)
    {
        // The reference holds throughout, since nothing called from here adds to namedEvents; a
        // new event can start only after done has closed this one.
        NamedEvent& named = exercise_->namedEvents[static_cast<size_t>(block_)];
        if (name == "done") {
            if (hasRest) {
                *reason = "done takes nothing after it";
                return false;
            }
            // The block closes before the test for lines, so that an empty one is reported once
            // and the lines after it are read as the file's own.
            block_ = -1;
            if (blockLines_ == 0) {
                *reason = "the event " + quoted(named.name) + " holds no line between event and done";
                return false;
            }
            return true;
        }
        // Counted before it is parsed, so that a block whose lines are all bad is not called empty
        // as well.
        ++blockLines_;
        if (name == "objective")
            return parseObjective(rest, number, reason);
        if (name == "warn")
            return parseWarning(rest, number, reason);
        if (name[0] != '+') {
            *reason = "the block of the event " + quoted(named.name) + " (line " + std::to_string(named.line) +
                      ") holds \"+SECONDS EVENT\" lines, objectives and warnings, and ends with done; not " +
                      quoted(name);
            return false;
        }
        Event event;
        event.line = number;
        // The plus sign is dropped and the rest read as a time: "+1.5" gives 1500 ms after the
        // event's start.
        if (!parseTime(name.substr(1), &event.time, reason))
            return false;
        if (!hasRest) {
            *reason = "a line of an event's block takes a time and an event, as in \"+0 hold GV\"";
            return false;
        }
        if (!parseEventCommand(rest, &event, reason))
            return false;
        named.lines.push_back(std::move(event));
        return true;
    }

    bool parseTitle(std::string_view rest, int number, std::string* reason)
    {
        if (rest.empty()) {
            *reason = "title takes a text, as in \"title Level set-point change\"";
            return false;
        }
        // titleLine_ is set only when a title is taken, so a title refused for having no text does
        // not turn the next one into a second title.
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
        // rest is tested by itself so that the check does not depend on what splitWords returns
        // for an empty text.
        if (rest.empty() || words.size() != 1) {
            *reason = hasEmptyWord(words) ? singleSpaces : "end takes one time in seconds, as in \"end 300\"";
            return false;
        }
        Millis end = 0;
        if (!parseTime(words[0], &end, reason))
            return false;
        // Zero also has to be refused because finish() reads an end of 0 as "no good end was
        // given" and skips its checks.
        if (end == 0) {
            *reason = "the exercise must last longer than 0 seconds";
            return false;
        }
        exercise_->end = end;
        return true;
    }

    bool parseAt(std::string_view rest, int number, std::string* reason)
    {
        // Cut at the first space only. The rest goes on whole, so that the text of a note or tell
        // keeps its own spacing.
        const size_t timeEnd = rest.find(' ');
        if (rest.empty() || timeEnd == std::string_view::npos) {
            *reason = "at takes a time and an event, as in \"at 60 set KR 0.18\"";
            return false;
        }
        Event event;
        event.line = number;
        // The text starts with a space, so there was one too many after "at"; parseTime would
        // complain of an empty word instead.
        if (timeEnd == 0) {
            *reason = singleSpaces;
            return false;
        }
        if (!parseTime(rest.substr(0, timeEnd), &event.time, reason))
            return false;
        if (!parseEventCommand(rest.substr(timeEnd + 1), &event, reason))
            return false;
        // Added only once both the time and the command are good, so events holds no half-read
        // entry.
        exercise_->events.push_back(std::move(event));
        return true;
    }

    // The event of an "at" line or of a block's line, after its time.
    static bool parseEventCommand(std::string_view command, Event* event, std::string* reason)
    {
        const size_t nameEnd = command.find(' ');
        const std::string_view name = command.substr(0, nameEnd);
        const bool hasWords = nameEnd != std::string_view::npos;
        const std::string_view arguments = hasWords ? command.substr(nameEnd + 1) : std::string_view();
        const std::vector<std::string_view> words = splitWords(arguments);
        const bool isText = name == "note" || name == "tell";
        // A note or tell is free text and may hold several spaces in a row; for the other events
        // that is an error. hasWords keeps a bare "freeze" from failing over its empty arguments.
        if (name.empty() || (!isText && hasEmptyWord(words) && hasWords)) {
            *reason = singleSpaces;
            return false;
        }
        // The text is the command without its time, such as "set KR 0.18". A note replaces it
        // below with its arguments.
        event->text = command;
        struct Kind {
            const char* name;
            EventKind kind;
        };
        // The names have to match exactly, in lower case. A new event needs a row here, a case in
        // the switch below and a mention in eventList.
        static constexpr Kind kinds[] = {
            {"set", EventKind::set},         {"mode", EventKind::mode},   {"rate", EventKind::rate},
            {"group", EventKind::group},     {"note", EventKind::note},   {"hold", EventKind::hold},
            {"ramp", EventKind::ramp},       {"drift", EventKind::drift}, {"noise", EventKind::noise},
            {"release", EventKind::release}, {"lock", EventKind::lock},   {"unlock", EventKind::unlock},
            {"freeze", EventKind::freeze},   {"thaw", EventKind::thaw},   {"tell", EventKind::tell},
        };
        const Kind* kind =
            std::find_if(std::begin(kinds), std::end(kinds), [&](const Kind& k) { return name == k.name; });
        if (kind == std::end(kinds)) {
            *reason = "unknown event " + quoted(name) + "; an event is " + eventList;
            return false;
        }
        event->kind = kind->kind;
        const std::vector<std::string_view> none;
        // Without arguments the list is empty, so the functions below can count given and need not
        // know how splitWords treats an empty text.
        const std::vector<std::string_view>& given = hasWords ? words : none;
        switch (event->kind) {
        case EventKind::set: return parseSet(given, event, reason);
        case EventKind::mode: return parseMode(given, event, reason);
        case EventKind::rate: return parseRate(given, event, reason);
        case EventKind::group: return parseGroup(given, event, reason);
        case EventKind::note:
        case EventKind::tell:
            if (arguments.empty()) {
                *reason = std::string(name) + " takes a text, as in \"at 60 " + std::string(name) +
                          (event->kind == EventKind::note ? " the outflow valve sticks\"" : " Watch the level\"");
                return false;
            }
            // A note is its text in the timeline; a tell is shown as its text.
            if (event->kind == EventKind::note)
                event->text = arguments;
            return true;
        case EventKind::hold: return parseHold(given, event, reason);
        case EventKind::ramp: return parseRamp(given, event, reason);
        case EventKind::drift:
        case EventKind::noise: return parseRateOfChange(given, event, reason);
        case EventKind::release:
        case EventKind::lock:
        case EventKind::unlock:
            if (given.size() != 1) {
                *reason = std::string(name) + " takes a tag, as in \"" + std::string(name) + " FRC1.P\"";
                return false;
            }
            return parseTag(given[0], &event->tag, reason);
        case EventKind::freeze:
        case EventKind::thaw:
            if (!given.empty()) {
                *reason = std::string(name) + " takes nothing after it";
                return false;
            }
            return true;
        }
        // Each kind in the table returns from within the switch; this line only gives the function
        // a result for a value outside it.
        return false;
    }

    // The value a tag takes from the text, as Enter in its field gives it:
    // at most a field's length, within the tag's limits.
    static bool parseTagValue(int tag, std::string_view word, double* value, std::string* reason)
    {
        // The length is measured on the word as written, sign, point and surplus zeros included,
        // since that is what would be typed into the field.
        if (word.size() > static_cast<size_t>(fieldReadLength)) {
            *reason = "a field reads at most " + std::to_string(fieldReadLength) + " characters, and " + quoted(word) +
                      " has " + std::to_string(word.size());
            return false;
        }
        if (!parseNumber(word, value, reason))
            return false;
        // Both the text and the number read from it are handed over. The temporary string lives
        // until the whole condition has been evaluated, so the pointer is good for the length of
        // the call.
        if (!tagTakesEntry(tag, std::string(word).c_str(), value)) {
            // Needs a tag of 1 or more. The callers make sure of it by running parseTag first and
            // stopping when it fails.
            const TagRecord& record = tagTable[tag - 1];
            *reason = quoted(word) + " lies outside the limits of " + tagName(tag) + ", " +
                      shortestNumber(record.lval) + " to " + shortestNumber(record.hval);
            return false;
        }
        return true;
    }

    static bool parseSet(const std::vector<std::string_view>& words, Event* event, std::string* reason)
    {
        if (words.size() != 2) {
            *reason = "set takes a tag and a value, as in \"set LRC2.SP 65\" or \"set 11 65\"";
            return false;
        }
        // The order matters: parseTagValue checks the value against the limits of the tag that
        // parseTag has just stored.
        return parseTag(words[0], &event->tag, reason) && parseTagValue(event->tag, words[1], &event->value, reason);
    }

    static bool parseHold(const std::vector<std::string_view>& words, Event* event, std::string* reason)
    {
        if (words.empty() || words.size() > 2) {
            *reason = "hold takes a tag and, if it is not to stay where it stands, a value, as in \"hold GV\" or "
                      "\"hold FRC1.P 0\"";
            return false;
        }
        if (!parseTag(words[0], &event->tag, reason))
            return false;
        // Without a value event->value is left as it was, and hasValue tells LastingEffects::run
        // to hold the tag at the value it has when the hold starts.
        event->hasValue = words.size() == 2;
        return !event->hasValue || parseTagValue(event->tag, words[1], &event->value, reason);
    }

    static bool parseRamp(const std::vector<std::string_view>& words, Event* event, std::string* reason)
    {
        if (words.size() != 3) {
            *reason = "ramp takes a tag, a value and the seconds it takes, as in \"ramp KR 0.18 30\"";
            return false;
        }
        if (!parseTag(words[0], &event->tag, reason) || !parseTagValue(event->tag, words[1], &event->value, reason) ||
            !parseTime(words[2], &event->duration, reason))
            return false;
        // A ramp of 0 seconds would reach its value at the first tick after its start, which is no
        // longer a ramp.
        if (event->duration == 0) {
            *reason = "a ramp takes longer than 0 seconds; set puts a value at once";
            return false;
        }
        return true;
    }

    // drift TAG PER-SECOND, noise TAG AMPLITUDE.
    static bool parseRateOfChange(const std::vector<std::string_view>& words, Event* event, std::string* reason)
    {
        const bool drift = event->kind == EventKind::drift;
        if (words.size() != 2) {
            *reason = drift ? "drift takes a tag and its change a second, as in \"drift LRC2.PV -0.5\""
                            : "noise takes a tag and an amplitude, as in \"noise LRC2.PV 0.5\"";
            return false;
        }
        // parseNumber and not parseTagValue: the number is a change or an amplitude, not a value
        // for the tag, so the tag's limits and the field's length say nothing about it. The limits
        // are applied to the result when the effect writes it.
        if (!parseTag(words[0], &event->tag, reason) || !parseNumber(words[1], &event->value, reason))
            return false;
        // Noise swings to both sides of the tag's value by itself, so a sign on its amplitude
        // would add nothing. A drift needs the sign to tell falling from rising.
        if (!drift && event->value < 0.0) {
            *reason = "the amplitude of noise cannot be negative, not " + quoted(words[1]);
            return false;
        }
        return true;
    }

    static bool parseMode(const std::vector<std::string_view>& words, Event* event, std::string* reason)
    {
        if (words.size() != 2) {
            *reason = "mode takes a loop and auto or manual, as in \"mode 1 manual\"";
            return false;
        }
        // The loop is stored as 1 or 2 however it was written, so what follows need not know its
        // names.
        if (words[0] == "1" || words[0] == "FRC1") {
            event->loop = 1;
        } else if (words[0] == "2" || words[0] == "LRC2") {
            event->loop = 2;
        } else {
            *reason = "the loop is 1 (or FRC1) or 2 (or LRC2), not " + quoted(words[0]);
            return false;
        }
        if (words[1] == "auto") {
            // 0 stands for auto and 1 for manual in event->mode.
            event->mode = 0;
        } else if (words[1] == "manual") {
            event->mode = 1;
        } else {
            *reason = "the mode is auto or manual, not " + quoted(words[1]);
            return false;
        }
        return true;
    }

    static bool parseRate(const std::vector<std::string_view>& words, Event* event, std::string* reason)
    {
        // With no word or more than one, word stays empty, matches none of the choices and ends at
        // the message below. parseGroup does the same.
        const std::string_view word = words.size() == 1 ? words[0] : std::string_view();
        if (word == "20" || word == "10" || word == "2") {
            // std::stoi cannot throw here, as the word is one of the three numbers just compared.
            event->stepsPerSecond = std::stoi(std::string(word));
            return true;
        }
        if (word == "stop") {
            // A stop is stored as a rate of 0 steps a second.
            event->stepsPerSecond = 0;
            return true;
        }
        *reason = "rate takes 20, 10, 2 or stop (steps a second), as in \"rate 2\"";
        return false;
    }

    static bool parseGroup(const std::vector<std::string_view>& words, Event* event, std::string* reason)
    {
        const std::string_view word = words.size() == 1 ? words[0] : std::string_view();
        // One character exactly, so "07" and "4.0" are refused, and subtracting '0' gives the
        // number.
        if (word.size() == 1 && word[0] >= '1' && word[0] <= '7') {
            event->group = word[0] - '0';
            return true;
        }
        *reason = "group takes a group number from 1 to 7, as in \"group 4\"";
        return false;
    }

    // A name that the file's other lines and the instructor's buttons show:
    // some text, without a space at either end.
    static bool parseName(std::string_view name, const char* what, std::string* reason)
    {
        if (name.empty()) {
            *reason = std::string(what) + " has no name";
            return false;
        }
        // Such a space could not be seen in a message or a list, yet it would keep a trigger that
        // names the event without it from matching.
        if (name.front() == ' ' || name.back() == ' ') {
            *reason = std::string("an ") + what + "'s name neither begins nor ends with a space";
            return false;
        }
        return true;
    }

    // A bad name still opens the block, so that its lines and its done are
    // read as a block's and not reported as out of place.
    bool parseEventStart(std::string_view rest, int number, std::string* reason)
    {
        bool good = parseName(rest, "event", reason);
        for (const NamedEvent& other : exercise_->namedEvents) {
            // good is tested first so that a reason already given for the name itself is not
            // replaced.
            if (good && other.name == rest) {
                *reason = "the event " + quoted(rest) + " is named on line " + std::to_string(other.line) + " already";
                good = false;
            }
        }
        NamedEvent named;
        named.name = rest;
        named.line = number;
        // A second event of the same name is added as well, to give its block somewhere to go.
        // resolveTrigger takes the first match, and the error makes the whole parse fail in any
        // case.
        exercise_->namedEvents.push_back(std::move(named));
        // An index and not a pointer, because namedEvents may move its elements when it grows.
        block_ = static_cast<int>(exercise_->namedEvents.size()) - 1;
        blockLines_ = 0;
        return good;
    }

    // The trigger's form is read from the end of the line, so that the
    // event's name before it may hold any words.
    bool parseTrigger(std::string_view rest, int number, std::string* reason)
    {
        const std::vector<std::string_view> words = splitWords(rest);
        if (hasEmptyWord(words)) {
            *reason = singleSpaces;
            return false;
        }
        const size_t n = words.size();
        Trigger trigger;
        trigger.line = number;
        trigger.text = "trigger " + std::string(rest);
        size_t nameWords = 0;
        // At least three words are asked for, so that one is left for the name. "look at me at 60"
        // has five, the fourth of them "at", which leaves "look at me" as the name.
        if (n >= 3 && words[n - 2] == "at") {
            trigger.kind = TriggerKind::at;
            nameWords = n - 2;
            if (!parseTime(words[n - 1], &trigger.time, reason))
                return false;
        } else {
            // In "trip when LRC2.PV above 90 for 5" there are 7 words: "for" is at index 5, which
            // is n - 2, and "when" at index 1, which is n - 6. Without the last two there are 5,
            // and "when" is at n - 4, again index 1.
            const bool holding = n >= 7 && words[n - 2] == "for" && words[n - 6] == "when";
            if (!holding && !(n >= 5 && words[n - 4] == "when")) {
                *reason = triggerForms;
                return false;
            }
            trigger.kind = TriggerKind::when;
            nameWords = n - (holding ? 6 : 4);
            // The index of the tag, just after "when"; the side follows it and then the reference.
            const size_t at = nameWords + 1;
            if (!parseTag(words[at], &trigger.limit.tag, reason))
                return false;
            if (words[at + 1] == "above") {
                // The sides are swapped because a Limit states what is to be kept. "above 90"
                // becomes the limit "below 90", which 95 breaks and 90 exactly still keeps.
                trigger.limit.kind = LimitKind::below;
            } else if (words[at + 1] == "below") {
                trigger.limit.kind = LimitKind::above;
            } else {
                *reason = "expected \"above\" or \"below\", not " + quoted(words[at + 1]) + "; " + triggerForms;
                return false;
            }
            // A Condition over this one word lets a trigger share the reading of a reference, as a
            // record name or a number, with objectives and warnings.
            Condition c({words[at + 2]}, "when TAG above|below REF [for SECONDS]");
            if (!c.reference(&trigger.limit.reference, reason))
                return false;
            if (holding && !parseTime(words[n - 1], &trigger.holding, reason))
                return false;
        }
        // words are views into rest, so the difference of the data pointers is an offset in it. In
        // "trip two at 60" the last word of the name starts at 5 and has 3 characters, so the
        // first 8 are taken: "trip two".
        const std::string_view name = rest.substr(0, static_cast<size_t>(words[nameWords - 1].data() - rest.data()) +
                                                         words[nameWords - 1].size());
        // Reached only when the whole line is good, and paired with the push below; finish()
        // relies on both lists having the same length.
        triggerNames_.emplace_back(name);
        exercise_->triggers.push_back(std::move(trigger));
        return true;
    }

    // Stores the index of the event in namedEvents. When no event has the name, trigger.event is
    // left as it was and an error is recorded at the trigger's own line.
    void resolveTrigger(Trigger& trigger, const std::string& name)
    {
        for (size_t i = 0; i < exercise_->namedEvents.size(); ++i) {
            if (exercise_->namedEvents[i].name == name) {
                trigger.event = static_cast<int>(i);
                return;
            }
        }
        std::string names;
        // The message lists the names there are, so that a slip of spelling shows at once.
        for (const NamedEvent& named : exercise_->namedEvents)
            names += (names.empty() ? "" : ", ") + quoted(named.name);
        fail(trigger.line, "no event is named " + quoted(name) +
                               (names.empty() ? "; \"event NAME\" starts one" : "; the events are " + names));
    }

    // "NAME: CONDITION" of an objective or a warning.
    bool splitNamed(std::string_view rest, const char* what, const char* example, const char* forms, std::string* name,
                    std::string* condition, std::string* reason)
    {
        const size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            *reason = std::string(what) + " takes a name, a colon and a condition, as in \"" + example + "\"";
            return false;
        }
        // No form of a condition holds a colon, so a second one is taken to belong to the name.
        // Refusing it leaves no doubt about where the name ends.
        if (rest.find(':', colon + 1) != std::string_view::npos) {
            *reason = std::string("an ") + what + "'s name cannot hold a colon";
            return false;
        }
        *name = rest.substr(0, colon);
        if (name->empty()) {
            *reason = std::string("the ") + what + " has no name before its colon";
            return false;
        }
        if (name->front() == ' ' || name->back() == ' ') {
            *reason = std::string("an ") + what + "'s name neither begins nor ends with a space";
            return false;
        }
        const std::string_view after = rest.substr(colon + 1);
        // At least two characters, the space and the start of a condition, so "level: " fails as
        // "level:" does.
        if (after.size() < 2 || after[0] != ' ') {
            *reason = std::string("the name's colon is followed by a space and the condition, ") + forms;
            return false;
        }
        *condition = after.substr(1);
        return true;
    }

    bool parseWarning(std::string_view rest, int number, std::string* reason)
    {
        Warning warning;
        warning.line = number;
        // Outside a block this is -1, which RunJudge takes as a warning to watch from the start of
        // the run. Inside one it is the index of the event it waits for.
        warning.event = block_;
        if (!splitNamed(rest, "warning", "warn level high: LRC2.PV above 90", warningForms, &warning.name,
                        &warning.condition, reason))
            return false;
        // Names are unique in the whole file, so two events cannot each have a warning of the same
        // name. Objectives follow the same rule, but the two lists are not compared with each
        // other.
        for (const Warning& other : exercise_->warnings) {
            if (other.name == warning.name) {
                *reason = "the warning " + quoted(warning.name) + " is named on line " + std::to_string(other.line) +
                          " already";
                return false;
            }
        }
        const std::vector<std::string_view> words = splitWords(warning.condition);
        if (hasEmptyWord(words)) {
            *reason = singleSpaces;
            return false;
        }
        Limit& limit = warning.limit;
        if (words.size() >= 2 && (words[1] == "above" || words[1] == "below")) {
            // Swapped as in a trigger: a warning states what is wrong and a Limit what is right,
            // and RunJudge lets the warning hold whenever keepsLimit is false.
            limit.kind = words[1] == "above" ? LimitKind::below : LimitKind::above;
            Condition c(words, "TAG above|below REF");
            // Takes the word that chose this branch. It has been compared already, but it has to
            // be read to bring the Condition to the one after it.
            std::string_view ignored;
            if (!c.tag(&limit.tag, reason) || !c.word(&ignored, reason) || !c.reference(&limit.reference, reason) ||
                !c.finished(reason))
                return false;
        } else if (words.size() >= 2 && words[1] == "outside") {
            // "outside 2 of 65" is kept as "within 2 of 65": at 68 the deviation is 3 and the
            // warning holds, at 67 it is 2 and it does not.
            limit.kind = LimitKind::within;
            Condition c(words, "TAG outside D of REF");
            std::string_view ignored;
            if (!c.tag(&limit.tag, reason) || !c.word(&ignored, reason) || !c.band(&limit.band, reason) ||
                !c.keyword("of", reason) || !c.reference(&limit.reference, reason) || !c.finished(reason))
                return false;
        } else {
            *reason = std::string("the condition reads ") + warningForms;
            return false;
        }
        exercise_->warnings.push_back(std::move(warning));
        return true;
    }

    bool parseObjective(std::string_view rest, int number, std::string* reason)
    {
        Objective objective;
        objective.line = number;
        objective.event = block_;
        if (!splitNamed(rest, "objective", "objective level: LRC2.PV within 2 of 65 from 60 to 120", objectiveForms,
                        &objective.name, &objective.condition, reason))
            return false;
        for (const Objective& other : exercise_->objectives) {
            if (other.name == objective.name) {
                *reason = "the objective " + quoted(objective.name) + " is named on line " +
                          std::to_string(other.line) + " already";
                return false;
            }
        }
        const std::vector<std::string_view> words = splitWords(objective.condition);
        if (hasEmptyWord(words)) {
            *reason = singleSpaces;
            return false;
        }
        // The second word chooses the form, which works because the tag before it is a single
        // word, a number or a record name.
        const std::string_view kind = words.size() >= 2 ? words[1] : std::string_view();
        std::string_view ignored;
        if (kind == "within" || kind == "below" || kind == "above") {
            objective.kind = kind == "within"  ? ObjectiveKind::within
                             : kind == "below" ? ObjectiveKind::below
                                               : ObjectiveKind::above;
            Condition c(words, kind == "within" ? withinForm : oneSidedForm);
            // The chain reads the condition from left to right and stops at the first fault.
            // "LRC2.PV within 2 of 65 from 60 to 120" gives a band of 2, a reference value of 65
            // and the times 60000 and 120000 ms.
            if (!c.tag(&objective.tag, reason) || !c.word(&ignored, reason) ||
                (kind == "within" && (!c.band(&objective.band, reason) || !c.keyword("of", reason))) ||
                !c.reference(&objective.reference, reason) || !c.keyword("from", reason) ||
                !c.time(&objective.from, reason) || !c.keyword("to", reason) || !c.time(&objective.to, reason) ||
                !c.finished(reason))
                return false;
            // Equal times are allowed and leave a window of a single moment.
            if (objective.from > objective.to) {
                *reason = "T1 (" + secondsText(objective.from) + ") lies after T2 (" + secondsText(objective.to) + ")";
                return false;
            }
        } else if (kind == "never") {
            Condition c(words, neverForm);
            std::string_view side;
            if (!c.tag(&objective.tag, reason) || !c.word(&ignored, reason) || !c.word(&side, reason))
                return false;
            if (side != "above" && side != "below") {
                *reason = "expected \"above\" or \"below\", not " + quoted(side) + "; the condition reads " + neverForm;
                return false;
            }
            // "never above" asks the tag to stay at or below the reference, so the objective is of
            // the kind below. There are no times to read: never marks it, and finish() supplies
            // the end.
            objective.kind = side == "above" ? ObjectiveKind::below : ObjectiveKind::above;
            objective.never = true;
            if (!c.reference(&objective.reference, reason) || !c.finished(reason))
                return false;
        } else if (kind == "settles") {
            objective.kind = ObjectiveKind::settles;
            Condition c(words, settlesForm);
            if (!c.tag(&objective.tag, reason) || !c.word(&ignored, reason) || !c.keyword("within", reason) ||
                !c.band(&objective.band, reason) || !c.keyword("of", reason) ||
                !c.reference(&objective.reference, reason))
                return false;
            // The start is optional, so the next word decides: "from" brings a time and then "by",
            // while "by" leads straight to the last time.
            std::string_view next;
            if (!c.word(&next, reason))
                return false;
            if (next == "from") {
                if (!c.time(&objective.from, reason) || !c.keyword("by", reason))
                    return false;
            } else if (next != "by") {
                *reason = "expected \"from\" or \"by\", not " + quoted(next) + "; the condition reads " + settlesForm;
                return false;
            }
            if (!c.time(&objective.to, reason) || !c.finished(reason))
                return false;
            if (objective.from > objective.to) {
                *reason = "T0 (" + secondsText(objective.from) + ") lies after T (" + secondsText(objective.to) + ")";
                return false;
            }
        } else {
            *reason = std::string("the condition reads ") + objectiveForms;
            return false;
        }
        exercise_->objectives.push_back(std::move(objective));
        return true;
    }

    // A view, so the name it was made from has to outlive the parser.
    std::string_view fileName_;
    Exercise* exercise_;
    std::vector<std::pair<int, std::string>> errors_;
    size_t errorCount_ = 0;
    std::vector<std::string> triggerNames_;  // one a trigger, resolved at the end
    int titleLine_ = 0;
    int endLine_ = 0;
    int block_ = -1;      // the named event whose block is open
    int blockLines_ = 0;  // the lines of the open block, good or bad
};

}  // namespace

uint64_t textSeed(std::string_view text)
{
    // FNV-1a, 64 bits.
    uint64_t hash = 0xCBF29CE484222325u;
    for (char c : text) {
        // The cast keeps the seed the same on every host. Where char is signed, a letter such as
        // 0xE9 would otherwise be extended with ones and change the upper bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3u;
    }
    return hash;
}

Limit objectiveLimit(const Objective& objective)
{
    Limit limit;
    // settles becomes a within limit: both ask for a band about the reference, and they differ
    // only in which ticks RunJudge judges. For the one-sided kinds the band is copied but
    // keepsLimit does not look at it.
    limit.kind = objective.kind == ObjectiveKind::below   ? LimitKind::below
                 : objective.kind == ObjectiveKind::above ? LimitKind::above
                                                          : LimitKind::within;
    limit.tag = objective.tag;
    limit.band = objective.band;
    limit.reference = objective.reference;
    return limit;
}

double limitDeviation(const Limit& limit, const double* values)
{
    // values has one entry per tag, tag 1 at index 0. A reference to a tag is read from the same
    // values, so it moves with the run.
    const double reference = limit.reference.tag != 0 ? values[limit.reference.tag - 1] : limit.reference.value;
    // The sign is chosen so that a positive result is on the wrong side: with a reference of 80,
    // "below" at 85 and "above" at 75 both give 5.
    const double past =
        limit.kind == LimitKind::above ? reference - values[limit.tag - 1] : values[limit.tag - 1] - reference;
    if (limit.kind == LimitKind::within)
        return std::fabs(past);
    // How far past the limit; 0 inside it, and NaN stays NaN.
    return past > 0.0 ? past : past <= 0.0 ? 0.0 : past;
}

bool keepsLimit(const Limit& limit, const double* values)
{
    const double deviation = limitDeviation(limit, values);
    // The exact comparison with 0.0 works because limitDeviation returns that very constant inside
    // a one-sided limit. NaN fails both tests, so an unknown value breaks the limit.
    return limit.kind == LimitKind::within ? deviation <= limit.band : deviation == 0.0;
}

int tagFromWord(std::string_view word)
{
    // One or two digits without a leading zero, so std::stoi cannot throw. "07" and "100" are not
    // read as numbers and are looked up as names, and a number above tagCount gives 0.
    if (word.size() >= 1 && word.size() <= 2 && std::all_of(word.begin(), word.end(), isDigit) && word[0] != '0') {
        const int number = std::stoi(std::string(word));
        return number <= tagCount ? number : 0;
    }
    return tagFromName(word);
}

// The file's state between steps: its text in Latin-1, the parser, and
// where the next line starts; or the one error that refused it whole.
struct ExerciseReader::State {
    // The parser keeps a view of name and a pointer to exercise, so both are declared before it
    // and it is made from the member name, not from the argument. The State is held through a
    // pointer, so moving the reader leaves these addresses as they are.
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
    // The text is taken as it is, already in the parser's character set, without the limit on
    // size.
    if (!decode) {
        s.text = bytes;
        return;
    }
    // Checked before the decoding, so that no work is spent on a file that is refused anyway.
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
    // The faults are recorded before any line is parsed and do not stop the reading, so the errors
    // of the file's commands are reported along with them. The first letter of what tells a
    // character from a stray byte.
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

// Defined here and not where the class is declared, because destroying or replacing the unique_ptr
// needs the full definition of State.
ExerciseReader::~ExerciseReader() = default;
ExerciseReader::ExerciseReader(ExerciseReader&&) noexcept = default;
ExerciseReader& ExerciseReader::operator=(ExerciseReader&&) noexcept = default;

// Reads at most that many lines and returns whether any are left, so a caller can spread a long
// file over several calls. After a refusal the text counts as empty and the answer is false at
// once.
bool ExerciseReader::step(size_t lines)
{
    State& s = *state_;
    const std::string_view text = s.refusal.empty() ? std::string_view(s.text) : std::string_view();
    for (size_t read = 0; read < lines && s.start < text.size(); ++read) {
        const size_t newline = text.find('\n', s.start);
        // On a last line without a newline the length comes out far too large, and substr cuts it
        // to what there is.
        std::string_view line = text.substr(s.start, newline - s.start);
        // A newline at the very end brings start to the size of the text, so no empty line is
        // counted after it.
        s.start = newline == std::string_view::npos ? text.size() : newline + 1;
        // Files saved with Windows line ends read the same.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        s.parser.line(line, ++s.number);
    }
    return s.start < text.size();
}

// Meant to be called once, since the exercise is moved out of the state. Messages are added to
// errors, and the exercise is handed over even when the result is false, holding whatever was
// read.
bool ExerciseReader::finish(Exercise* exercise, std::vector<std::string>* errors)
{
    State& s = *state_;
    if (!s.refusal.empty()) {
        errors->push_back(s.refusal);
        *exercise = Exercise();
        return false;
    }
    // Reads what the caller's own steps have left, which is the whole file if there were none.
    while (step(SIZE_MAX)) { }
    s.parser.finish(std::max(s.number, 1));
    const bool good = s.parser.report(errors);
    // The noise's seed is the text as the parser read it.
    s.exercise.seed = textSeed(s.text);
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
    // The C standard does not ask fopen or fread to set errno on failure. Cleared first, it cannot
    // hold an old error, and EIO stands in when it is still 0.
    errno = 0;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        errors->push_back(path + ": cannot read: " + std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    std::string text;
    char buffer[1 << 14];
    size_t count = 0;
    // Stops once the text is over the limit, at most one buffer beyond it. That is enough for
    // ExerciseReader to refuse it for its size, and a huge file is not read to its end.
    while (text.size() <= largestFile && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, count);
    // Taken before fclose, which may change errno.
    const int error = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    if (error != 0) {
        errors->push_back(path + ": cannot read: " + std::strerror(error));
        return false;
    }
    // The caller gets the bytes as they were on the disk, before any decoding, and also when the
    // parsing then fails.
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
    // Runs one step past the last line, so that the final paragraph is stored without a blank line
    // after it. The lines "a", "b", "" and "c" give "a b" and "c".
    for (size_t i = 0; i <= exercise.brief.size(); ++i) {
        if (i < exercise.brief.size() && !exercise.brief[i].empty()) {
            paragraph += (paragraph.empty() ? "" : " ") + exercise.brief[i];
            continue;
        }
        // Several blank lines in a row, or one at the start, add no empty paragraph.
        if (!paragraph.empty())
            paragraphs.push_back(std::move(paragraph));
        // A moved-from string is valid but its content is unspecified, so it is emptied before the
        // next paragraph is built in it.
        paragraph.clear();
    }
    return paragraphs;
}
