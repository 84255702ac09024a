#include "exercise/text.h"

#include <charconv>
#include <system_error>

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

// A buffer far larger than any double's text in the formats below.
template <typename... Format> std::string formatted(double value, Format... format)
{
    char text[64];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value, format...);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("?");
}

}  // namespace

std::string quotedWhole(std::string_view text)
{
    std::string result = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            result += "\\x";
            result += hexDigits[byte >> 4];
            result += hexDigits[byte & 0xF];
        } else {
            result += c;
        }
    }
    result += '"';
    return result;
}

std::string quotedExcerpt(std::string_view text)
{
    if (text.size() <= quotedLength)
        return quotedWhole(text);
    return quotedWhole(text.substr(0, quotedLength)) + "...";
}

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
    return formatted(value);
}

std::string fixedNumber(double value)
{
    return formatted(value, std::chars_format::fixed);
}

std::string fullNumber(double value)
{
    return formatted(value, std::chars_format::general, 17);
}

std::string readableNumber(double value)
{
    return formatted(value, std::chars_format::general, 6);
}
