// The rounded quotient of the line drawing against the host's 128-bit
// integers, over the values where the product or the rounding runs out of
// 64 bits.
#include "platform/quotient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Rounds to the nearest integer, with halves towards zero, by working on the magnitude and putting
// the sign back last. The denominator must be positive. The product of two 64-bit values is at
// most 2^126 in size, so it fits.
int64_t reference(int64_t i, int64_t numerator, int64_t denominator)
{
    __int128 product = __int128(i) * numerator;
    bool negative = product < 0;
    unsigned __int128 magnitude = negative ? 0 - (unsigned __int128)product : (unsigned __int128)product;
    // Adding one less than the denominator to the doubled magnitude makes an exact half fall
    // short: 1/2 gives (2 + 1) / 4 = 0 and 3/2 gives (6 + 1) / 4 = 1, while 2/3 gives (4 + 2) / 6
    // = 1.
    unsigned __int128 rounded = (2 * magnitude + uint64_t(denominator) - 1) / (2 * (unsigned __int128)denominator);
    // Keeps the low 64 bits, so a quotient too large for the type wraps, and roundedQuotient is
    // expected to wrap alike. Negating as unsigned avoids signed overflow.
    return int64_t(negative ? 0 - uint64_t(rounded) : uint64_t(rounded));
}

TEST(RoundedQuotient, AgreesWithWideArithmeticAtTheEdges)
{
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    // Gathers around the powers 2^31, 2^32 and 2^62 and both ends of the type. 3037000499 is the
    // largest number whose square still fits in 63 bits; the next one's does not.
    std::vector<int64_t> values = {0,
                                   1,
                                   -1,
                                   2,
                                   -2,
                                   3,
                                   7,
                                   -7,
                                   1000,
                                   -1000,
                                   int64_t(1) << 31,
                                   -(int64_t(1) << 31),
                                   (int64_t(1) << 32) - 1,
                                   int64_t(1) << 32,
                                   (int64_t(1) << 32) + 1,
                                   -(int64_t(1) << 32),
                                   int64_t(3037000499),
                                   int64_t(3037000500),
                                   int64_t(1) << 62,
                                   max / 2,
                                   max - 1,
                                   max,
                                   min + 1,
                                   min};
    std::vector<int64_t> denominators = {
        1, 2, 3, 7, 1000, (int64_t(1) << 32) - 1, int64_t(1) << 32, int64_t(3037000500), max / 2, max - 1, max};
    // All 24 * 24 * 11 = 6336 combinations; the first mismatch ends the test and prints its
    // operands.
    for (int64_t i : values)
        for (int64_t numerator : values)
            for (int64_t denominator : denominators)
                ASSERT_EQ(roundedQuotient(i, numerator, denominator), reference(i, numerator, denominator))
                    << i << " * " << numerator << " / " << denominator;
}

TEST(RoundedQuotient, HalvesRoundTowardsZero)
{
    EXPECT_EQ(roundedQuotient(1, 1, 2), 0);
    EXPECT_EQ(roundedQuotient(-1, 1, 2), 0);
    EXPECT_EQ(roundedQuotient(3, 1, 2), 1);
    EXPECT_EQ(roundedQuotient(-3, 1, 2), -1);
    // Two thirds becomes 1, which tells rounding from mere truncation.
    EXPECT_EQ(roundedQuotient(2, 1, 3), 1);
    EXPECT_EQ(roundedQuotient(-2, 1, 3), -1);
    // Products of 2^64 and more, divided back exactly.
    EXPECT_EQ(roundedQuotient(int64_t(1) << 62, 4, 8), int64_t(1) << 61);
    EXPECT_EQ(roundedQuotient(int64_t(1) << 62, -(int64_t(1) << 40), int64_t(1) << 50), -(int64_t(1) << 52));
}

}  // namespace
