#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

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

    static std::string contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    static ino_t inode(const fs::path& path)
    {
        struct stat s = {};
        stat(path.c_str(), &s);
        return s.st_ino;
    }

    fs::path root;
    std::string folder;
};

TEST_F(OutputTest, CreatesTheFolderAndReplacesFilesWhole)
{
    std::string error;
    ASSERT_TRUE(prepareFolder(folder, &error)) << error;
    ASSERT_TRUE(writeFileInFolder(folder, "run.csv", "first\n", &error)) << error;
    EXPECT_EQ(contents(fs::path(folder) / "run.csv"), "first\n");

    // A reader holding the old file keeps it: the new one is another file
    // renamed over the name, and no temporary is left behind.
    const ino_t before = inode(fs::path(folder) / "run.csv");
    ASSERT_TRUE(writeFileInFolder(folder, "run.csv", std::string("second\0\r\n", 9), &error)) << error;
    EXPECT_EQ(contents(fs::path(folder) / "run.csv"), std::string("second\0\r\n", 9));
    EXPECT_NE(inode(fs::path(folder) / "run.csv"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // An existing folder is fine; writeDebrief writes all three files.
    Exercise exercise;
    exercise.title = "T";
    exercise.end = 1000;
    ASSERT_TRUE(writeDebrief(folder, exercise, Recording(), {}, &error)) << error;
    for (const char* name : {"debrief.json", "run.csv", "debrief.html"})
        EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / name)) << name;
}

TEST_F(OutputTest, NeverFollowsALinkAtTheTemporarysName)
{
    const fs::path victim = root / "victim";
    put(victim, "keep");
    fs::create_directory(folder);
    fs::create_symlink(victim, fs::path(folder) / ".debrief.json.1.tmp");
    std::string error;
    ASSERT_TRUE(writeFileInFolder(folder, "debrief.json", "{}\n", &error)) << error;
    EXPECT_EQ(contents(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(fs::path(folder) / ".debrief.json.1.tmp"));
    EXPECT_EQ(contents(fs::path(folder) / "debrief.json"), "{}\n");
}

TEST_F(OutputTest, WritesThroughALinkInPlace)
{
    const fs::path elsewhere = root / "elsewhere.csv";
    put(elsewhere, "old old old\n");
    fs::create_directory(folder);
    fs::create_symlink(elsewhere, fs::path(folder) / "run.csv");
    std::string error;
    ASSERT_TRUE(writeFileInFolder(folder, "run.csv", "new\n", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(fs::path(folder) / "run.csv"));
    EXPECT_EQ(contents(elsewhere), "new\n");

    // A link to nowhere makes no file where it points.
    fs::create_symlink(root / "nowhere", fs::path(folder) / "debrief.json");
    EXPECT_FALSE(writeFileInFolder(folder, "debrief.json", "{}\n", &error));
    EXPECT_EQ(error, "cannot open \"" + folder + "/debrief.json\" for writing: No such file or directory");
    EXPECT_FALSE(fs::exists(root / "nowhere"));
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

    fs::create_directories(fs::path(folder) / "debrief.html");
    EXPECT_FALSE(writeFileInFolder(folder, "debrief.html", "x", &error));
    EXPECT_EQ(error, "cannot write \"" + folder + "/debrief.html\": it is a folder");

    // A full disk: the write itself fails, and says so with its cause.
    fs::create_symlink("/dev/full", fs::path(folder) / "run.csv");
    EXPECT_FALSE(writeFileInFolder(folder, "run.csv", "x", &error));
    EXPECT_EQ(error, "cannot write \"" + folder + "/run.csv\": No space left on device");

    EXPECT_FALSE(writeFileInFolder((root / "missing").string(), "run.csv", "x", &error));
    EXPECT_EQ(error,
              "cannot create \"" + (root / "missing" / ".run.csv.1.tmp").string() + "\": No such file or directory");
}

}  // namespace
