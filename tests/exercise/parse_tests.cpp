/*
 * Feeds exercise texts to the parser and compares the Exercise it fills in, or its list of
 * messages, with the expected result word for word. The bad-line tests go through errorsOf, which
 * parses under the name ex.txt and ties the returned flag to the message list. parseExercise is
 * given text directly, parseExerciseFile also meets encodings and the size limit, ExerciseReader
 * does the same work in slices, and loadExercise starts from a path on disk. Times stand in
 * seconds in the texts and in whole milliseconds in the parsed fields. The tests share no state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/convert.h"
#include "exercise/exercise.h"
#include "exercise/text.h"

namespace {

// Returns the messages for one text and drops the Exercise, so it suits only tests about errors.
// Callers compare the whole vector, which makes an extra message fail a test as surely as a
// missing one.
std::vector<std::string> errorsOf(const std::string& text)
{
    Exercise exercise;
    std::vector<std::string> errors;
    const bool parsed = parseExercise(text, "ex.txt", &exercise, &errors);
    // The flag and the list must tell the same story: true with no message, false with at least
    // one. EXPECT is needed here because googletest's ASSERT macros return without a value and do
    // not compile in a function that returns one.
    EXPECT_EQ(parsed, errors.empty());
    return errors;
}

// Gives the double that parseReal makes of a typed number. Expected values such as 0.18 go through
// here because a C++ literal gives the nearest double, which is not always what parseReal gives.
double stationReads(const char* text)
{
    double value = 0.0;
    parseReal(&value, text);
    return value;
}

// A good file that mixes the forms the parser has to accept: tags by number and by name, loops by
// number and by name, events out of time order, and a time without a leading zero.
TEST(ExerciseFile, ReadsEveryCommand)
{
    // The layout is part of the test. Some lines end in \r\n and others in \n, and the last has no
    // newline at all. A comment, an empty line and a line of only blanks are skipped, though a
    // command after a leading space is an error elsewhere. The \xE9 bytes are Latin-1 and must
    // arrive unchanged in the title.
    const std::string text = "# A level set-point change\n"
                             "title Level set-point change \xE9t\xE9\n"
                             "brief The level stands at 50.\r\n"
                             "brief Raise it to 65 and hold it.\n"
                             "brief\n"
                             "\n"
                             "   \t\n"
                             "brief Mind the outflow.\n"
                             "at 60 set LRC2.SP 65\n"
                             "at 60 note the set point goes up\r\n"
                             "at 0 rate 20\n"
                             "at 30.5 mode 1 manual\n"
                             "at 30.5 mode LRC2 auto\n"
                             "at 90 group 4\n"
                             "at 100 rate stop\n"
                             "at 100.25 set 19 0.18\n"
                             "at 110 set 7 -100\n"
                             "objective hold: LRC2.PV within 2 of LRC2.SP from 90 to 120\n"
                             "objective flow: FRC1.PV settles within 0.5 of tag 2 by 110\n"
                             "objective valve open: 20 within 5 of -5 from 0 to .001\n"
                             "end 120";
    Exercise exercise;
    std::vector<std::string> errors;
    // The streamed text is evaluated only when the assertion fails, so front() is not called on
    // the empty list that a good parse leaves.
    ASSERT_TRUE(parseExercise(text, "ex.txt", &exercise, &errors)) << errors.front();
    EXPECT_EQ(exercise.title, "Level set-point change \xE9t\xE9");
    // Each brief line is one entry, without its line ending. The bare "brief" gives an empty
    // entry, while the blank lines of the file give none.
    EXPECT_EQ(exercise.brief, (std::vector<std::string>{"The level stands at 50.", "Raise it to 65 and hold it.", "",
                                                        "Mind the outflow."}));
    // The empty entry is what parts the paragraphs: the two lines before it are joined with a
    // space, and the line after it starts the second paragraph.
    EXPECT_EQ(briefParagraphs(exercise),
              (std::vector<std::string>{"The level stands at 50. Raise it to 65 and hold it.", "Mind the outflow."}));
    EXPECT_EQ(exercise.end, 120000);

    // Sorted by time; the two events at 30.5 s and the two at 60 s keep the
    // order of the file.
    const std::vector<Event>& e = exercise.events;
    // An ASSERT, since the checks below index up to e[8] and would read past the end of a shorter
    // list.
    ASSERT_EQ(e.size(), 9u);
    EXPECT_EQ(e[0].time, 0);
    EXPECT_EQ(e[0].kind, EventKind::rate);
    EXPECT_EQ(e[0].stepsPerSecond, 20);
    // 30.5 seconds become 30500 milliseconds. The fraction must survive, as a time may have up to
    // three decimals.
    EXPECT_EQ(e[1].time, 30500);
    EXPECT_EQ(e[1].kind, EventKind::mode);
    EXPECT_EQ(e[1].loop, 1);
    // Manual is stored as 1 and auto as 0, as the next event shows with "mode LRC2 auto".
    EXPECT_EQ(e[1].mode, 1);
    EXPECT_EQ(e[1].text, "mode 1 manual");
    EXPECT_EQ(e[2].loop, 2);
    EXPECT_EQ(e[2].mode, 0);
    EXPECT_EQ(e[3].kind, EventKind::set);
    // The name LRC2.SP resolves to tag 11, so a name and a number end up in the same field.
    EXPECT_EQ(e[3].tag, 11);
    EXPECT_EQ(e[3].value, 65.0);
    // A set event's text is the line without its "at 60", with the keyword kept.
    EXPECT_EQ(e[3].text, "set LRC2.SP 65");
    // Line numbers count every line of the file from 1, comments and blank lines included: the
    // comment, the title, three briefs, two blank lines and a brief come before this one.
    EXPECT_EQ(e[3].line, 9);
    EXPECT_EQ(e[4].kind, EventKind::note);
    // Unlike the text of set or mode, a note's text leaves out its keyword. The line ended in
    // \r\n, and the \r must not be left in it.
    EXPECT_EQ(e[4].text, "the set point goes up");
    EXPECT_EQ(e[5].kind, EventKind::group);
    EXPECT_EQ(e[5].group, 4);
    // "rate stop" is held as 0 steps a second, so there is no separate event kind for stopping.
    EXPECT_EQ(e[6].stepsPerSecond, 0);
    EXPECT_EQ(e[7].time, 100250);
    EXPECT_EQ(e[7].tag, 19);
    // The value is what a trainee typing "0.18" gets, not the nearest double.
    EXPECT_EQ(e[7].value, stationReads("0.18"));
    // Keeps the check above from being empty. If both ways of reading 0.18 gave the same double, a
    // parser that used the nearest one would pass unnoticed.
    EXPECT_NE(e[7].value, 0.18);
    // The lower limit of tag 7 is itself allowed: -100 reads here, while -100.5 is refused in
    // ReportsEachBadLine.
    EXPECT_EQ(e[8].value, -100.0);

    // Objectives keep the order of the file, unlike events, so o[2] runs from 0 although it stands
    // last.
    const std::vector<Objective>& o = exercise.objectives;
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].name, "hold");
    // The condition is kept as written, without the name, the colon or the space after it.
    EXPECT_EQ(o[0].condition, "LRC2.PV within 2 of LRC2.SP from 90 to 120");
    EXPECT_EQ(o[0].kind, ObjectiveKind::within);
    EXPECT_EQ(o[0].tag, 10);
    EXPECT_EQ(o[0].band, 2.0);
    EXPECT_EQ(o[0].reference.tag, 11);
    EXPECT_EQ(o[0].from, 90000);
    EXPECT_EQ(o[0].to, 120000);
    EXPECT_EQ(o[1].kind, ObjectiveKind::settles);
    EXPECT_EQ(o[1].tag, 1);
    EXPECT_EQ(o[1].band, 0.5);
    // The word "tag" turns the 2 into a tag. Without it a bare number is a plain value, as the -5
    // of the next objective is.
    EXPECT_EQ(o[1].reference.tag, 2);
    // A settles condition has one time after "by", and it lands in the same field as the T2 of a
    // within condition.
    EXPECT_EQ(o[1].to, 110000);
    EXPECT_EQ(o[2].name, "valve open");
    EXPECT_EQ(o[2].tag, 20);
    // Tag 0 marks a reference that is a plain number, which works because tags start at 1. Code
    // that reads a reference has to look at the tag before the value.
    EXPECT_EQ(o[2].reference.tag, 0);
    EXPECT_EQ(o[2].reference.value, -5.0);
    // ".001" is one millisecond, the smallest step a time can have. It also shows that digits
    // before the point are not required.
    EXPECT_EQ(o[2].to, 1);
}

// The commands that teach: lasting effects, named events and their
// triggers, freeze and thaw, tells, warnings and the new objectives.
TEST(ExerciseFile, ReadsTheCommandsThatTeach)
{
    // Named events may be triggered more than once, and their blocks may hold objectives and
    // warnings as well as timed lines. The blank line and the comment inside the block must
    // neither end it nor count as lines of it.
    const std::string text = "title Trip\n"
                             "at 10 hold FRC1.PV\n"
                             "at 10 hold LRC2.P 0.5\n"
                             "at 20 ramp KR 0.18 30\n"
                             "at 20 drift LRC2.PV -0.5\n"
                             "at 20 noise 10 1.5\n"
                             "at 25 lock FRC1.I\n"
                             "at 26 tell Watch the level, it may move.\n"
                             "at 27 freeze\n"
                             "event Trip the outflow valve\n"
                             "+0 hold GV 0\n"
                             "\n"
                             "# a comment in the block\n"
                             "+30.5 release GV\n"
                             "objective recovered: LRC2.PV settles within 2 of 75 by 60\n"
                             "warn low after: LRC2.PV below 50\n"
                             "done\n"
                             "trigger Trip the outflow valve at 60\n"
                             "trigger Trip the outflow valve when LRC2.PV above 90 for 2.5\n"
                             "trigger Trip the outflow valve when KR below LRC2.P\n"
                             "warn level high: LRC2.PV above 85\n"
                             "warn off: LRC2.PV outside 3 of LRC2.SP\n"
                             "objective cap: LRC2.PV never above 95\n"
                             "objective floor: LRC2.PV above 20 from 0 to 100\n"
                             "objective late: FRC1.PV settles within 1 of 60 from 30 by 90\n"
                             "end 120\n";
    Exercise exercise;
    std::vector<std::string> errors;
    ASSERT_TRUE(parseExercise(text, "ex.txt", &exercise, &errors)) << errors.front();
    const std::vector<Event>& e = exercise.events;
    // Only the eight "at" lines are counted. The two lines of the block belong to the named event
    // and must not appear here as well.
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[0].kind, EventKind::hold);
    // "hold FRC1.PV" gives no value, which means that the tag stays where it stands. hasValue is
    // what tells this from a hold at 0.
    EXPECT_FALSE(e[0].hasValue);
    EXPECT_EQ(e[1].kind, EventKind::hold);
    EXPECT_TRUE(e[1].hasValue);
    EXPECT_EQ(e[1].value, 0.5);
    EXPECT_EQ(e[2].kind, EventKind::ramp);
    // A ramp's target is read in the same way as the value of a set, not as the nearest double.
    EXPECT_EQ(e[2].value, stationReads("0.18"));
    // The last number of a ramp is how long it takes, 30 seconds, and not a time of the exercise.
    EXPECT_EQ(e[2].duration, 30000);
    EXPECT_EQ(e[3].kind, EventKind::drift);
    EXPECT_EQ(e[3].value, -0.5);
    EXPECT_EQ(e[4].kind, EventKind::noise);
    EXPECT_EQ(e[4].tag, 10);
    EXPECT_EQ(e[5].kind, EventKind::lock);
    EXPECT_EQ(e[6].kind, EventKind::tell);
    // A tell keeps its keyword in the text, whereas a note drops it. Code that shows either has to
    // allow for the difference.
    EXPECT_EQ(e[6].text, "tell Watch the level, it may move.");
    EXPECT_EQ(e[7].kind, EventKind::freeze);

    ASSERT_EQ(exercise.namedEvents.size(), 1u);
    const NamedEvent& trip = exercise.namedEvents[0];
    EXPECT_EQ(trip.name, "Trip the outflow valve");
    ASSERT_EQ(trip.lines.size(), 2u);
    // Times in a block count from the event's start, so +30.5 is 30500 whatever moment a trigger
    // names. The same lines serve both the trigger at 60 and the ones that wait for a condition.
    EXPECT_EQ(trip.lines[1].time, 30500);
    EXPECT_EQ(trip.lines[1].kind, EventKind::release);
    EXPECT_EQ(trip.lines[1].text, "release GV");

    const std::vector<Trigger>& t = exercise.triggers;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].kind, TriggerKind::at);
    EXPECT_EQ(t[0].time, 60000);
    EXPECT_EQ(t[0].text, "trigger Trip the outflow valve at 60");
    EXPECT_EQ(t[1].kind, TriggerKind::when);
    // A "when" trigger is stored as the limit whose breaking sets it off, so its sense is turned
    // round: "above 90" becomes the limit "below 90", and "KR below LRC2.P" becomes "above".
    // Reading the kind as the trigger's own word would fire it on the wrong side.
    EXPECT_EQ(t[1].limit.kind, LimitKind::below) << "above 90 breaks the limit \"below 90\"";
    EXPECT_EQ(t[1].limit.reference.value, 90.0);
    // "for 2.5" becomes 2500 milliseconds. Without a "for" the holding time is 0, as the third
    // trigger shows.
    EXPECT_EQ(t[1].holding, 2500);
    EXPECT_EQ(t[2].limit.kind, LimitKind::above);
    // The right side of a limit may be another tag as well as a number. Here the name LRC2.P gives
    // the tag.
    EXPECT_EQ(t[2].limit.reference.tag, tagLrc2P);
    EXPECT_EQ(t[2].holding, 0);

    ASSERT_EQ(exercise.warnings.size(), 3u);
    // The warning was written inside the block, so it carries the index of its event in
    // namedEvents. A warning or objective outside any block has -1, since 0 is a real index.
    EXPECT_EQ(exercise.warnings[0].event, 0);
    EXPECT_EQ(exercise.warnings[1].condition, "LRC2.PV above 85");
    EXPECT_EQ(exercise.warnings[1].event, -1);
    // Warnings are turned round like triggers: "outside 3 of LRC2.SP" is held as the limit "within
    // 3", and the warning is about leaving it.
    EXPECT_EQ(exercise.warnings[2].limit.kind, LimitKind::within);
    EXPECT_EQ(exercise.warnings[2].limit.band, 3.0);

    const std::vector<Objective>& o = exercise.objectives;
    ASSERT_EQ(o.size(), 4u);
    // The objective inside the block comes first because it stands first in the file. Those in a
    // block share one list with the rest, and only the event index tells them apart.
    EXPECT_EQ(o[0].event, 0);
    EXPECT_EQ(o[0].to, 60000);
    // "never above 95" is the same limit as "below 95", so the kind is below and the never flag
    // keeps the wording apart. It takes no times, hence the end of the exercise as its T2.
    EXPECT_EQ(o[1].kind, ObjectiveKind::below);
    EXPECT_TRUE(o[1].never);
    EXPECT_EQ(o[1].to, 120000) << "never lasts to the end";
    EXPECT_EQ(o[2].kind, ObjectiveKind::above);
    EXPECT_EQ(o[2].from, 0);
    EXPECT_EQ(o[2].to, 100000);
    EXPECT_EQ(o[3].kind, ObjectiveKind::settles);
    // The optional "from 30" of a settles condition fills the from field, in milliseconds like the
    // others.
    EXPECT_EQ(o[3].from, 30000);
    EXPECT_EQ(o[3].to, 90000);
    EXPECT_EQ(o[3].event, -1);
}

TEST(ExerciseFile, ReportsEachBadLineOfTheCommandsThatTeach)
{
    const struct {
        std::string lines;
        int line;
        std::string message;
    } cases[] = {
        {"at 5 hold", 3,
         "hold takes a tag and, if it is not to stay where it stands, a value, as in \"hold GV\" or \"hold FRC1.P 0\""},
        {"at 5 hold KR 30", 3, "\"30\" lies outside the limits of KR, 0 to 20"},
        {"at 5 ramp KR 1", 3, "ramp takes a tag, a value and the seconds it takes, as in \"ramp KR 0.18 30\""},
        {"at 5 ramp KR 1 0", 3, "a ramp takes longer than 0 seconds; set puts a value at once"},
        {"at 5 drift LRC2.PV fast", 3, "expected a number such as 65, -5 or 0.5, not \"fast\""},
        {"at 5 noise LRC2.PV -1", 3, "the amplitude of noise cannot be negative, not \"-1\""},
        {"at 5 lock", 3, "lock takes a tag, as in \"lock FRC1.P\""},
        {"at 5 freeze now", 3, "freeze takes nothing after it"},
        {"at 5 tell", 3, "tell takes a text, as in \"at 60 tell Watch the level\""},
        {"+5 hold GV", 3, "a line of +SECONDS belongs in an event's block, between \"event NAME\" and \"done\""},
        {"done", 3, "done ends an event's block, and no block is open"},
        {"event trip\nat 5 note x\ndone", 4,
         "the block of the event \"trip\" (line 3) holds \"+SECONDS EVENT\" lines, objectives and warnings, and ends "
         "with done; not \"at\""},
        {"event trip\n+5 hold GV", 3, "the event \"trip\" has no done line to end its block"},
        {"event trip\ndone", 4, "the event \"trip\" holds no line between event and done"},
        {"event trip\n+x note a\ndone", 4, "a time is a number of seconds such as 90 or 1.5, not \"x\""},
        {"event trip\n+121 note a\ndone", 4,
         "the time after the event's start (121) lies beyond the end at 120 seconds"},
        {"event trip\n+1 note a\ndone\nevent trip\n+1 note b\ndone", 6,
         "the event \"trip\" is named on line 3 already"},
        {"event  trip\n+1 note a\ndone", 3, "an event's name neither begins nor ends with a space"},
        {"trigger trip", 3,
         "trigger takes an event's name and \"at SECONDS\" or \"when TAG above|below REF [for SECONDS]\", as in "
         "\"trigger trip at 60\""},
        {"trigger trip at 60", 3, "no event is named \"trip\"; \"event NAME\" starts one"},
        {"event trip\n+1 note a\ndone\ntrigger trap at 5", 6, "no event is named \"trap\"; the events are \"trip\""},
        {"event trip\n+1 note a\ndone\ntrigger trip when LRC2.PV over 90", 6,
         "expected \"above\" or \"below\", not \"over\"; trigger takes an event's name and \"at SECONDS\" or \"when "
         "TAG "
         "above|below REF [for SECONDS]\", as in \"trigger trip at 60\""},
        {"event trip\n+1 note a\ndone\ntrigger trip at 130", 6,
         "the trigger's time (130) lies beyond the end at 120 seconds"},
        {"warn high LRC2.PV above 90", 3,
         "warning takes a name, a colon and a condition, as in \"warn level high: LRC2.PV above 90\""},
        {"warn high: LRC2.PV near 90", 3, "the condition reads TAG above|below REF or TAG outside D of REF"},
        {"warn high: LRC2.PV outside 2 to 90", 3,
         "expected \"of\", not \"to\"; the condition reads TAG outside D of REF"},
        {"warn a: KR above 1\nwarn a: KR below 0", 4, "the warning \"a\" is named on line 3 already"},
        {"objective x: 10 never near 65", 3,
         "expected \"above\" or \"below\", not \"near\"; the condition reads TAG never above|below REF"},
        {"objective x: 10 below 65 from 5 to 1", 3, "T1 (5) lies after T2 (1)"},
        {"objective x: 10 settles within 2 of 65 from 50 by 40", 3, "T0 (50) lies after T (40)"},
        {"objective x: 10 settles within 2 of 65 at 50", 3,
         "expected \"from\" or \"by\", not \"at\"; the condition reads TAG settles within D of REF [from T0] by T"},
    };
    for (const auto& c : cases) {
        const std::string text = "title T\nend 120\n" + c.lines + "\n";
        // The list must hold exactly one message, so a mistake must not set off others. In the
        // case with "at 5 note x" inside a block, only that line is reported, and not also that
        // the block holds no line.
        EXPECT_EQ(errorsOf(text), std::vector<std::string>{"ex.txt: line " + std::to_string(c.line) + ": " + c.message})
            << c.lines;
    }
}

// Each case adds one line to a file that is otherwise good, so the message
// names line 3.
TEST(ExerciseFile, ReportsEachBadLine)
{
    // Both members are std::string and not const char*, because one case has a NUL byte in its
    // line. Its length of 13 is given by hand: eleven characters, the NUL and the b. A plain
    // literal would be cut at the NUL.
    const struct {
        std::string line;
        std::string message;
    } cases[] = {
        // Commands and their layout.
        {"tilte X",
         "unknown command \"tilte\"; the commands are title, brief, at, event, trigger, warn, objective and end"},
        {" at 5 note x", "a command starts at the beginning of the line, not after a space"},
        {"at 5  note x", "words must be separated by single spaces"},
        {std::string("at 5 note a\0b", 13), "the line holds a NUL byte"},
        {"title again", "a second title; the first is on line 1"},
        {"title", "title takes a text, as in \"title Level set-point change\""},
        {"end 130", "a second end; the first is on line 2"},
        // Times.
        {"at -5 note x", "times count from the start of the exercise and cannot be negative, not \"-5\""},
        {"at 1.2345 note x", "a time has at most three decimals (milliseconds), not \"1.2345\""},
        {"at 5s note x", "a time is a number of seconds such as 90 or 1.5, not \"5s\""},
        {"at . note x", "a time is a number of seconds such as 90 or 1.5, not \".\""},
        {"at 43200.001 note x", "times go up to 43200 seconds, not \"43200.001\""},
        {"at 99999999999999999999 note x", "times go up to 43200 seconds, not \"99999999999999999999\""},
        {"at 120.001 note late", "the event at 120.001 lies beyond the end at 120 seconds"},
        // Events.
        {"at 5", "at takes a time and an event, as in \"at 60 set KR 0.18\""},
        {"at 5 jump 3", "unknown event \"jump\"; an event is set, mode, rate, group, note, hold, ramp, drift, noise, "
                        "release, lock, unlock, freeze, thaw or tell"},
        {"at 5 set 2", "set takes a tag and a value, as in \"set LRC2.SP 65\" or \"set 11 65\""},
        {"at 5 set 21 5", "a tag is a number from 1 to 20 or a name such as LRC2.PV, not \"21\""},
        {"at 5 set lrc2.sp 5", "a tag is a number from 1 to 20 or a name such as LRC2.PV, not \"lrc2.sp\""},
        {"at 5 set LRC2.SP 100.5", "\"100.5\" lies outside the limits of LRC2.SP, 0 to 100"},
        {"at 5 set 7 -100.5", "\"-100.5\" lies outside the limits of FRC1.IP, -100 to 100"},
        {"at 5 set KR 25", "\"25\" lies outside the limits of KR, 0 to 20"},
        // The station would read "6O" as 6 and "1e5" as 15: a typing slip
        // in the file must not pass unseen.
        {"at 5 set 2 6O", "expected a number such as 65, -5 or 0.5, not \"6O\""},
        {"at 5 set 2 1e5", "expected a number such as 65, -5 or 0.5, not \"1e5\""},
        {"at 5 set 2 -", "expected a number such as 65, -5 or 0.5, not \"-\""},
        {"at 5 set 2 50.000000001", "a field reads at most 11 characters, and \"50.000000001\" has 12"},
        {"at 5 mode 3 auto", "the loop is 1 (or FRC1) or 2 (or LRC2), not \"3\""},
        {"at 5 mode 1 off", "the mode is auto or manual, not \"off\""},
        {"at 5 mode 1", "mode takes a loop and auto or manual, as in \"mode 1 manual\""},
        {"at 5 rate 5", "rate takes 20, 10, 2 or stop (steps a second), as in \"rate 2\""},
        {"at 5 group 8", "group takes a group number from 1 to 7, as in \"group 4\""},
        {"at 5 note", "note takes a text, as in \"at 60 note the outflow valve sticks\""},
        // Objectives.
        {"objective level 1 within 2 of 3 from 0 to 5", "objective takes a name, a colon and a condition, as in "
                                                        "\"objective level: LRC2.PV within 2 of 65 from 60 to 120\""},
        {"objective a:b: 1 within 2 of 3 from 0 to 5", "an objective's name cannot hold a colon"},
        {"objective : 1 within 2 of 3 from 0 to 5", "the objective has no name before its colon"},
        {"objective x :1 within 2 of 3 from 0 to 5", "an objective's name neither begins nor ends with a space"},
        {"objective x:1 within 2 of 3 from 0 to 5",
         "the name's colon is followed by a space and the condition, TAG within D of REF from T1 to T2, TAG "
         "below|above REF from T1 to T2, TAG never above|below REF or TAG settles within D of REF [from T0] by T"},
        {"objective x: 10 stays within 2 of 65 by 5",
         "the condition reads TAG within D of REF from T1 to T2, TAG below|above REF from T1 to T2, TAG never "
         "above|below REF or TAG settles within D of REF [from T0] by T"},
        {"objective x: 10 within 2 of 65 from 60 to 50", "T1 (60) lies after T2 (50)"},
        {"objective x: 10 within 2 of 65 from 60 to 130", "T2 (130) lies beyond the end at 120 seconds"},
        {"objective x: 10 settles within 2 of 65 by 121", "T (121) lies beyond the end at 120 seconds"},
        {"objective x: 10 within -2 of 65 from 0 to 5", "the band D cannot be negative, not \"-2\""},
        {"objective x: 10 within 2 to 65 from 0 to 5",
         "expected \"of\", not \"to\"; the condition reads TAG within D of REF from T1 to T2"},
        {"objective x: 10 settles 2 of 65 by 5",
         "expected \"within\", not \"2\"; the condition reads TAG settles within D of REF [from T0] by T"},
        {"objective x: 10 within 2 of 65 from 0",
         "the condition stops short; it reads TAG within D of REF from T1 to T2"},
        {"objective x: 10 within 2 of 65 from 0 to 5 now",
         "the condition goes on after its end with \"now\"; it reads TAG within D of REF from T1 to T2"},
        {"objective x: 10 within 2 of tag 25 from 0 to 5",
         "a tag is a number from 1 to 20 or a name such as LRC2.PV, not \"25\""},
        {"objective x: 10 within 2 of SP from 0 to 5", "expected a number such as 65, -5 or 0.5, not \"SP\""},
        {"objective x: 10 within 2 of 65 from 0 to 5\nobjective x: 1 within 2 of 3 from 0 to 5",
         "the objective \"x\" is named on line 3 already"},
        // Offending text is quoted with escapes and cut at 60 characters.
        {"at 5 set 2 \x1B[2J", "expected a number such as 65, -5 or 0.5, not \"\\x1B[2J\""},
        {"at 5 " + std::string(70, 'x') + "\x01",
         "unknown event \"" + std::string(60, 'x') +
             "\xE2\x80\xA6\"; an event is set, mode, rate, group, note, hold, ramp, drift, noise, release, lock, "
             "unlock, freeze, thaw or tell"},
        {"at 5 set 2 \xE9", "expected a number such as 65, -5 or 0.5, not \"\\xE9\""},
    };
    for (const auto& c : cases) {
        const std::string text = "title T\nend 120\n" + c.line + "\n";
        const std::vector<std::string> errors = errorsOf(text);
        const int line = c.message.find("named on line 3") != std::string::npos ? 4 : 3;
        EXPECT_EQ(errors, std::vector<std::string>{"ex.txt: line " + std::to_string(line) + ": " + c.message})
            << c.line;
    }
}

TEST(ExerciseFile, ReportsWhatTheWholeFileLacks)
{
    const struct {
        std::string text;
        std::vector<std::string> messages;
    } cases[] = {
        {"end 5\n", {"ex.txt: line 1: the file has no title line, as in \"title Level set-point change\""}},
        {"title T\n\n", {"ex.txt: line 2: the file has no end line, as in \"end 300\""}},
        {"title T\nend 0\n", {"ex.txt: line 2: the exercise must last longer than 0 seconds"}},
        {"",
         {"ex.txt: line 1: the file has no title line, as in \"title Level set-point change\"",
          "ex.txt: line 1: the file has no end line, as in \"end 300\""}},
        // Every bad line is reported, in line order, whichever check finds it.
        {"title T\nat 130 note late\nend 120\nbogus\nat 5 rate 3",
         {"ex.txt: line 2: the event at 130 lies beyond the end at 120 seconds",
          "ex.txt: line 4: unknown command \"bogus\"; the commands are title, brief, at, event, trigger, warn, "
          "objective and end",
          "ex.txt: line 5: rate takes 20, 10, 2 or stop (steps a second), as in \"rate 2\""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorsOf(c.text), c.messages) << c.text;
}

// A page reads at most one byte more than the limit and hands it on whole.
TEST(ExerciseFile, ATextLongerThanTheLimitIsRefusedWhole)
{
    std::string text = "title T\nend 1\n";
    // Fills the file up to exactly the limit with one long comment line. The text stays a valid
    // exercise, so its size is the only thing that can decide the outcome.
    text.resize(largestFile, '#');
    text.back() = '\n';
    Exercise exercise;
    std::vector<std::string> errors;
    // The limit itself is still allowed; one byte more, added below, is refused.
    EXPECT_TRUE(parseExerciseFile(text, "page.txt", &exercise, &errors));
    text += "x";
    EXPECT_FALSE(parseExerciseFile(text, "page.txt", &exercise, &errors));
    // The message names the file but no line, and it is the only one: the text is refused before
    // its stray last line can be reported.
    EXPECT_EQ(errors, std::vector<std::string>{
                          "page.txt: cannot read: the file is larger than 1024 KiB; an exercise is a page of text"});
}

// Files as editors save them: a UTF-8 mark, UTF-8 text, UTF-16.
TEST(ExerciseFile, ReadsUtf8IntoLatin1AndRefusesUtf16)
{
    // Some literals are split, as in "\xB0" "C", because a hex escape takes every hex digit after
    // it and the C would become part of the byte. The UTF-16 cases give their length because they
    // hold NUL bytes. They cover a text with a mark and texts without one in both byte orders.
    const struct {
        std::string bytes;
        std::string title;  // in Latin-1, when the file reads
        // An empty list means that the file must read, and only then is the title compared. The
        // line with two dashes expects one message, not one for each dash.
        std::vector<std::string> messages;
    } cases[] = {
        // Latin-1 as ever: a lone 0xE9 is not UTF-8.
        {"title Caf\xE9\nend 2\n", "Caf\xE9", {}},
        {"\xEF\xBB\xBFtitle Plain\nend 2\n", "Plain", {}},
        {"\xEF\xBB\xBFtitle Caf\xC3\xA9 \xC2\xB0"
         "C\r\nend 2\r\n",
         "Caf\xE9 \xB0"
         "C",
         {}},
        {"title Caf\xC3\xA9\nend 2\n", "Caf\xE9", {}},
        // A dash and an ellipsis are not Latin-1: each line says so once.
        {"title A \xE2\x80\x93 b \xE2\x80\x93\nbrief ok\nbrief wait\xE2\x80\xA6\nend 2\n",
         "",
         {"p.txt: line 1: holds U+2013, a character the station's Latin-1 does not have",
          "p.txt: line 3: holds U+2026, a character the station's Latin-1 does not have"}},
        {"\xEF\xBB\xBFtitle x\nbrief Caf\xE9\nend 2\n",
         "",
         {"p.txt: line 2: holds the byte \\xE9, which is not UTF-8 as the file's mark says"}},
        {std::string("\xFF\xFEt\0i\0", 6),
         "",
         {"p.txt: cannot read: the file is UTF-16 text; save it as text in Latin-1 or UTF-8"}},
        {std::string("t\0i\0t\0l\0e\0", 10),
         "",
         {"p.txt: cannot read: the file is UTF-16 text; save it as text in Latin-1 or UTF-8"}},
        {std::string("\0t\0i\0t\0l\0e", 10),
         "",
         {"p.txt: cannot read: the file is UTF-16 text; save it as text in Latin-1 or UTF-8"}},
    };
    for (const auto& c : cases) {
        Exercise exercise;
        std::vector<std::string> errors;
        // The returned flag is checked against the case directly, as errorsOf calls parseExercise
        // and would pass by the decoding tested here.
        EXPECT_EQ(parseExerciseFile(c.bytes, "p.txt", &exercise, &errors), c.messages.empty()) << c.bytes;
        EXPECT_EQ(errors, c.messages) << c.bytes;
        if (c.messages.empty()) {
            EXPECT_EQ(exercise.title, c.title);
        }
    }
}

// A page's or a message's UTF-8 in the station's Latin-1, as the class's
// station and its replay both take an instructor's words.
TEST(Text, Latin1FromUtf8)
{
    // Left is the UTF-8 given, right the Latin-1 expected. C3 A9 becomes the single byte E9. A
    // lone E9 becomes '?', although parseExerciseFile takes it as Latin-1, since this function
    // does not guess the encoding. C0 AF is an overlong form that UTF-8 forbids, so it counts as
    // two bad bytes.
    const std::string cases[][2] = {
        {"Watch the level", "Watch the level"},
        {"Temp\xC3\xA9rature \xC2\xB1 2", "Temp\xE9rature \xB1 2"},
        // Beyond Latin-1, one '?' a character, whatever its length.
        {"\xE2\x98\x83 and \xF0\x9F\x99\x82", "? and ?"},
        // Not UTF-8: a '?' a byte.
        {"\xE9t\xE9", "?t?"},
        {"\xC0\xAF", "??"},
        {"cut \xE2\x98", "cut ??"},
        {"", ""},
    };
    for (const auto& [utf8, latin1] : cases)
        EXPECT_EQ(latin1FromUtf8(utf8), latin1) << utf8;
}

// A file of a megabyte of bad lines gives the first hundred, in line order
// whichever check found them, and a count of the rest.
TEST(ExerciseFile, ShowsTheFirstHundredErrors)
{
    std::string text = "title T\nend 5\n";
    for (int i = 0; i < 300000; ++i)
        text += "x\n";
    text += "at 9 note late\n";
    std::vector<std::string> errors = errorsOf(text);
    // One entry more than the most shown: the last is the count of the rest, which has no line
    // number.
    ASSERT_EQ(errors.size(), mostErrorsShown + 1);
    EXPECT_EQ(errors[0], "ex.txt: line 3: unknown command \"x\"; the commands are title, brief, at, event, trigger, "
                         "warn, objective and end");
    EXPECT_EQ(errors[99], "ex.txt: line 102: unknown command \"x\"; the commands are title, brief, at, event, trigger, "
                          "warn, objective and end");
    // 300001 errors less the 100 shown leave 299901.
    EXPECT_EQ(errors[100], "ex.txt: \u2026 and 299901 more");

    // The late event, found at the end, is among the first by its line.
    text = "title T\nat 9 note late\nend 5\n" + std::string(2 * 150, 'x');
    for (size_t i = 0; i < 150; ++i)
        text[text.size() - 2 * i - 1] = '\n';
    errors = errorsOf(text);
    ASSERT_EQ(errors.size(), mostErrorsShown + 1);
    // With the 150 bad lines there are 151 errors. The late event can be judged only after the end
    // line has been read, yet it takes the first place, and the last of the x lines give way to
    // it. That leaves 51 for the count.
    EXPECT_EQ(errors[0], "ex.txt: line 2: the event at 9 lies beyond the end at 5 seconds");
    EXPECT_EQ(errors[1], "ex.txt: line 4: unknown command \"x\"; the commands are title, brief, at, event, trigger, "
                         "warn, objective and end");
    EXPECT_EQ(errors[100], "ex.txt: \u2026 and 51 more");

    // Exactly a hundred: no count.
    text = "title T\nend 5\n";
    // At the limit itself the list is complete, so a closing "and 0 more" would be wrong.
    for (size_t i = 0; i < mostErrorsShown; ++i)
        text += "x\n";
    EXPECT_EQ(errorsOf(text).size(), mostErrorsShown);
}

// Read a slice at a time, a file gives what it gives read at once.
TEST(ExerciseFile, ReadsTheSameInSlices)
{
    // The four lines here hold two errors that are found in different ways: an event beyond an end
    // that comes later, and a dash that Latin-1 does not have. The UTF-8 mark and the \r\n are
    // there to be read the same in any slicing.
    std::string text = "\xEF\xBB\xBFtitle Caf\xC3\xA9\nat 9 note late\nbrief \xE2\x80\x93\nend 5\r\n";
    for (int i = 0; i < 150; ++i)
        text += i % 3 == 0 ? "x\n" : "at 1 note fine\n";
    Exercise whole;
    std::vector<std::string> wholeErrors;
    EXPECT_FALSE(parseExerciseFile(text, "s.txt", &whole, &wholeErrors));
    // The late event, the dash and the 50 lines of x, one in three of the 150, make 52. That is
    // below the most shown, so no count hides a difference between the readings.
    ASSERT_EQ(wholeErrors.size(), 52u);
    // One line at a time, a few lines, and more than the file holds.
    for (const size_t slice : {1u, 7u, 1000u}) {
        ExerciseReader reader(text, "s.txt");
        // Starts at 1 because the call that reads the last line returns false and the loop does
        // not count it.
        size_t steps = 1;
        while (reader.step(slice))
            ++steps;
        // The file has 154 lines, and the division rounds up: 154 steps for 1, 22 for 7, and 1 for
        // 1000. As 7 divides 154 exactly, this also shows that step returns false together with
        // the last full slice and needs no further empty call.
        EXPECT_EQ(steps, (154 + slice - 1) / slice) << slice;
        Exercise sliced;
        std::vector<std::string> errors;
        // Called after step has returned false. It fails because of the errors, yet it still fills
        // in the title and the events, as the checks below rely on.
        EXPECT_FALSE(reader.finish(&sliced, &errors));
        EXPECT_EQ(errors, wholeErrors) << slice;
        EXPECT_EQ(sliced.title, "Caf\xE9");
        EXPECT_EQ(sliced.events.size(), whole.events.size());
    }
}

TEST(ExerciseFile, LoadReportsAFileThatCannotBeRead)
{
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "exercise-load";
    // The folder's name is fixed, so what an earlier run left has to go first. Otherwise an old
    // missing.txt could make the second half fail.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string good = (folder / "good.txt").string();
    // Binary mode writes the \r\n as given, on any platform.
    std::FILE* file = std::fopen(good.c_str(), "wb");
    // Must stop the test here, as fputs and fclose may not be given a null stream.
    ASSERT_NE(file, nullptr);
    std::fputs("title T\r\nend 2.5\r\n", file);
    // The file has to be closed before it is loaded, because the text may still be in the stream's
    // buffer until then.
    std::fclose(file);

    Exercise exercise;
    std::vector<std::string> errors;
    EXPECT_TRUE(loadExercise(good, &exercise, &errors));
    EXPECT_EQ(exercise.title, "T");
    EXPECT_EQ(exercise.end, 2500);

    const std::string missing = (folder / "missing.txt").string();
    // Only the last message is looked at from here on, so the test does not settle whether a load
    // clears the list it is given.
    EXPECT_FALSE(loadExercise(missing, &exercise, &errors));
    EXPECT_EQ(errors.back(), missing + ": cannot read: No such file or directory");
    // On Linux a folder can be opened for reading and fails only when it is read, so the system's
    // reason has to be taken from the read as well as from the open.
    EXPECT_FALSE(loadExercise(folder.string(), &exercise, &errors));
    EXPECT_EQ(errors.back(), folder.string() + ": cannot read: Is a directory");
}

}  // namespace
