#pragma once
// Text for messages and for the debrief files. Texts from an exercise file or
// typed by a trainee are bytes in Latin-1, the station's character set; the
// files we write are UTF-8.

#include <string>
#include <string_view>

// The longest piece of offending text a message quotes.
constexpr size_t quotedLength = 60;

// The text in double quotes for a one-line message: quotes and backslashes
// escaped, anything not printable ASCII written as \xNN. Used for paths,
// which are shown whole.
std::string quotedWhole(std::string_view text);

// The same for offending text from a file: longer than quotedLength, it is
// cut there and followed by "...".
std::string quotedExcerpt(std::string_view text);

// The Latin-1 text as UTF-8.
std::string utf8FromLatin1(std::string_view text);

// The text as a JSON string, quotes included, in UTF-8.
std::string jsonString(std::string_view text);

// The text escaped for HTML content and attribute values, in UTF-8. Control
// characters other than tab and line feed, which a page cannot show, become
// U+FFFD.
std::string htmlText(std::string_view text);

// The shortest decimal text that reads back as the same double ("0.05",
// "61.35", "1e-07"). Deterministic on every host: no locale, no printf.
std::string shortestNumber(double value);

// The same without an exponent ("1000000", not "1e+06"), for times.
std::string fixedNumber(double value);

// The value with 17 significant digits, as printf's "%.17g" writes it.
std::string fullNumber(double value);

// The value with six significant digits, for people to read ("12.3457").
std::string readableNumber(double value);
