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
// From the client's bottom up: the controls, a row each (Freeze; the tell
// field and Tell; one an event, as many as mostEventButtons), the warnings
// and tells, and the clock's sunken box.
constexpr int rowHeight = 26;
constexpr int buttonHeight = 22;
constexpr int mostEventButtons = 6;
constexpr int messagesHeight = 150;
constexpr int clockBoxHeight = 26;
constexpr int tellButtonWidth = 60;
constexpr COLORREF metColour = RGB(0, 128, 0);
constexpr COLORREF missedColour = RGB(176, 0, 0);
constexpr COLORREF warningColour = RGB(176, 0, 0);
constexpr COLORREF toldBackground = RGB(255, 248, 200);
// What a tell field reads.
constexpr int longestTell = 255;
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
    // The instructor's controls, made with the window; an event's button
    // goes once the event has run, and all go at the end.
    HWND freezeButton = nullptr;
    HWND tellField = nullptr;
    HWND tellButton = nullptr;
    std::vector<HWND> eventButtons;
    std::vector<int> eventsShown;  // the events of those buttons
    WNDPROC tellFieldProcedure = nullptr;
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

int controlRows()
{
    const size_t events = exerciseBeingRun().namedEvents.size();
    return 2 + static_cast<int>(events < mostEventButtons ? events : mostEventButtons);
}

// The top of the controls' first row.
LONG controlsTop(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    return client.bottom - margin - controlRows() * rowHeight + (rowHeight - buttonHeight);
}

RECT clockBox(HWND window)
{
    RECT client = {};
    GetClientRect(window, &client);
    const LONG top = controlsTop(window) - gap - messagesHeight - gap - clockBoxHeight;
    return {margin, top, client.right - margin, top + clockBoxHeight};
}

// Where the warnings and the tells show, between the clock and the controls.
RECT messagesBox(HWND window)
{
    const RECT clock = clockBox(window);
    return {clock.left, clock.bottom + gap, clock.right, clock.bottom + gap + messagesHeight};
}

// The warnings that hold, in red, then what the trainee was told, newest
// first: the newest on a pale ground in bold, each with its time.
void drawMessages(HDC context, const RECT& box, HFONT bold)
{
    const ExerciseRecorder& recorder = exerciseRecorder();
    const Exercise& exercise = exerciseBeingRun();
    const int width = static_cast<int>(box.right - box.left);
    const int bottom = static_cast<int>(box.bottom);
    int y = static_cast<int>(box.top);
    HGDIOBJ original =
        SelectObject(context, bold != nullptr ? static_cast<HGDIOBJ>(bold) : GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(context, warningColour);
    for (int w : recorder.warningsHolding()) {
        const Warning& warning = exercise.warnings[static_cast<size_t>(w)];
        y = drawText(context, "Warning: " + warning.name + " (" + warning.condition + ")", static_cast<int>(box.left),
                     y, width, bottom);
    }
    SetTextColor(context, GetSysColor(COLOR_BTNTEXT));
    const std::vector<Told>& tells = recorder.tells();
    for (size_t i = tells.size(); i-- > 0 && y < bottom;) {
        const std::string line = clockText(tells[i].time) + "  " + tells[i].text;
        const bool newest = i + 1 == tells.size();
        SelectObject(context,
                     newest && bold != nullptr ? static_cast<HGDIOBJ>(bold) : GetStockObject(DEFAULT_GUI_FONT));
        if (newest) {
            // The pale ground under the newest, as tall as its lines.
            const int lines = static_cast<int>(wrapped(context, line, width - 8, 8).size());
            RECT ground = {box.left, y, box.right, y + lines * lineHeight(context) + 4};
            if (ground.bottom > bottom)
                ground.bottom = bottom;
            HBRUSH brush = CreateSolidBrush(toldBackground);
            FillRect(context, &ground, brush);
            DeleteObject(brush);
            y = drawText(context, line, static_cast<int>(box.left) + 4, y + 2, width - 8, bottom) + 2 + gap / 2;
        } else {
            y = drawText(context, line, static_cast<int>(box.left), y, width, bottom);
        }
    }
    SelectObject(context, original);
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
    // Frozen, the clock says so in red, in bold.
    const bool frozen = exerciseRecorder().frozen();
    if (frozen) {
        SetTextColor(context, warningColour);
        if (s.bold != nullptr)
            SelectObject(context, s.bold);
    }
    TextOutA(context, margin + 6, clockY, s.clockShown.c_str(), static_cast<int>(s.clockShown.size()));
    SetTextColor(context, GetSysColor(COLOR_BTNTEXT));
    SelectObject(context, GetStockObject(DEFAULT_GUI_FONT));
    if (!exerciseFinished())
        drawMessages(context, messagesBox(window), s.bold);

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

void sendTell()
{
    ExerciseWindowState& s = state();
    char text[longestTell + 1] = {};
    GetWindowTextA(s.tellField, text, static_cast<int>(sizeof text));
    std::string reason;
    if (tellTrainee(text, &reason))
        SetWindowTextA(s.tellField, "");
}

// A click on one of the instructor's controls; the keyboard goes back to
// the station, where the trainee types.
void runControl(int id)
{
    ExerciseWindowState& s = state();
    std::string reason;
    const std::vector<NamedEvent>& events = exerciseBeingRun().namedEvents;
    if (id == freezeButtonId) {
        if (exerciseRecorder().freezing())
            thawExercise(&reason);
        else
            freezeExercise(&reason);
    } else if (id == tellButtonId) {
        sendTell();
    } else if (id >= firstEventButtonId && id < firstEventButtonId + static_cast<int>(events.size())) {
        triggerExerciseEvent(events[static_cast<size_t>(id - firstEventButtonId)].name, &reason);
    } else {
        return;
    }
    if (s.mainWindow != nullptr)
        SetFocus(s.mainWindow);
}

// Enter in the tell field tells, as the button does.
LRESULT CALLBACK tellFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam)
{
    ExerciseWindowState& s = state();
    if (message == WM_CHAR && wParam == '\r') {
        sendTell();
        if (s.mainWindow != nullptr)
            SetFocus(s.mainWindow);
        return 0;
    }
    return CallWindowProcA(s.tellFieldProcedure, field, message, wParam, lParam);
}

HWND createControl(const char* className, const char* text, DWORD style, int id, int x, int y, int width)
{
    ExerciseWindowState& s = state();
    HWND control =
        CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, buttonHeight, s.window,
                        reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
    if (control != nullptr)
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return control;
}

void createControls()
{
    ExerciseWindowState& s = state();
    RECT client = {};
    GetClientRect(s.window, &client);
    const int width = static_cast<int>(client.right) - 2 * margin;
    int y = static_cast<int>(controlsTop(s.window));
    s.freezeButton = createControl("BUTTON", "Freeze", 0, freezeButtonId, margin, y, 100);
    y += rowHeight;
    s.tellField =
        createControl("EDIT", "", WS_BORDER | ES_AUTOHSCROLL, tellFieldId, margin, y, width - tellButtonWidth - gap);
    s.tellButton =
        createControl("BUTTON", "Tell", 0, tellButtonId, margin + width - tellButtonWidth, y, tellButtonWidth);
    if (s.tellField != nullptr)
        s.tellFieldProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(s.tellField, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(tellFieldProc)));
    showExerciseChange();
}

void destroyControl(HWND& control)
{
    if (control != nullptr)
        DestroyWindow(control);
    control = nullptr;
}

LRESULT CALLBACK exerciseWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ExerciseWindowState& s = state();
    switch (message) {
    case WM_PAINT: paint(window); return 0;
    case WM_COMMAND: runControl(static_cast<int>(LOWORD(wParam))); return 0;
    case WM_CLOSE:
        // The station's close ends the program, and with it the exercise.
        if (s.mainWindow != nullptr)
            SendMessageA(s.mainWindow, WM_CLOSE, 0, 0);
        return 0;
    case WM_DESTROY:
        // The recorder may still tell the clock, with no window to show it.
        s.window = nullptr;
        s.freezeButton = s.tellField = s.tellButton = nullptr;
        s.eventButtons.clear();
        s.eventsShown.clear();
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
    if (s.window != nullptr)
        createControls();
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

void showExerciseChange()
{
    ExerciseWindowState& s = state();
    if (s.window == nullptr)
        return;
    if (exerciseFinished()) {
        destroyControl(s.freezeButton);
        destroyControl(s.tellField);
        destroyControl(s.tellButton);
        for (HWND& button : s.eventButtons)
            destroyControl(button);
        s.eventsShown.clear();
        return;
    }
    // Thaw while frozen or about to be; Freeze otherwise.
    if (s.freezeButton != nullptr) {
        const char* wanted = exerciseRecorder().freezing() ? "Thaw" : "Freeze";
        char shown[16] = {};
        GetWindowTextA(s.freezeButton, shown, static_cast<int>(sizeof shown));
        if (std::string(shown) != wanted)
            SetWindowTextA(s.freezeButton, wanted);
    }
    // A button for each of the first events left, in the file's order, in
    // the rows under the tell field; the rows fill up again as events run.
    std::vector<int> left = exerciseRecorder().eventsLeft();
    if (left.size() > mostEventButtons)
        left.resize(mostEventButtons);
    if (left != s.eventsShown) {
        for (HWND& button : s.eventButtons)
            destroyControl(button);
        s.eventButtons.clear();
        RECT client = {};
        GetClientRect(s.window, &client);
        int y = static_cast<int>(controlsTop(s.window)) + rowHeight;
        for (int event : left) {
            y += rowHeight;
            const std::string& name = exerciseBeingRun().namedEvents[static_cast<size_t>(event)].name;
            s.eventButtons.push_back(createControl("BUTTON", name.c_str(), 0, firstEventButtonId + event, margin, y,
                                                   static_cast<int>(client.right) - 2 * margin));
        }
        s.eventsShown = left;
    }
    const RECT messages = messagesBox(s.window);
    InvalidateRect(s.window, &messages, TRUE);
}

void resetExerciseWindow()
{
    state() = ExerciseWindowState();
}
