#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "core/convert.h"
#include "core/tags.h"
#include "core_fixture.h"

namespace {

double parsed(const std::string& text)
{
    double value = -12345.0;
    parseReal(&value, text.c_str());
    return value;
}

uint64_t bitsOf(double value)
{
    return std::bit_cast<uint64_t>(value);
}

struct WordsCase {
    const char* text;
    uint32_t s1;
    uint32_t s2;
};

// The bit pattern the 32-bit construction builds, word by word.
TEST(ParseReal, Words)
{
    const WordsCase cases[] = {
        // Whole numbers.
        {"50", 0x40490000, 0},
        {"100", 0x40590000, 0},
        {"-100", 0xC0590000, 0},
        {"1", 0x3FF00000, 0},
        {"-1", 0xBFF00000, 0},
        {"5.", 0x40140000, 0},
        {"2097151", 0x413FFFFF, 0},
        // Above 2^21 without a fraction only the 21 leading bits are kept.
        {"2097153", 0x41400000, 0},
        // Integer and fraction: 23 places split over both words.
        {"-5.25", 0xC0150000, 0},
        {"99.99999", 0x4058FFFF, 0xD6000000},
        {"1.5.3", 0x3FF87AE1, 0x40000000},
        {"1.00000012", 0x3FF00000, 0x20000000},
        {"1048575.5", 0x412FFFFF, 0},
        // 100 units of 10^-9 lie below the smallest weight.
        {"1.0000001", 0x3FF00000, 0},
        // Pure fractions keep their leading one and 20 places after it.
        {"0.5", 0x3FE00000, 0},
        {".5", 0x3FE00000, 0},
        {"-.5", 0xBFE00000, 0},
        {"0.7", 0x3FE66666, 0},
        {"0.6", 0x3FE33333, 0},
        {"0.04", 0x3FA47AE0, 0},
        {"0.09", 0x3FB70A3C, 0},
        {"0.999999999", 0x3FEFFFFF, 0},
        {"0.000000119", 0x3E800000, 0},
        {"0.0000001", 0, 0},
        // No digits, or only zeros: +0.0, the sign dropped.
        {"", 0, 0},
        {"-", 0, 0},
        {"0", 0, 0},
        {"-0", 0, 0},
        {"-0.0", 0, 0},
        {".", 0, 0},
        {"-.", 0, 0},
    };
    for (const WordsCase& c : cases) {
        const uint64_t bits = bitsOf(parsed(c.text));
        EXPECT_EQ(uint32_t(bits >> 32), c.s1) << '"' << c.text << "\" s1";
        EXPECT_EQ(uint32_t(bits), c.s2) << '"' << c.text << "\" s2";
    }
}

// Anything but digits, a leading "-" and the first "." is skipped.
TEST(ParseReal, LenientTexts)
{
    const std::pair<const char*, double> cases[] = {
        {"+5", 5.0},
        {" 7", 7.0},
        {"12a.5", 12.5},
        {"5-3", 53.0},
        {"--5", -5.0},
        {"1e5", 15.0},
        {"0,5", 5.0},
        {"abc", 0.0},
        {"-x.y", 0.0},
        {"0050", 50.0},
        {"000000000000050", 50.0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(bitsOf(parsed(text)), bitsOf(value)) << '"' << text << '"';
    }
    EXPECT_EQ(parsed("0.123456789"), parsed("0.1234567891"));
}

// Integer parts the 32-bit words cannot hold give the exact value of the
// digits: a wrap must never bring a huge entry back into a tag's limits.
TEST(ParseReal, IntegerPartsBeyondThirtyTwoBits)
{
    const std::pair<const char*, double> cases[] = {
        {"4294967296", 4294967296.0},
        {"4294967346", 4294967346.0},
        {"99999999999", 99999999999.0},
        {"-99999999999", -99999999999.0},
        {"10000000000", 1e10},
        // With a fraction from 2^20 on: the integer and all 23 places.
        {"1048576.5", 1048576.5},
        {"2097153.25", 2097153.25},
        {"-4294967295.5", -4294967295.5},
        {"99999999.75", 99999999.75},
        // A fraction below the smallest weight adds nothing.
        {"1048577.0000001", 1048577.0},
        // More than 53 bits: nearest, ties to even.
        {"9007199254740993", 9007199254740992.0},
        {"9007199254740995", 9007199254740996.0},
        {"9007199254740993.5", 9007199254740994.0},
        {"18446744073709551615", 18446744073709551616.0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(bitsOf(parsed(text)), bitsOf(value)) << '"' << text << '"';
    }
    for (const TagRecord& tag : tagTable) {
        const double v = parsed("99999999999");
        EXPECT_FALSE(tag.lval <= v && v <= tag.hval);
        const double w = parsed("-9999999999");
        EXPECT_FALSE(tag.lval <= w && w <= tag.hval);
    }
}

// Whole numbers of 11 digits and more (all beyond 2^32) round to the nearest
// double, as strtod does; past the largest double they give an infinity.
TEST(ParseReal, LongWholeNumbersRoundToNearest)
{
    std::mt19937_64 random(20240601);
    for (int i = 0; i < 2000; ++i) {
        const int digits = 11 + int(random() % 300);
        std::string text(1, char('1' + random() % 9));
        for (int d = 1; d < digits; ++d)
            text += char('0' + random() % 10);
        const double expected = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(bitsOf(parsed(text)), bitsOf(expected)) << '"' << text << '"';
        ASSERT_EQ(bitsOf(parsed("-" + text)), bitsOf(-expected)) << "\"-" << text << '"';
    }
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(parsed("1" + std::string(308, '0')), 1e308);
    EXPECT_EQ(parsed("1" + std::string(309, '0')), inf);
    EXPECT_EQ(parsed("-" + std::string(5000, '9')), -inf);
}

// Any text gives a number; without a digit it is +0.0.
TEST(ParseReal, AnyTextGivesANumber)
{
    const char alphabet[] = "0123456789-.e+ x9";
    std::mt19937_64 random(11);
    for (int i = 0; i < 100000; ++i) {
        std::string text(random() % 40, ' ');
        bool digit = false;
        for (char& c : text) {
            c = alphabet[random() % (sizeof alphabet - 1)];
            digit = digit || (c >= '0' && c <= '9');
        }
        const double value = parsed(text);
        ASSERT_FALSE(std::isnan(value)) << '"' << text << '"';
        if (!digit) {
            ASSERT_EQ(bitsOf(value), 0u) << '"' << text << '"';
        }
    }
}

// Every field text from -100.0000 to 100.0000 comes back in the standard
// form after parse and format.
TEST(ParseReal, RoundTripsEveryFourDigitText)
{
    char typed[32];
    char shown[formatBytes];
    for (int i = -1000000; i <= 1000000; ++i) {
        const int magnitude = i < 0 ? -i : i;
        const int whole = magnitude / 10000;
        const int fraction = magnitude % 10000;
        std::snprintf(typed, sizeof typed, "%s%d.%04d", i < 0 ? "-" : "", whole, fraction);
        char expected[32];
        if (i == 0) {
            std::snprintf(expected, sizeof expected, "0");
        } else if (magnitude == 10000) {
            std::snprintf(expected, sizeof expected, "%s1", i < 0 ? "-" : "");
        } else if (whole == 0) {
            std::snprintf(expected, sizeof expected, "%s.%04d", i < 0 ? "-" : "", fraction);
        } else {
            std::snprintf(expected, sizeof expected, "%s", typed);
        }
        double value = 0.0;
        parseReal(&value, typed);
        formatReal(value, shown, 5);
        ASSERT_STREQ(shown, expected) << "typed \"" << typed << '"';
    }
}

TEST(ParseReal, RoundTripsOfTheEdges)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0.7", ".7000"},    {"99.99999", "100.0000"}, {"0.999999999", "1.0000"},
        {"1.00000012", "1"}, {"7", "7.0000"},          {"-100", "-100.0000"},
    };
    for (const auto& [typed, shown] : cases) {
        EXPECT_EQ(formatted(parsed(typed)), shown) << '"' << typed << '"';
    }
}

}  // namespace
