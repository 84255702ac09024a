// The debrief's numbers are made with printf and strtod, which every C
// library has, so that the browser's older C++ library builds them too. On
// this host the C++ library's std::to_chars makes the same texts by its own
// method: every text must match it byte for byte.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exercise/text.h"

namespace {

template <typename... Format> std::string library(double value, Format... format)
{
    char text[512];
    const auto result = std::to_chars(text, text + sizeof text, value, format...);
    return std::string(text, result.ptr);
}

// Stops at the first mismatch of a sweep, with both texts and the bits.
bool agrees(double value)
{
    const std::string shortest = library(value);
    const std::string fixed = library(value, std::chars_format::fixed);
    if (shortestNumber(value) == shortest && fixedNumber(value) == fixed)
        return true;
    ADD_FAILURE() << std::hex << std::bit_cast<uint64_t>(value) << ": shortest " << shortestNumber(value) << " vs "
                  << shortest << ", fixed " << fixedNumber(value) << " vs " << fixed;
    return false;
}

TEST(Numbers, WriteWhatTheTestsAndFilesShow)
{
    // Times and figures as the debrief has them.
    const std::vector<std::pair<double, std::string>> shortest = {
        {0.05, "0.05"},
        {61.35, "61.35"},
        {117.34999999999548, "117.34999999999548"},
        {40.0, "40"},
        {0.0, "0"},
        {-0.0, "-0"},
        {1e-07, "1e-07"},
        {1000000.0, "1e+06"},
        {0.0001, "1e-04"},
        {123456.0, "123456"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
    };
    for (const auto& [value, text] : shortest)
        EXPECT_EQ(shortestNumber(value), text);
    EXPECT_EQ(fixedNumber(1000000.0), "1000000");
    EXPECT_EQ(fixedNumber(184.15), "184.15");
    EXPECT_EQ(fixedNumber(1e-07), "0.0000001");
    EXPECT_EQ(fullNumber(0.1), "0.10000000000000001");
    EXPECT_EQ(readableNumber(797.894774582222), "797.895");
    EXPECT_EQ(roundedNumber(104.25, 1), "104.2");
    EXPECT_EQ(roundedNumber(1e20, 1), "100000000000000000000.0");
}

// Powers of two, where the doubles below lie twice as close as above, and
// their neighbours; the ends of the range, subnormals included; values of
// sixteen digits where the nearest sixteen-digit text does not read back.
TEST(Numbers, ShortestAgreesWithTheLibraryAtTheEdges)
{
    for (int e = -1074; e <= 1023; ++e) {
        const double power = std::ldexp(1.0, e);
        for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, INFINITY)})
            ASSERT_TRUE(agrees(value));
    }
    for (double value : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                         std::numeric_limits<double>::denorm_min(), 9007199254740993.0, 5e-324, 1.7976931348623157e308,
                         -123.456, 2.2250738585072014e-308, 9.5, 0.3})
        ASSERT_TRUE(agrees(value));
}

// A seeded sweep over every bit pattern of a double, and over the values a
// run holds: hundredths to tens of thousands.
TEST(Numbers, ShortestAgreesWithTheLibraryOnASweep)
{
    std::mt19937_64 random(20240516);
    for (int i = 0; i < 100000; ++i) {
        const double value = std::bit_cast<double>(random());
        if (std::isfinite(value)) {
            ASSERT_TRUE(agrees(value));
        }
    }
    std::uniform_real_distribution<double> figures(0.0, 30000.0);
    for (int i = 0; i < 100000; ++i)
        ASSERT_TRUE(agrees(figures(random)));
}

}  // namespace
