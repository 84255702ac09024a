/*
 * Logs the messages that reach test windows, each stamped with the virtual time, so that tests can
 * check what arrived, where and when. Both registered classes share one procedure, which feeds a
 * single log; the reading functions return that log whole or by message, and it is emptied between
 * steps. Register the classes before creating windows, since registering also clears the log and
 * the paint colours.
 */
#include "recorder.h"

#include <map>

namespace {

std::vector<Heard> log;
std::map<HWND, COLORREF> paintColours;

LRESULT CALLBACK recorderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_SHOWWINDOW:
    case WM_NCDESTROY: break;
    // The messages listed above are left out of the log but still get the default handling.
    default: log.push_back({window, message, wParam, lParam, headless::now()}); break;
    }
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        // Begun and ended even when no colour is set: this validates the window, and without it
        // WM_PAINT would keep coming back.
        HDC context = BeginPaint(window, &paint);
        if (auto it = paintColours.find(window); it != paintColours.end()) {
            HBRUSH brush = CreateSolidBrush(it->second);
            RECT client;
            GetClientRect(window, &client);
            FillRect(context, &client, brush);
            DeleteObject(brush);
        }
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// Hands out the log itself, not a copy, so entries referred to may move or vanish when more is
// logged or forgotten.
std::vector<Heard>& heard()
{
    return log;
}

std::vector<Heard> heardOf(UINT message)
{
    std::vector<Heard> some;
    for (const Heard& h : log) {
        if (h.message == message)
            some.push_back(h);
    }
    return some;
}

void forget()
{
    log.clear();
}

void registerRecorders()
{
    log.clear();
    paintColours.clear();
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = recorderProc;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(COLOR_WINDOWFRAME + 1));
    windowClass.lpszClassName = "Recorder";
    RegisterClassExA(&windowClass);
    // The same structure serves for the second class; only the style, background and name differ.
    windowClass.style = CS_DBLCLKS;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = "DoubleRecorder";
    RegisterClassExA(&windowClass);
}

HWND createTopLevel(int x, int y, int width, int height, DWORD style, const char* className)
{
    return CreateWindowExA(0, className, "Test", style, x, y, width, height, nullptr, nullptr, nullptr, nullptr);
}

HWND createChild(HWND parent, int id, int x, int y, int width, int height, const char* className, DWORD style)
{
    // For a child window the menu argument carries its id.
    return CreateWindowExA(0, className, "", style, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

// Only notes the colour; it shows at the next WM_PAINT, which the caller has to bring about.
void paintWith(HWND window, COLORREF colour)
{
    paintColours[window] = colour;
}

void paintNothing(HWND window)
{
    paintColours.erase(window);
}
