#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/convert.h"
#include "core_fixture.h"

namespace {

struct FormatCase {
    double value;
    const char* text;
};

void expectTexts(const FormatCase* cases, std::size_t n, int count)
{
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(formatted(cases[i].value, count), cases[i].text)
            << "value " << cases[i].value << " (bits " << std::hex << std::bit_cast<uint64_t>(cases[i].value)
            << ") count " << std::dec << count;
    }
}

TEST(FractionWeights, AreTheRoundedDownBinaryPlaces)
{
    uint32_t sum = 0;
    for (int k = 1; k <= 23; ++k) {
        EXPECT_EQ(FractionWeights[k - 1], 1000000000u / (1u << k)) << "entry " << k;
        sum += FractionWeights[k - 1];
    }
    EXPECT_EQ(sum, 999999874u);
}

// The texts the fields show: count 5.
TEST(FormatReal, FieldTexts)
{
    const FormatCase cases[] = {
        // Special high words are written without a point, whatever follows in
        // the low word.
        {0.0, "0"},
        {1.0, "1"},
        {1.0000005, "1"},
        {-1.0, "-1"},
        // Zero and sign: no leading zero before the point, and -0.0 is not special.
        {-0.0, "-.0000"},
        {0.5, ".5000"},
        {-0.5, "-.5000"},
        {0.04, ".0400"},
        {0.09, ".0900"},
        {0.7, ".7000"},
        {-0.7, "-.7000"},
        // Integer digits.
        {1.5, "1.5000"},
        {2.0, "2.0000"},
        {3.14159, "3.1416"},
        {12.345, "12.3450"},
        {20.0, "20.0000"},
        {50.0, "50.0000"},
        {60.5, "60.5000"},
        {100.0, "100.0000"},
        {-50.5, "-50.5000"},
        {-100.0, "-100.0000"},
        // The rounding carry runs over the point and can add a leading digit.
        {0.99996, "1.0000"},
        {-0.99996, "-1.0000"},
        {9.99996, "10.0000"},
        {-9.99996, "-10.0000"},
        {99.99996, "100.0000"},
        {99.99995, "99.9999"},
        // The fraction is truncated to 23 places before rounding.
        {1.00005, "1.0000"},
        {0.00025, ".0002"},
        // Tiny magnitudes keep their sign but no digit.
        {0.000001, ".0000"},
        {2.9e-10, ".0000"},
        {-8.5e-14, "-.0000"},
        {-5e-324, "-.0000"},
        {1e-310, ".0000"},
        {5e-324, "0"},
    };
    expectTexts(cases, std::size(cases), 5);
}

TEST(FormatReal, OtherCounts)
{
    struct Row {
        double value;
        int count;
        const char* text;
    };
    const Row rows[] = {
        {0.7, 2, ".7"},
        {0.7, 8, ".6999999"},
        {0.7, 10, ".699999925"},
        {12.345, 3, "12.34"},
        {12.345, 4, "12.345"},
        {99.99995, 4, "100.000"},
        {99.99995, 6, "99.99995"},
        {0.5, 10, ".500000000"},
        // The special texts do not depend on the count.
        {0.0, 2, "0"},
        {1.0, 10, "1"},
        {-1.0, 3, "-1"},
        // Counts outside 2..10 act as the nearest end.
        {0.7, 1, ".7"},
        {0.7, 0, ".7"},
        {0.7, -40, ".7"},
        {0.7, 11, ".699999925"},
        {0.7, 1000, ".699999925"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(formatted(r.value, r.count), r.text) << r.value << " count " << r.count;
    }
}

// No field ever shows these; the texts stay readable and short.
TEST(FormatReal, BeyondTheFieldRange)
{
    const FormatCase cases[] = {
        // Up to below 2^64 the integer digits are exact.
        {2147483648.0, "2147483648.0000"},
        {4294967295.5, "4294967295.5000"},
        {-4294967296.0, "-4294967296.0000"},
        {1099511627776.25, "1099511627776.2500"},
        {9223372036854775808.0, "9223372036854775808.0000"},
        {18446744073709549568.0, "18446744073709549568.0000"},
        // From 2^64 on, one digit and a decimal exponent, rounded the same way.
        {18446744073709551616.0, "1.8447e19"},
        {-1e20, "-1.0000e20"},
        {9.99999e25, "1.0000e26"},
        {1e300, "1.0000e300"},
        {DBL_MAX, "1.7977e308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    expectTexts(cases, std::size(cases), 5);
    EXPECT_EQ(formatted(DBL_MAX, 10), "1.797693135e308");
    EXPECT_EQ(formatted(DBL_MAX, 2), "1.8e308");
}

// The buffer is cleared to exactly 81 bytes and nothing past them is touched,
// for any value and any count.
TEST(FormatReal, StaysWithinItsBytes)
{
    const double values[] = {
        0.0,
        -0.0,
        0.7,
        -9.99996,
        99.99995,
        4294967295.5,
        -18446744073709549568.0,
        -DBL_MAX,
        DBL_MAX,
        -9.99999e25,
        5e-324,
        -DBL_MIN,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
    };
    const int counts[] = {-1000, 0, 1, 2, 5, 9, 10, 11, 1 << 30};
    auto check = [](double v, int count) {
        char buffer[120];
        std::memset(buffer, 'x', sizeof buffer);
        formatReal(v, buffer, count);
        const std::size_t length = strnlen(buffer, formatBytes);
        ASSERT_LT(length, std::size_t(formatBytes)) << v << " count " << count;
        for (std::size_t i = length; i < std::size_t(formatBytes); ++i) {
            ASSERT_EQ(buffer[i], '\0') << v << " count " << count << " byte " << i;
        }
        for (std::size_t i = formatBytes; i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], 'x') << v << " count " << count << " byte " << i;
        }
    };
    for (double v : values) {
        for (int count : counts)
            check(v, count);
    }
    // And any bit pattern at all.
    std::mt19937_64 random(81);
    for (int i = 0; i < 200000; ++i) {
        check(std::bit_cast<double>(random()), int(random() % 14) - 2);
    }
}

// 9.99999999 keeps all 23 places, ".999999874": the carry runs into the
// integer digits and adds one for every count that removes a 9 or the 8.
TEST(FormatReal, CutAndCarryAtEveryCount)
{
    const char* const texts[] = {"10.0",      "10.00",     "10.000",     "10.0000",    "10.00000",
                                 "10.000000", "9.9999999", "9.99999987", "9.999999874"};
    for (int count = 2; count <= 10; ++count) {
        EXPECT_EQ(formatted(9.99999999, count), texts[count - 2]) << "count " << count;
        EXPECT_EQ(formatted(-9.99999999, count), std::string("-") + texts[count - 2]) << "count " << count;
    }
}

}  // namespace
