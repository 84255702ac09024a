// "BUTTON": the classic push button, an ordinary window procedure on the
// Win32 subset. Its state is one block in the window extra bytes; no message
// or paint allocates.
#include <cstring>

#include "platform/controls/classes.h"
#include "platform/controls/state.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

// Longer captions are cut here; no push button shows more.
constexpr int textLimit = 255;
// What BM_GETSTATE reports.
constexpr LRESULT statePushed = 0x0004;
constexpr LRESULT stateFocus = 0x0008;
// The focus rectangle's distance from the button's edge.
constexpr int focusInset = 3;

struct ButtonState {
    HWND window;
    HFONT font;  // as given by WM_SETFONT; null for the default font
    bool focused;
    bool mouseHeld;  // pressed with the mouse, which is captured
    bool spaceHeld;
    bool pushed;  // drawn sunken
    int length;
    char text[textLimit + 1];
};

HFONT fontOf(const ButtonState& s)
{
    return s.font ? s.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void invalidate(const ButtonState& s)
{
    InvalidateRect(s.window, nullptr, FALSE);
}

void setPushed(ButtonState& s, bool pushed)
{
    if (s.pushed == pushed)
        return;
    s.pushed = pushed;
    invalidate(s);
}

// Returns whether the whole text fitted.
bool setText(ButtonState& s, const char* text)
{
    int length = 0;
    if (text)
        while (length < textLimit && text[length])
            ++length;
    std::memcpy(s.text, text ? text : "", static_cast<size_t>(length));
    s.text[length] = 0;
    s.length = length;
    invalidate(s);
    return !text || !text[length];
}

// The parent hears of the click with the button's id in the low word and
// BN_CLICKED, 0, in the high word. It may destroy the button while it
// handles it, so nothing of the button is touched afterwards.
void click(HWND window)
{
    HWND parent = GetParent(window);
    if (parent)
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), BN_CLICKED),
                     reinterpret_cast<LPARAM>(window));
}

bool inside(HWND window, LPARAM point)
{
    RECT client;
    GetClientRect(window, &client);
    int x = GET_X_LPARAM(point);
    int y = GET_Y_LPARAM(point);
    return x >= client.left && x < client.right && y >= client.top && y < client.bottom;
}

void fill(HDC dc, LONG left, LONG top, LONG right, LONG bottom, int colour)
{
    RECT r = {left, top, right, bottom};
    FillRect(dc, &r, GetSysColorBrush(colour));
}

void paint(ButtonState& s)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(s.window, &ps);
    RECT r;
    GetClientRect(s.window, &r);
    fill(dc, r.left, r.top, r.right, r.bottom, COLOR_BTNFACE);
    if (s.pushed) {
        // Sunken: a black outline and the shadow inside it at the top left.
        fill(dc, r.left, r.top, r.right, r.top + 1, COLOR_WINDOWFRAME);
        fill(dc, r.left, r.bottom - 1, r.right, r.bottom, COLOR_WINDOWFRAME);
        fill(dc, r.left, r.top, r.left + 1, r.bottom, COLOR_WINDOWFRAME);
        fill(dc, r.right - 1, r.top, r.right, r.bottom, COLOR_WINDOWFRAME);
        fill(dc, r.left + 1, r.top + 1, r.right - 1, r.top + 2, COLOR_BTNSHADOW);
        fill(dc, r.left + 1, r.top + 1, r.left + 2, r.bottom - 1, COLOR_BTNSHADOW);
    } else {
        // Raised: lit from the top left, the shadow inside a black edge at
        // the bottom right.
        fill(dc, r.left, r.top, r.right - 1, r.top + 1, COLOR_BTNHIGHLIGHT);
        fill(dc, r.left, r.top, r.left + 1, r.bottom - 1, COLOR_BTNHIGHLIGHT);
        fill(dc, r.left, r.bottom - 1, r.right, r.bottom, COLOR_WINDOWFRAME);
        fill(dc, r.right - 1, r.top, r.right, r.bottom, COLOR_WINDOWFRAME);
        fill(dc, r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 1, COLOR_BTNSHADOW);
        fill(dc, r.right - 2, r.top + 1, r.right - 1, r.bottom - 1, COLOR_BTNSHADOW);
    }

    HGDIOBJ oldFont = SelectObject(dc, fontOf(s));
    SIZE size = {0, 0};
    if (s.length > 0)
        GetTextExtentPoint32A(dc, s.text, s.length, &size);
    int shift = s.pushed ? 1 : 0;
    int x = r.left + (r.right - r.left - size.cx) / 2 + shift;
    int y = r.top + (r.bottom - r.top - size.cy) / 2 + shift;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    if (s.length > 0)
        TextOutA(dc, x, y, s.text, s.length);
    SelectObject(dc, oldFont);

    if (s.focused) {
        RECT focus = {r.left + focusInset, r.top + focusInset, r.right - focusInset, r.bottom - focusInset};
        if (focus.left < focus.right && focus.top < focus.bottom)
            DrawFocusRect(dc, &focus);
    }
    EndPaint(s.window, &ps);
}

void press(ButtonState& s)
{
    if (GetFocus() != s.window)
        SetFocus(s.window);
    s.mouseHeld = true;
    SetCapture(s.window);
    setPushed(s, true);
}

// Ends a mouse press without a click.
void dropPress(ButtonState& s)
{
    if (!s.mouseHeld)
        return;
    s.mouseHeld = false;
    if (GetCapture() == s.window)
        ReleaseCapture();
    setPushed(s, s.spaceHeld);
}

LRESULT buttonMessage(ButtonState& s, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        setText(s, create ? create->lpszName : nullptr);
        return 0;
    }
    case WM_PAINT: paint(s); return 0;
    case WM_ERASEBKGND:
        // The paint covers the whole button.
        return 1;
    case WM_SETFONT:
        s.font = reinterpret_cast<HFONT>(wParam);
        invalidate(s);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s.font);
    case WM_SETTEXT: return setText(s, reinterpret_cast<const char*>(lParam)) ? TRUE : FALSE;
    case WM_GETTEXT:
        return copyWindowText(reinterpret_cast<char*>(lParam), wParam, s.text, static_cast<size_t>(s.length));
    case WM_GETTEXTLENGTH: return s.length;
    case WM_SETFOCUS:
        s.focused = true;
        invalidate(s);
        return 0;
    case WM_KILLFOCUS:
        s.focused = false;
        s.spaceHeld = false;
        dropPress(s);
        setPushed(s, false);
        invalidate(s);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // A quick second click is a click of its own.
        press(s);
        return 0;
    case WM_MOUSEMOVE:
        if (s.mouseHeld)
            setPushed(s, inside(s.window, lParam) || s.spaceHeld);
        return 0;
    case WM_LBUTTONUP: {
        if (!s.mouseHeld)
            return 0;
        bool clicked = inside(s.window, lParam);
        dropPress(s);
        if (clicked)
            click(s.window);
        return 0;
    }
    case WM_CAPTURECHANGED:
        if (s.mouseHeld) {
            s.mouseHeld = false;
            setPushed(s, s.spaceHeld);
        }
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE && !s.spaceHeld) {
            s.spaceHeld = true;
            setPushed(s, true);
        }
        return 0;
    case WM_KEYUP:
        if (wParam == VK_SPACE && s.spaceHeld) {
            s.spaceHeld = false;
            setPushed(s, s.mouseHeld);
            if (!s.mouseHeld)
                click(s.window);
        }
        return 0;
    case BM_GETSTATE: return (s.pushed ? statePushed : 0) | (s.focused ? stateFocus : 0);
    case BM_SETSTATE: setPushed(s, wParam != 0); return 0;
    default: return DefWindowProcA(s.window, message, wParam, lParam);
    }
}

}  // namespace

void registerButtonClass()
{
    WNDCLASSEXA c = {};
    c.cbSize = sizeof c;
    c.cbWndExtra = controlExtraBytes;
    c.lpfnWndProc = controlProc<ButtonState, buttonMessage>;
    c.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(COLOR_BTNFACE + 1));
    c.lpszClassName = "BUTTON";
    RegisterClassExA(&c);
}
