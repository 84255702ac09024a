// formatReal on any double with every count from 2 to 10: no crash, no
// undefined behaviour, nothing written outside the 81 bytes, the text ends
// inside them with zeros behind it, and for magnitudes below 2^31 (every tag
// value, which lies within 100, among them) the text equals a reference
// built from the value's bits by whole-number arithmetic.
//
// An input is read three ways, so that the fuzzer reaches the range that
// matters quickly: its first 8 bytes as a bit pattern; the same pattern with
// the exponent folded to give magnitudes from 2^-40 to below 2^9; and any
// bytes after the first 8 as decimal text for strtod, which finds the values
// that lie just beside a rounding boundary ("1.00005", "99.99995").
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/convert.h"

namespace {

constexpr uint32_t oneHigh = 0x3FF00000;
constexpr uint32_t minusOneHigh = 0xBFF00000;

// The fraction cut to 23 binary places, each place k worth 10^9 / 2^k
// rounded down, then count - 1 digits rounded half up on the next one.
std::string reference(double value, int count)
{
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const uint32_t high = uint32_t(bits >> 32);
    if (high == 0)
        return "0";
    if (high == oneHigh)
        return "1";
    if (high == minusOneHigh)
        return "-1";

    const double magnitude = std::fabs(value);
    const uint64_t whole = uint64_t(magnitude);         // below 2^31, so exact
    const double fraction = magnitude - double(whole);  // exact for a double
    const uint32_t places = uint32_t(std::floor(std::ldexp(fraction, 23)));
    uint64_t billionths = 0;
    for (int k = 1; k <= 23; ++k)
        if (places & (uint32_t(1) << (23 - k)))
            billionths += uint32_t(1000000000) >> k;

    // The value in units of 10^-9, then in units of the last kept digit.
    uint64_t units = whole * 1000000000 + billionths;
    const int dropped = 10 - count;
    if (dropped > 0) {
        uint64_t scale = 1;
        for (int i = 1; i < dropped; ++i)
            scale *= 10;
        const uint64_t removedDigit = (units / scale) % 10;
        units = units / (scale * 10) + (removedDigit >= 5 ? 1 : 0);
    }
    const int digits = count - 1;
    uint64_t unit = 1;
    for (int i = 0; i < digits; ++i)
        unit *= 10;

    std::string text = std::signbit(value) ? "-" : "";
    if (units / unit != 0)
        text += std::to_string(units / unit);
    text += '.';
    const std::string fractionDigits = std::to_string(units % unit);
    text += std::string(std::size_t(digits) - fractionDigits.size(), '0') + fractionDigits;
    return text;
}

[[noreturn]] void fail(double value, int count, const char* what, const char* got, const std::string& want)
{
    std::fprintf(stderr, "formatReal(%a = %.17g, count %d): %s; got \"%s\"", value, value, count, what, got);
    if (!want.empty())
        std::fprintf(stderr, ", reference \"%s\"", want.c_str());
    std::fputc('\n', stderr);
    std::abort();
}

void check(double value)
{
    for (int count = 2; count <= 10; ++count) {
        // Exactly 81 bytes on the heap, so that a write past them is caught,
        // filled with a byte the routine never writes.
        char* text = new char[formatBytes];
        std::memset(text, 0x5A, formatBytes);
        formatReal(value, text, count);
        const std::size_t length = strnlen(text, formatBytes);
        if (length == std::size_t(formatBytes))
            fail(value, count, "no terminating zero", "", "");
        for (std::size_t i = length; i < std::size_t(formatBytes); ++i)
            if (text[i] != 0)
                fail(value, count, "bytes behind the text not cleared", text, "");
        if (std::isfinite(value) && std::fabs(value) < 2147483648.0) {
            const std::string want = reference(value, count);
            if (want != text)
                fail(value, count, "mismatch", text, want);
            if (length > 21)
                fail(value, count, "longer than 21 characters", text, "");
        }
        delete[] text;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    uint64_t bits = 0;
    std::memcpy(&bits, data, size < 8 ? size : 8);
    check(std::bit_cast<double>(bits));

    // Sign and mantissa kept, biased exponent folded into 983..1031.
    const uint64_t exponent = 983 + ((bits >> 52) & 0x7FF) % 49;
    const uint64_t folded = (bits & 0x800FFFFFFFFFFFFFull) | (exponent << 52);
    check(std::bit_cast<double>(folded));

    if (size > 8) {
        const std::string decimal(reinterpret_cast<const char*>(data) + 8, size - 8);
        check(std::strtod(decimal.c_str(), nullptr));
    }
    return 0;
}
