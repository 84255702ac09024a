// Every one of the 2^23 binary fractions through both conversions, against
// the plain rules: the parser takes the weights greedily from one half
// downwards, the formatter writes the nine digits of the weight sum and
// rounds half up on the digit behind the cut. The conversions reach the same
// results by faster means, and these sweeps hold them to it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/convert.h"

namespace {

constexpr uint32_t placeCount = uint32_t(1) << 23;

// The weight sum of the places set in m, place 1 in bit 22.
uint32_t weightSum(uint32_t m)
{
    uint32_t sum = 0;
    for (int k = 1; k <= 23; ++k) {
        if (m & (uint32_t(1) << (23 - k)))
            sum += FractionWeights[k - 1];
    }
    return sum;
}

uint32_t greedyPlaces(uint32_t fp)
{
    uint32_t m = 0;
    uint32_t sum = 0;
    for (int k = 1; k <= 23; ++k) {
        if (sum + FractionWeights[k - 1] <= fp) {
            sum += FractionWeights[k - 1];
            m |= uint32_t(1) << (23 - k);
        }
    }
    return m;
}

// "1." and nine digits: with an integer part all 23 places reach the double.
double parsedOnePoint(uint32_t fp)
{
    char text[] = "1.000000000";
    for (int i = 10; i >= 2; --i, fp /= 10)
        text[i] = char('0' + fp % 10);
    double value;
    parseReal(&value, text);
    return value;
}

// Each sum of weights and the number just below it are where the greedy
// choice changes, so they decide every fraction text.
TEST(FractionSweep, ParserTakesTheGreedyPlacesAtEveryStep)
{
    int failures = 0;
    for (uint32_t m = 1; m < placeCount && failures < 5; ++m) {
        const uint32_t s = weightSum(m);
        for (uint32_t fp : {s, s - 1}) {
            const double expected = 1.0 + double(greedyPlaces(fp)) / placeCount;
            const double got = parsedOnePoint(fp);
            if (got != expected) {
                ADD_FAILURE() << "fp " << fp << ": got " << got << ", greedy gives " << expected;
                ++failures;
            }
        }
    }
}

// The expected text: nine digits of the weight sum behind the point, cut to
// four and rounded half up on the fifth, the carry running into the integer
// digits (at most 100 here, and none written for 0).
void roundedText(bool negative, uint32_t whole, uint32_t sum, char* text)
{
    uint32_t kept = sum / 100000;
    if (sum / 10000 % 10 >= 5 && ++kept == 10000) {
        kept = 0;
        ++whole;
    }
    if (negative)
        *text++ = '-';
    for (uint32_t unit = 100; unit != 0; unit /= 10) {
        if (whole >= unit)
            *text++ = char('0' + whole / unit % 10);
    }
    *text++ = '.';
    for (uint32_t unit = 1000; unit != 0; unit /= 10)
        *text++ = char('0' + kept / unit % 10);
    *text = '\0';
}

TEST(FractionSweep, FormatterRoundsEveryFractionOfTheFields)
{
    struct Whole {
        bool negative;
        uint32_t whole;
    };
    int failures = 0;
    for (const Whole w : {Whole{false, 99}, Whole{true, 9}, Whole{false, 0}}) {
        for (uint32_t m = 1; m < placeCount && failures < 5; ++m) {
            const double magnitude = w.whole + double(m) / placeCount;
            char text[formatBytes];
            formatReal(w.negative ? -magnitude : magnitude, text, 5);
            char expected[16];
            roundedText(w.negative, w.whole, weightSum(m), expected);
            if (std::strcmp(text, expected) != 0) {
                ADD_FAILURE() << "value " << magnitude << ": got \"" << text << "\", expected \"" << expected << "\"";
                ++failures;
            }
        }
    }
}

}  // namespace
