// An exact rounded quotient of a product that may not fit in 64 bits, in
// plain 64-bit arithmetic: 32-bit MinGW has no 128-bit integer type.
#pragma once

#include <cstdint>

// i * numerator / denominator rounded to the nearest integer, an exact half
// rounding towards zero. denominator > 0. A quotient beyond 64 bits keeps
// its low 64 bits.
inline int64_t roundedQuotient(int64_t i, int64_t numerator, int64_t denominator)
{
    bool negative = (i < 0) != (numerator < 0) && i != 0 && numerator != 0;
    uint64_t a = i < 0 ? 0 - uint64_t(i) : uint64_t(i);
    uint64_t b = numerator < 0 ? 0 - uint64_t(numerator) : uint64_t(numerator);
    uint64_t divisor = 2 * uint64_t(denominator);

    // The magnitude of the product, high:low, from 32-bit halves.
    uint64_t aLow = a & 0xffffffffu, aHigh = a >> 32;
    uint64_t bLow = b & 0xffffffffu, bHigh = b >> 32;
    uint64_t lowLow = aLow * bLow;
    uint64_t middle1 = aHigh * bLow + (lowLow >> 32);
    uint64_t middle2 = aLow * bHigh + (middle1 & 0xffffffffu);
    uint64_t high = aHigh * bHigh + (middle1 >> 32) + (middle2 >> 32);
    uint64_t low = (middle2 << 32) | (lowLow & 0xffffffffu);

    // 2 * magnitude + denominator - 1; the magnitude is below 2^126, so
    // nothing carries out of the top.
    high = (high << 1) | (low >> 63);
    low <<= 1;
    uint64_t addend = uint64_t(denominator) - 1;
    low += addend;
    if (low < addend)
        ++high;

    uint64_t quotient;
    if (high == 0) {
        quotient = low / divisor;
    } else {
        // Long division, a bit at a time; only products beyond 64 bits
        // come here.
        uint64_t remainderHigh = 0, remainder = 0;
        quotient = 0;
        for (int bit = 127; bit >= 0; --bit) {
            uint64_t next = bit >= 64 ? (high >> (bit - 64)) & 1 : (low >> bit) & 1;
            remainderHigh = (remainderHigh << 1) | (remainder >> 63);
            remainder = (remainder << 1) | next;
            quotient <<= 1;
            if (remainderHigh != 0 || remainder >= divisor) {
                remainder -= divisor;
                remainderHigh = 0;
                quotient |= 1;
            }
        }
    }
    return int64_t(negative ? 0 - quotient : quotient);
}
