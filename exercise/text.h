#pragma once
// Text for messages and for the debrief files. Texts from an exercise file or
// typed by a trainee are bytes in Latin-1, the station's character set; the
// files we write are UTF-8.

#include <string>
#include <string_view>
#include <vector>

// The Latin-1 text as UTF-8.
std::string utf8FromLatin1(std::string_view text);

// The text as a JSON string, quotes included, in UTF-8.
std::string jsonString(std::string_view text);

// The text escaped for HTML content and attribute values, in UTF-8. Control
// characters other than tab and line feed, which a page cannot show, become
// U+FFFD.
std::string htmlText(std::string_view text);

// Every number below is written the same on every host: the digits come
// from the C library's correctly rounded printf in the "C" locale, so no
// host's own choices show, and infinities and NaN are spelt out as "inf",
// "-inf", "nan" and "-nan".

// The shortest decimal text that reads back as the same double ("0.05",
// "61.35", "1e-07"), without an exponent when that is no longer ("1e+06",
// but "40", not "4e+01").
std::string shortestNumber(double value);

// The same digits without an exponent ("1000000", not "1e+06"), for times.
std::string fixedNumber(double value);

// The value with 17 significant digits, as printf's "%.17g" writes it.
std::string fullNumber(double value);

// The value with six significant digits, for people to read ("12.3457").
std::string readableNumber(double value);

// The value rounded to this many decimals, as printf's "%.*f" writes it.
std::string roundedNumber(double value, int decimals);

// An exercise file's bytes as the station's Latin-1 text, line for line.
struct FileText {
    std::string text;
    // Whether the bytes were taken as UTF-8 (a mark at the start, or UTF-8
    // throughout with a character beyond ASCII) rather than as Latin-1.
    bool utf8 = false;
    // UTF-16 (a mark, or NULs in every other byte): not read at all.
    bool utf16 = false;
    // The first line, counted from 1, that holds a character Latin-1 does
    // not have, or bytes that are not UTF-8 after a UTF-8 mark, and the
    // character as U+XXXX or the byte as \xNN; such a character becomes
    // '?'. One entry a line, in line order.
    struct Fault {
        int line;
        std::string what;
    };
    std::vector<Fault> faults;
};

FileText latin1FromFile(std::string_view bytes);

// UTF-8 text (a page's, a message's) as the station's Latin-1: a character
// Latin-1 lacks, or a byte that is no part of a UTF-8 character, reads as
// '?'.
std::string latin1FromUtf8(std::string_view text);
