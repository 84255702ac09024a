// The run on disk as it goes, and the debrief made again from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "exercise/debrief.h"
#include "exercise/evaluate.h"
#include "exercise/journal.h"
#include "ticks.h"

namespace fs = std::filesystem;

namespace {

const char exerciseText[] = "title Kept \\ on disk\n"
                            "at 0.5 note the shift leader asks\n"
                            "objective level: LRC2.PV within 1 of LRC2.SP from 0 to 2\n"
                            "objective late: LRC2.PV settles within 1 of 50 by 4\n"
                            "end 4\n";

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::path(testing::TempDir()) /
               (std::string("journal-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        folder = root.string();
        std::vector<std::string> errors;
        ASSERT_TRUE(parseExercise(exerciseText, "kept.txt", &exercise, &errors));
    }

    static std::string contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static size_t lines(const std::string& text)
    {
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // A run of 50 ms ticks to the time, with the event at 0.5 s and two
    // Enters, one of them with a text that needs escapes.
    void grow(Recording& run, Millis to)
    {
        for (Millis time = run.ticks.empty() ? 50 : run.ticks.back().time + 50; time <= to; time += 50) {
            run.ticks.push_back(tick(time, 50, 50.0 + std::sin(static_cast<double>(time)) / 3.0, 50.0));
            run.ticks.back().values[0] = 1.0 / 3.0;
            if (time == 500)
                recordEvent(run, exercise.events[0]);
            if (time == 700)
                recordAction(run, time, enterAction(11, "50", true), 50.0);
            if (time == 1200)
                recordAction(run, time, enterAction(2, "a\\b\nc\r", false), 0.1);
        }
    }

    fs::path root;
    std::string folder;
    Exercise exercise;
};

// Whatever moment the run is killed at, the disk holds every tick but those
// of the last second.
TEST_F(JournalTest, TheDiskHoldsEveryTickButThoseOfTheLastSecond)
{
    LiveRun live;
    std::string error;
    ASSERT_TRUE(live.begin(folder, "kept.txt", exerciseText, &error)) << error;
    Recording run;
    uint64_t clock = 100000;
    live.update(run, clock);
    for (Millis time = 50; time <= 4000; time += 50) {
        grow(run, time);
        clock += 50;
        live.update(run, clock);
        const size_t onDisk = lines(contents(root / "run.csv")) - 1;
        const size_t due = static_cast<size_t>(std::max<Millis>(0, time - 1000) / 50);
        ASSERT_GE(onDisk, due) << "at " << time << " ms";
        ASSERT_LE(onDisk, run.ticks.size());
    }
    EXPECT_EQ(live.failure(), "");
    // Each row as run.csv has it at the end.
    const std::string csv = contents(root / "run.csv");
    EXPECT_EQ(csv, runCsv(run).substr(0, csv.size()));
}

// The debrief made again from the folder is the one the run would have
// written, byte for byte, and a run cut off in the middle of a row loses
// only that row.
TEST_F(JournalTest, TheDebriefIsMadeAgainFromTheFolder)
{
    for (const char* name : {"debrief.html", "debrief.json", "end.png", "notes.txt"})
        std::ofstream(root / name) << "an earlier run";
    LiveRun live;
    std::string error;
    ASSERT_TRUE(live.begin(folder, "kept.txt", exerciseText, &error)) << error;
    // The earlier debrief goes with the run.csv it belonged to.
    EXPECT_FALSE(fs::exists(root / "debrief.json"));
    EXPECT_FALSE(fs::exists(root / "end.png"));
    EXPECT_TRUE(fs::exists(root / "notes.txt"));

    Recording run;
    live.update(run, 0);
    grow(run, 3000);
    run.stoppedAt = 3010;
    live.end(run);
    RebuiltDebrief rebuilt;
    ASSERT_TRUE(rebuildDebrief(folder, &rebuilt, &error)) << error;
    const std::vector<ObjectiveResult> results = evaluateExercise(exercise, run);
    EXPECT_EQ(contents(root / "debrief.json"), debriefJson(exercise, run, results));
    EXPECT_EQ(contents(root / "debrief.html"), debriefHtml(exercise, run, results));
    EXPECT_EQ(rebuilt.ticks, 60u);
    EXPECT_EQ(rebuilt.stoppedAt, 3010);
    EXPECT_FALSE(rebuilt.cutShort);

    // Killed: no stop in the journal, and half a row after the last one.
    // The run stops at its last row.
    std::string journal = contents(root / "journal.txt");
    journal.erase(journal.rfind("stopped"));
    std::ofstream(root / "journal.txt", std::ios::binary) << journal;
    std::ofstream(root / "run.csv", std::ios::binary | std::ios::app) << "61,0.33333";
    ASSERT_TRUE(rebuildDebrief(folder, &rebuilt, &error)) << error;
    run.stoppedAt = 3000;
    EXPECT_EQ(contents(root / "debrief.json"), debriefJson(exercise, run, evaluateExercise(exercise, run)));
    EXPECT_TRUE(rebuilt.cutShort);
    EXPECT_EQ(rebuilt.stoppedAt, 3000);

    // A clean end: the journal goes, the rest stays.
    live.close();
    EXPECT_FALSE(fs::exists(root / "journal.txt"));
    EXPECT_TRUE(fs::exists(root / "run.csv"));
}

// The instructor's hand and the warnings: a named event started by hand,
// its words and a warning while it held, all as the run had them.
TEST_F(JournalTest, TheDebriefKeepsTheInstructorsEventsAndWarnings)
{
    const char handText[] = "title Hand\n"
                            "event Trip\n"
                            "+0 set LRC2.SP 40\n"
                            "warn low: LRC2.SP below 50\n"
                            "objective tripped: LRC2.SP within 0.5 of 40 from 1 to 2\n"
                            "done\n"
                            "end 3\n";
    Exercise hand;
    std::vector<std::string> errors;
    ASSERT_TRUE(parseExercise(handText, "hand.txt", &hand, &errors)) << errors.front();
    LiveRun live;
    std::string error;
    ASSERT_TRUE(live.begin(folder, "hand.txt", handText, &error)) << error;
    Recording run;
    run.eventStarts.assign(hand.namedEvents.size(), std::nullopt);
    live.update(run, 0);
    for (Millis time = 50; time <= 3000; time += 50) {
        run.ticks.push_back(tick(time, 50, 75.0, time <= 400 ? 75.0 : 40.0));
        if (time == 400) {
            recordEntry(run, time, TimelineKind::instructor, "trigger Trip");
            run.eventStarts[0] = time;
            recordEntry(run, time, TimelineKind::event, "Trip: set LRC2.SP 40");
            recordEntry(run, time + 50, TimelineKind::warning, "low: LRC2.SP below 50");
        }
        live.update(run, static_cast<uint64_t>(time) * 30);
    }
    run.stoppedAt = 3000;
    live.end(run);
    RebuiltDebrief rebuilt;
    ASSERT_TRUE(rebuildDebrief(folder, &rebuilt, &error)) << error;
    run.warnings = countWarnings(hand, run);
    const std::vector<ObjectiveResult> results = evaluateExercise(hand, run);
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_EQ(run.warnings[0].count, 1);
    EXPECT_TRUE(results[0].met);
    EXPECT_EQ(contents(root / "debrief.json"), debriefJson(hand, run, results));
    EXPECT_EQ(contents(root / "debrief.html"), debriefHtml(hand, run, results));
}

TEST_F(JournalTest, SaysWhatIsWrongWithTheFolder)
{
    std::string error;
    RebuiltDebrief rebuilt;
    const std::string journal = "\"" + folder + "/journal.txt\"";
    const struct {
        std::string journal;
        std::string csv;
        std::string message;
    } cases[] = {
        {"", "", "cannot read " + journal + ": No such file or directory"},
        {"a journal\n", "", journal + ": it is not the journal of a run of kelvaro-exercise"},
        {"kelvaro-exercise journal 1\nexercise x.txt\nbytes 900\ntitle\n", "", journal + ": its head is damaged"},
        {"kelvaro-exercise journal 1\nexercise x.txt\nbytes 6\ntitle\n\n", "",
         journal + ": the exercise it holds does not read: x.txt: line 1: title takes a text, as in \"title Level "
                   "set-point change\""},
        {"kelvaro-exercise journal 1\nexercise x.txt\nbytes 16\ntitle T\nend 1.5\n\nentry 5 alarm - x\n", "",
         journal + ": entry 1 is damaged"},
        {"kelvaro-exercise journal 1\nexercise x.txt\nbytes 16\ntitle T\nend 1.5\n\n", "tick,a,b\n",
         "\"" + folder + "/run.csv\": its first line is not the header of a run's record"},
        {"kelvaro-exercise journal 1\nexercise x.txt\nbytes 16\ntitle T\nend 1.5\n\n", runCsvHeader() + "1,2,3\n",
         "\"" + folder + "/run.csv\": line 2 is not a row of the run"},
    };
    for (const auto& c : cases) {
        fs::remove(root / "journal.txt");
        if (!c.journal.empty())
            std::ofstream(root / "journal.txt", std::ios::binary) << c.journal;
        std::ofstream(root / "run.csv", std::ios::binary) << c.csv;
        EXPECT_FALSE(rebuildDebrief(folder, &rebuilt, &error)) << c.journal;
        EXPECT_EQ(error, c.message) << c.journal;
    }
}

}  // namespace
