/*
 * Checks that roundWhole turns a double into a whole int32_t with halves going up, and that values
 * beyond either end of its range are held there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/convert.h"

namespace {

int32_t rounded(double value)
{
    // No case expects -7, so a call that stored nothing would fail its comparison.
    int32_t result = -7;
    roundWhole(value, &result);
    return result;
}

TEST(RoundWhole, HalvesGoUp)
{
    // The double just below 0.5 gives 1, not 0: adding 0.5 to it in double arithmetic already
    // rounds to 1.0. Near 2^31 a double still holds halves exactly, so 2147483646.5 can reach
    // 2147483647.
    const std::pair<double, int32_t> cases[] = {
        {0.0, 0},
        {0.4, 0},
        {std::nextafter(0.5, 0.0), 1},
        {0.5, 1},
        {1.125, 1},
        {1.5, 2},
        {2.5, 3},
        {54.175599, 54},
        {99.5, 100},
        {124.49, 124},
        {249.5, 250},
        {250.0, 250},
        {-0.0, 0},
        // The top of the range still rounds exactly.
        {2147483645.5, 2147483646},
        {2147483646.0, 2147483646},
        {2147483646.5, 2147483647},
    };
    for (const auto& [value, result] : cases) {
        EXPECT_EQ(rounded(value), result) << value;
    }
}

// Outside 0..2^31 - 1: held at the nearest end; NaN gives 0.
TEST(RoundWhole, OutsideItsRange)
{
    const std::pair<double, int32_t> cases[] = {
        {-0.4, 0},
        {-3.0, 0},
        {-1e300, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {2147483647.0, INT32_MAX},
        {4294967296.0, INT32_MAX},
        {1e300, INT32_MAX},
        {std::numeric_limits<double>::infinity(), INT32_MAX},
    };
    for (const auto& [value, result] : cases) {
        EXPECT_EQ(rounded(value), result) << value;
    }
}

}  // namespace
