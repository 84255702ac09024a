#include "core/convert.h"

#include <bit>
#include <cstddef>
#include <cstring>

constexpr uint32_t FractionWeights[23] = {
    500000000, 250000000, 125000000, 62500000, 31250000, 15625000, 7812500, 3906250, 1953125, 976562, 488281, 244140,
    122070,    61035,     30517,     15258,    7629,     3814,     1907,    953,     476,     238,    119,
};

namespace {

constexpr uint32_t signBit = 0x80000000u;
constexpr uint32_t oneHigh = 0x3FF00000u;       // high word of 1.0
constexpr uint32_t minusOneHigh = 0xBFF00000u;  // high word of -1.0
constexpr uint32_t exponentAll = 0x7FF;         // biased exponent of inf and NaN

// The double's bits are copied out and in through memcpy: the same bits as
// std::bit_cast, which the browser build's C++ library lacks, and compilers
// turn the copy into a plain register move.
static_assert(sizeof(double) == sizeof(uint64_t));

uint64_t bitsOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
uint32_t highWord(double value)
{
    return uint32_t(bitsOf(value) >> 32);
}
uint32_t lowWord(double value)
{
    return uint32_t(bitsOf(value));
}
double fromWords(uint32_t s1, uint32_t s2)
{
    const uint64_t bits = (uint64_t(s1) << 32) | s2;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

constexpr uint32_t powersOfTen[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// ---- formatter helpers --------------------------------------------------

// Writes a whole number in decimal at text[at], most significant digit
// first, and returns the position after it. Out of line, as are the other
// helpers of the rare cases below: their buffers would otherwise give every
// conversion a large stack frame with a guard to set and check.
[[gnu::noinline]] int writeWhole(char* text, int at, uint64_t number)
{
    char reversed[20];
    int n = 0;
    do {
        reversed[n++] = char('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (n > 0)
        text[at++] = reversed[--n];
    return at;
}

// The two digits of every number below 100, "00" to "99".
struct DigitPairs {
    char text[200];
};

constexpr DigitPairs makeDigitPairs()
{
    DigitPairs pairs{};
    for (int n = 0; n < 100; ++n) {
        pairs.text[2 * n] = char('0' + n / 10);
        pairs.text[2 * n + 1] = char('0' + n % 10);
    }
    return pairs;
}

constexpr DigitPairs digitPairs = makeDigitPairs();

[[gnu::always_inline]] inline void writePair(char* text, int at, uint32_t number)
{
    std::memcpy(text + at, digitPairs.text + 2 * number, 2);
}

// Writes number as exactly `width` digits with leading zeros, two at a time.
[[gnu::always_inline]] inline void writeDigits(char* text, int at, uint32_t number, int width)
{
    int end = at + width;
    for (; end - at >= 2; end -= 2) {
        writePair(text, end - 2, number % 100);
        number /= 100;
    }
    if (end > at)
        text[at] = char('0' + number % 10);
}

// The four digits of a number below 10000 as the bytes of a word, the
// first in the lowest byte (on a little-endian machine).
[[gnu::always_inline]] inline uint32_t fourDigits(uint32_t number)
{
    uint16_t high;
    uint16_t low;
    std::memcpy(&high, digitPairs.text + 2 * (number / 100), 2);
    std::memcpy(&low, digitPairs.text + 2 * (number % 100), 2);
    return uint32_t(high) | (uint32_t(low) << 16);
}

// Writes a whole number below 10000 at text[at] and returns the position
// after it. All four digits go into one word, the first in its lowest byte,
// and the leading zeros are shifted out: one store, and no branch on how
// many digits there are. The bytes after the number become zeros, which the
// formatter's cleared buffer holds there anyway until it writes the point.
[[gnu::always_inline]] inline int writeSmallWhole(char* text, int at, uint32_t number)
{
    const int digits = 1 + int(number >= 10) + int(number >= 100) + int(number >= 1000);
    if constexpr (std::endian::native == std::endian::little) {
        const uint32_t word = fourDigits(number) >> (8 * (4 - digits));
        std::memcpy(text + at, &word, 4);
    } else {
        writeDigits(text, at, number, digits);
    }
    return at + digits;
}

// The usual text at once, on a little-endian machine: the whole number
// below 1000 (none when !hasWhole), the point and `places` (at most 4)
// digits of kept, in one word of at most 8 bytes and one store. The bytes
// after the text are zeros, as the cleared buffer holds them.
[[gnu::always_inline]] inline void writeShort(char* text, int at, bool hasWhole, uint32_t whole, uint32_t kept,
                                              int places)
{
    const int digits = hasWhole ? 1 + int(whole >= 10) + int(whole >= 100) : 0;
    const uint64_t wholeText = hasWhole ? uint64_t(fourDigits(whole) >> (8 * (4 - digits))) : 0;
    // kept < 10^places: the leading zeros of its four digits beyond places go.
    const uint64_t fraction = '.' | (uint64_t(fourDigits(kept) >> (8 * (4 - places))) << 8);
    const uint64_t word = wholeText | (fraction << (8 * digits));
    std::memcpy(text + at, &word, 8);
}

// number / 10^k for k from 0 to 9, by a constant each, so that the compiler
// multiplies where a division by a looked-up power would take tens of
// cycles.
uint32_t dividedByPowerOfTen(uint32_t number, int k)
{
    switch (k) {
    case 0: return number;
    case 1: return number / 10;
    case 2: return number / 100;
    case 3: return number / 1000;
    case 4: return number / 10000;
    case 5: return number / 100000;
    case 6: return number / 1000000;
    case 7: return number / 10000000;
    case 8: return number / 100000000;
    default: return number / 1000000000;
    }
}

// The sums of FractionWeights for every setting of eight consecutive binary
// places: table g, entry b, adds the weights of places 8g + 1 .. 8g + 8 whose
// bit is set in b (its bit 7 is place 8g + 1). Place 24 has no weight, so the
// last table only sees seven places.
struct WeightSums {
    uint32_t sum[3][256];
};

constexpr WeightSums makeWeightSums()
{
    WeightSums t{};
    for (int g = 0; g < 3; ++g) {
        for (int b = 0; b < 256; ++b) {
            uint32_t sum = 0;
            for (int j = 0; j < 8; ++j) {
                const int k = 8 * g + j + 1;
                if (k <= 23 && (b & (0x80 >> j)))
                    sum += FractionWeights[k - 1];
            }
            t.sum[g][b] = sum;
        }
    }
    return t;
}

constexpr WeightSums weightSums = makeWeightSums();

// The fraction of mantdr in units of 10^-9: one weight for each of the
// binary places 1..23 that is set (place k is bit 32 - k), added a byte of
// places at a time. Bits 8..0 lie below the smallest weight and do not count.
uint32_t fractionSum(uint32_t mantdr)
{
    return weightSums.sum[0][mantdr >> 24] + weightSums.sum[1][(mantdr >> 16) & 0xFF] +
           weightSums.sum[2][(mantdr >> 8) & 0xFF];
}

// Adds one to the digit at text[last] and carries to the left over the
// point. A carry past the leftmost digit inserts a "1" at text[first] and
// moves the rest, text[first] up to the terminating zero at text[end], one
// place right. Returns true when it inserted.
bool carryUp(char* text, int first, int last, int end)
{
    for (int i = last; i >= first; --i) {
        if (text[i] == '.')
            continue;
        if (text[i] != '9') {
            ++text[i];
            return false;
        }
        text[i] = '0';
    }
    std::memmove(text + first + 1, text + first, std::size_t(end - first + 1));
    text[first] = '1';
    return true;
}

// Cuts the digits that follow the point at text[point] to count - 1 and
// rounds half up on the first removed digit. With count 10 the cut falls on
// the terminating zero behind nine digits and nothing is rounded.
bool cutAndRound(char* text, int first, int point, int count)
{
    const int cut = point + count;
    const char removed = text[cut];
    // The digits behind the cut go too, so that the buffer holds nothing but
    // the text and zeros.
    std::memset(text + cut, 0, std::size_t(formatBytes - cut));
    if (removed >= '5')
        return carryUp(text, first, cut - 1, cut);
    return false;
}

// Magnitudes of 2^64 and more (lm of 63 and more) have up to 309 integer
// digits, more than the buffer holds: they are written as one digit, the
// point, count - 1 digits and "e" with the decimal exponent. The digits come
// from the exact whole number, built in 32-bit words and divided by 10^9.
[[gnu::noinline]] void writeWithExponent(char* text, int first, uint32_t lm, uint64_t mantissa53, int count)
{
    // The number is mantissa53 shifted left by lm - 51 places (12 to 971),
    // below 2^1024: 32 words, plus one for the spill of the shift.
    uint32_t words[33] = {};
    const uint32_t shift = lm - 51;
    const uint32_t word = shift / 32;
    const uint32_t bit = shift % 32;
    const uint64_t low = mantissa53 << bit;  // keeps the low 64 bits of the shifted value
    words[word] = uint32_t(low);
    words[word + 1] = uint32_t(low >> 32);
    words[word + 2] = bit == 0 ? 0 : uint32_t(mantissa53 >> (64 - bit));

    char reversed[320];
    int n = 0;
    int top = 32;
    while (top >= 0 && words[top] == 0)
        --top;
    while (top >= 0) {
        uint64_t rest = 0;
        for (int i = top; i >= 0; --i) {
            const uint64_t current = (rest << 32) | words[i];
            words[i] = uint32_t(current / 1000000000u);
            rest = current % 1000000000u;
        }
        while (top >= 0 && words[top] == 0)
            --top;
        // All nine digits of a lower group count, leading zeros included; of
        // the top group only its significant digits.
        for (int j = 0; j < 9; ++j) {
            reversed[n++] = char('0' + rest % 10);
            rest /= 10;
            if (top < 0 && rest == 0)
                break;
        }
    }

    // n is at least 20 here, so the count + 1 digits needed are all there.
    int exponent = n - 1;
    int at = first;
    text[at++] = reversed[--n];
    const int point = at;
    text[at++] = '.';
    for (int i = 0; i < count; ++i)
        text[at++] = reversed[--n];
    if (cutAndRound(text, first, point, count)) {
        // 9.9999|5 became 10.0000: the same digits are 1.0000 one decade up.
        text[first + 1] = '.';
        text[first + 2] = '0';
        text[first + count + 1] = '\0';
        ++exponent;
    }
    at = first + count + 1;
    text[at++] = 'e';
    writeWhole(text, at, uint64_t(exponent));
}

// ---- parser helpers -----------------------------------------------------

// A whole number of up to 34 words, least significant first: more than the
// 1024 bits of the largest double, so an overflow here means infinity.
constexpr int wideWords = 34;
struct WideNumber {
    uint32_t words[wideWords];
    bool overflow;
};

void multiplyAdd(WideNumber& number, uint32_t digit)
{
    if (number.overflow)
        return;
    uint64_t carry = digit;
    for (uint32_t& w : number.words) {
        const uint64_t product = uint64_t(w) * 10 + carry;
        w = uint32_t(product);
        carry = product >> 32;
    }
    if (carry != 0)
        number.overflow = true;
}

// The integer part of length li at text, every digit in it, exactly.
WideNumber wideWhole(const char* text, std::size_t li)
{
    WideNumber whole{};
    for (std::size_t i = 0; i < li; ++i) {
        if (isDigit(text[i]))
            multiplyAdd(whole, uint32_t(text[i] - '0'));
    }
    return whole;
}

bool fitsIn32(const WideNumber& whole)
{
    if (whole.overflow)
        return false;
    for (int i = 1; i < wideWords; ++i) {
        if (whole.words[i] != 0)
            return false;
    }
    return true;
}

// The 23 binary places of fp (units of 10^-9), top-aligned, as taking the
// weights greedily from one half downwards gives them: a weight is taken
// when the sum so far plus it stays at most fp.
//
// Each weight is at least twice the next (floor(x) >= 2 floor(x / 2)) and
// the last two are 238 and 119, so each weight is larger than all smaller
// ones together. The sum S(m) of the places set in a 23-bit m therefore
// grows strictly with m, and the greedy choice is the largest m with
// S(m) <= fp. Every weight falls short of its exact value 10^9 / 2^k by less
// than one, so V(m) - 23 < S(m) <= V(m) with V(m) = m * 10^9 / 2^23 (one
// step of m is 119.2 in V). Thus m0 = floor(fp * 2^23 / 10^9) has
// S(m0) <= V(m0) <= fp, while V(m0) > fp - 119.3 gives V(m0 + 2) > fp + 119
// and S(m0 + 2) > fp: the answer is m0 or m0 + 1.
//
// Only the places 10 to 23 have weights below their exact values, each by
// less than one, so S(m0 + 1) > V(m0 + 1) - 14: when V(m0 + 1) lies 14 or
// more above fp, most of the time, the answer is m0 without a look at the
// weights, and the weights' three loads leave the path to the result.
uint32_t binaryFraction(uint32_t fp)
{
    // fp < 10^9 < 2^30, so the products stay below 2^53.
    uint32_t m = uint32_t((uint64_t(fp) << 23) / 1000000000u);
    const uint64_t above = uint64_t(m + 1) * 1000000000u - (uint64_t(fp) << 23);  // V(m0 + 1) - fp, times 2^23
    if (above < (uint64_t(14) << 23) && m + 1 < (uint32_t(1) << 23) && fractionSum((m + 1) << 9) <= fp)
        ++m;
    return m << 9;
}

bool bitAt(const uint32_t* words, int position)
{
    return (words[position / 32] >> (position % 32)) & 1;
}

// Sets s1 and s2 (s1 already holds the sign) to the double nearest to
// whole + fm / 2^32, ties to even. whole is at least 2^20 here, so the
// number has at least 53 significant bits and the leading one sits at bit 52
// or higher of the combined words.
void assembleExact(const WideNumber& whole, uint32_t fm, uint32_t& s1, uint32_t& s2)
{
    uint32_t words[wideWords + 1];
    words[0] = fm;
    for (int i = 0; i < wideWords; ++i)
        words[i + 1] = whole.words[i];
    int top = -1;
    for (int i = wideWords; i >= 0 && top < 0; --i) {
        if (words[i] != 0)
            top = i * 32 + 31 - std::countl_zero(words[i]);
    }
    if (whole.overflow || top - 32 >= 1024) {
        s1 |= exponentAll << 20;
        s2 = 0;
        return;
    }
    uint64_t significand = 0;
    for (int i = top; i > top - 53; --i)
        significand = (significand << 1) | uint64_t(bitAt(words, i));
    const int roundPosition = top - 53;
    bool roundUp = false;
    if (roundPosition >= 0 && bitAt(words, roundPosition)) {
        bool sticky = false;
        for (int i = roundPosition - 1; i >= 0 && !sticky; --i)
            sticky = bitAt(words, i);
        roundUp = sticky || (significand & 1);
    }
    if (roundUp) {
        ++significand;
        if (significand == (uint64_t(1) << 53)) {
            significand >>= 1;
            ++top;
        }
    }
    const uint32_t biased = uint32_t(top - 32 + 1023);
    if (biased >= exponentAll) {
        s1 |= exponentAll << 20;
        s2 = 0;
        return;
    }
    const uint64_t mantissa = significand & ((uint64_t(1) << 52) - 1);
    s1 |= (biased << 20) | uint32_t(mantissa >> 32);
    s2 = uint32_t(mantissa);
}

// Whether an integer part of more than nine characters reaches 2^32.
[[gnu::noinline]] bool beyond32Bits(const char* integerPart, std::size_t li)
{
    return !fitsIn32(wideWhole(integerPart, li));
}

// The words of whole + fm / 2^32, the sign in sign, for an integer part
// that the 32-bit construction cannot hold; high word first. By value, so
// that the caller's words stay in registers.
[[gnu::noinline]] uint64_t assembleWide(const char* integerPart, std::size_t li, uint32_t fm, uint32_t sign)
{
    uint32_t s1 = sign;
    uint32_t s2 = 0;
    assembleExact(wideWhole(integerPart, li), fm, s1, s2);
    return (uint64_t(s1) << 32) | s2;
}

}  // namespace

namespace {

// The whole conversion, inlined twice below: once for the fields' count of
// 5, where every step that depends on the count folds into constants, and
// once for any other.
[[gnu::always_inline]] inline void formatAny(double value, char* text, int count)
{
    // In two parts: GCC turns one clear of 81 bytes into "rep stos", whose
    // start-up alone costs more than the rest of the conversion, and two
    // into a few vector stores.
    std::memset(text, 0, 64);
    std::memset(text + 64, 0, formatBytes - 64);
    const uint32_t s1 = highWord(value);
    const uint32_t s2 = lowWord(value);

    // Only the high word is compared: 1.0000005 is written "1" too.
    if (s1 == 0) {
        text[0] = '0';
        return;
    }
    if (s1 == minusOneHigh) {
        std::memcpy(text, "-1", 2);
        return;
    }
    if (s1 == oneHigh) {
        text[0] = '1';
        return;
    }

    if (count < 2)
        count = 2;
    if (count > 10)
        count = 10;

    const uint32_t zv = s1 >> 31;
    const uint32_t biased = (s1 >> 20) & exponentAll;
    if (biased == exponentAll) {
        const bool nan = (s1 & 0xFFFFF) != 0 || s2 != 0;
        std::memcpy(text, nan ? "nan" : (zv ? "-inf" : "inf"), nan ? 3 : (zv ? 4 : 3));
        return;
    }

    // The minus goes in either way and is written over when there is none:
    // something always follows at `first`.
    text[0] = '-';
    int at = int(zv);
    const int first = at;  // where a carry past the leftmost digit inserts its "1"

    const uint32_t slm = (s1 >> 30) & 1;
    const uint32_t lm = slm ? (s1 >> 20) & 0x3FF : 1023 - ((s1 >> 20) & 0x3FF);
    const uint32_t msav = (s1 << 12) | (s2 >> 20);  // mantissa bits 1..32

    // The integer part is written once the rounding of the fraction has
    // said whether it carries into it. Below 1 there is no integer digit.
    uint64_t whole = 0;
    bool hasWhole = true;
    uint32_t mantdr = 0;
    if (slm && lm <= 30) {
        // The integer part has lm + 2 binary digits, at most 32: the implicit
        // one and the top lm + 1 bits of msav. In the 53-bit mantissa the
        // fraction is the low 51 - lm bits, which a shift by 13 + lm (13 to
        // 43) puts at the top of a 64-bit word: two shifts, where the parts
        // of the two words took five.
        const uint64_t mantissa53 = (uint64_t(1) << 52) | (uint64_t(s1 & 0xFFFFF) << 32) | s2;
        whole = mantissa53 >> (51 - lm);
        mantdr = uint32_t((mantissa53 << (13 + lm)) >> 32);
    } else if (slm && lm <= 62) {
        // From 2^32 up to below 2^64 the integer part needs a 64-bit word:
        // the 53-bit mantissa with its implicit one, shifted into place. The
        // 51 - lm bits below the integer bits (none from lm 51 on) are the
        // fraction, moved to the top of mantdr.
        const uint64_t mantissa53 = (uint64_t(1) << 52) | (uint64_t(s1 & 0xFFFFF) << 32) | s2;
        if (lm <= 51) {
            const uint32_t fractionBits = 51 - lm;
            whole = mantissa53 >> fractionBits;
            const uint64_t fraction = mantissa53 & ((uint64_t(1) << fractionBits) - 1);
            mantdr = uint32_t(fraction << (32 - fractionBits));
        } else {
            whole = mantissa53 << (lm - 51);
        }
    } else if (slm) {
        const uint64_t mantissa53 = (uint64_t(1) << 52) | (uint64_t(s1 & 0xFFFFF) << 32) | s2;
        writeWithExponent(text, first, lm, mantissa53, count);
        return;
    } else {
        // Below 2: "1" for lm 0, else no integer digit. The implicit one sits
        // at binary place lm; from lm 32 on every place that counts is zero
        // (shifting by 32 or more would be undefined).
        if (lm == 0) {
            whole = 1;
            mantdr = msav;
        } else {
            hasWhole = false;
            if (lm < 32)
                mantdr = (msav >> lm) | (uint32_t(1) << (32 - lm));
        }
    }

    // Of the nine digits of sumdr keep count - 1 and round half up on the
    // next one. A carry out of the kept digits moves into the integer part,
    // which cannot overflow: below 2^32 it is a 32-bit value in 64 bits, and
    // from 2^53 on there are no fraction bits. With count 10 all nine digits
    // stay and nothing is rounded.
    // The round-up and its carry are added, not branched to: the digit
    // removed is as often below 5 as not.
    const uint32_t sumdr = fractionSum(mantdr);
    uint32_t kept = sumdr;
    if (count < 10) {
        // Half up on the first digit removed: half a kept unit added, then
        // cut. sumdr < 10^9 and the half at most 5 * 10^7, below 2^32.
        kept = dividedByPowerOfTen(sumdr + 5 * powersOfTen[9 - count], 10 - count);
        const bool carry = kept == powersOfTen[count - 1];
        kept = carry ? 0 : kept;
        whole += uint64_t(carry);
        hasWhole = hasWhole || carry;
    }
    if constexpr (std::endian::native == std::endian::little) {
        if (whole < 1000 && count <= 5) {
            writeShort(text, at, hasWhole, uint32_t(whole), kept, count - 1);
            return;
        }
    }
    if (hasWhole)
        at = whole < 10000 ? writeSmallWhole(text, at, uint32_t(whole)) : writeWhole(text, at, whole);
    text[at++] = '.';
    writeDigits(text, at, kept, count - 1);
}

}  // namespace

void formatReal(double value, char* text, int count)
{
    constexpr int fieldCount = 5;
    if (count == fieldCount)
        formatAny(value, text, fieldCount);
    else
        formatAny(value, text, count);
}

void parseReal(double* result, const char* text)
{
    // A lone "-" reads as no digits at all: +0.0, below.
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    const char* integerPart = text;
    if (*integerPart == '-') {
        s1 = signBit;
        ++integerPart;
    }

    // One pass over the text. The integer part runs up to the first point
    // or the end; every character after that point, a second point too,
    // belongs to the fraction, of which the first nine digits count.
    // Up to nine integer digits always fit in 32 bits; ip is the integer
    // part modulo 2^32, exact whenever it fits. A digit, by far the most
    // common character, is told by one compare.
    const char* at = integerPart;
    uint32_t ip = 0;
    for (;; ++at) {
        const uint32_t digit = uint32_t(uint8_t(*at)) - uint32_t('0');
        if (digit < 10)
            ip = ip * 10 + digit;
        else if (*at == '.' || *at == '\0')
            break;
    }
    const std::size_t li = std::size_t(at - integerPart);
    uint32_t fp = 0;
    int fractionDigits = 0;
    if (*at == '.') {
        for (++at; *at != '\0'; ++at) {
            const uint32_t digit = uint32_t(uint8_t(*at)) - uint32_t('0');
            if (digit < 10 && fractionDigits < 9) {
                fp = fp * 10 + digit;
                ++fractionDigits;
            }
        }
    }
    fp *= powersOfTen[9 - fractionDigits];  // now in units of 10^-9

    // A longer integer part needs its exact value, in as many words as it
    // takes, to tell whether the 32-bit construction below can hold it; one
    // of up to nine characters has up to nine digits.
    const bool beyond32 = li > 9 && beyond32Bits(integerPart, li);

    const uint32_t fm = binaryFraction(fp);

    if (beyond32 || (ip >= (uint32_t(1) << 20) && fm != 0)) {
        const uint64_t words = assembleWide(integerPart, li, fm, s1);
        s1 = uint32_t(words >> 32);
        s2 = uint32_t(words);
    } else if (ip == 0 && fm == 0) {
        s1 = 0;  // "-0.0" too: the sign is dropped
        s2 = 0;
    } else if (ip == 1 && fm == 0) {
        s1 |= oneHigh;
    } else if (ip == 0) {
        // A pure fraction keeps its leading one and the 20 places after it.
        const uint32_t ks = uint32_t(std::countl_zero(fm));
        const uint32_t fml = fm << ks;
        const uint32_t orm = 1022 - ks;
        s1 |= (orm << 20) | ((fml >> 11) & 0xFFFFF);
    } else {
        // ormi is -1 for ip 1 and at most 18 when a fraction follows (ip is
        // then below 2^20), so the fraction shifts are 12..31 and 1..20.
        const int lead = std::countl_zero(ip);
        const uint32_t ipl = ip << lead;
        const int ormi = 30 - lead;
        if (ip == 1) {
            s1 |= oneHigh;
        } else {
            s1 |= 0x40000000u | (uint32_t(ormi) << 20) | ((ipl >> 11) & 0xFFFFF);
        }
        if (fm != 0) {
            const uint32_t fms1 = fm >> (ormi + 13);
            s1 |= fms1;
            const uint32_t fms2 = fm << (19 - ormi);
            s2 = fms2;
        }
    }
    *result = fromWords(s1, s2);
}

void roundWhole(double value, int32_t* result)
{
    if (!(value >= 0.0)) {
        *result = 0;
        return;
    }
    if (value >= 2147483647.0) {
        *result = INT32_MAX;
        return;
    }
    // s lies in [2, 2^31 + 1), so slm is set and lm is 0..30.
    const double s = value + 2.0;
    const uint32_t s1 = highWord(s);
    const uint32_t s2 = lowWord(s);
    const uint32_t lm = (s1 >> 20) & 0x3FF;
    const uint32_t msav = (s1 << 12) | (s2 >> 20);
    const uint32_t ipart = (msav >> (31 - lm)) | (uint32_t(1) << (lm + 1));
    const uint32_t half = (msav >> (30 - lm)) & 1;
    *result = int32_t(ipart + half - 2);
}
