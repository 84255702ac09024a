#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "exercise/evaluate.h"
#include "exercise/run.h"
#include "exercise/text.h"
#include "ticks.h"

namespace {

Objective within(double band, Reference reference, Millis from, Millis to)
{
    Objective o;
    o.kind = ObjectiveKind::within;
    o.tag = 10;
    o.band = band;
    o.reference = reference;
    o.from = from;
    o.to = to;
    return o;
}

Objective settles(double band, Reference reference, Millis by)
{
    Objective o = within(band, reference, 0, by);
    o.kind = ObjectiveKind::settles;
    return o;
}

TEST(Evaluation, WithinCountsTheTicksOfItsWindow)
{
    // LRC2.PV within 1 of 50 from 0.1 to 0.3 s. The rate goes from 20 to 10
    // steps a second after the tick at 0.15 s.
    //   time  period  PV     deviation  judged
    //   0.05  0.05    49     1          no, before T1
    //   0.10  0.05    50.5   0.5        yes, at T1
    //   0.15  0.05    52     2 outside  yes
    //   0.20  0.1     48     2 outside  yes
    //   0.30  0.1     51     1          yes, at T2; exactly D is in the band
    //   0.40  0.1     60     10         no, after T2
    // IAE = 0.5*0.05 + 2*0.05 + 2*0.1 + 1*0.1 = 0.025 + 0.1 + 0.2 + 0.1 = 0.425
    // seconds outside = 0.05 + 0.1 = 0.15; largest deviation 2; not met.
    Recording run;
    run.ticks = {tick(50, 50, 49),   tick(100, 50, 50.5), tick(150, 50, 52),
                 tick(200, 100, 48), tick(300, 100, 51),  tick(400, 100, 60)};
    run.stoppedAt = 400;
    const ObjectiveResult r = evaluateObjective(within(1.0, {0, 50.0}, 100, 300), run);
    EXPECT_FALSE(r.met);
    EXPECT_EQ(r.ticks, 4u);
    // The same sum in the same order gives the same double.
    EXPECT_EQ(r.iae, 0.5 * 0.05 + 2.0 * 0.05 + 2.0 * 0.1 + 1.0 * 0.1);
    EXPECT_DOUBLE_EQ(r.iae, 0.425);
    EXPECT_EQ(r.secondsOutside, 0.15) << "150 ms, where 0.05 + 0.1 would give 0.15000000000000002";
    EXPECT_EQ(r.maxDeviation, 2.0);
    EXPECT_FALSE(r.settledAt);

    // The band widened to 2: every judged tick lies in it.
    const ObjectiveResult wide = evaluateObjective(within(2.0, {0, 50.0}, 100, 300), run);
    EXPECT_TRUE(wide.met);
    EXPECT_EQ(wide.secondsOutside, 0.0);
    EXPECT_EQ(wide.iae, r.iae);
}

TEST(Evaluation, WithinNeedsTicksInItsWindowAndARunThatReachedT2)
{
    Recording run;
    run.ticks = {tick(50, 50, 50), tick(100, 50, 50)};
    run.stoppedAt = 100;
    // Stepping stopped over the whole window: nothing was judged.
    const ObjectiveResult none = evaluateObjective(within(1.0, {0, 50.0}, 60, 90), run);
    EXPECT_FALSE(none.met);
    EXPECT_EQ(none.ticks, 0u);
    EXPECT_EQ(none.iae, 0.0);
    EXPECT_FALSE(none.maxDeviation);
    // Every tick seen was in the band, but the run stopped before T2.
    const ObjectiveResult cut = evaluateObjective(within(1.0, {0, 50.0}, 0, 200), run);
    EXPECT_EQ(cut.ticks, 2u);
    EXPECT_FALSE(cut.met);
    run.stoppedAt = 200;
    EXPECT_TRUE(evaluateObjective(within(1.0, {0, 50.0}, 0, 200), run).met);
}

TEST(Evaluation, SettlesFindsTheLastStretchInTheBand)
{
    // LRC2.PV settles within 1 of LRC2.SP by 0.3 s; SP moves at 0.3 s.
    //   time  PV     SP    deviation
    //   0.10  40     50    10 outside
    //   0.15  49.5   50    0.5
    //   0.20  51.5   50    1.5 outside
    //   0.25  50.75  50    0.75    <- the band holds from here to the end
    //   0.30  60     59.5  0.5
    //   0.35  59     59.5  0.5
    // Every period is 0.05: IAE = 0.05 * (10 + 0.5 + 1.5 + 0.75 + 0.5 + 0.5)
    // = 0.05 * 13.75 = 0.6875; seconds outside 0.1; settled at 0.25; met.
    Recording run;
    run.ticks = {tick(100, 50, 40, 50),    tick(150, 50, 49.5, 50), tick(200, 50, 51.5, 50),
                 tick(250, 50, 50.75, 50), tick(300, 50, 60, 59.5), tick(350, 50, 59, 59.5)};
    run.stoppedAt = 350;
    const ObjectiveResult r = evaluateObjective(settles(1.0, {11, 0.0}, 300), run);
    EXPECT_TRUE(r.met);
    EXPECT_EQ(r.iae, 10 * 0.05 + 0.5 * 0.05 + 1.5 * 0.05 + 0.75 * 0.05 + 0.5 * 0.05 + 0.5 * 0.05);
    EXPECT_DOUBLE_EQ(r.iae, 0.6875);
    EXPECT_EQ(r.secondsOutside, 0.05 + 0.05);
    EXPECT_EQ(r.maxDeviation, 10.0);
    EXPECT_EQ(r.settledAt, 250);
    EXPECT_EQ(r.ticks, 6u);

    // Settled, but only after T.
    EXPECT_FALSE(evaluateObjective(settles(1.0, {11, 0.0}, 200), run).met);
    // A band of 0.6 is left at 0.25 s and found again at 0.3 s.
    const ObjectiveResult narrow = evaluateObjective(settles(0.6, {11, 0.0}, 300), run);
    EXPECT_EQ(narrow.settledAt, 300);
    EXPECT_TRUE(narrow.met);
    // Out of the band at the last tick: never settled.
    run.ticks.push_back(tick(400, 50, 70, 59.5));
    run.stoppedAt = 400;
    const ObjectiveResult left = evaluateObjective(settles(1.0, {11, 0.0}, 300), run);
    EXPECT_FALSE(left.met);
    EXPECT_FALSE(left.settledAt);
}

TEST(Evaluation, SettlesNeedsARunThatLastedToT)
{
    // In the band from the first tick, but the run stopped at 0.2 s of a
    // deadline at 0.3 s.
    Recording run;
    run.ticks = {tick(100, 50, 50), tick(150, 50, 50), tick(200, 50, 50)};
    run.stoppedAt = 200;
    const ObjectiveResult r = evaluateObjective(settles(1.0, {0, 50.0}, 300), run);
    EXPECT_EQ(r.settledAt, 100);
    EXPECT_FALSE(r.met);
    run.stoppedAt = 300;
    EXPECT_TRUE(evaluateObjective(settles(1.0, {0, 50.0}, 300), run).met);
}

// The one-sided objectives judge how far the tag is past its limit, 0
// inside it (at the limit is inside); "never" judges the whole run and needs
// it to last to its end; settles from T0 leaves out what came before.
TEST(Evaluation, OneSidedNeverAndSettlesFromT0)
{
    //   time  PV
    //   0.05  50   <- settles from 0.1 leaves this one out
    //   0.10  62
    //   0.15  58
    //   0.20  60
    //   0.25  59
    Recording run;
    run.ticks = {tick(50, 50, 50), tick(100, 50, 62), tick(150, 50, 58), tick(200, 50, 60), tick(250, 50, 59)};
    run.stoppedAt = 300;
    const auto parse = [](const std::string& condition, Millis end) {
        Exercise exercise;
        std::vector<std::string> errors;
        EXPECT_TRUE(parseExercise("title t\nobjective o: " + condition + "\nend " + fixedNumber(seconds(end)) + "\n",
                                  "ex.txt", &exercise, &errors))
            << errors.front();
        return exercise;
    };
    const struct {
        std::string condition;
        Millis end;
        bool met;
        double iae;
        double largest;
        double outside;
        std::optional<Millis> settled;
    } cases[] = {
        // Past 60 only at 0.1 s, by 2.
        {"LRC2.PV below 60 from 0 to 0.3", 300, false, 2 * 0.05, 2, 0.05, {}},
        {"LRC2.PV below 60 from 0.15 to 0.3", 300, true, 0, 0, 0, {}},
        // Under 55 at 0.05 s by 5, under 60 by 2 at 0.15 and by 1 at 0.25.
        {"LRC2.PV above 55 from 0 to 0.3", 300, false, 5 * 0.05, 5, 0.05, {}},
        {"LRC2.PV never above 62", 300, true, 0, 0, 0, {}},
        {"LRC2.PV never above 61.5", 300, false, 0.5 * 0.05, 0.5, 0.05, {}},
        // The run stopped at 0.3 s of an exercise of 0.4: never is not met.
        {"LRC2.PV never above 62", 400, false, 0, 0, 0, {}},
        {"LRC2.PV never below 50", 300, true, 0, 0, 0, {}},
        // From the start the first tick is outside 3 of 60 and counts; from
        // 0.1 s it does not, and the tag is in the band throughout.
        {"LRC2.PV settles within 2 of 60 by 0.2", 300, true, 10 * 0.05 + 2 * 0.05 + 2 * 0.05 + 0 + 1 * 0.05, 10, 0.05,
         100},
        {"LRC2.PV settles within 2 of 60 from 0.1 by 0.2", 300, true, 2 * 0.05 + 2 * 0.05 + 0 + 1 * 0.05, 2, 0, 100},
    };
    for (const auto& c : cases) {
        const Exercise exercise = parse(c.condition, c.end);
        const ObjectiveResult r = evaluateExercise(exercise, run).front();
        EXPECT_EQ(r.met, c.met) << c.condition;
        EXPECT_DOUBLE_EQ(r.iae, c.iae) << c.condition;
        EXPECT_EQ(r.maxDeviation, c.largest) << c.condition;
        EXPECT_EQ(r.secondsOutside, c.outside) << c.condition;
        EXPECT_EQ(r.settledAt, c.settled) << c.condition;
    }
}

// Seconds outside are whole milliseconds summed, then divided: 400 ticks of
// 50 ms outside the band are 20 s, where adding 0.05 four hundred times
// gives 20.00000000000015.
TEST(Evaluation, SecondsOutsideAreWholeMillisecondsSummed)
{
    Recording run;
    for (Millis time = 50; time <= 20000; time += 50)
        run.ticks.push_back(tick(time, 50, 60));
    run.stoppedAt = 20000;
    const ObjectiveResult r = evaluateObjective(within(1.0, {0, 50.0}, 0, 20000), run);
    EXPECT_EQ(r.ticks, 400u);
    EXPECT_EQ(r.secondsOutside, 20.0) << fullNumber(r.secondsOutside);
}

TEST(Evaluation, ANaNDeviationIsOutsideTheBandAndLeavesTheFiguresUnknown)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Recording run;
    run.ticks = {tick(50, 50, 50), tick(100, 50, nan), tick(150, 50, 50.5)};
    run.stoppedAt = 150;
    const ObjectiveResult r = evaluateObjective(within(1.0, {0, 50.0}, 0, 150), run);
    EXPECT_FALSE(r.met);
    EXPECT_EQ(r.secondsOutside, 0.05);
    EXPECT_TRUE(std::isnan(r.iae));
    ASSERT_TRUE(r.maxDeviation);
    EXPECT_TRUE(std::isnan(*r.maxDeviation));
}

// The file's lines fall due by time and, at one time, in file order; a
// named event's lines count from its start and merge with the others.
TEST(Schedule, HandsOutWhatFallsDueByTimeThenLine)
{
    Exercise exercise;
    std::vector<std::string> errors;
    ASSERT_TRUE(parseExercise("title t\nat 0 note a\nat 30.5 note b\nat 30.5 note c\nevent x\n+0 note d\n"
                              "+0.5 note e\ndone\nat 31 note f\nend 60\n",
                              "ex.txt", &exercise, &errors))
        << errors.front();
    EventSchedule schedule(exercise);
    const auto take = [&](Millis time) {
        std::string texts;
        while (const std::optional<EventSchedule::Entry> entry = schedule.next(time))
            texts += entry->event->text + "@" + std::to_string(entry->time) + " ";
        return texts;
    };
    EXPECT_EQ(take(0), "a@0 ");
    EXPECT_EQ(take(30450), "");
    EXPECT_EQ(take(30500), "b@30500 c@30500 ");
    schedule.startBlock(0, 30500);
    EXPECT_EQ(take(30500), "d@30500 ");
    EXPECT_EQ(take(latestTime), "e@31000 f@31000 ") << "at one time, line 7's e before line 9's f";
    EXPECT_EQ(take(latestTime), "");
}

TEST(Timeline, SortsByTimeAndKeepsTheOrderOfOneTime)
{
    Recording run;
    recordAction(run, 2000, "b");
    recordAction(run, 1000, "a");
    Event e;
    e.time = 2000;
    e.text = "c";
    recordEvent(run, e);
    recordAction(run, 1500, "d");
    std::string order;
    for (const TimelineEntry& entry : timelineInOrder(run))
        order += entry.text;
    EXPECT_EQ(order, "adbc");
}

}  // namespace
