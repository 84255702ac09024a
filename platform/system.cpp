// Screen metrics, icons and cursors, the small string helpers and the
// process calls.
#include <algorithm>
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

// Windows' wsprintfA writes at most this, the zero included.
constexpr int wsprintfLimit = 1024;

// The formatted text, cut at the limit.
struct Output {
    char* buffer;
    int length;

    void put(char c)
    {
        if (length < wsprintfLimit - 1)
            buffer[length++] = c;
    }
    void put(const char* text, int count)
    {
        for (int i = 0; i < count; ++i)
            put(text[i]);
    }
    void pad(char c, int count)
    {
        for (; count > 0; --count)
            put(c);
    }
    // One converted field padded to width. Zeros go after the sign, as in
    // "-0042"; left-aligned, the field is padded with spaces on the right.
    void field(const char* text, int count, bool negative, int width, bool left, bool zero)
    {
        const int fill = width - count - (negative ? 1 : 0);
        if (!left && !zero)
            pad(' ', fill);
        if (negative)
            put('-');
        if (!left && zero)
            pad('0', fill);
        put(text, count);
        if (left)
            pad(' ', fill);
    }
};

// The digits of value in base 10 or 16, lower case, most significant first;
// returns how many. digits has room for 10.
int digitsOf(unsigned value, unsigned base, char* digits)
{
    char reversed[10];
    int n = 0;
    do {
        reversed[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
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

// What win32.h promises: %d %u %x %s %c and %%, with a width and the flags
// '-' and '0' ('0' for the numbers only). Anything else after a '%' is
// written out as it stands and takes no argument.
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
        if (p[1] == '%') {
            out.put('%');
            ++p;
            continue;
        }
        const char* start = p++;
        bool left = false;
        bool zero = false;
        for (; *p == '-' || *p == '0'; ++p)
            (*p == '-' ? left : zero) = true;
        // No field is wider than the whole output.
        int width = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            width = std::min(width * 10 + (*p - '0'), wsprintfLimit);
        const char type = *p;
        const bool number = type == 'd' || type == 'u' || type == 'x';
        if (!number && (zero || (type != 's' && type != 'c'))) {
            out.put(start, int(p - start) + (type != '\0' ? 1 : 0));
            if (type == '\0')
                break;
            continue;
        }
        char digits[10];
        switch (type) {
        case 'd': {
            const int value = va_arg(arguments, int);
            const unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
            out.field(digits, digitsOf(magnitude, 10, digits), value < 0, width, left, zero);
            break;
        }
        case 'u':
        case 'x':
            out.field(digits, digitsOf(va_arg(arguments, unsigned), type == 'u' ? 10 : 16, digits), false, width, left,
                      zero);
            break;
        case 'c':
            digits[0] = char(va_arg(arguments, int));
            out.field(digits, 1, false, width, left, false);
            break;
        default: {  // %s, the one conversion left
            const char* text = va_arg(arguments, const char*);
            if (text == nullptr)
                text = "(null)";
            int length = 0;
            while (length < wsprintfLimit && text[length] != '\0')
                ++length;
            out.field(text, length, false, width, left, false);
            break;
        }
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

DWORD GetTickCount()
{
    ensureStarted();
    return static_cast<DWORD>(presenter().clockNow());
}
