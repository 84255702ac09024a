/*
 * Tests how saved debriefs become a class summary, and the score arithmetic. The summary tests
 * write small debrief.json files into a scratch folder, read each back with readSummaryRun, order
 * them with sortSummary and look for expected pieces in the CSV and HTML made from the result.
 * Unusable folders must give an exact problem text, and writeClassSummary must still write both of
 * its files from the runs that do read. The score tests need no files: they fill in results by
 * hand and compare the numbers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exercise/score.h"
#include "exercise/summary.h"

namespace fs = std::filesystem;

namespace {

class SummaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named after the running test, so that two tests of this fixture do not share a folder.
        root = fs::temp_directory_path() /
               ("summary-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // TearDown does not run if the process dies, so leftovers of an earlier run are cleared
        // here too.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // A folder with this debrief.json.
    std::string debrief(const std::string& name, const std::string& json)
    {
        fs::create_directories(root / name);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its folder is returned. Opening truncates: a name used again replaces the earlier
        // debrief.
        std::ofstream(root / name / "debrief.json", std::ios::binary) << json;
        return (root / name).string();
    }

    // Title and sha are put in quotes here, but trainee and score go in as raw JSON, so a caller
    // can pass null and must quote a name itself.
    static std::string run(const std::string& title, const std::string& trainee, const std::string& score,
                           const std::string& sha)
    {
        return "{\"title\": \"" + title + "\", \"trainee\": " + trainee + ", \"started\": \"2026-01-01T09:00:00Z\", " +
               "\"ended\": \"end\", \"score\": " + score +
               ", \"objectives\": [{\"name\": \"a\", \"met\": true, \"iae\": 1.5, \"max_deviation\": null, "
               "\"seconds_outside\": 0, \"settled_at\": 3, \"score\": 100}], \"exercise\": {\"file\": \"x.txt\", "
               "\"sha256\": \"" +
               sha + "\"}}";
    }

    fs::path root;
};

// Sorted by exercise, then the best score first, runs without a score last;
// within an exercise the file most runs ran from is its version.
TEST_F(SummaryTest, SortsByExerciseThenScoreAndMarksOtherVersions)
{
    const std::vector<std::string> folders = {
        debrief("b1", run("B", "\"Bo\"", "40", "s1")), debrief("a1", run("A", "\"Al\"", "55.5", "s1")),
        debrief("a2", run("A", "\"Cy\"", "90", "s1")), debrief("a3", run("A", "null", "null", "s1")),
        debrief("a4", run("A", "\"Di\"", "70", "s2")), debrief("b2", run("B", "\"\\u00c9d\"", "80", "s1")),
    };
    std::vector<SummaryRun> runs;
    for (const std::string& folder : folders) {
        SummaryRun summary;
        std::string problem;
        ASSERT_TRUE(readSummaryRun(folder, &summary, &problem)) << problem;
        runs.push_back(summary);
    }
    // Versions can only be told apart with all the runs at hand. Three of A's four runs carry s1,
    // so Di's s2 is marked other.
    sortSummary(runs);
    std::vector<std::string> order;
    for (const SummaryRun& summary : runs)
        order.push_back(summary.title + " " + summary.trainee + (summary.otherVersion ? " other" : ""));
    // A null trainee reads as an empty name, hence "A ". The literal is split after \xC9 because
    // the d would otherwise be taken as another hex digit.
    EXPECT_EQ(order, (std::vector<std::string>{"A Cy", "A Di other", "A Al", "A ",
                                               "B \xC9"
                                               "d",
                                               "B Bo"}));

    const std::string csv = classCsv(runs);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "exercise,trainee,started,score,ended,version,sha256,debrief,objective1,"
                                             "met1,score1,iae1,max_deviation1,seconds_outside1,settled_at1");
    EXPECT_NE(csv.find("\nA,Di,2026-01-01T09:00:00Z,70,end,other,s2,"), std::string::npos) << csv;
    // The null max_deviation leaves its column empty, between iae 1.5 and seconds_outside 0.
    EXPECT_NE(csv.find(",a,true,100,1.5,,0,3\n"), std::string::npos) << csv;
    // The page links each row to its debrief, relative to where it goes.
    const std::string page = classHtml(runs, root.string());
    EXPECT_NE(page.find("<a href=\"a2/debrief.html\">Cy</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("\xC3\x89"
                        "d"),
              std::string::npos)
        << "Latin-1 names come back as UTF-8";
}

// What is no debrief is said, one line a folder, and left out.
TEST_F(SummaryTest, SaysWhatIsNoDebrief)
{
    // Bytes count from 1: in the second case the stray brace is byte 31. The hundred brackets
    // balance but are refused at the 18th, for their depth. In the last case the lone surrogate
    // passes, and the x after the closed object, byte 40, is what fails. Valid JSON without the
    // expected members gets the other message.
    const struct {
        std::string json;
        std::string problem;
    } cases[] = {
        {"", "not JSON at byte 1"},
        {"{\"title\": \"T\", \"objectives\": [}", "not JSON at byte 31"},
        {"{\"title\": \"T\"}", "not a debrief of kelvaro-exercise or kelvaro-sim"},
        {"[1, 2]", "not a debrief of kelvaro-exercise or kelvaro-sim"},
        {std::string(100, '[') + std::string(100, ']'), "not JSON at byte 18"},
        {"{\"title\": \"T\\ud800\", \"objectives\": []} x", "not JSON at byte 40"},
    };
    for (const auto& c : cases) {
        const std::string folder = debrief("bad", c.json);
        SummaryRun summary;
        std::string problem;
        EXPECT_FALSE(readSummaryRun(folder, &summary, &problem)) << c.json;
        EXPECT_EQ(problem, "\"" + folder + "/debrief.json\": " + c.problem) << c.json;
    }
    SummaryRun summary;
    std::string problem;
    EXPECT_FALSE(readSummaryRun((root / "none").string(), &summary, &problem));
    EXPECT_EQ(problem, "\"" + (root / "none").string() + "\": holds no debrief.json");

    // The summary is written with the runs that read, and names the rest.
    std::vector<std::string> problems;
    std::string error;
    const size_t runs = writeClassSummary({debrief("good", run("A", "\"Al\"", "50", "s")), (root / "none").string()},
                                          root.string(), &problems, &error);
    // One folder without a debrief is listed in problems, while error stays empty.
    EXPECT_EQ(runs, 1u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(root / "class.html"));
    EXPECT_TRUE(fs::is_regular_file(root / "class.csv"));
}

// The score as format.md tells it: met, 100 less half a point a second
// outside, at least 50; not met, 50 times the share of the window inside.
TEST(Score, IsWhatTheFormatSays)
{
    // Times are in milliseconds. Met with 8 s outside gives 100 - 4 = 96; 400 s outside would give
    // -100 and stops at 50. Not met, the share is of the window even when less was judged: 50 *
    // 5000 / 20000 = 12.5. With a window of 0 it is of the judged time, 50 * 3000 / 4000 = 37.5,
    // and 0 when that is 0 too.
    const struct {
        bool met;
        Millis inside, judged, window;
        double score;
    } cases[] = {
        {true, 10000, 10000, 10000, 100.0}, {true, 2000, 10000, 10000, 96.0}, {true, 0, 400000, 400000, 50.0},
        {false, 5000, 10000, 10000, 25.0},  {false, 5000, 5000, 20000, 12.5}, {false, 0, 0, 0, 0.0},
        {false, 3000, 4000, 0, 37.5},
    };
    for (const auto& c : cases) {
        ObjectiveResult result;
        result.met = c.met;
        result.inside = c.inside;
        result.judged = c.judged;
        result.window = c.window;
        EXPECT_EQ(objectiveScore(result), c.score) << c.met << " " << c.inside << " " << c.judged << " " << c.window;
    }
    Exercise exercise;
    exercise.objectives.resize(3);
    exercise.objectives[0].weight = 3;
    exercise.objectives[1].weight = 1;
    exercise.objectives[2].weight = 0;
    std::vector<ObjectiveResult> results(3);
    results[0].score = 100.0;
    results[1].score = 20.0;
    results[2].score = 0.0;
    // The mean by weight: (3 * 100 + 1 * 20) / 4 = 80; the objective of weight 0 does not pull it
    // down.
    EXPECT_EQ(runScore(exercise, results), 80.0);
    exercise.objectives[0].weight = exercise.objectives[1].weight = 0;
    // With every weight 0 there is nothing to divide by, so the run has no score rather than a
    // score of 0.
    EXPECT_EQ(runScore(exercise, results), std::nullopt);
    EXPECT_EQ(scoreText(84.75), "84.8");
    // Rounds to one decimal, and a whole result drops its ".0".
    EXPECT_EQ(scoreText(99.96), "100");
}

}  // namespace
