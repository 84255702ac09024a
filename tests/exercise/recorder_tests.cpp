// The exercise recorder without any window, as a replay runs it: the events
// against core, the requests handed out, the run kept on a station clock
// that wraps. tests/instructor runs it on the station's window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model.h"
#include "core/state.h"
#include "core/tags.h"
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

}  // namespace
