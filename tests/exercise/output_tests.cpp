#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "exercise/debrief.h"
#include "exercise/output.h"

namespace fs = std::filesystem;

namespace {

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ctest runs the tests at once, each in a folder of its own.
        root = fs::path(testing::TempDir()) /
               (std::string("exercise-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        folder = (root / "out").string();
    }

    static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    static std::string contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::vector<std::string> names(const fs::path& folder)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path root;
    std::string folder;
};

// The folder is made when it is missing, and writeDebrief writes all three
// files into it (saving them is files/'s, tested there).
TEST_F(OutputTest, CreatesTheFolderAndWritesTheDebrief)
{
    std::string error;
    ASSERT_TRUE(prepareFolder(folder, &error)) << error;
    Exercise exercise;
    exercise.title = "T";
    exercise.end = 1000;
    ASSERT_TRUE(writeDebrief(folder, exercise, Recording(), {}, &error)) << error;
    for (const char* name : {"debrief.json", "run.csv", "debrief.html"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / name)) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

TEST_F(OutputTest, SaysWhatFailedAndWhy)
{
    std::string error;
    EXPECT_FALSE(prepareFolder((root / "missing" / "out").string(), &error));
    EXPECT_EQ(error,
              "cannot create the folder \"" + (root / "missing" / "out").string() + "\": No such file or directory");

    put(root / "plain", "x");
    EXPECT_FALSE(prepareFolder((root / "plain").string(), &error));
    EXPECT_EQ(error, "\"" + (root / "plain").string() + "\" is not a folder");

    // A file that cannot be written names itself and the system's reason.
    fs::create_directories(fs::path(folder) / "debrief.html");
    EXPECT_FALSE(writeFileInFolder(folder, "debrief.html", "x", &error));
    EXPECT_EQ(error, "cannot write \"" + folder + "/debrief.html\": Is a directory");
    EXPECT_FALSE(writeFileInFolder((root / "missing").string(), "run.csv", "x", &error));
    EXPECT_EQ(error, "cannot write \"" + (root / "missing" / "run.csv").string() + "\": No such file or directory");
}

// Before a run: what is not a regular file or a new name at a debrief's
// name is refused (a pipe would hold the end for ever); what a killed run
// of ours left is removed, and nothing else; the folder is held for the run.
TEST_F(OutputTest, PreparesTheFolderForOneRun)
{
    fs::create_directories(folder);
    std::string error;
    ASSERT_EQ(mkfifo((fs::path(folder) / "debrief.json").c_str(), 0600), 0);
    EXPECT_FALSE(prepareDebriefFolder(folder, &error));
    EXPECT_EQ(error, "cannot write \"" + folder + "/debrief.json\": it is a named pipe");
    fs::remove(fs::path(folder) / "debrief.json");
    fs::create_directory(fs::path(folder) / "end.png");
    EXPECT_FALSE(prepareDebriefFolder(folder, &error));
    EXPECT_EQ(error, "cannot write \"" + folder + "/end.png\": it is a folder");
    fs::remove(fs::path(folder) / "end.png");

    for (const char* name : {".kelvaro-0A1B2C3D", ".kelvaro-probe.7.tmp", ".kelvaro-notes", "run.csv"})
        put(fs::path(folder) / name, "x");
    fs::create_symlink("elsewhere", fs::path(folder) / "end.png");
    ASSERT_TRUE(prepareDebriefFolder(folder, &error)) << error;
    EXPECT_EQ(names(folder), (std::vector<std::string>{".kelvaro-notes", "end.png", "run.csv"}));
    // Held: another process cannot claim it while this one runs.
    EXPECT_NE(std::system(("flock -n '" + folder + "' true").c_str()), 0);
    ASSERT_TRUE(prepareDebriefFolder(folder, &error)) << error;
}

// A failed write leaves the old debrief whole, says which file failed and
// that none was replaced, and keeps the run in a folder beside, or in the
// temporary folder when there is no room beside.
TEST_F(OutputTest, AFailedWriteReplacesNothingAndKeepsTheRun)
{
    fs::create_directories(folder);
    for (const char* name : {"debrief.html", "debrief.json"})
        put(fs::path(folder) / name, "old");
    fs::create_directory(fs::path(folder) / "run.csv");
    const std::vector<DebriefFile> files = {{"debrief.html", "new"}, {"debrief.json", "new"}, {"run.csv", "new"}};
    std::string place;
    std::string error;
    ASSERT_EQ(writeDebriefFiles(folder, files, &place, &error), DebriefWritten::fallback);
    EXPECT_EQ(contents(fs::path(folder) / "debrief.html"), "old");
    EXPECT_EQ(contents(fs::path(folder) / "debrief.json"), "old");
    EXPECT_EQ(place.substr(0, folder.size() + 1), folder + "-");
    EXPECT_EQ(error, "cannot write \"" + folder +
                         "/run.csv\": Is a directory; none of the debrief's files was "
                         "replaced; the debrief is in \"" +
                         place + "\" instead");
    EXPECT_EQ(names(place), (std::vector<std::string>{"debrief.html", "debrief.json", "run.csv"}));
    EXPECT_EQ(fs::status(place).permissions(), fs::perms::owner_all);

    // Its parent gone, as if removed during the run.
    const fs::path temporary = root / "tmp";
    fs::create_directory(temporary);
    setenv("TMPDIR", temporary.c_str(), 1);
    const std::string gone = (root / "gone" / "out").string();
    ASSERT_EQ(writeDebriefFiles(gone, files, &place, &error), DebriefWritten::fallback);
    unsetenv("TMPDIR");
    EXPECT_EQ(place.substr(0, (temporary / "kelvaro-debrief-").string().size()),
              (temporary / "kelvaro-debrief-").string());
    EXPECT_EQ(error, "cannot create the folder \"" + gone + "\": No such file or directory; the debrief is in \"" +
                         place + "\" instead");
    EXPECT_EQ(contents(fs::path(place) / "run.csv"), "new");
}

}  // namespace
