// parseReal on any byte string: no crash, no undefined behaviour, and for the
// first 11 bytes (all that an entry field hands over) the result equals,
// bit for bit, a reference that reads the digits by the same lenient rules
// but builds the value another way: one 64-bit whole number of 2^-23 units,
// converted once.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/convert.h"

namespace {

constexpr std::size_t fieldChars = 11;

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The text as the parser reads it: an optional leading "-", the digits
// before the first point (anything else skipped), and the first nine digits
// after it in units of 10^-9.
struct Reading {
    bool negative = false;
    uint64_t whole = 0;
    uint32_t billionths = 0;
};

Reading readText(const unsigned char* text, std::size_t length)
{
    Reading r;
    std::size_t start = 0;
    if (length > 1 && text[0] == '-') {
        r.negative = true;
        start = 1;
    }
    std::size_t i = start;
    for (; i < length && text[i] != '.'; ++i)
        if (isDigit(text[i]))
            r.whole = r.whole * 10 + (text[i] - '0');
    uint32_t scale = 100000000;
    for (++i; i < length && scale != 0; ++i) {
        if (!isDigit(text[i]))
            continue;
        r.billionths += (text[i] - '0') * scale;
        scale /= 10;
    }
    return r;
}

// The 10^-9 value of 23 binary places, each place k worth 10^9 / 2^k rounded
// down. Place k is bit 23 - k of places.
uint32_t placesValue(uint32_t places)
{
    uint32_t sum = 0;
    for (int k = 1; k <= 23; ++k)
        if (places & (uint32_t(1) << (23 - k)))
            sum += uint32_t(1000000000) >> k;
    return sum;
}

// Each place is worth more than all the smaller ones together, so the value
// grows with the places and the largest one not above the digits is found by
// bisection.
uint32_t binaryPlaces(uint32_t billionths)
{
    uint32_t low = 0;
    uint32_t high = (uint32_t(1) << 23) - 1;
    while (low < high) {
        const uint32_t middle = low + (high - low + 1) / 2;
        if (placesValue(middle) <= billionths)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

uint64_t keepLeadingBits(uint64_t number, int bits)
{
    const int length = 64 - std::countl_zero(number);
    if (length <= bits)
        return number;
    return number & ~((uint64_t(1) << (length - bits)) - 1);
}

double reference(const unsigned char* text, std::size_t length)
{
    const Reading r = readText(text, length);
    const uint64_t places = binaryPlaces(r.billionths);
    // At most 11 integer digits, below 2^37, so the units fit in 60 bits.
    uint64_t units = (r.whole << 23) | places;
    if (units == 0)
        return 0.0;
    if (r.whole == 0) {
        // A pure fraction keeps its leading one and the next 20 bits.
        units = keepLeadingBits(units, 21);
    } else if (places == 0 && r.whole < (uint64_t(1) << 32)) {
        // A whole number keeps its 21 leading bits.
        units = keepLeadingBits(units, 21);
    }
    // Everything else below 2^20 with a fraction has at most 43 bits and is
    // exact; beyond that the value is the nearest double to the units, and
    // the conversion below rounds to nearest, ties to even.
    const double magnitude = std::ldexp(double(units), -23);
    return r.negative ? -magnitude : magnitude;
}

[[noreturn]] void mismatch(const unsigned char* text, std::size_t length, double got, double want)
{
    std::fprintf(stderr, "parseReal mismatch for \"");
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] >= 0x20 && text[i] < 0x7F)
            std::fputc(text[i], stderr);
        else
            std::fprintf(stderr, "\\x%02x", text[i]);
    }
    std::fprintf(stderr, "\": got %a (0x%016llx), reference %a (0x%016llx)\n", got,
                 static_cast<unsigned long long>(std::bit_cast<uint64_t>(got)), want,
                 static_cast<unsigned long long>(std::bit_cast<uint64_t>(want)));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // The whole input as one string, up to its first zero byte: only the
    // absence of crashes and undefined behaviour is checked, and that the
    // result is a number or an infinity.
    std::vector<char> whole(data, data + size);
    whole.push_back('\0');
    double anyLength = 0;
    parseReal(&anyLength, whole.data());
    if (std::isnan(anyLength)) {
        std::fprintf(stderr, "parseReal gave NaN\n");
        std::abort();
    }

    // An entry field's text: exactly as many bytes as it has, so reading
    // past its zero shows up.
    const std::size_t length = strnlen(whole.data(), std::min(size, fieldChars));
    std::vector<char> field(whole.data(), whole.data() + length);
    field.push_back('\0');
    double got = 0;
    parseReal(&got, field.data());
    const double want = reference(reinterpret_cast<const unsigned char*>(field.data()), length);
    if (std::bit_cast<uint64_t>(got) != std::bit_cast<uint64_t>(want))
        mismatch(reinterpret_cast<const unsigned char*>(field.data()), length, got, want);
    return 0;
}
