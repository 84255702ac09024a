#include "instructor/window.h"

#include <string>
#include <string_view>
#include <vector>

#include "instructor/instructor.h"

const char exerciseClassName[] = "KelvaroExercise";
const char exerciseCaption[] = "Exercise";

namespace {

constexpr int margin = 10;
constexpr int gap = 8;
// The clock's sunken box and what lies below it, from the client's bottom.
constexpr int clockBoxHeight = 26;
constexpr int lowerPart = 190;
constexpr COLORREF metColour = RGB(0, 128, 0);
constexpr COLORREF missedColour = RGB(176, 0, 0);
// More of a paragraph than the window can show.
constexpr size_t longestParagraph = 8192;

struct ExerciseWindowState {
    HWND window = nullptr;
    HWND mainWindow = nullptr;
    HFONT bold = nullptr;
    std::string clockShown;  // the recorder's last line
    // Whether the last paint saw the run started and over.
    bool startShown = false;
    bool endShown = false;
    std::string debriefPlace;
};

ExerciseWindowState& state()
{
    static ExerciseWindowState instance;
    return instance;
}

int lineHeight(HDC context)
{
    SIZE size = {};
    GetTextExtentPoint32A(context, "Ag", 2, &size);
    return static_cast<int>(size.cy);
}

int textWidth(HDC context, const std::string& text)
{
    SIZE size = {};
    GetTextExtentPoint32A(context, text.c_str(), static_cast<int>(text.size()), &size);
    return static_cast<int>(size.cx);
}

// The text broken into lines no wider than width, at spaces where it can
// be, inside a word that is wider on its own; no more than most lines, and
// one more to show that there was more.
std::vector<std::string> wrapped(HDC context, std::string_view text, int width, size_t most)
{
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start <= text.size() && lines.size() <= most) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view word = text.substr(start, end - start);
        start = end + 1;
        const std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
        if (textWidth(context, joined) <= width) {
            line = joined;
            continue;
        }
        if (!line.empty())
            lines.push_back(line);
        line.clear();
        while (word.size() > 1 && lines.size() <= most) {
            size_t fits = 1;
            while (fits < word.size() && textWidth(context, std::string(word.substr(0, fits + 1))) <= width)
                ++fits;
            if (fits == word.size())
                break;
            lines.emplace_back(word.substr(0, fits));
            word.remove_prefix(fits);
        }
        line = word;
    }
    if (!line.empty() && lines.size() <= most)
        lines.push_back(line);
    return lines;
}

// Draws the text wrapped from y down, no further than bottom; a text cut
// short ends in "...". Returns the y below the last line drawn.
int drawText(HDC context, std::string_view text, int x, int y, int width, int bottom)
{
    const int height = lineHeight(context);
    const size_t most = y < bottom ? static_cast<size_t>((bottom - y) / height) : 0;
    const std::vector<std::string> lines = wrapped(context, text, width, most);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (y + height > bottom)
            break;
        std::string line = lines[i];
        if (i + 1 < lines.size() && y + 2 * height > bottom)
            line += " ...";
        TextOutA(context, x, y, line.c_str(), static_cast<int>(line.size()));
        y += height;
    }
    return y;
}

void drawSunkenBox(HDC context, const RECT& box)
{
    HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    HGDIOBJ original = SelectObject(context, shadow);
    MoveToEx(context, box.left, box.bottom - 1, nullptr);
    LineTo(context, box.left, box.top);
    LineTo(context, box.right, box.top);
    SelectObject(context, light);
    MoveToEx(context, box.left, box.bottom - 1, nullptr);
    LineTo(context, box.right - 1, box.bottom - 1);
    LineTo(context, box.right - 1, box.top);
    SelectObject(context, original);
    DeleteObject(shadow);
    DeleteObject(light);
}

RECT clockBox(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    const LONG top = client.bottom - lowerPart;
    return {margin, top, client.right - margin, top + clockBoxHeight};
}

void paint(HWND window)
{
    ExerciseWindowState& s = state();
    PAINTSTRUCT paintInfo;
    HDC context = BeginPaint(window, &paintInfo);
    RECT client = {};
    GetClientRect(window, &client);
    const int width = static_cast<int>(client.right) - 2 * margin;
    const RECT box = clockBox(window);
    SetBkMode(context, TRANSPARENT);
    SetTextColor(context, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ original = SelectObject(context, GetStockObject(DEFAULT_GUI_FONT));

    // The title in bold, then the brief, its paragraphs apart, down to the clock.
    const Exercise& exercise = exerciseBeingRun();
    if (s.bold != nullptr)
        SelectObject(context, s.bold);
    const int briefBottom = static_cast<int>(box.top) - gap;
    int y = drawText(context, exercise.title, margin, margin, width, briefBottom);
    SelectObject(context, GetStockObject(DEFAULT_GUI_FONT));
    y += gap;
    // Each paragraph wrapped to the window's width, no more of it than the
    // window can show.
    for (const std::string& paragraph : briefParagraphs(exercise)) {
        if (y >= briefBottom)
            break;
        const std::string_view shown = std::string_view(paragraph).substr(0, longestParagraph);
        y = drawText(context, shown, margin, y, width, briefBottom) + lineHeight(context) / 2;
    }

    drawSunkenBox(context, box);
    s.startShown = exerciseRunning() || exerciseFinished();
    s.endShown = exerciseFinished();
    const int clockY = static_cast<int>(box.top) + (clockBoxHeight - lineHeight(context)) / 2;
    TextOutA(context, margin + 6, clockY, s.clockShown.c_str(), static_cast<int>(s.clockShown.size()));

    // Once the run is over: each objective, then where the debrief went.
    y = static_cast<int>(box.bottom) + gap;
    const int bottom = static_cast<int>(client.bottom) - margin;
    if (exerciseFinished()) {
        const std::vector<ObjectiveResult>& results = exerciseResults();
        const int height = lineHeight(context);
        for (size_t i = 0; i < exercise.objectives.size() && i < results.size(); ++i) {
            if (y + 3 * height > bottom)
                break;
            const std::string verdict = results[i].met ? "met" : "not met";
            SetTextColor(context, results[i].met ? metColour : missedColour);
            TextOutA(context, margin, y, verdict.c_str(), static_cast<int>(verdict.size()));
            SetTextColor(context, GetSysColor(COLOR_BTNTEXT));
            drawText(context, exercise.objectives[i].name, margin + 60, y, width - 60, y + height);
            y += height;
        }
        y += gap;
        drawText(context, s.debriefPlace, margin, y, width, bottom);
    }
    SelectObject(context, original);
    EndPaint(window, &paintInfo);
}

LRESULT CALLBACK exerciseWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ExerciseWindowState& s = state();
    switch (message) {
    case WM_PAINT: paint(window); return 0;
    case WM_CLOSE:
        // The station's close ends the program, and with it the exercise.
        if (s.mainWindow != nullptr)
            SendMessageA(s.mainWindow, WM_CLOSE, 0, 0);
        return 0;
    case WM_DESTROY:
        // The recorder may still tell the clock, with no window to show it.
        s.window = nullptr;
        return 0;
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

BOOL registerExerciseClass(HINSTANCE instance)
{
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_VREDRAW | CS_HREDRAW;
    windowClass.lpfnWndProc = exerciseWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = exerciseClassName;
    return RegisterClassExA(&windowClass) != 0;
}

HWND createExerciseWindow(HINSTANCE instance, HWND mainWindow)
{
    ExerciseWindowState& s = state();
    s.mainWindow = mainWindow;
    RECT main = {};
    GetWindowRect(mainWindow, &main);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int roomRight = screenWidth - static_cast<int>(main.right) - gap;
    const int roomLeft = static_cast<int>(main.left) - gap;
    int width = exerciseWidth;
    int x = 0;
    if (roomRight >= exerciseWidth || (roomRight >= roomLeft && roomRight >= narrowestWidth)) {
        width = roomRight < exerciseWidth ? roomRight : exerciseWidth;
        x = static_cast<int>(main.right) + gap;
    } else if (roomLeft >= narrowestWidth) {
        width = roomLeft < exerciseWidth ? roomLeft : exerciseWidth;
        x = roomLeft - width;
    }
    const int y = main.top > 0 ? static_cast<int>(main.top) : 0;
    LOGFONTA bold = {};
    bold.lfHeight = -13;
    bold.lfWeight = FW_BOLD;
    lstrcpyA(bold.lfFaceName, "Arial");
    s.bold = CreateFontIndirectA(&bold);
    s.window = CreateWindowExA(0, exerciseClassName, exerciseCaption, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, x, y,
                               width, exerciseHeight, nullptr, nullptr, instance, nullptr);
    return s.window;
}

void showExerciseClock(const std::string& line)
{
    ExerciseWindowState& s = state();
    s.clockShown = line;
    if (s.window == nullptr)
        return;
    // The title and brief come with the run, which may start after the
    // window's first paint, and the results with its end: the whole window
    // then, else the clock's box.
    if (s.startShown != (exerciseRunning() || exerciseFinished()) || s.endShown != exerciseFinished()) {
        InvalidateRect(s.window, nullptr, TRUE);
        return;
    }
    const RECT box = clockBox(s.window);
    InvalidateRect(s.window, &box, TRUE);
}

void showDebriefPlace(const std::string& text)
{
    ExerciseWindowState& s = state();
    s.debriefPlace = text;
    if (s.window != nullptr)
        InvalidateRect(s.window, nullptr, TRUE);
}

void resetExerciseWindow()
{
    state() = ExerciseWindowState();
}
