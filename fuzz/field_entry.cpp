// Any text typed into any entry field of the real window, on the headless
// window system, then Enter: the field's tag is either unchanged or holds the
// typed value within its limits, no other tag moves, and the field shows the
// tag's value again.
//
// Input: the first byte picks the tag (its value modulo 20), whether the
// field is emptied first (bit 7) and where it is clicked; the rest is typed,
// one WM_CHAR per byte. Zero bytes cannot be typed and are left out; a byte
// 13 is an Enter of its own, in the middle of the typing.
//
// One window serves every input, since building one costs far more than an
// input. Each input first puts back all that an input can change: every
// tag's value and field text, the focus, and the clipboard (which Ctrl+C,
// Ctrl+X and Ctrl+V reach as characters 3, 24 and 22). So a finding replays
// alone, from a fresh process.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/convert.h"
#include "core/tags.h"
#include "platform/testing/driver.h"
#include "station/reset.h"
#include "tests/reliability/station.h"

namespace {

// What the field hands to the parser on Enter: at most 11 characters.
constexpr int enterChars = 11;

std::string printable(const std::string& text)
{
    std::string shown;
    for (unsigned char c : text) {
        char code[8];
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            std::snprintf(code, sizeof code, "\\x%02x", c);
            shown += code;
        }
    }
    return shown;
}

[[noreturn]] void fail(int tag, const std::string& typed, const std::string& fault)
{
    std::fprintf(stderr, "field entry: tag %d, typed \"%s\": %s\n", tag, printable(typed).c_str(), fault.c_str());
    std::abort();
}

bool sameBits(double a, double b)
{
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

std::string formatted(double value)
{
    char text[formatBytes];
    formatReal(value, text, 5);
    return text;
}

double initialValues[tagCount];

// Every tag's value and field text as after start, the focus on the main
// window, and the clipboard holding the text of tag 1's field.
void putBack(HWND window)
{
    for (int tag = 1; tag <= tagCount; ++tag) {
        tagTable[tag - 1].val = initialValues[tag - 1];
        SetWindowTextA(station::field(tag), formatted(initialValues[tag - 1]).c_str());
    }
    HWND first = station::field(1);
    SendMessageA(first, EM_SETSEL, 0, -1);
    SendMessageA(first, WM_COPY, 0, 0);
    SendMessageA(first, EM_SETSEL, 0, 0);
    SetFocus(window);
    headless::runUntilIdle();
}

// Destroys the window at exit, so that the leak checker sees every control
// freed.
void closeStation()
{
    resetProgram();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static HWND window = nullptr;
    if (window == nullptr) {
        window = station::open();
        if (window == nullptr) {
            std::fprintf(stderr, "field entry: the main window could not be built\n");
            std::abort();
        }
        for (int i = 0; i < tagCount; ++i)
            initialValues[i] = tagTable[i].val;
        std::atexit(closeStation);
    }
    if (size == 0)
        return 0;
    putBack(window);
    const int tag = 1 + data[0] % tagCount;
    const bool empty = (data[0] & 0x80) != 0;
    std::string typed;
    for (std::size_t i = 1; i < size; ++i)
        if (data[i] != 0)
            typed += static_cast<char>(data[i]);

    double before[tagCount];
    for (int i = 0; i < tagCount; ++i)
        before[i] = tagTable[i].val;

    HWND target = station::field(tag);
    if (empty)
        SetWindowTextA(target, "");
    station::clickAndType(tag, (data[0] * 7) % 80, typed);
    if (headless::focus() != target)
        fail(tag, typed, "the field did not keep the focus");

    // An Enter inside the typing has already committed; what stands in the
    // field now is what the last Enter commits.
    const std::string standing = headless::windowText(target).substr(0, enterChars);
    const double atLastEnter = tagTable[tag - 1].val;
    double parsed = 0;
    parseReal(&parsed, standing.c_str());
    station::pressEnter();

    const TagRecord& record = tagTable[tag - 1];
    const double now = record.val;
    char text[240];
    if (std::isnan(now) || now < record.lval || now > record.hval) {
        std::snprintf(text, sizeof text, "the tag holds %.17g, outside %g..%g", now, record.lval, record.hval);
        fail(tag, typed, text);
    }
    const bool inLimits = record.lval <= parsed && parsed <= record.hval;
    const double expected = inLimits ? parsed : atLastEnter;
    if (!sameBits(now, expected)) {
        std::snprintf(text, sizeof text, "\"%s\" gives %.17g; the tag holds %.17g instead of %.17g",
                      printable(standing).c_str(), parsed, now, expected);
        fail(tag, typed, text);
    }
    for (int other = 1; other <= tagCount; ++other) {
        if (other != tag && !sameBits(tagTable[other - 1].val, before[other - 1])) {
            std::snprintf(text, sizeof text, "tag %d moved from %.17g to %.17g", other, before[other - 1],
                          tagTable[other - 1].val);
            fail(tag, typed, text);
        }
    }
    const std::string shown = headless::windowText(target);
    if (shown != formatted(now)) {
        std::snprintf(text, sizeof text, "the field shows \"%s\" for the value %.17g, not \"%s\"",
                      printable(shown).c_str(), now, formatted(now).c_str());
        fail(tag, typed, text);
    }
    return 0;
}
