// The one rule for saving a file: what the name stands for decides how.
// tests/tools/sim-test holds kelvaro-sim's pictures to the same rule through
// the real binary (pipes, devices, read-only folders, long names).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "files/save.h"

namespace fs = std::filesystem;

namespace {

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ctest runs the tests at once, each in a folder of its own.
        root = fs::path(testing::TempDir()) /
               (std::string("save-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }

    void TearDown() override { fs::remove_all(root); }

    static std::string contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    static struct stat status(const fs::path& path)
    {
        struct stat s = {};
        stat(path.c_str(), &s);
        return s;
    }

    // The names in the folder: no temporary may be left behind.
    static size_t entries(const fs::path& folder)
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    fs::path root;
};

// A new name, then a regular file replaced whole: a reader holding the old
// file keeps it, the new one keeps its mode, and no temporary is left.
TEST_F(SaveTest, ReplacesARegularFileWhole)
{
    const fs::path file = root / "run.csv";
    std::string reason;
    ASSERT_TRUE(saveFile(file.string(), "first\n", &reason)) << reason;
    EXPECT_EQ(contents(file), "first\n");
    chmod(file.c_str(), 0640);
    const ino_t before = status(file).st_ino;
    ASSERT_TRUE(saveFile(file.string(), std::string("second\0\r\n", 9), &reason)) << reason;
    EXPECT_EQ(contents(file), std::string("second\0\r\n", 9));
    EXPECT_NE(status(file).st_ino, before);
    EXPECT_EQ(status(file).st_mode & 07777, 0640u);
    EXPECT_EQ(entries(root), 1u);
}

// A link stays as it is; the file it leads to is replaced, or made where a
// link to nothing points.
TEST_F(SaveTest, ReplacesTheFileALinkLeadsTo)
{
    fs::create_directory(root / "sub");
    put(root / "sub" / "target.png", "old");
    fs::create_symlink("sub/target.png", root / "link.png");
    fs::create_symlink("made.png", root / "dangling.png");
    std::string reason;
    ASSERT_TRUE(saveFile((root / "link.png").string(), "new", &reason)) << reason;
    ASSERT_TRUE(saveFile((root / "dangling.png").string(), "made", &reason)) << reason;
    EXPECT_EQ(fs::read_symlink(root / "link.png"), "sub/target.png");
    EXPECT_EQ(contents(root / "sub" / "target.png"), "new");
    EXPECT_EQ(fs::read_symlink(root / "dangling.png"), "made.png");
    EXPECT_EQ(contents(root / "made.png"), "made");
    EXPECT_EQ(entries(root), 4u);
    EXPECT_EQ(entries(root / "sub"), 1u);
}

// Anything but a regular file is written where it is, and each failure
// gives the system's reason, leaving the name as it was.
TEST_F(SaveTest, WritesAnythingElseInPlaceAndSaysWhyItCannot)
{
    std::string reason;
    EXPECT_TRUE(saveFile("/dev/null", "bytes", &reason)) << reason;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    put(root / "plain", "x");
    fs::create_directory(root / "folder");
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {"/dev/full", "No space left on device"},
        {(root / "folder").string(), "Is a directory"},
        {(root / "missing" / "run.csv").string(), "No such file or directory"},
        {(root / "plain").string() + "/", "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(saveFile(c.path, "bytes", &reason)) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
    EXPECT_EQ(contents(root / "plain"), "x");
    EXPECT_EQ(entries(root), 2u);
}

}  // namespace
