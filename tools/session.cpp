// Runs script commands against the real main window: input goes through the
// headless driver as a user's would, time through its virtual clock.
#include "tools/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/tags.h"
#include "exercise/debrief.h"
#include "platform/testing/driver.h"
#include "station/open.h"
#include "station/reset.h"
#include "ui/station.h"

namespace {

// Calls visit with the command id of every button of the window: the step
// rates, the modes and the groups.
template <typename Visit> void forEachButtonId(Visit visit)
{
    for (DWORD id : rateCommands)
        visit(id);
    for (DWORD id : modeCommands)
        visit(id);
    for (int group = 0; group < groupCount; ++group)
        visit(commandGroup1 + static_cast<DWORD>(group));
}

constexpr int virtualKeys[scriptKeyCount] = {VK_RETURN, VK_BACK, VK_DELETE, VK_LEFT, VK_RIGHT, VK_HOME, VK_END};

struct Session {
    HWND window = nullptr;
    uint64_t (*clockLeft)() = nullptr;
    WNDPROC windowProc = nullptr;
    uint64_t ticks = 0;  // since the start of the run
    FILE* record = nullptr;
    std::string recordPath;
    int recordError = 0;  // errno of the first failed row, 0 while all is well
    char recordBuffer[1 << 16];
};

Session session;

std::string systemReason(int error)
{
    return error != 0 ? std::string(": ") + std::strerror(error) : std::string();
}

void writeRow()
{
    if (session.record == nullptr || session.recordError != 0)
        return;
    FILE* file = session.record;
    errno = 0;
    int written = std::fprintf(file, "%llu", static_cast<unsigned long long>(session.ticks));
    for (int tag = 0; tag < tagCount && written >= 0; ++tag)
        written = std::fprintf(file, ",%.17g", tagTable[tag].val);
    if (written >= 0)
        written = std::fputc('\n', file);
    if (written < 0)
        session.recordError = errno != 0 ? errno : EIO;
}

// Sits in front of the main window procedure only to see the ticks go by:
// every message reaches the real procedure unchanged.
LRESULT CALLBACK watchTicks(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const bool tick = isTick(message, wParam, stepRate);
    const LRESULT result = CallWindowProcA(session.windowProc, window, message, wParam, lParam);
    if (tick) {
        ++session.ticks;
        writeRow();
    }
    return result;
}

void flushRecord()
{
    if (session.record == nullptr || session.recordError != 0)
        return;
    errno = 0;
    if (std::fflush(session.record) != 0)
        session.recordError = errno != 0 ? errno : EIO;
}

bool recordFailure(std::string* reason)
{
    if (session.recordError == 0)
        return false;
    *reason = "cannot write to " + quoted(session.recordPath) + systemReason(session.recordError);
    return true;
}

bool closeRecord(std::string* reason)
{
    if (session.record == nullptr)
        return true;
    errno = 0;
    const bool closed = std::fclose(session.record) == 0;
    session.record = nullptr;
    if (recordFailure(reason))
        return false;
    if (!closed) {
        *reason = "cannot write to " + quoted(session.recordPath) + systemReason(errno);
        return false;
    }
    return true;
}

bool openRecord(const std::string& path, std::string* reason)
{
    if (!closeRecord(reason))
        return false;
    errno = 0;
    FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) {
        *reason = "cannot open " + quoted(path) + " for writing" + systemReason(errno);
        return false;
    }
    std::setvbuf(file, session.recordBuffer, _IOFBF, sizeof session.recordBuffer);
    session.record = file;
    session.recordPath = path;
    session.recordError = 0;
    // A file that cannot tell its length (a pipe, a terminal) is new as well.
    const bool empty = std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) <= 0;
    if (empty && std::fputs((recordColumns() + "\n").c_str(), file) < 0)
        session.recordError = errno != 0 ? errno : EIO;
    return !recordFailure(reason);
}

void clickMiddle(HWND control)
{
    RECT client;
    GetClientRect(control, &client);
    headless::click(control, (client.right - client.left) / 2, (client.bottom - client.top) / 2);
}

bool clickButton(const std::string& text, std::string* reason)
{
    HWND found = nullptr;
    int matches = 0;
    std::string shown;
    forEachButtonId([&](DWORD id) {
        HWND button = headless::childById(session.window, static_cast<int>(id));
        if (button == nullptr)
            return;
        const std::string buttonText = headless::windowText(button);
        if (buttonText == text) {
            found = button;
            ++matches;
        }
        shown += (shown.empty() ? "" : ", ") + quoted(buttonText);
    });
    if (matches == 1) {
        clickMiddle(found);
        return true;
    }
    if (matches == 0)
        *reason = "no button shows " + quoted(text) + "; the buttons show " + shown;
    else
        *reason = std::to_string(matches) + " buttons show " + quoted(text) +
                  "; \"mode 1\" and \"mode 2\" click the mode buttons";
    return false;
}

// Types a text a piece at a time, each piece dispatched before the next is
// queued, so that the longest line of a script never piles up in the queue.
void typeInPieces(const std::string& text)
{
    constexpr size_t piece = 4096;
    for (size_t start = 0; start < text.size(); start += piece)
        headless::typeText(text.substr(start, piece).c_str());
}

// Clicks into the field, selects all its text, deletes it, types and
// presses Enter, as an operator would; the field keeps the focus afterwards.
// The delete makes an empty text clear the field rather than commit the old
// text again.
void enterText(int tag, const std::string& text)
{
    HWND field = static_cast<HWND>(tagTable[tag - 1].hpe);
    clickMiddle(field);
    headless::keyDown(VK_CONTROL);
    headless::pressKey('A');
    headless::keyUp(VK_CONTROL);
    headless::pressKey(VK_DELETE);
    typeInPieces(text);
    headless::pressKey(VK_RETURN);
}

bool clickAt(int x, int y, std::string* reason)
{
    RECT client;
    GetClientRect(session.window, &client);
    if (x >= client.right || y >= client.bottom) {
        *reason = "point (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside the client area, " +
                  std::to_string(client.right) + " by " + std::to_string(client.bottom) + " pixels";
        return false;
    }
    headless::click(session.window, x, y);
    return true;
}

void show()
{
    for (int tag = 1; tag <= tagCount; ++tag) {
        const std::string text = headless::windowText(static_cast<HWND>(tagTable[tag - 1].hpe));
        std::printf("%d %s %s\n", tag, tagLabel(tag), text.c_str());
    }
}

void printValues()
{
    for (int tag = 0; tag < tagCount; ++tag)
        std::printf(tag == 0 ? "%.17g" : " %.17g", tagTable[tag].val);
    std::putchar('\n');
}

bool shot(const std::string& path, std::string* reason)
{
    std::string why;
    if (headless::savePng(session.window, path.c_str(), &why))
        return true;
    *reason = "cannot write the picture to " + quoted(path) + ": " + why;
    return false;
}

uint64_t clockLimit()
{
    const uint64_t left = session.clockLeft != nullptr ? session.clockLeft() : UINT64_MAX;
    return left == UINT64_MAX ? UINT64_MAX : headless::now() + left;
}

// The clock on by ms, or up to the limit, asked again each time the clock
// reaches it; counts are far below 2^63, so the sum cannot wrap.
void advanceClock(uint64_t ms)
{
    const uint64_t target = headless::now() + ms;
    for (;;) {
        const uint64_t now = headless::now();
        const uint64_t to = std::min(target, clockLimit());
        if (now >= to)
            return;
        headless::advance(to - now);
    }
}

bool tick(uint64_t count, std::string* reason)
{
    if (stepRate < 0 || stepRate >= runningRateCount) {
        *reason = "tick while stepping is stopped; a rate button starts it, as in \"button 1/20 sec\"";
        return false;
    }
    advanceClock(count * tickTimers[stepRate].period);
    return true;
}

}  // namespace

bool openSession(std::string* reason)
{
    const char* failure = nullptr;
    session.window = openFreshStation(&failure);
    if (session.window == nullptr) {
        *reason = failure;
        return false;
    }
    session.windowProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(session.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watchTicks)));
    return true;
}

HWND sessionWindow()
{
    return session.window;
}

void setClockLimit(uint64_t (*left)())
{
    session.clockLeft = left;
}

bool clockAtLimit()
{
    return headless::now() >= clockLimit();
}

bool advanceToLimit(std::string* reason)
{
    for (;;) {
        const uint64_t now = headless::now();
        const uint64_t limit = clockLimit();
        if (limit == UINT64_MAX || now >= limit)
            break;
        headless::advance(limit - now);
    }
    flushRecord();
    return !recordFailure(reason);
}

bool runCommand(const Command& command, std::string* reason)
{
    bool done = true;
    switch (command.kind) {
    case CommandKind::tick: done = tick(command.count, reason); break;
    case CommandKind::wait: advanceClock(command.count); break;
    case CommandKind::enter: enterText(command.number, command.text); break;
    case CommandKind::button: done = clickButton(command.text, reason); break;
    case CommandKind::mode:
        clickMiddle(headless::childById(session.window, static_cast<int>(modeCommands[command.number - 1])));
        break;
    case CommandKind::click: done = clickAt(command.x, command.y, reason); break;
    case CommandKind::type: typeInPieces(command.text); break;
    case CommandKind::key: headless::pressKey(virtualKeys[command.number]); break;
    case CommandKind::show: show(); break;
    case CommandKind::values: printValues(); break;
    case CommandKind::record: done = openRecord(command.text, reason); break;
    case CommandKind::shot: done = shot(command.text, reason); break;
    case CommandKind::trigger:
    case CommandKind::freeze:
    case CommandKind::thaw:
    case CommandKind::tell:
        *reason = "the instructor's commands trigger, freeze, thaw and tell are for an exercise: kelvaro-sim "
                  "--exercise EXERCISE --out OUTDIR SCRIPT";
        done = false;
        break;
    }
    // The rows of this command's ticks reach the file before the next
    // command runs, so that a row that cannot be written fails this command.
    flushRecord();
    return done && !recordFailure(reason);
}

bool closeSession(std::string* reason)
{
    std::fflush(stdout);
    const bool closed = closeRecord(reason);
    // The window goes with everything it holds, as when the program ends.
    resetProgram();
    session.window = nullptr;
    session.clockLeft = nullptr;
    return closed;
}
