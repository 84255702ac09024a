// A small window on the SDL presenter for the tests under Xvfb: a white
// client area with a red line on row 50 from x 10 to 190 (the end left out)
// and "Hello" in black at (10, 10). It prints "ready" once its first paint is
// on the screen, and "closed" when its close box ends the loop.
//
//   sdl_window_check            run until the window is closed
//   sdl_window_check --idle S   run S seconds with a 50 ms timer that changes
//                               a small square each tick, then print the
//                               ticks per second
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32.h"

namespace {

int ticks = 0;
bool closed = false;

LRESULT CALLBACK checkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC context = BeginPaint(window, &paint);
        HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
        HGDIOBJ oldPen = SelectObject(context, red);
        MoveToEx(context, 10, 50, nullptr);
        LineTo(context, 190, 50);
        SelectObject(context, oldPen);
        DeleteObject(red);
        LOGFONTA description = {};
        description.lfHeight = -16;
        description.lfWeight = FW_NORMAL;
        lstrcpyA(description.lfFaceName, "Arial");
        HFONT font = CreateFontIndirectA(&description);
        HGDIOBJ oldFont = SelectObject(context, font);
        SetTextColor(context, RGB(0, 0, 0));
        SetBkColor(context, RGB(255, 255, 255));
        TextOutA(context, 10, 10, "Hello", 5);
        SelectObject(context, oldFont);
        DeleteObject(font);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_TIMER: {
        if (++ticks == 1) {
            // The first paint was shown before the loop first waited.
            std::puts("ready");
            std::fflush(stdout);
        }
        HDC context = GetDC(window);
        HBRUSH brush = CreateSolidBrush((ticks & 1) ? RGB(0, 0, 255) : RGB(0, 255, 0));
        const RECT square = {180, 80, 188, 88};
        FillRect(context, &square, brush);
        DeleteObject(brush);
        ReleaseDC(window, context);
        return 0;
    }
    case WM_CLOSE:
        closed = true;
        PostQuitMessage(0);
        return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int idleSeconds = 0;
    if (argc == 3 && std::strcmp(argv[1], "--idle") == 0) {
        idleSeconds = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::fputs("usage: sdl_window_check [--idle SECONDS]\n", stderr);
        return 2;
    }
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = checkProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = "SdlCheck";
    RegisterClassExA(&windowClass);
    HWND window = CreateWindowExA(0, "SdlCheck", "Kelvaro SDL check", WS_SYSMENU, 100, 100, 206, 125, nullptr, nullptr,
                                  instance, nullptr);
    if (window == nullptr) {
        std::fputs("sdl_window_check: cannot create the window\n", stderr);
        return 1;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    SetTimer(window, 1, 50, nullptr);
    if (idleSeconds > 0)
        SetTimer(window, 2, static_cast<UINT>(idleSeconds) * 1000, nullptr);

    MSG message;
    int startTicks = 0;
    while (GetMessageA(&message, nullptr, 0, 0)) {
        if (message.message == WM_TIMER && message.wParam == 2) {
            std::printf("%.2f ticks per second\n", static_cast<double>(ticks - startTicks) / idleSeconds);
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (closed)
        std::puts("closed");
    std::fflush(stdout);
    ExitProcess(0);
}
