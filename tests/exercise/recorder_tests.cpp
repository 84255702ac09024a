// The exercise recorder without any window, as a replay runs it: the events
// against core, the requests handed out, the run kept on a station clock
// that wraps. tests/instructor runs it on the station's window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model.h"
#include "core/state.h"
#include "core/tags.h"
#include "exercise/effects.h"
#include "exercise/recorder.h"

namespace {

// Carries the requests out against core alone, as a replay would, and
// keeps them in the order asked.
class Replay final : public StationRequests {
public:
    void switchMode(int loop, LoopMode mode) override
    {
        loopMode[loop - 1] = mode;
        asked.push_back("mode " + std::to_string(loop) + " " + std::to_string(mode));
    }
    void setRate(int stepsPerSecond) override { asked.push_back("rate " + std::to_string(stepsPerSecond)); }
    void selectGroup(int group) override { asked.push_back("group " + std::to_string(group)); }

    std::vector<std::string> asked;
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { resetCoreState(); }
    void TearDown() override { resetCoreState(); }

    void start(const std::string& text, StationClock now)
    {
        std::vector<std::string> errors;
        ASSERT_TRUE(parseExercise(text, "ex.txt", &exercise, &errors)) << errors.front();
        recorder.start(exercise, replay, now);
    }

    std::vector<std::string> timeline() const
    {
        std::vector<std::string> texts;
        for (const TimelineEntry& entry : recorder.recording().timeline)
            texts.push_back(std::to_string(entry.time) + " " + entry.text);
        return texts;
    }

    // A timer message every 50 ms from `from` to `to`, each stepping the
    // station at 20 steps a second unless the recorder froze it.
    void run(Millis from, Millis to)
    {
        for (Millis time = from; time <= to; time += 50) {
            recorder.beforeTimer(static_cast<StationClock>(time));
            if (!recorder.frozen())
                recorder.afterTick(static_cast<StationClock>(time), 50);
        }
    }

    double value(int tag) const { return tagTable[tag - 1].val; }

    Exercise exercise;
    Replay replay;
    ExerciseRecorder recorder;
};

// The events due before each timer message run in file order: a set goes
// into core's tag table, mode, rate and group are asked of the station, and
// a mode the loop is in already asks nothing. The station's clock wraps
// between the start and the end, and the run keeps counting.
TEST_F(RecorderTest, RunsTheEventsDueAndAsksTheStationForTheRest)
{
    const StationClock start = 0xFFFFFF00u;
    this->start("title t\nat 0 set KR 0.5\nat 1 mode 1 manual\nat 1 mode LRC2 auto\nat 1 rate 2\nat 1.05 group 4\n"
                "at 1.05 note later\nend 2\n",
                start);
    EXPECT_EQ(tagTable[tagKr - 1].val, 0.5);
    EXPECT_TRUE(replay.asked.empty());
    recorder.beforeTimer(start + 1000);
    EXPECT_EQ(replay.asked, (std::vector<std::string>{"mode 1 1", "rate 2"}));
    EXPECT_EQ(loopMode[0], loopManual);
    recorder.afterTick(start + 1000, 500);
    tagTable[tagKr - 1].val = 0.25;
    recorder.beforeTimer(start + 1050);
    recorder.afterTick(start + 1050, 500);
    EXPECT_EQ(replay.asked.back(), "group 4");
    recorder.clickedRate(start + 1060, 20);

    ASSERT_EQ(recorder.recording().ticks.size(), 2u);
    EXPECT_EQ(recorder.recording().ticks[0].time, 1000);
    EXPECT_EQ(recorder.recording().ticks[0].period, 500);
    EXPECT_EQ(recorder.recording().ticks[0].values[tagKr - 1], 0.5);
    EXPECT_EQ(recorder.recording().ticks[1].values[tagKr - 1], 0.25);
    EXPECT_EQ(timeline(), (std::vector<std::string>{"0 set KR 0.5", "1000 mode 1 manual", "1000 mode LRC2 auto",
                                                    "1000 rate 2", "1050 group 4", "1050 later", "1060 rate 20"}));
    EXPECT_EQ(recorder.clockLine(start + 1060), "Exercise time 0:01 of 0:02");
}

// Past the end the first timer message finishes the run at the end time,
// the events still due running first; an early finish stops the run where
// it is. Either way the objectives are judged once and nothing more is kept.
TEST_F(RecorderTest, FinishesAtTheEndOrWhereItIsStopped)
{
    int finishes = 0;
    recorder.setFinishHandler([&] { ++finishes; });
    start("title t\nat 2 set KR 0.5\nobjective k: KR within 0.001 of 0.09 from 0 to 2\nend 2\n", 100);
    recorder.beforeTimer(2090);
    recorder.afterTick(2090, 50);
    EXPECT_TRUE(recorder.running());
    recorder.beforeTimer(2140);
    EXPECT_TRUE(recorder.finished());
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(tagTable[tagKr - 1].val, 0.5) << "the set due at the end ran as the run stopped";
    EXPECT_EQ(recorder.recording().stoppedAt, 2000);
    ASSERT_EQ(recorder.results().size(), 1u);
    EXPECT_TRUE(recorder.results()[0].met) << "the one tick, at 1.99 s, saw KR as it was";
    recorder.afterTick(2150, 50);
    recorder.entered(2160, tagKr, "1", true, 1.0);
    recorder.finish(2200);
    EXPECT_EQ(recorder.recording().ticks.size(), 1u);
    EXPECT_EQ(timeline(), std::vector<std::string>{"2000 set KR 0.5"});
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(recorder.time(9999), 2000);
    EXPECT_EQ(recorder.clockLine(9999), "Ended at 0:02");

    start("title t\nat 30 note never\nend 4000\n", 0);
    recorder.finish(65000);
    EXPECT_EQ(recorder.recording().stoppedAt, 65000);
    EXPECT_TRUE(recorder.recording().timeline.empty());
    EXPECT_EQ(recorder.clockLine(0), "Stopped at 1:05 of 1:06:40");
}

// The rule of the noise, as docs/exercises/format.md states it, against
// values worked out from it apart from this code.
TEST(Noise, DrawsAsTheRuleSays)
{
    EXPECT_EQ(textSeed("title t\nend 1\n"), 0x2c750a6a5929fad5u);
    const struct {
        uint64_t tick;
        int line;
        double draw;
    } draws[] = {
        {1, 1, -0x1.79dc8aa133498p-1},
        {2, 1, -0x1.5844aa3f9b84ap-1},
        {1, 2, -0x1.92eb5a14b540ap-1},
        {100000, 7, -0x1.70aa8ab864988p-2},
    };
    for (const auto& d : draws)
        EXPECT_EQ(noiseDraw(0x2c750a6a5929fad5u, d.tick, d.line), d.draw) << d.tick << " " << d.line;
    // Spread over [-1, 1): some 10,000 draws of either sign in 20,000.
    int negative = 0;
    for (uint64_t tick = 1; tick <= 20000; ++tick) {
        const double r = noiseDraw(1, tick, 3);
        ASSERT_TRUE(r >= -1.0 && r < 1.0) << r;
        negative += r < 0.0;
    }
    EXPECT_NEAR(negative, 10000, 300);
}

// After each tick the effects in force write their tags in file order,
// within the tags' limits: a hold with its value and without, a drift on
// top of a hold, a ramp to its end, noise, a drift held at the limit; a
// release ends what is on its tag.
TEST_F(RecorderTest, LastingEffectsWriteAfterEveryTickInFileOrder)
{
    const std::string text = "title t\nat 0 hold FRC1.BP 10\nat 0 drift FRC1.BP 2\nat 0 ramp KR 1 1\n"
                             "at 0 noise FRC1.IP 5\nat 0 hold GV\nat 0.5 release FRC1.BP\nat 0 drift LRC2.SP 1000\n"
                             "at 0.2 set GV 50\nend 2\n";
    start(text, 0);
    EXPECT_EQ(value(tagFrc1Bp), 10.0) << "a hold with a value writes it as it starts";
    run(50, 50);
    EXPECT_EQ(value(tagFrc1Bp), 10.0 + 2.0 * 50.0 / 1000.0) << "hold, then the drift of one tick";
    EXPECT_EQ(value(tagKr), 0.09 + (1.0 - 0.09) * (50.0 / 1000.0));
    EXPECT_EQ(value(tagFrc1Ip), 5.0 * noiseDraw(textSeed(text), 1, 5));
    EXPECT_EQ(value(tagLrc2Sp), 100.0) << "75 and 50 a tick, held at the high limit";
    run(100, 250);
    EXPECT_EQ(value(tagGv), 0.0) << "the set at 0.2 s is written over by the hold of GV where it stood";
    EXPECT_EQ(value(tagFrc1Ip), 5.0 * noiseDraw(textSeed(text), 1, 5) + 5.0 * noiseDraw(textSeed(text), 2, 5) +
                                    5.0 * noiseDraw(textSeed(text), 3, 5) + 5.0 * noiseDraw(textSeed(text), 4, 5) +
                                    5.0 * noiseDraw(textSeed(text), 5, 5));
    run(300, 500);
    const double released = value(tagFrc1Bp);
    EXPECT_EQ(released, 10.0 + 2.0 * 50.0 / 1000.0) << "the release ran before the tick at 0.5 s";
    run(550, 1050);
    EXPECT_EQ(value(tagFrc1Bp), released);
    EXPECT_EQ(value(tagKr), 1.0) << "the ramp ends on its value";
    tagTable[tagKr - 1].val = 0.5;
    run(1100, 1100);
    EXPECT_EQ(value(tagKr), 0.5) << "and leaves the tag alone after";

    // A different file draws different noise.
    resetCoreState();
    start(text + "# another\n", 0);
    run(50, 50);
    EXPECT_NE(value(tagFrc1Ip), 5.0 * noiseDraw(textSeed(text), 1, 5));
}

// A named event runs once, at the first of its triggers: at a time, when a
// condition has held long enough (at the timer message after that tick), or
// by hand (at the next timer message). Its lines count from its start,
// and so do its objectives.
TEST_F(RecorderTest, TriggersStartNamedEventsOnce)
{
    start("title t\nevent trip\n+0 set KR 0.5\n+1 note one second on\n"
          "objective rise: KR within 0 of 0.5 from 0 to 0.5\ndone\nevent by hand\n+0 tell Watch it\ndone\n"
          "event low\n+0 note low\ndone\ntrigger trip at 1\ntrigger low when LRC2.PV below 40 for 0.2\n"
          "trigger trip when KR above 0.2\nend 5\n",
          0);
    std::string reason;
    EXPECT_FALSE(recorder.trigger(10, "nope", &reason));
    EXPECT_EQ(reason, "no event is named \"nope\"; the events are \"trip\", \"by hand\", \"low\"");
    run(50, 1200);
    EXPECT_EQ(value(tagKr), 0.5);
    ASSERT_TRUE(recorder.trigger(1234, "by hand", &reason)) << reason;
    EXPECT_FALSE(recorder.trigger(1240, "by hand", &reason));
    EXPECT_EQ(reason, "the event \"by hand\" is about to run");
    EXPECT_FALSE(recorder.trigger(1240, "trip", &reason));
    EXPECT_EQ(reason, "the event \"trip\" ran at 1 s");
    run(1250, 1950);
    tagTable[tagLrc2Pv - 1].val = 30.0;
    run(2000, 2500);
    recorder.finish(5050);

    std::vector<std::string> kinds;
    for (const TimelineEntry& entry : recorder.recording().timeline)
        kinds.push_back(std::to_string(static_cast<int>(entry.kind)) + " " + std::to_string(entry.ticks));
    EXPECT_EQ(timeline(),
              (std::vector<std::string>{"1000 trigger trip at 1", "1000 trip: set KR 0.5", "1250 trigger by hand",
                                        "1250 by hand: tell Watch it", "2000 trip: one second on",
                                        "2250 trigger low when LRC2.PV below 40 for 0.2", "2250 low: low"}));
    EXPECT_EQ(recorder.recording().timeline[2].kind, TimelineKind::instructor);
    EXPECT_EQ(recorder.recording().timeline[2].ticks, 24u) << "after the tick at 1.2 s, before the one at 1.25 s";
    EXPECT_EQ(recorder.recording().timeline[5].kind, TimelineKind::event);
    ASSERT_EQ(recorder.tells().size(), 1u);
    EXPECT_EQ(recorder.tells()[0].time, 1250);
    EXPECT_EQ(recorder.tells()[0].text, "Watch it");
    EXPECT_TRUE(recorder.eventsLeft().empty());
    EXPECT_EQ(recorder.recording().eventStarts, (std::vector<std::optional<Millis>>{1000, 1250, 2250}));
    ASSERT_EQ(recorder.results().size(), 1u);
    EXPECT_TRUE(recorder.results()[0].met);
    EXPECT_EQ(recorder.results()[0].ticks, 11u) << "the ticks from 1 s to 1.5 s";
}

// A freeze takes effect at a timer message, and no tick runs until the
// thaw, which comes a whole number of half-seconds later: the station's
// three timers keep their places, and the run has the same ticks, times and
// values as the run unfrozen. What the instructor does by hand still runs,
// at the frozen time; the operator's Enter is refused.
TEST_F(RecorderTest, AFrozenRunHasTheTicksOfTheRunUnfrozen)
{
    // The station's timers every 50, 100 and 500 ms, in that order at one
    // time, stepping at 10 a second on the 100 ms one; the model here
    // moves the level a little each tick.
    const auto station = [this](StationClock from, StationClock to) {
        for (StationClock time = from; time <= to; time += 50) {
            for (Millis timer : {50, 100, 500}) {
                if (time % timer != 0)
                    continue;
                recorder.beforeTimer(time);
                if (recorder.frozen() || timer != 100)
                    continue;
                tagTable[tagLrc2Pv - 1].val = value(tagLrc2Pv) * 0.9 + 8.0;
                recorder.afterTick(time, 100);
            }
        }
    };
    const std::string text = "title t\nat 3 set KR 0.5\nend 8\n";
    start(text, 0);
    station(50, 8100);
    const Recording unfrozen = recorder.recording();

    resetCoreState();
    start(text, 0);
    station(50, 1000);
    std::string reason;
    ASSERT_TRUE(recorder.freeze(1020, &reason)) << reason;
    EXPECT_FALSE(recorder.freeze(1030, &reason));
    EXPECT_EQ(reason, "the exercise is frozen already");
    station(1050, 1050);
    EXPECT_TRUE(recorder.frozen());
    EXPECT_EQ(recorder.clockLine(2000), "FROZEN at 0:01 of 0:08");
    EXPECT_STREQ(recorder.entryRefusal(tagLrc2Sp), "frozen");
    EXPECT_STREQ(recorder.clickRefusal(), "frozen");
    ASSERT_TRUE(recorder.tell(2222, "Look at the level", &reason));
    station(1100, 4050);
    EXPECT_EQ(recorder.time(4050), 1050);
    ASSERT_TRUE(recorder.thaw(4070, &reason)) << reason;
    station(4100, 4500);
    EXPECT_TRUE(recorder.frozen()) << "3.02 s frozen wait for 3.5";
    station(4550, 11600);
    recorder.finish(11650);

    const Recording& frozen = recorder.recording();
    ASSERT_EQ(frozen.ticks.size(), unfrozen.ticks.size());
    for (size_t i = 0; i < frozen.ticks.size(); ++i) {
        EXPECT_EQ(frozen.ticks[i].time, unfrozen.ticks[i].time) << i;
        EXPECT_EQ(frozen.ticks[i].values, unfrozen.ticks[i].values) << i;
    }
    EXPECT_EQ(timeline(), (std::vector<std::string>{"1050 freeze", "1050 tell Look at the level",
                                                    "1050 thaw, frozen for 3.5 s", "3000 set KR 0.5"}));
    EXPECT_EQ(frozen.stoppedAt, 8000);
}

// A warning holds at each tick whose values break its limit; the
// timeline shows it begin and end, and the run keeps how often and how
// long.
TEST_F(RecorderTest, WarningsAreCountedWithTheirSeconds)
{
    int changes = 0;
    recorder.setChangeHandler([&] { ++changes; });
    start("title t\nwarn high: LRC2.PV above 80\nwarn off: LRC2.PV outside 2 of LRC2.SP\nevent later\n+0 note n\n"
          "warn later: LRC2.PV above 0\ndone\nend 1\n",
          0);
    const double levels[] = {75, 81, 82, 76, 80, 90, 70};
    Millis time = 50;
    for (double level : levels) {
        tagTable[tagLrc2Pv - 1].val = level;
        run(time, time);
        time += 50;
    }
    EXPECT_EQ(recorder.warningsHolding(), (std::vector<int>{1}));
    recorder.finish(1050);
    ASSERT_EQ(recorder.recording().warnings.size(), 3u);
    EXPECT_EQ(recorder.recording().warnings[2].count, 0) << "its event never ran";
    EXPECT_EQ(recorder.recording().warnings[0].count, 2);
    EXPECT_EQ(recorder.recording().warnings[0].held, 150) << "at 81, 82 and 90; 80 is not above 80";
    EXPECT_EQ(recorder.recording().warnings[1].count, 2);
    EXPECT_EQ(recorder.recording().warnings[1].held, 250) << "at 81, 82, 80, 90 and 70; 75 and 76 keep within 2 of 75";
    EXPECT_EQ(timeline(),
              (std::vector<std::string>{"100 high: LRC2.PV above 80", "100 off: LRC2.PV outside 2 of LRC2.SP",
                                        "200 high cleared", "200 off cleared", "250 off: LRC2.PV outside 2 of LRC2.SP",
                                        "300 high: LRC2.PV above 80", "350 high cleared"}));
    EXPECT_GE(changes, 5);
}

// A locked tag's field refuses Enter until it is unlocked; the refusal is
// recorded with the value the tag keeps.
TEST_F(RecorderTest, ALockRefusesEnterUntilUnlocked)
{
    start("title t\nat 0 lock FRC1.P\nat 1 unlock FRC1.P\nend 2\n", 0);
    EXPECT_STREQ(recorder.entryRefusal(tagFrc1P), "locked");
    EXPECT_EQ(recorder.entryRefusal(tagFrc1I), nullptr);
    recorder.refusedEntry(500, tagFrc1P, "0.9", "locked");
    run(50, 1000);
    EXPECT_EQ(recorder.entryRefusal(tagFrc1P), nullptr);
    EXPECT_EQ(timeline(), (std::vector<std::string>{"0 lock FRC1.P", "500 enter FRC1.P \"0.9\": refused (locked)",
                                                    "1000 unlock FRC1.P"}));
    EXPECT_EQ(recorder.recording().timeline[1].tagValue, 0.5);
}

}  // namespace
