// The system calls: the formatter, icons and cursors, string helpers.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/driver.h"
#include "platform/win32.h"

namespace {

// Formats one value and returns the text, checking that wsprintfA's result equals the length up to
// the zero. A mismatch is recorded without stopping, so the caller's comparison still runs.
std::string format(const char* pattern, int value)
{
    // Larger than the 1024 bytes wsprintfA may fill.
    char buffer[1100];
    const int n = wsprintfA(buffer, pattern, value);
    EXPECT_EQ(n, static_cast<int>(std::string(buffer).size()));
    return buffer;
}

// Each conversion the header promises, alone, padded on either side and
// with zeros, and narrower than its text.
TEST(Wsprintf, NumbersWithWidthAndFlags)
{
    struct Case {
        const char* pattern;
        int value;
        const char* text;
    };
    // The width counts the sign, and zeros go between it and the digits: -42 under %05d is
    // "-0042". A '-' flag overrides '0' in either order, so 7 under both %-05d and %0-5d gets four
    // trailing spaces.
    const Case cases[] = {
        // The group buttons' labels.
        {"G%2d", 1, "G 1"},
        {"G%2d", 7, "G 7"},
        {"G%2d", 12, "G12"},
        {"G%2d", 123, "G123"},
        {"%d", 0, "0"},
        {"%d", -42, "-42"},
        {"%d", INT32_MIN, "-2147483648"},
        {"%d", INT32_MAX, "2147483647"},
        {"%5d|", -42, "  -42|"},
        {"%-5d|", 42, "42   |"},
        {"%05d", -42, "-0042"},
        {"%05d", 42, "00042"},
        {"%-05d|", 7, "7    |"},
        {"%0-5d|", 7, "7    |"},
        {"%u", -1, "4294967295"},
        {"%6u|", 42, "    42|"},
        {"%06u", 42, "000042"},
        {"%x", 255, "ff"},
        {"%x", 0, "0"},
        {"%x", -1, "ffffffff"},
        {"%04x", 10, "000a"},
        {"%-4x|", 10, "a   |"},
        {"%c", 'k', "k"},
        {"%3c|", 'k', "  k|"},
        {"%-3c|", 'k', "k  |"},
        {"100%%", 0, "100%"},
        {"%%d", 5, "%d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(c.pattern, c.value), c.text) << c.pattern;
}

// Whatever else follows a '%' is copied as it stands and takes no argument,
// so the next conversion still gets the first one.
TEST(Wsprintf, UnsupportedConversionsStayAsWritten)
{
    // There is one argument, 7. Had %q consumed it, the %d after it would have nothing left to
    // read.
    struct Case {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {"%q %d", "%q 7"},     {"%i %d", "%i 7"},   {"%X %d", "%X 7"},       {"%ld %d", "%ld 7"},
        {"%.3d %d", "%.3d 7"}, {"%#x %d", "%#x 7"}, {"%5.2f %d", "%5.2f 7"}, {"%05s %d", "%05s 7"},
        {"%03c %d", "%03c 7"}, {"%-% %d", "%-% 7"}, {"%d %", "7 %"},         {"%d %-5", "7 %-5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(c.pattern, 7), c.text) << c.pattern;
}

TEST(Wsprintf, StringsAndTheLimit)
{
    char buffer[1100];
    // 30 is the text without its zero: fields of 2, 6, 6, 4 and 6 characters make 24, and the
    // brackets and four bars add 6. A width below the text's length cuts nothing, and a null
    // string prints as (null).
    EXPECT_EQ(wsprintfA(buffer, "[%s|%6s|%-6s|%1s|%s]", "ab", "cd", "ef", "ghij", static_cast<const char*>(nullptr)),
              30);
    EXPECT_STREQ(buffer, "[ab|    cd|ef    |ghij|(null)]");
    const std::string long_(1500, 'z');
    EXPECT_EQ(wsprintfA(buffer, "%s", long_.c_str()), 1023) << "Windows stops at 1024 bytes with the zero";
    EXPECT_EQ(std::string(buffer), long_.substr(0, 1023));
    // The width has eleven digits, more than 32 bits hold, so it must not wrap while being read.
    // Padding comes first, so the limit is reached before the 5 is written.
    EXPECT_EQ(wsprintfA(buffer, "%99999999999d", 5), 1023) << "a width past the limit";
    EXPECT_EQ(std::string(buffer), std::string(1023, ' '));
    // Left-justified, the 5 comes first, 1022 spaces fill the rest and the bar is cut off.
    EXPECT_EQ(wsprintfA(buffer, "%-2000d|", 5), 1023);
    EXPECT_EQ(std::string(buffer), "5" + std::string(1022, ' '));
    // A null buffer or a null pattern gives 0 characters.
    EXPECT_EQ(wsprintfA(nullptr, "%d", 5), 0);
    EXPECT_EQ(wsprintfA(buffer, nullptr), 0);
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
    // This ties the test to its program's name: renaming the executable breaks it.
    EXPECT_NE(std::string(GetCommandLineA()).find("platform_tests"), std::string::npos);
    EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(99)), nullptr);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR ibeam = LoadCursorA(nullptr, IDC_IBEAM);
    EXPECT_NE(arrow, nullptr);
    EXPECT_NE(ibeam, nullptr);
    EXPECT_NE(arrow, ibeam);
}

// The clock in milliseconds, as the presenter keeps it, wrapping at 2^32
// as Windows' does after 49.7 days.
TEST(System, TickCountIsThePresentersClock)
{
    headless::reset();
    EXPECT_EQ(GetTickCount(), 0u);
    headless::advance(1234);
    EXPECT_EQ(GetTickCount(), 1234u);
    // The clock stands at 1234, so this brings it to 2^32 + 5, whose low 32 bits are 5. The shift
    // needs the 64-bit operand, as an int cannot hold 2^32.
    headless::stall((uint64_t(1) << 32) - 1234 + 5);
    EXPECT_EQ(GetTickCount(), 5u);
    headless::reset();
}

}  // namespace
