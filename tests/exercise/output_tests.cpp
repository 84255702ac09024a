#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace
