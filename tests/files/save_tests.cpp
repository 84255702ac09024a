// The one rule for saving a file: what the name stands for decides how.
// tests/tools/sim-test holds kelvaro-sim's pictures to the same rule through
// the real binary (pipes, devices, read-only folders, long names).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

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

// A set is saved whole or not at all: a failure at any file leaves every
// name as it was and no temporary behind.
TEST_F(SaveTest, SavesASetWholeOrNotAtAll)
{
    const std::vector<std::string> names = {"debrief.html", "debrief.json", "run.csv"};
    std::vector<FileToSave> set;
    for (const std::string& name : names) {
        put(root / name, "old " + name);
        set.push_back({(root / name).string(), "new"});
    }
    const auto unchanged = [&] {
        for (const std::string& name : names)
            EXPECT_EQ(contents(root / name), "old " + name) << name;
    };
    SaveFailure failure;

    // A pipe at the second name: refused before a byte is written, where
    // saveFile would wait for a reader.
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    set[1].path = (root / "pipe").string();
    EXPECT_FALSE(saveFiles(set, &failure));
    EXPECT_EQ(failure.file, 1u);
    EXPECT_EQ(failure.reason, "it is not a regular file");
    unchanged();
    fs::remove(root / "pipe");
    set[1].path = (root / "debrief.json").string();

    // A folder at the last name.
    fs::rename(root / "run.csv", root / "kept");
    fs::create_directory(root / "run.csv");
    EXPECT_FALSE(saveFiles(set, &failure));
    EXPECT_EQ(failure.file, 2u);
    EXPECT_EQ(failure.reason, "Is a directory");
    fs::remove(root / "run.csv");
    fs::rename(root / "kept", root / "run.csv");
    unchanged();

    // The disk takes the first two files, not the third: as a full disk
    // does, a file size limit makes the write fail (with SIGXFSZ ignored).
    std::string large(64 * 1024, 'x');
    set[2].bytes = large;
    rlimit before = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool saved = saveFiles(set, &failure);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    EXPECT_EQ(failure.file, 2u);
    EXPECT_EQ(failure.replaced, 0u);
    EXPECT_EQ(failure.reason, "File too large");
    unchanged();
    EXPECT_EQ(entries(root), 3u);

    // Whole: every name replaced, through a link too, which stays.
    fs::create_symlink("run.csv", root / "link.csv");
    set[2] = {(root / "link.csv").string(), "new"};
    ASSERT_TRUE(saveFiles(set, &failure)) << failure.reason;
    for (const std::string& name : names)
        EXPECT_EQ(contents(root / name), "new") << name;
    EXPECT_TRUE(fs::is_symlink(root / "link.csv"));
    EXPECT_EQ(entries(root), 4u);
}

TEST(SaveTemporary, KnowsItsOwnNames)
{
    EXPECT_TRUE(isSaveTemporary(".kelvaro-0123ABCD"));
    for (const char* name :
         {".kelvaro-0123abcd", ".kelvaro-0123ABC", ".kelvaro-0123ABCDE", "kelvaro-0123ABCD", "run.csv"})
        EXPECT_FALSE(isSaveTemporary(name)) << name;
}

}  // namespace
