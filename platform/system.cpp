// Screen metrics, icons and cursors, the small string helpers and the
// process calls.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/presenter.h"
#include "platform/presenter_input.h"
#include "platform/resources.h"
#include "platform/startup.h"

namespace {

// Stand-ins whose addresses serve as handles.
char moduleToken;
char arrowCursorToken;
char ibeamCursorToken;

constexpr int wsprintfLimit = 1024;  // Windows' wsprintfA writes at most this, the zero included

struct Output {
    char* buffer;
    int length;

    void put(char c)
    {
        if (length < wsprintfLimit - 1)
            buffer[length++] = c;
    }
};

// One field of a conversion: the digits or text, padded to the width.
void putField(Output& out, const char* text, int length, int width, bool left, char pad)
{
    int fill = width > length ? width - length : 0;
    if (!left) {
        // Zero padding goes after a sign, as in "-0042".
        if (pad == '0' && length > 0 && text[0] == '-') {
            out.put('-');
            ++text;
            --length;
        }
        for (; fill > 0; --fill)
            out.put(pad);
    }
    for (int i = 0; i < length; ++i)
        out.put(text[i]);
    for (; fill > 0; --fill)
        out.put(' ');
}

int formatUnsigned(char* digits, unsigned long long value, unsigned base, bool upper, int precision)
{
    char reversed[32];
    int n = 0;
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        reversed[n++] = symbols[value % base];
        value /= base;
    } while (value != 0);
    while (n < precision && n < 31)
        reversed[n++] = '0';
    for (int i = 0; i < n; ++i)
        digits[i] = reversed[n - 1 - i];
    return n;
}

}  // namespace

int iconImages(HICON icon, const IconImage** images)
{
    *images = nullptr;
    for (int i = 0; i < programIconCount; ++i) {
        if (reinterpret_cast<HICON>(const_cast<IconResource*>(&programIcons[i])) == icon) {
            *images = programIcons[i].images;
            return programIcons[i].imageCount;
        }
    }
    return 0;
}

CursorShape cursorShape(HCURSOR cursor)
{
    return reinterpret_cast<char*>(cursor) == &ibeamCursorToken ? CursorShape::textBeam : CursorShape::arrow;
}

int GetSystemMetrics(int index)
{
    ensureStarted();
    switch (index) {
    case SM_CXSCREEN: return presenter().screenWidth();
    case SM_CYSCREEN: return presenter().screenHeight();
    default: return 0;
    }
}

HICON LoadIconA(HINSTANCE, LPCSTR name)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(name);
    int id = 0;
    if (value != 0 && value <= 0xFFFF)
        id = static_cast<int>(value);
    else if (name != nullptr && name[0] == '#')
        id = std::atoi(name + 1);
    for (int i = 0; i < programIconCount; ++i) {
        if (programIcons[i].id == id)
            return reinterpret_cast<HICON>(const_cast<IconResource*>(&programIcons[i]));
    }
    return nullptr;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name)
{
    if (name == IDC_ARROW)
        return reinterpret_cast<HCURSOR>(&arrowCursorToken);
    if (name == IDC_IBEAM)
        return reinterpret_cast<HCURSOR>(&ibeamCursorToken);
    return nullptr;
}

// %d %i %u %x %X %s %c and %%, with the flags '-', '0' and '#', a width, a
// precision and the size letters 'l' and 'h', which change nothing here.
int wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    if (buffer == nullptr || format == nullptr)
        return 0;
    va_list arguments;
    va_start(arguments, format);
    Output out = {buffer, 0};
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        const char* start = p++;
        bool left = false;
        bool zero = false;
        bool prefix = false;
        for (;; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                zero = true;
            else if (*p == '#')
                prefix = true;
            else
                break;
        }
        int width = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            width = width * 10 + (*p - '0');
        int precision = -1;
        if (*p == '.') {
            precision = 0;
            for (++p; *p >= '0' && *p <= '9'; ++p)
                precision = precision * 10 + (*p - '0');
        }
        while (*p == 'l' || *p == 'h')
            ++p;
        const char pad = zero && !left ? '0' : ' ';
        char digits[40];
        switch (*p) {
        case 'd':
        case 'i': {
            const int value = va_arg(arguments, int);
            const unsigned long long magnitude =
                value < 0 ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(value))
                          : static_cast<unsigned long long>(value);
            int n = 0;
            if (value < 0)
                digits[n++] = '-';
            n += formatUnsigned(digits + n, magnitude, 10, false, precision);
            putField(out, digits, n, width, left, pad);
            break;
        }
        case 'u':
            putField(out, digits, formatUnsigned(digits, va_arg(arguments, unsigned), 10, false, precision), width,
                     left, pad);
            break;
        case 'x':
        case 'X': {
            const unsigned value = va_arg(arguments, unsigned);
            int n = 0;
            if (prefix && value != 0) {
                digits[n++] = '0';
                digits[n++] = *p;
            }
            n += formatUnsigned(digits + n, value, 16, *p == 'X', precision);
            putField(out, digits, n, width, left, pad);
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(arguments, int));
            putField(out, &c, 1, width, left, pad);
            break;
        }
        case 's': {
            const char* text = va_arg(arguments, const char*);
            if (text == nullptr)
                text = "(null)";
            int length = static_cast<int>(std::strlen(text));
            if (precision >= 0 && precision < length)
                length = precision;
            putField(out, text, length, width, left, ' ');
            break;
        }
        case '%': out.put('%'); break;
        default:
            // Not a conversion: the text stays as written.
            for (const char* q = start; q <= p && *q != '\0'; ++q)
                out.put(*q);
            if (*p == '\0')
                --p;
            break;
        }
    }
    va_end(arguments);
    buffer[out.length] = '\0';
    return out.length;
}

LPSTR lstrcpyA(LPSTR destination, LPCSTR source)
{
    if (destination == nullptr || source == nullptr)
        return nullptr;
    return std::strcpy(destination, source);
}

int lstrlenA(LPCSTR text)
{
    return text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
}

HMODULE GetModuleHandleA(LPCSTR name)
{
    return name == nullptr ? reinterpret_cast<HMODULE>(&moduleToken) : nullptr;
}

// The command line as Windows would give it: the arguments joined by spaces,
// those with spaces in them quoted.
LPSTR GetCommandLineA()
{
    static std::string line;
    static bool read = false;
    if (!read) {
        read = true;
        if (FILE* file = std::fopen("/proc/self/cmdline", "rb")) {
            std::string argument;
            auto flush = [&] {
                if (!line.empty())
                    line += ' ';
                const bool quote = argument.find(' ') != std::string::npos || argument.empty();
                line += quote ? "\"" + argument + "\"" : argument;
                argument.clear();
            };
            for (int c; (c = std::fgetc(file)) != EOF;) {
                if (c == '\0')
                    flush();
                else
                    argument += static_cast<char>(c);
            }
            if (!argument.empty())
                flush();
            std::fclose(file);
        }
    }
    return line.data();
}

void ExitProcess(UINT exitCode)
{
    stopWindowSystem();
    std::fflush(nullptr);
    std::exit(static_cast<int>(exitCode));
}
