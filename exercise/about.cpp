/*
 * Converts wall-clock moments to ISO 8601 text and back, and checks the names a debrief carries.
 * Dates pass through a day count: daysFromCivil and civilFromDays undo each other, and the C
 * library serves only to find the local offset. WallTime keeps UTC, so the offset is added when
 * writing and subtracted when reading. A trainee's name is converted to Latin-1 first and judged
 * on those bytes.
 */
#include "exercise/about.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "exercise/text.h"

namespace {

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's
// algorithms), so that no time zone of the C library's enters.
int64_t daysFromCivil(int64_t year, int month, int day)
{
    // The year is taken to begin in March, so that a leap day comes last and shifts no later
    // month. January and February belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Counts from 1 March as day 0. For 2025-03-04 this is 3, the day of the era is 9134, and the
    // function returns 20151.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int64_t* year, int* month, int* day)
{
    days += 719468;
    // Division truncates toward zero, so a negative count is moved down first to land in the era
    // below.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365. Day 20151 gives day 9134 of era 5, then
    // (9134 - 6) / 365 = 25, hence year 2025.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthPart = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * monthPart + 2) / 5 + 1);
    *month = static_cast<int>(monthPart < 10 ? monthPart + 3 : monthPart - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t floorDivide(int64_t a, int64_t b)
{
    // Rounds down where plain division rounds toward zero: -1 by 86400 gives -1, not 0, so a
    // moment before 1970 falls on the day before with a remainder that is not negative.
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

bool digits(std::string_view text, size_t at, size_t count, int* value)
{
    // Checked before any character is read, which keeps the indexing below in range. Signs and
    // spaces are refused, unlike in the library's number parsers.
    if (at + count > text.size())
        return false;
    *value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        *value = *value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

WallTime wallClockNow()
{
    WallTime now;
    now.millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The offset: local time's fields read as if they were UTC, less UTC.
    const std::time_t seconds = static_cast<std::time_t>(floorDivide(now.millis, 1000));
    std::tm local = {};
#ifdef _WIN32
    // The two functions take their arguments in opposite order and report success differently:
    // zero here, a non-null pointer below.
    const bool known = localtime_s(&local, &seconds) == 0;
#else
    const bool known = localtime_r(&seconds, &local) != nullptr;
#endif
    // If the local time cannot be had, offsetMinutes stays 0 and the moment is written as UTC.
    if (known) {
        const int64_t asUtc = daysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
                              local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
        const int64_t offset = asUtc - static_cast<int64_t>(seconds);
        // Whole minutes, as time zones have them.
        if (offset > -24 * 3600 && offset < 24 * 3600)
            now.offsetMinutes = static_cast<int>(offset / 60);
    }
    return now;
}

std::string isoTime(const WallTime& time)
{
    const int64_t local = floorDivide(time.millis, 1000) + static_cast<int64_t>(time.offsetMinutes) * 60;
    const int64_t days = floorDivide(local, 86400);
    const int64_t second = local - days * 86400;
    int64_t year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, &year, &month, &day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(year), month, day,
                  static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
    std::string out = text;
    if (time.offsetMinutes == 0)
        return out + "Z";
    // The sign is written apart from the digits: -90 becomes "-01:30", and -30 keeps its minus
    // although its hours are zero.
    const int magnitude = time.offsetMinutes < 0 ? -time.offsetMinutes : time.offsetMinutes;
    std::snprintf(text, sizeof text, "%c%02d:%02d", time.offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return out + text;
}

bool readIsoTime(std::string_view text, WallTime* time)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test stands before the first single-character index, so a short text is refused
    // without reading past its end.
    if (!digits(text, 0, 4, &year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, &month) ||
        text[7] != '-' || !digits(text, 8, 2, &day) || text[10] != 'T' || !digits(text, 11, 2, &hour) ||
        text[13] != ':' || !digits(text, 14, 2, &minute) || text[16] != ':' || !digits(text, 17, 2, &second))
        return false;
    // Second 60 is let through, as leap seconds are written; the sum below carries it into the
    // next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
    }
    int offset = 0;
    if (at + 1 == text.size() && text[at] == 'Z') {
        offset = 0;
    } else {
        int hours = 0, minutes = 0;
        // Exactly six characters must remain, which rules out trailing text and keeps the indexes
        // after it in range.
        if (at + 6 != text.size() || (text[at] != '+' && text[at] != '-') || !digits(text, at + 1, 2, &hours) ||
            text[at + 3] != ':' || !digits(text, at + 4, 2, &minutes) || hours > 23 || minutes > 59)
            return false;
        offset = (hours * 60 + minutes) * (text[at] == '-' ? -1 : 1);
    }
    const int64_t local = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // *time is written only once the whole text has passed. 09:05 at +01:00 loses 60 minutes and
    // is stored as 08:05 UTC.
    time->millis = (local - static_cast<int64_t>(offset) * 60) * 1000;
    time->offsetMinutes = offset;
    return true;
}

std::string fileNameOnly(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string traineeNameProblem(std::string_view name)
{
    // Must come first, since front() and back() below need at least one character.
    if (name.empty())
        return "the trainee's name is empty";
    if (name.size() > longestTraineeName)
        return "the trainee's name is longer than " + std::to_string(longestTraineeName) + " characters";
    for (char c : name) {
        // A plain char may be signed; an accented Latin-1 letter would then be negative and pass
        // for a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0))
            return "the trainee's name holds a control character";
    }
    if (name.front() == ' ' || name.back() == ' ')
        return "the trainee's name begins or ends with a space";
    return std::string();
}

bool readTraineeName(std::string_view given, std::string* name, std::string* problem)
{
    // The length limit applies after this conversion, so a letter that takes two bytes in UTF-8
    // counts as one.
    const FileText text = latin1FromFile(given);
    if (text.utf16 || !text.faults.empty() || text.text.find('\n') != std::string::npos) {
        *problem = text.faults.empty() ? "the trainee's name holds a control character"
                                       : "the trainee's name holds " + text.faults.front().what +
                                             ", a character the station's Latin-1 does not have";
        return false;
    }
    *problem = traineeNameProblem(text.text);
    if (!problem->empty())
        return false;
    *name = text.text;
    return true;
}
