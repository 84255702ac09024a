/*
 * Holds the fixed response headers and page policies, and picks apart the raw text of a request:
 * the target's path and query, the Cookie header and the Host header. The parsers work on copies
 * and report missing or unusable input as an empty string, not an error. Query values pass through
 * percentDecoded, cookie values are returned as sent.
 */
#include "class/http.h"

#include <cctype>

const std::vector<std::pair<std::string, std::string>>& securityHeaders()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Security-Policy", "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                                    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

// The station makes the page's icon from its own pixels, as a data: image.
const char stationPagePolicy[] = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; "
                                 "img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                                 "frame-ancestors 'none'";
const char debriefPagePolicy[] = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
                                 "form-action 'none'; frame-ancestors 'none'; sandbox";

std::string requestPath(const std::string& target)
{
    // Without a '?' find gives npos, and substr then takes the whole target.
    return target.substr(0, target.find('?'));
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // No hex digit: percentDecoded tests for this before it combines two digits.
    return -1;
}

std::string percentDecoded(const std::string& text)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes "A" (4 * 16 + 1 = 65), while "%4" or
        // "%zz" keeps its '%' as an ordinary character.
        if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // With the loop's own ++i this passes the whole escape, so a decoded '%' is never
            // decoded a second time.
            i += 2;
        } else if (text[i] == '+') {
            decoded += ' ';
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

}  // namespace

std::string queryParameter(const std::string& target, const std::string& name)
{
    const size_t question = target.find('?');
    if (question == std::string::npos)
        return {};
    size_t at = question + 1;
    // A target ending in '?' or '&' gives one last empty pair; at then becomes size + 1, which
    // ends the loop.
    while (at <= target.size()) {
        size_t end = target.find('&', at);
        if (end == std::string::npos)
            end = target.size();
        const std::string pair = target.substr(at, end - at);
        const size_t equals = pair.find('=');
        // The name is compared undecoded and the first match wins. Splitting precedes decoding, so
        // in "a=x%26y&b=1" the value of a is "x&y".
        if (pair.substr(0, equals) == name)
            return equals == std::string::npos ? std::string() : percentDecoded(pair.substr(equals + 1));
        at = end + 1;
    }
    return {};
}

std::string cookieValue(const std::string& header, const std::string& name)
{
    size_t at = 0;
    while (at < header.size()) {
        // Cookies are separated by "; ", and the space must not become part of the next name.
        while (at < header.size() && header[at] == ' ')
            ++at;
        size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        const std::string pair = header.substr(at, end - at);
        const size_t equals = pair.find('=');
        // A piece without '=' is skipped. Only the first '=' divides, so "t=ab==" gives "ab==" for
        // t.
        if (equals != std::string::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
        at = end + 1;
    }
    return {};
}

std::string ownOrigin(const HttpRequest& request)
{
    if (request.host.empty() || request.host.size() > 255)
        return {};
    std::string host;
    for (const char c : request.host) {
        // Colon and brackets admit a port and an IPv6 literal such as "[::1]:8080"; one other
        // character, a slash or a space say, rejects the whole host.
        const bool allowed =
            std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!allowed)
            return {};
        host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return (request.tls ? "https://" : "http://") + host;
}
