// The server's replay of a trainee's run against kelvaro-sim, which runs the
// real station's window on its virtual clock: the same exercise and the same
// actions at the same clock give debrief.json byte for byte, whatever other
// runs the replay interleaves with; a digest is the station's values after
// the same tick, and one value off is caught.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "class/shadow.h"
#include "exercise/exercise.h"
#include "tests/class/fixture.h"

using nlohmann::json;

namespace {

// An action of the trainee or a command of the instructor: its clock, as
// kelvaro-sim's script does it, and as the page reports it; the words or
// name the server issued with a command; the exercise time, which stands
// while the run is frozen, when it is not the clock.
struct Action {
    int64_t clock;
    std::string sim;
    InputKind kind;
    json fields;
    std::string detail = {};
    int64_t time = -1;
    bool frozen = false;
};

// The action at an exercise time behind its clock.
Action after(int64_t time, Action action)
{
    action.time = time;
    return action;
}
// The action while the run is frozen at that exercise time: the tick due
// then runs after the thaw.
Action frozen(int64_t time, Action action)
{
    action.time = time;
    action.frozen = true;
    return action;
}

Action enter(int64_t clock, int tag, const std::string& text)
{
    return {clock, "enter " + std::to_string(tag) + " " + text, InputKind::enter, {{"tag", tag}, {"text", text}}};
}
Action mode(int64_t clock, int loop, const std::string& selected)
{
    return {clock, "mode " + std::to_string(loop), InputKind::mode, {{"loop", loop}, {"mode", selected}}};
}
Action rate(int64_t clock, int stepsPerSecond)
{
    const char* buttons[] = {"1/20 sec", "1/10 sec", "1/2  sec", "0    sec"};
    const int index = stepsPerSecond == 20 ? 0 : stepsPerSecond == 10 ? 1 : stepsPerSecond == 2 ? 2 : 3;
    return {clock, std::string("button ") + buttons[index], InputKind::rate, {{"stepsPerSecond", stepsPerSecond}}};
}
Action group(int64_t clock, int number)
{
    return {clock, "button G " + std::to_string(number), InputKind::group, {{"group", number}}};
}
// The instructor's commands, the id the server gave each.
Action trigger(int64_t clock, int id, const std::string& name)
{
    return {clock, "trigger " + name, InputKind::trigger, {{"command", id}}, name};
}
Action freeze(int64_t clock, int id)
{
    return {clock, "freeze", InputKind::freeze, {{"command", id}}};
}
Action thaw(int64_t clock, int id)
{
    return {clock, "thaw", InputKind::thaw, {{"command", id}}};
}
Action tell(int64_t clock, int id, const std::string& text)
{
    return {clock, "tell " + text, InputKind::tell, {{"command", id}}, text};
}

// Every kind of instructor event, and the step rate changing under them.
const char eventsExercise[] = R"(title Events between the ticks
brief The instructor changes the rate, the mode and the outflow; the trainee follows.
at 2 rate 10
at 4.25 note a quarter past four
at 6 mode 2 manual
at 8 set LRC2.MV 40
at 10 rate 2
at 12 rate 20
at 13 group 3
objective level: LRC2.PV within 20 of 60 from 5 to 20
objective flow: FRC1.PV settles within 1 of 60 by 15
end 20
)";

// The lasting effects on every rate, one event triggered by a condition,
// and a warning.
const char effectsExercise[] = R"(title Lasting effects
brief The plant moves on its own; the trainee takes the outflow by hand.
at 0 noise LRC2.PV 0.05
at 2 ramp KR 0.18 5
at 4 hold FRC1.MV 70
at 6 release FRC1.MV
event Leak
+0 drift LRC2.PV -0.5
+4 release LRC2.PV
done
trigger Leak when LRC2.PV above 76 for 1
warn high: LRC2.PV above 77
objective level: LRC2.PV within 20 of 70 from 5 to 20
end 20
)";

struct Case {
    const char* name;
    std::string exercise;  // the file's text
    std::vector<Action> actions;
};

std::vector<Case> cases()
{
    return {
        {"the level set point, the model answer",
         sourceFile("docs/exercises/level-set-point.txt"),
         {enter(62000, 11, "60")}},
        {"the level set point, a slip put right late",
         sourceFile("docs/exercises/level-set-point.txt"),
         {enter(62000, 11, "6.0"), enter(82000, 11, "60")}},
        {"the flow loop's failure, taken by hand",
         sourceFile("docs/exercises/flow-loop-failure.txt"),
         {enter(65000, 3, "60")}},
        {"the flow loop's failure, back to automatic",
         sourceFile("docs/exercises/flow-loop-failure.txt"),
         {mode(65000, 1, "auto"), enter(65000, 2, "60")}},
        {"the outflow disturbance, at every rate and with refused text",
         sourceFile("docs/exercises/outflow-disturbance.txt"),
         {group(5000, 4), rate(7030, 10), enter(9999, 19, "25"), enter(10000, 14, "x"), rate(30500, 2), rate(41000, 0),
          enter(45010, 14, "0.02"), rate(52000, 20), mode(75000, 2, "manual"), enter(75050, 12, "60"),
          mode(90000, 2, "auto")}},
        {"events between the ticks",
         eventsExercise,
         {rate(3025, 20), enter(6500, 12, "30"), mode(9000, 2, "auto"), rate(11990, 10), enter(19950, 11, "60")}},
        {"the lasting effects, a trigger on a condition and a warning",
         effectsExercise,
         {rate(3000, 10), mode(9000, 2, "manual"), enter(9500, 12, "50"), rate(12000, 2), rate(15000, 20)}},
        {"the slow leak, the model answer",
         sourceFile("docs/exercises/slow-leak.txt"),
         {enter(95000, 12, "59"), enter(100000, 12, "59.5")}},
        // The instructor sticks the valve early, freezes the run, tells and
        // thaws; while frozen the trainee's Enter and the rate and mode
        // buttons are refused, a trend group is not, and the stuck valve's
        // fields stay locked after the thaw. The freeze takes effect at
        // 110.05 s and the thaw ten seconds later.
        {"the stuck outflow valve, triggered, frozen, told and thawed",
         sourceFile("docs/exercises/stuck-outflow-valve.txt"),
         {trigger(90000, 1, "Stick the outflow valve"), enter(100000, 2, "59"), enter(101000, 12, "30"),
          freeze(110000, 2), frozen(110050, enter(111000, 2, "60.1")), frozen(110050, mode(112000, 1, "manual")),
          frozen(110050, rate(112500, 10)), frozen(110050, group(113000, 2)),
          frozen(110050, tell(114000, 3, "Hold the level at 70 once the run goes on.")),
          frozen(110050, thaw(120000, 4)), after(115000, enter(125000, 2, "60.1")),
          after(120000, enter(130000, 12, "40"))}},
    };
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// kelvaro-sim's run of the case: its debrief.json and run.csv.
struct SimRun {
    std::string debrief;
    std::string csv;
};

SimRun runSim(const Case& test, const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    {
        std::ofstream(folder / "exercise.txt", std::ios::binary) << test.exercise;
        std::ofstream script(folder / "actions.sim", std::ios::binary);
        int64_t clock = 0;
        for (const Action& action : test.actions) {
            if (action.clock > clock)
                script << "wait " << action.clock - clock << "\n";
            clock = action.clock;
            script << action.sim << "\n";
        }
    }
    const std::string command = std::string(KELVARO_SIM) + " --exercise " + (folder / "exercise.txt").string() +
                                " --out " + (folder / "sim").string() + " " + (folder / "actions.sim").string();
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return {readFile(folder / "sim" / "debrief.json"), readFile(folder / "sim" / "run.csv")};
}

// run.csv's ticks: their times, in ms, and their twenty values.
struct CsvTick {
    int64_t time;
    std::array<double, tagCount> values;
};

std::vector<CsvTick> csvTicks(const std::string& csv)
{
    std::vector<CsvTick> ticks;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::stringstream cellsOf(line);
        for (std::string cell; std::getline(cellsOf, cell, ',');)
            cells.push_back(cell);
        CsvTick tick;
        for (int n = 0; n < tagCount; ++n)
            tick.values[n] = std::strtod(cells[1 + n].c_str(), nullptr);
        tick.time = std::llround(std::strtod(cells[1 + tagCount].c_str(), nullptr) * 1000);
        ticks.push_back(tick);
    }
    return ticks;
}

int64_t ticksBy(const std::vector<CsvTick>& ticks, int64_t clock)
{
    int64_t count = 0;
    while (count < static_cast<int64_t>(ticks.size()) && ticks[count].time <= clock)
        ++count;
    return count;
}

std::shared_ptr<const Exercise> parsed(const std::string& text)
{
    auto exercise = std::make_shared<Exercise>();
    std::vector<std::string> errors;
    EXPECT_TRUE(parseExercise(text, "exercise.txt", exercise.get(), &errors)) << errors.front();
    return exercise;
}

ShadowInput inputOf(const Action& action, const std::vector<CsvTick>& ticks)
{
    const int64_t time = action.time < 0 ? action.clock : action.time;
    return {action.kind,  ticksBy(ticks, action.frozen ? time - 1 : time), action.clock, time, action.fields,
            action.detail};
}

std::filesystem::path workFolder(const std::string& name)
{
    return std::filesystem::temp_directory_path() / ("kelvaro-shadow-" + std::to_string(getpid())) / name;
}

class ShadowAgainstSim : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        for (const Case& test : cases())
            sims().push_back(runSim(test, workFolder(std::to_string(sims().size()))));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(workFolder("").parent_path()); }
    static std::vector<SimRun>& sims()
    {
        static std::vector<SimRun> runs;
        return runs;
    }
};

TEST_F(ShadowAgainstSim, EachRunGivesKelvaroSimsDebriefByteForByte)
{
    const std::vector<Case> all = cases();
    for (size_t i = 0; i < all.size(); ++i) {
        const std::vector<CsvTick> ticks = csvTicks(sims()[i].csv);
        auto exercise = parsed(all[i].exercise);
        ShadowRun run(exercise);
        for (const Action& action : all[i].actions) {
            std::string problem;
            EXPECT_TRUE(run.apply(inputOf(action, ticks), &problem)) << all[i].name << ": " << problem;
        }
        run.finish(exercise->end + 60000);
        ASSERT_TRUE(run.finished()) << all[i].name;
        EXPECT_EQ(run.debrief(), sims()[i].debrief) << all[i].name;
        EXPECT_EQ(run.ticks(), static_cast<int64_t>(ticks.size())) << all[i].name;
    }
}

TEST_F(ShadowAgainstSim, RunsInterleavedKeepTheirOwnStations)
{
    // Every case at once, an input of each in turn: each run's state is
    // its own, however the others step core between its inputs.
    const std::vector<Case> all = cases();
    std::vector<std::unique_ptr<ShadowRun>> runs;
    std::vector<std::vector<CsvTick>> ticks;
    for (size_t i = 0; i < all.size(); ++i) {
        runs.push_back(std::make_unique<ShadowRun>(parsed(all[i].exercise)));
        ticks.push_back(csvTicks(sims()[i].csv));
    }
    for (size_t step = 0;; ++step) {
        bool any = false;
        for (size_t i = 0; i < all.size(); ++i) {
            if (step >= all[i].actions.size())
                continue;
            any = true;
            std::string problem;
            EXPECT_TRUE(runs[i]->apply(inputOf(all[i].actions[step], ticks[i]), &problem)) << problem;
            // Half a second on, between this input and the next.
            runs[(i + 1) % runs.size()]->advance(runs[(i + 1) % runs.size()]->clock() + 500);
        }
        if (!any)
            break;
    }
    for (size_t i = 0; i < all.size(); ++i) {
        runs[i]->finish(runs[i]->exercise().end + 60000);
        EXPECT_EQ(runs[i]->debrief(), sims()[i].debrief) << all[i].name;
    }
}

TEST_F(ShadowAgainstSim, ADigestIsTheStationsValuesAfterTheSameTickAndOneValueOffIsCaught)
{
    // The outflow case changes the rate: digests at whole seconds of every
    // rate, each against kelvaro-sim's values after the same tick.
    const size_t index = 4;
    const Case test = cases()[index];
    const std::vector<CsvTick> ticks = csvTicks(sims()[index].csv);
    ShadowRun run(parsed(test.exercise));
    size_t next = 0;
    int checked = 0;
    for (int64_t second = 1000; second <= 100000; second += 1000) {
        for (; next < test.actions.size() && test.actions[next].clock < second; ++next) {
            std::string problem;
            ASSERT_TRUE(run.apply(inputOf(test.actions[next], ticks), &problem)) << problem;
        }
        // While stepping is stopped the digest holds what was typed since
        // the last tick; run.csv has no row of that.
        const int64_t count = ticksBy(ticks, second);
        if (count == 0 || ticks[count - 1].time != second)
            continue;
        ShadowDigest digest;
        digest.tick = count;
        digest.clock = second;
        digest.time = second;
        digest.tags = ticks[count - 1].values;
        std::string problem;
        EXPECT_TRUE(run.check(digest, &problem)) << problem;
        ++checked;
    }
    EXPECT_GE(checked, 85);
    // One value a last bit off, and one tick too many.
    ShadowDigest off;
    const int64_t count = ticksBy(ticks, 101000);
    off.tick = count;
    off.clock = 101000;
    off.time = 101000;
    off.tags = ticks[count - 1].values;
    off.tags[tagLrc2Pv - 1] = std::nextafter(off.tags[tagLrc2Pv - 1], 1000.0);
    std::string problem;
    EXPECT_FALSE(run.check(off, &problem));
    EXPECT_NE(problem.find("the digest at 101000 ms: LRC2.PV is "), std::string::npos) << problem;
    off.tags = ticks[ticksBy(ticks, 102000) - 1].values;
    off.clock = off.time = 102000;
    off.tick = ticksBy(ticks, 102000) + 1;
    EXPECT_FALSE(run.check(off, &problem));
    EXPECT_NE(problem.find("the page had run"), std::string::npos) << problem;
}

TEST(Shadow, APageThatRanAnotherStationIsNotedAndItsInputStillTaken)
{
    auto exercise = parsed(sourceFile("docs/exercises/level-set-point.txt"));
    ShadowRun run(exercise);
    std::string problem;
    // At 20 ticks a second, 2 s in the station has run 40 ticks, not 41.
    EXPECT_FALSE(run.apply({InputKind::enter, 41, 2000, 2000, {{"tag", 11}, {"text", "60"}}, {}}, &problem));
    EXPECT_EQ(problem, "enter at 2000 ms: the page had run 41 ticks, the server 40");
    // A mode button selects the mode the loop is not in.
    EXPECT_FALSE(run.apply({InputKind::mode, 60, 3000, 3000, {{"loop", 1}, {"mode", "auto"}}, {}}, &problem));
    EXPECT_EQ(problem, "mode at 3000 ms: loop 1's mode button selected the mode it was in");
    run.finish(exercise->end);
    const std::vector<TimelineEntry> timeline = timelineInOrder(run.recording());
    ASSERT_GE(timeline.size(), 2u);
    EXPECT_EQ(timeline[0].text, "enter LRC2.SP \"60\": accepted");
}

TEST(Shadow, TheInstructorsEndStopsTheRunWhereThePageStoppedIt)
{
    auto exercise = parsed(sourceFile("docs/exercises/level-set-point.txt"));
    ShadowRun run(exercise);
    std::string problem;
    EXPECT_TRUE(run.apply({InputKind::enter, 1240, 62000, 62000, {{"tag", 11}, {"text", "60"}}, {}}, &problem));
    EXPECT_TRUE(run.apply({InputKind::end, 2000, 100020, 100020, json::object(), {}}, &problem)) << problem;
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.recording().stoppedAt, 100020);
    EXPECT_EQ(run.recording().ticks.size(), 2000u);
    // Inputs after the end change nothing.
    EXPECT_TRUE(run.apply({InputKind::enter, 2001, 100050, 100050, {{"tag", 11}, {"text", "70"}}, {}}, &problem));
    EXPECT_EQ(run.recording().ticks.size(), 2000u);
    EXPECT_EQ(run.score(), 0);
}

TEST(Shadow, TheGridsFiguresSoFar)
{
    // The model answer: on course is judged from 70 s, reach settles by 150 s,
    // inflow is judged from 20 s.
    auto exercise = parsed(sourceFile("docs/exercises/level-set-point.txt"));
    ShadowRun run(exercise);
    run.advance(10000);
    std::vector<ObjectiveNow> now = run.objectivesNow();
    ASSERT_EQ(now.size(), 3u);
    EXPECT_FALSE(now[0].inBand.has_value());
    EXPECT_TRUE(now[0].onTrack);
    EXPECT_FALSE(now[2].inBand.has_value());
    // reach is judged on every tick: by half a minute the level is near its
    // set point of 75, far from 60.
    run.advance(30000);
    now = run.objectivesNow();
    ASSERT_TRUE(now[1].inBand.has_value());
    EXPECT_FALSE(*now[1].inBand);
    EXPECT_TRUE(now[1].onTrack) << "before its time a settles objective can still be met";
    std::string problem;
    EXPECT_TRUE(run.apply({InputKind::enter, 1240, 62000, 62000, {{"tag", 11}, {"text", "60"}}, {}}, &problem));
    run.advance(200000);
    now = run.objectivesNow();
    EXPECT_EQ(now[0].inBand, true);
    EXPECT_EQ(now[1].inBand, true);
    EXPECT_TRUE(now[1].onTrack);
    EXPECT_EQ(now[2].inBand, true);
    EXPECT_EQ(run.score(), 100);
    run.finish(exercise->end);
    EXPECT_EQ(run.objectivesMet(), 3);
    EXPECT_EQ(run.score(), 100);
    // A point a whole second, each objective's tag and what it is held to.
    const std::vector<TrendPoint> points = run.newTrendPoints();
    ASSERT_EQ(points.size(), 240u);
    EXPECT_EQ(points[0].time, 1000);
    EXPECT_EQ(points.back().time, 240000);
    EXPECT_EQ(points.back().references[0], 60.0);
    EXPECT_TRUE(run.newTrendPoints().empty());
}

}  // namespace

namespace {

TEST(Shadow, ANamedEventsObjectivesCountFromItsStart)
{
    // The stuck valve's objectives are the event's: to settle at 70 within
    // a minute of it, and never below 55 from it.
    auto exercise = parsed(sourceFile("docs/exercises/stuck-outflow-valve.txt"));
    ShadowRun run(exercise);
    run.advance(100000);
    std::vector<ObjectiveNow> now = run.objectivesNow();
    ASSERT_EQ(now.size(), 2u);
    for (const ObjectiveNow& objective : now) {
        EXPECT_FALSE(objective.inBand.has_value()) << "judged before its event ran";
        EXPECT_TRUE(objective.onTrack);
    }
    std::string problem;
    ASSERT_TRUE(
        run.apply({InputKind::trigger, 2000, 100000, 100000, {{"command", 1}}, "Stick the outflow valve"}, &problem))
        << problem;
    EXPECT_EQ(run.refusal(), "");
    // The same again is refused, on the page as here.
    ASSERT_TRUE(
        run.apply({InputKind::trigger, 2001, 100050, 100050, {{"command", 2}}, "Stick the outflow valve"}, &problem))
        << problem;
    EXPECT_EQ(run.refusal(), "the event \"Stick the outflow valve\" ran at 100.05 s");
    // Left alone the level falls slowly from 75: out of the band at 70 at
    // first, in it from some 143 s, which is within the minute after the
    // event's start, and out again below 68.5 from some 180 s.
    run.advance(130000);
    now = run.objectivesNow();
    EXPECT_EQ(now[0].inBand, false);
    EXPECT_TRUE(now[0].onTrack);
    EXPECT_EQ(now[1].inBand, true);
    run.advance(170000);
    EXPECT_TRUE(run.objectivesNow()[0].onTrack);
    run.advance(200000);
    now = run.objectivesNow();
    EXPECT_EQ(now[0].inBand, false);
    EXPECT_FALSE(now[0].onTrack);
    EXPECT_TRUE(now[1].onTrack);
    EXPECT_EQ(run.score(), 50);
}

}  // namespace
