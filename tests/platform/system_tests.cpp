// The system calls: the formatter, icons and cursors, string helpers.
#include <gtest/gtest.h>

#include <string>

#include "platform/headless/driver.h"
#include "platform/win32.h"

namespace {

std::string format(const char* pattern, int value)
{
    char buffer[1100];
    const int n = wsprintfA(buffer, pattern, value);
    EXPECT_EQ(n, static_cast<int>(std::string(buffer).size()));
    return buffer;
}

TEST(Wsprintf, NumbersWithWidthAndFlags)
{
    struct Case {
        const char* pattern;
        int value;
        const char* text;
    };
    const Case cases[] = {
        // The group buttons' labels.
        {"G%2d", 1, "G 1"},
        {"G%2d", 7, "G 7"},
        {"G%2d", 12, "G12"},
        {"G%2d", 123, "G123"},
        {"%d", 0, "0"},
        {"%d", -42, "-42"},
        {"%d", INT32_MIN, "-2147483648"},
        {"%5d|", -42, "  -42|"},
        {"%-5d|", 42, "42   |"},
        {"%05d", -42, "-0042"},
        {"%-05d|", 7, "7    |"},
        {"%u", -1, "4294967295"},
        {"%x", 255, "ff"},
        {"%X", 255, "FF"},
        {"%#x", 255, "0xff"},
        {"%04x", 10, "000a"},
        {"%ld", 5, "5"},
        {"%.3d", 7, "007"},
        {"%c", 'k', "k"},
        {"100%%", 0, "100%"},
        {"%q", 0, "%q"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(c.pattern, c.value), c.text) << c.pattern;
}

TEST(Wsprintf, StringsAndTheLimit)
{
    char buffer[1100];
    EXPECT_EQ(wsprintfA(buffer, "[%s|%6s|%-6s|%.2s]", "ab", "cd", "ef", "ghij"), 21);
    EXPECT_STREQ(buffer, "[ab|    cd|ef    |gh]");
    const std::string long_(1500, 'z');
    EXPECT_EQ(wsprintfA(buffer, "%s", long_.c_str()), 1023) << "Windows stops at 1024 bytes with the zero";
    EXPECT_EQ(std::string(buffer), long_.substr(0, 1023));
}

TEST(System, StringHelpers)
{
    char buffer[16];
    EXPECT_EQ(lstrcpyA(buffer, "Arial"), buffer);
    EXPECT_STREQ(buffer, "Arial");
    EXPECT_EQ(lstrlenA("Arial"), 5);
    EXPECT_EQ(lstrlenA(nullptr), 0);
}

TEST(System, ModuleCommandLineIconAndCursors)
{
    headless::reset();
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(GetCommandLineA(), nullptr);
    EXPECT_NE(std::string(GetCommandLineA()).find("platform_tests"), std::string::npos);
    EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(99)), nullptr);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR ibeam = LoadCursorA(nullptr, IDC_IBEAM);
    EXPECT_NE(arrow, nullptr);
    EXPECT_NE(ibeam, nullptr);
    EXPECT_NE(arrow, ibeam);
}

}  // namespace
