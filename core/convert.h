#pragma once
// Numbers as text and whole numbers, by the system's own fixed-point method:
// doubles are taken apart into their 32-bit words and rebuilt with integer
// operations only.

#include <cstdint>

// Entry k (1..23) at index k - 1: the value of binary place k, 2^-k, in units
// of 10^-9, rounded down.
extern const uint32_t FractionWeights[23];

// The number of bytes formatReal clears and may write in its text buffer.
constexpr int formatBytes = 81;

// Writes value as decimal text with count - 1 fraction digits, rounded half
// up on the next digit: "50.0000", ".0900", "-1.0000" for count 5, and "0",
// "1", "-1" for values whose high word is that of 0.0, 1.0 or -1.0. Clears
// and writes exactly formatBytes bytes of text. A count below 2 acts as 2,
// one above 10 as 10. Outside the range the fields use: magnitudes from 2^32
// up to below 2^64 keep their exact integer digits; 2^64 and more are written
// with a decimal exponent ("1.8447e19"); infinities "inf" and "-inf", NaN "nan".
void formatReal(double value, char* text, int count);

// Reads an optional leading "-", integer digits, a point and fraction digits,
// skipping any other character; every text gives a value (no digits: +0.0).
// Only nine fraction digits count, reduced to 23 binary places. Whole numbers
// from 2^21 up to below 2^32 keep their 21 leading bits ("2097153" gives
// 2097152). Integer parts the 32-bit words cannot hold (2^32 or more, or 2^20
// or more with a fraction) give their exact value plus the 23-place fraction,
// rounded to the nearest double, so no entry wraps into a small number;
// beyond the double range they give an infinity.
void parseReal(double* result, const char* text);

// Rounds a value from 0 up to below 2^31 - 1 to the nearest whole number,
// halves up. Below 0 and NaN give 0; 2^31 - 1 and more give INT32_MAX.
void roundWhole(double value, int32_t* result);
