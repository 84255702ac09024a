#include "exercise/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

void appendUtf8(std::string& out, unsigned char byte)
{
    if (byte < 0x80) {
        out += static_cast<char>(byte);
        return;
    }
    // Latin-1 is the first 256 code points: two UTF-8 bytes for 0x80..0xFF.
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
}

// Infinities and NaN by name, since C libraries spell them differently.
bool nonFinite(double value, std::string* text)
{
    if (std::isfinite(value))
        return false;
    *text = std::string(std::signbit(value) ? "-" : "") + (std::isnan(value) ? "nan" : "inf");
    return true;
}

std::string printed(const char* format, int precision, double value)
{
    std::string text;
    if (nonFinite(value, &text))
        return text;
    // Enough for any double at up to 17 significant digits; "%.*f" of a
    // large value needs more, which the second call provides.
    char small[64];
    const int length = std::snprintf(small, sizeof small, format, precision, value);
    if (length < 0)
        return "?";
    if (static_cast<size_t>(length) < sizeof small)
        return std::string(small, static_cast<size_t>(length));
    text.resize(static_cast<size_t>(length) + 1);
    std::snprintf(text.data(), text.size(), format, precision, value);
    text.resize(static_cast<size_t>(length));
    return text;
}

// A positive finite value as digits d1 d2 ... dn, without trailing zeros,
// and the exponent e of d1.d2...dn times ten to the e.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

// The mantissa of printf's "%.*e" as a whole number of precision digits.
Decimal decimalOf(const char* text)
{
    Decimal decimal;
    const char* p = text;
    for (; *p != 'e'; ++p) {
        if (*p != '.')
            decimal.digits += *p;
    }
    decimal.exponent = std::atoi(p + 1);
    return decimal;
}

bool readsBack(const Decimal& decimal, double value)
{
    const std::string text =
        decimal.digits.substr(0, 1) + "." + decimal.digits.substr(1) + "e" + std::to_string(decimal.exponent);
    return std::strtod(text.c_str(), nullptr) == value;
}

// The decimal one unit in its last place up or down, of as many digits.
Decimal neighbour(const Decimal& decimal, int step)
{
    const size_t count = decimal.digits.size();
    uint64_t limit = 1;
    for (size_t i = 0; i < count; ++i)
        limit *= 10;
    uint64_t mantissa = std::strtoull(decimal.digits.c_str(), nullptr, 10) + static_cast<uint64_t>(step);
    Decimal result;
    result.exponent = decimal.exponent;
    if (mantissa == limit) {
        mantissa = limit / 10;
        ++result.exponent;
    } else if (mantissa < limit / 10) {
        mantissa = limit - 1;
        --result.exponent;
    }
    result.digits = std::to_string(mantissa);
    return result;
}

// The shortest digits that read back as the value and, of those, the ones
// nearest it. For each count of digits in turn the nearest text of that
// many reads back whenever any does, since the values that read back as a
// double lie as far below it as above. Not so at a power of two: the
// doubles just below it lie twice as close together as those above, the
// interval reaches only half as far down, and the text on the value's other
// side may read back where the nearest misses.
//
// A normal double is found from fifteen digits on: fifteen-digit texts lie
// further apart than the interval is wide, so at most one of them reads
// back, and a shorter text that reads back is that one without its zeros.
// A subnormal has fewer bits and may read back from fewer digits.
Decimal shortestDecimal(double value)
{
    int exponent = 0;
    const bool powerOfTwo = std::frexp(value, &exponent) == 0.5;
    const int first = value >= std::numeric_limits<double>::min() ? 15 : 1;
    char text[64];
    Decimal found;
    for (int precision = first; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*e", precision - 1, value);
        found = decimalOf(text);
        if (readsBack(found, value))
            break;
        if (powerOfTwo) {
            const Decimal up = neighbour(found, 1);
            if (readsBack(up, value)) {
                found = up;
                break;
            }
        }
    }
    while (found.digits.size() > 1 && found.digits.back() == '0')
        found.digits.pop_back();
    return found;
}

std::string fixedLayout(const Decimal& decimal)
{
    const std::string& digits = decimal.digits;
    const int count = static_cast<int>(digits.size());
    if (decimal.exponent < 0)
        return "0." + std::string(static_cast<size_t>(-decimal.exponent - 1), '0') + digits;
    if (decimal.exponent >= count - 1)
        return digits + std::string(static_cast<size_t>(decimal.exponent - (count - 1)), '0');
    const size_t point = static_cast<size_t>(decimal.exponent) + 1;
    return digits.substr(0, point) + "." + digits.substr(point);
}

std::string scientificLayout(const Decimal& decimal)
{
    const int exponent = decimal.exponent;
    const int magnitude = exponent < 0 ? -exponent : exponent;
    std::string text(1, decimal.digits[0]);
    if (decimal.digits.size() > 1) {
        text += '.';
        text.append(decimal.digits, 1, std::string::npos);
    }
    text += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10)
        text += '0';
    return text + std::to_string(magnitude);
}

// The shortest digits laid out without an exponent, or, when fixed is false,
// with one where that is shorter.
std::string shortestText(double value, bool fixed)
{
    std::string text;
    if (nonFinite(value, &text))
        return text;
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0.0)
        return sign + "0";
    const Decimal decimal = shortestDecimal(std::fabs(value));
    // Without a fraction the text has as many digits whatever they are, and
    // the exact whole number is the nearest of them: from 2^53 up, where
    // every double is whole, its own digits, not the shortest ones padded.
    const bool whole = decimal.exponent >= static_cast<int>(decimal.digits.size()) - 1;
    const std::string plain = whole ? printed("%.*f", 0, std::fabs(value)) : fixedLayout(decimal);
    if (fixed)
        return sign + plain;
    const std::string scientific = scientificLayout(decimal);
    return sign + (scientific.size() < plain.size() ? scientific : plain);
}

}  // namespace

std::string utf8FromLatin1(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                out += "\\u00";
                out += hexDigits[byte >> 4];
                out += hexDigits[byte & 0xF];
            } else {
                appendUtf8(out, byte);
            }
        }
    }
    out += '"';
    return out;
}

std::string htmlText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t':
        case '\n': out += c; break;
        default:
            // C0 and C1 controls and DEL.
            if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0))
                out += "\xEF\xBF\xBD";
            else
                appendUtf8(out, byte);
        }
    }
    return out;
}

std::string shortestNumber(double value)
{
    return shortestText(value, false);
}

std::string fixedNumber(double value)
{
    return shortestText(value, true);
}

std::string fullNumber(double value)
{
    return printed("%.*g", 17, value);
}

std::string readableNumber(double value)
{
    return printed("%.*g", 6, value);
}

std::string roundedNumber(double value, int decimals)
{
    return printed("%.*f", decimals, value);
}

namespace {

// The length of the UTF-8 sequence at the start of bytes and its code
// point, or 0 when it is not one: no overlong forms, no surrogates, nothing
// past U+10FFFF.
size_t utf8Sequence(std::string_view bytes, uint32_t* codePoint)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = byte(0);
    size_t length = 0;
    uint32_t point = 0;
    uint32_t least = 0;
    if (first < 0x80)
        length = 1, point = first;
    else if (first >= 0xC2 && first <= 0xDF)
        length = 2, point = first & 0x1F, least = 0x80;
    else if (first >= 0xE0 && first <= 0xEF)
        length = 3, point = first & 0x0F, least = 0x800;
    else if (first >= 0xF0 && first <= 0xF4)
        length = 4, point = first & 0x07, least = 0x10000;
    else
        return 0;
    if (bytes.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    *codePoint = point;
    return length;
}

bool utf8Throughout(std::string_view bytes, bool* beyondAscii)
{
    *beyondAscii = false;
    uint32_t point = 0;
    for (size_t at = 0; at < bytes.size();) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const size_t length = utf8Sequence(bytes.substr(at), &point);
        if (length == 0)
            return false;
        *beyondAscii = true;
        at += length;
    }
    return true;
}

// A byte-order mark, or NULs in every other byte of the first few hundred
// (ASCII text in UTF-16 without a mark).
bool looksLikeUtf16(std::string_view bytes)
{
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        return true;
    const size_t sample = std::min<size_t>(bytes.size(), 512) & ~size_t(1);
    size_t even = 0;
    size_t odd = 0;
    for (size_t i = 0; i < sample; ++i)
        (i % 2 == 0 ? even : odd) += bytes[i] == '\0' ? 1 : 0;
    const size_t pairs = sample / 2;
    return pairs > 0 && (even == 0) != (odd == 0) && 4 * (even + odd) >= pairs;
}

std::string codePointText(uint32_t point)
{
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(point));
    return text;
}

}  // namespace

FileText latin1FromFile(std::string_view bytes)
{
    FileText file;
    if (looksLikeUtf16(bytes)) {
        file.utf16 = true;
        return file;
    }
    const std::string_view mark = "\xEF\xBB\xBF";
    bool beyondAscii = false;
    if (bytes.substr(0, mark.size()) == mark) {
        bytes.remove_prefix(mark.size());
        file.utf8 = true;
    } else {
        file.utf8 = utf8Throughout(bytes, &beyondAscii) && beyondAscii;
    }
    if (!file.utf8) {
        file.text = bytes;
        return file;
    }
    file.text.reserve(bytes.size());
    int line = 1;
    int faultLine = 0;
    for (size_t at = 0; at < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x80) {
            file.text += static_cast<char>(byte);
            line += byte == '\n' ? 1 : 0;
            ++at;
            continue;
        }
        uint32_t point = 0;
        const size_t length = utf8Sequence(bytes.substr(at), &point);
        if (length != 0 && point <= 0xFF) {
            file.text += static_cast<char>(point);
            at += length;
            continue;
        }
        file.text += '?';
        if (faultLine != line) {
            faultLine = line;
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
            file.faults.push_back({line, length != 0 ? codePointText(point) : std::string(escaped)});
        }
        at += length != 0 ? length : 1;
    }
    return file;
}

std::string latin1FromUtf8(std::string_view text)
{
    std::string latin1;
    latin1.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            latin1 += static_cast<char>(byte);
            ++at;
            continue;
        }
        uint32_t point = 0;
        const size_t length = utf8Sequence(text.substr(at), &point);
        latin1 += length != 0 && point <= 0xFF ? static_cast<char>(point) : '?';
        at += length != 0 ? length : 1;
    }
    return latin1;
}
