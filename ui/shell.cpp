// The application shell: start-up, the main window's class and creation, the
// message loop and the dispatch of the main window's messages.
#include "ui/ui.h"

#include <cstdio>

#include "core/model.h"
#include "core/simulation.h"

// Turns window messages into changes of step rate, loop mode and trend group, and into simulation
// ticks. Start-up runs from entryRoutine through windowMain to openStation, and then the message
// loop feeds mainWindowProc until WM_CLOSE posts the quit message. The window's contents are built
// inside the CreateWindowExA call, when WM_CREATE arrives, so mainInstance must be set before it.
// The state is held in globals, which leaves room for one station window at a time.
const char mainClassName[] = "bmbtn_Class";
const char mainCaption[] = "KELVARO";

StepRate stepRate = stepRate20;
HINSTANCE mainInstance = nullptr;
HWND mainWindow = nullptr;

namespace {

// Button text and loopMode change together, so the letter shown follows the mode. A mode that is
// neither automatic nor manual is left alone.
void toggleMode(int loop)
{
    if (loopMode[loop] == loopAutomatic) {
        SendMessageA(modeButton[loop], WM_SETTEXT, 0, reinterpret_cast<LPARAM>("M"));
        loopMode[loop] = loopManual;
    } else if (loopMode[loop] == loopManual) {
        SendMessageA(modeButton[loop], WM_SETTEXT, 0, reinterpret_cast<LPARAM>("A"));
        loopMode[loop] = loopAutomatic;
    }
}

void runCommand(HWND window, DWORD command)
{
    // The whole command word is compared, notification code included. An entry field has id 0, so
    // its EN_CHANGE arrives as 0x03000000, matches no case and is ignored by selectGroup.
    switch (command) {
    case commandRate20: stepRate = stepRate20; break;
    case commandRate10: stepRate = stepRate10; break;
    case commandRate2: stepRate = stepRate2; break;
    case commandStop: stepRate = stepRateStopped; break;
    case commandMode1: toggleMode(0); break;
    case commandMode2: toggleMode(1); break;
    default: selectGroup(window, command); break;
    }
}

// One tick: the simulation step first, then the drawing that shows its result.
void tick(HWND window)
{
    createDrawingObjects();
    HDC context = GetDC(window);
    simulationStep(window);
    plotTrend(context);
    drawLevelBar(window);
    drawMarkers(window);
    ReleaseDC(window, context);
}

void createContents(HWND window)
{
    installFieldAccess();
    // The font must exist before the fields and buttons, which are sent its handle as they are
    // made.
    createFieldFont();
    createEntryFields(window);
    createButtons(window);
    createGroupButtons(window);
    // The timers are never restarted on a rate change. After a switch to stepRate2 the next tick
    // comes with timer 802's next message, at most about 500 ms away.
    for (const TickTimer& timer : tickTimers)
        SetTimer(window, timer.id, timer.period, nullptr);
    stepRate = stepRate20;
    g1 = groupTable[0].g1;
    g2 = groupTable[0].g2;
    g3 = groupTable[0].g3;
    // With 0 here the first plotTrend only records where each trace stands; segments start with
    // the second tick.
    chartDrawn = 0;
}

}  // namespace

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        mainWindow = window;
        createContents(window);
        return 0;
    case WM_PAINT: paintWindow(window); break;
    case WM_CLOSE:
        for (const TickTimer& timer : tickTimers)
            KillTimer(window, timer.id);
        // Returning 0 keeps the message from DefWindowProcA, which would destroy the window; the
        // loop ends on WM_QUIT instead.
        PostQuitMessage(0);
        return 0;
    case WM_COMMAND: runCommand(window, static_cast<DWORD>(wParam)); break;
    case WM_TIMER:
        if (isTick(message, wParam, stepRate))
            tick(window);
        break;
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

namespace {

bool registerMainClass(HINSTANCE instance)
{
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_BYTEALIGNWINDOW;
    windowClass.lpfnWndProc = mainWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    windowClass.hIconSm = windowClass.hIcon;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // A system colour index plus one stands for that colour's brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(COLOR_WINDOWFRAME + 1));
    windowClass.lpszClassName = mainClassName;
    return RegisterClassExA(&windowClass) != 0;
}

HWND createMainWindow(HINSTANCE instance)
{
    // Each screen size is halved as an unsigned number, dropping the
    // remainder, before the half window is taken off: 1023 gives 111.
    const unsigned screenWidth = static_cast<unsigned>(GetSystemMetrics(SM_CXSCREEN));
    const unsigned screenHeight = static_cast<unsigned>(GetSystemMetrics(SM_CYSCREEN));
    // The cast to int comes before the subtraction, so a small screen gives a negative position:
    // 640 wide gives 320 - 400 = -80.
    const int x = static_cast<int>(screenWidth / 2) - mainWidth / 2;
    const int y = static_cast<int>(screenHeight / 2) - mainHeight / 2;
    return CreateWindowExA(0, mainClassName, mainCaption, WS_SYSMENU, x, y, mainWidth, mainHeight, nullptr, nullptr,
                           instance, nullptr);
}

}  // namespace

HWND openStation(HINSTANCE instance, const char** failure)
{
    // The fields and buttons are made with the instance at WM_CREATE.
    mainInstance = instance;
    if (!registerMainClass(instance)) {
        *failure = "cannot register the main window class";
        return nullptr;
    }
    HWND window = createMainWindow(instance);
    if (window == nullptr) {
        *failure = "cannot create the main window";
        return nullptr;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    // Sends WM_PAINT straight to the window procedure, so the pens and label font exist before the
    // message loop starts.
    UpdateWindow(window);
    return window;
}

int runMessageLoop()
{
    MSG message = {};
    while (GetMessageA(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}

int WINAPI windowMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    const char* failure = nullptr;
    if (openStation(instance, &failure) == nullptr) {
        std::fprintf(stderr, "kelvaro: %s\n", failure);
        return 1;
    }
    return runMessageLoop();
}

void entryRoutine()
{
    HINSTANCE instance = GetModuleHandleA(nullptr);
    LPSTR commandLine = GetCommandLineA();
    // windowMain ignores its last three arguments; openStation always shows the window with
    // SW_SHOWNORMAL.
    ExitProcess(static_cast<UINT>(windowMain(instance, nullptr, commandLine, 10)));
}

void resetUiState()
{
    stepRate = stepRate20;
    mainInstance = nullptr;
    mainWindow = nullptr;
    fieldFont = nullptr;
    modeButton[0] = modeButton[1] = nullptr;
    savedFieldProc = nullptr;
    pens = PenSet{};
    labelFont = nullptr;
    drawingObjectsCreated = false;
    for (int& y : previousY)
        y = plotBottom;
    chartDrawn = 0;
    // Markers are compared by pen handle, so a remembered handle that a new pen happened to reuse
    // would leave its marker undrawn.
    forgetMarkers();
    forgetSegmentEnds();
}
