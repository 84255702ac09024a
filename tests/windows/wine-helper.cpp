// Finds Kelvaro's main window by class and caption, reports where it and its
// controls are, and closes it with WM_CLOSE, for the test that runs
// kelvaro.exe under Wine. A console program: it prints one line per request.
//
//   wine-helper wait SECONDS     wait for the window; print its window rect
//                                and its client origin and size in screen pixels
//   wine-helper control ID       print a child control's screen rect and text
//   wine-helper fields           print each entry field's client x and y and text
//   wine-helper close            post WM_CLOSE to the window
//
// Exit code 0 on success, 1 when the window or control is not there, 2 on
// bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HWND findMainWindow()
{
    return FindWindowA("bmbtn_Class", "KELVARO");
}

int usage()
{
    std::fprintf(stderr, "usage: wine-helper wait SECONDS | control ID | fields | close\n");
    return 2;
}

bool parseNumber(const char* text, long& value)
{
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0;
}

int waitForWindow(long seconds)
{
    for (long tries = 0; tries <= seconds * 10; ++tries) {
        HWND window = findMainWindow();
        if (window != nullptr && IsWindowVisible(window)) {
            RECT frame;
            RECT client;
            POINT origin = {0, 0};
            GetWindowRect(window, &frame);
            GetClientRect(window, &client);
            ClientToScreen(window, &origin);
            std::printf("window %ld %ld %ld %ld client %ld %ld %ld %ld\n", frame.left, frame.top,
                        frame.right - frame.left, frame.bottom - frame.top, origin.x, origin.y, client.right,
                        client.bottom);
            return 0;
        }
        Sleep(100);
    }
    std::fprintf(stderr, "wine-helper: no window \"KELVARO\" of class \"bmbtn_Class\" after %ld s\n", seconds);
    return 1;
}

int describeControl(long id)
{
    HWND window = findMainWindow();
    if (window == nullptr) {
        std::fprintf(stderr, "wine-helper: no window \"KELVARO\"\n");
        return 1;
    }
    HWND control = GetDlgItem(window, static_cast<int>(id));
    if (control == nullptr) {
        std::fprintf(stderr, "wine-helper: the window has no control %ld\n", id);
        return 1;
    }
    RECT rect;
    char text[256];
    GetWindowRect(control, &rect);
    GetWindowTextA(control, text, sizeof text);
    std::printf("control %ld %ld %ld %ld %s\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                text);
    return 0;
}

BOOL CALLBACK printField(HWND control, LPARAM parent)
{
    char className[16];
    if (GetClassNameA(control, className, sizeof className) == 0 || lstrcmpiA(className, "Edit") != 0)
        return TRUE;
    RECT rect;
    char text[256];
    GetWindowRect(control, &rect);
    POINT corner = {rect.left, rect.top};
    ScreenToClient(reinterpret_cast<HWND>(parent), &corner);
    // An edit control of another process keeps its text to itself:
    // GetWindowText would give the caption it was created with.
    DWORD_PTR copied = 0;
    text[0] = '\0';
    SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                        &copied);
    std::printf("%ld %ld %s\n", corner.x, corner.y, text);
    return TRUE;
}

int printFields()
{
    HWND window = findMainWindow();
    if (window == nullptr) {
        std::fprintf(stderr, "wine-helper: no window \"KELVARO\"\n");
        return 1;
    }
    EnumChildWindows(window, printField, reinterpret_cast<LPARAM>(window));
    return 0;
}

int closeWindow()
{
    HWND window = findMainWindow();
    if (window == nullptr) {
        std::fprintf(stderr, "wine-helper: no window \"KELVARO\" to close\n");
        return 1;
    }
    if (!PostMessageA(window, WM_CLOSE, 0, 0)) {
        std::fprintf(stderr, "wine-helper: PostMessage failed with error %lu\n", GetLastError());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    long number = 0;
    if (argc == 3 && std::strcmp(argv[1], "wait") == 0 && parseNumber(argv[2], number))
        return waitForWindow(number);
    if (argc == 3 && std::strcmp(argv[1], "control") == 0 && parseNumber(argv[2], number))
        return describeControl(number);
    if (argc == 2 && std::strcmp(argv[1], "fields") == 0)
        return printFields();
    if (argc == 2 && std::strcmp(argv[1], "close") == 0)
        return closeWindow();
    return usage();
}
