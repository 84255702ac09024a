// The Win32 subset that Kelvaro's window code is written against, for hosts
// other than Windows. The names, the meanings and the values of the constants
// are Win32's, so that the same ui/ source builds against <windows.h> on
// Windows and against this header everywhere else.
//
// What this window system offers; ui/ may rely on this list and nothing else.
//
//   Windows     RegisterClassExA, CreateWindowExA, DestroyWindow, ShowWindow,
//               UpdateWindow, GetClientRect, GetWindowRect, GetParent,
//               GetDlgItem, GetDlgCtrlID, SetWindowTextA, GetWindowTextA,
//               SetWindowLongPtrA/GetWindowLongPtrA (GWLP_WNDPROC, GWLP_ID,
//               GWLP_USERDATA; GWL_STYLE to read), CallWindowProcA,
//               DefWindowProcA; WM_NCCREATE and WM_CREATE carry a
//               CREATESTRUCTA in lParam
//   Queue       GetMessageA, PeekMessageA, TranslateMessage, DispatchMessageA,
//               PostMessageA, SendMessageA, PostQuitMessage; WM_PAINT and
//               WM_TIMER only when nothing else waits, one WM_TIMER pending
//               per timer at most; WM_ENDSESSION (wParam TRUE) sent to every
//               top-level window when the display goes, before the process
//               ends, as Windows sends it when the session ends
//   Timers      SetTimer (periodic; WM_TIMER to the window, or to the
//               TIMERPROC given, which DispatchMessageA calls; a null window
//               gets an id of its own), KillTimer
//   Input       mouse to the window under the pointer, SetCapture,
//               ReleaseCapture, GetCapture; keys to the focused window as
//               WM_KEYDOWN/WM_KEYUP, TranslateMessage makes WM_CHAR;
//               GetKeyState for Shift and Ctrl; GetFocus, SetFocus
//   Controls    "EDIT" (single line, ES_AUTOHSCROLL, WS_BORDER optional,
//               EM_GETSEL, EM_SETSEL, EM_REPLACESEL, WM_CUT/COPY/PASTE/CLEAR),
//               "BUTTON" (push button, WM_COMMAND with BN_CLICKED to parent)
//   Painting    BeginPaint, EndPaint, GetDC, ReleaseDC, InvalidateRect,
//               WM_ERASEBKGND with the class background
//   Drawing     CreatePen (PS_SOLID 1 and 2 wide, PS_DOT 1 wide),
//               CreateSolidBrush, GetStockObject, CreateFontA,
//               CreateFontIndirectA, SelectObject, DeleteObject, SetTextColor,
//               SetBkColor, SetBkMode, TextOutA, GetTextExtentPoint32A,
//               GetCharABCWidthsA, MoveToEx, LineTo, Arc, FillRect, DrawFocusRect, BitBlt
//               (SRCCOPY), GetPixel, SetPixel, GetSysColor, GetSysColorBrush
//   Bitmaps     CreateCompatibleDC (a memory context with a one-pixel
//               bitmap), DeleteDC, CreateDIBSection (DIB_RGB_COLORS, 32 bits
//               a pixel, BI_RGB, top-down: a negative biHeight; each pixel
//               0x00RRGGBB), SelectObject of it into one memory context at a
//               time, BitBlt into and out of it, GdiFlush
//   System      GetSystemMetrics (SM_CXSCREEN, SM_CYSCREEN), LoadIconA (the
//               program's icon resources), LoadCursorA (IDC_ARROW,
//               IDC_IBEAM), wsprintfA (below), lstrcpyA, lstrlenA,
//               GetModuleHandleA, GetCommandLineA, ExitProcess, GetTickCount
//               (the presenter's clock in milliseconds, wrapping at 2^32)
#pragma once

#include <cstdint>

#define WINAPI
#define CALLBACK
#define CONST const

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef int INT;
typedef char CHAR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef DWORD COLORREF;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void* HANDLE;
typedef void* HGDIOBJ;

#define TRUE 1
#define FALSE 0

// Handles are opaque pointers to types that are never defined.
#define KELVARO_DECLARE_HANDLE(name)                                                                                   \
    struct name##__;                                                                                                   \
    typedef struct name##__* name
KELVARO_DECLARE_HANDLE(HWND);
KELVARO_DECLARE_HANDLE(HINSTANCE);
KELVARO_DECLARE_HANDLE(HDC);
KELVARO_DECLARE_HANDLE(HPEN);
KELVARO_DECLARE_HANDLE(HBRUSH);
KELVARO_DECLARE_HANDLE(HFONT);
KELVARO_DECLARE_HANDLE(HICON);
KELVARO_DECLARE_HANDLE(HMENU);
KELVARO_DECLARE_HANDLE(HBITMAP);
#undef KELVARO_DECLARE_HANDLE
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
    LONG x;
    LONG y;
};
struct SIZE {
    LONG cx;
    LONG cy;
};
// A character's ink: abcA from its cell's left edge to the ink (negative
// when the ink reaches left of the cell), abcB the ink's width, abcC from
// the ink to the next cell; together the advance.
struct ABC {
    int abcA;
    UINT abcB;
    int abcC;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef POINT* LPPOINT;
typedef RECT* LPRECT;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

#define LF_FACESIZE 32
struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};

// Word and colour helpers.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | (((WORD)((BYTE)(g))) << 8) | (((DWORD)((BYTE)(b))) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define CW_USEDEFAULT ((int)0x80000000)

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETCURSOR 0x0020
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_CAPTURECHANGED 0x0215
#define WM_CUT 0x0300
#define WM_COPY 0x0301
#define WM_PASTE 0x0302
#define WM_CLEAR 0x0303
#define WM_USER 0x0400
#define WM_APP 0x8000

#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BN_CLICKED 0
#define EN_CHANGE 0x0300

// Mouse key flags in wParam.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008

// Window and class styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_TABSTOP 0x00010000L
#define ES_LEFT 0x0000L
#define ES_AUTOHSCROLL 0x0080L
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_BYTEALIGNWINDOW 0x2000

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

// System colours, in the classic scheme.
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22

// Resources.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)

// Virtual keys.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E

// Drawing.
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5
#define SRCCOPY 0x00CC0020
#define TRANSPARENT 1
#define OPAQUE 2
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17
#define CLR_INVALID 0xFFFFFFFF
#define BI_RGB 0
#define DIB_RGB_COLORS 0

// Fonts.
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define OEM_CHARSET 255
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50

// Windows and the queue.
ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL UpdateWindow(HWND window);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL GetWindowRect(HWND window, RECT* rect);
HWND GetParent(HWND window);
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND window);
BOOL SetWindowTextA(HWND window, LPCSTR text);
int GetWindowTextA(HWND window, LPSTR text, int count);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

BOOL GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC callback);
BOOL KillTimer(HWND window, UINT_PTR id);

HWND GetFocus();
HWND SetFocus(HWND window);
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();
short GetKeyState(int virtualKey);

// Painting and drawing.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC context);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);

HPEN CreatePen(int style, int width, COLORREF colour);
HBRUSH CreateSolidBrush(COLORREF colour);
HGDIOBJ GetStockObject(int object);
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face);
HFONT CreateFontIndirectA(const LOGFONTA* font);
HGDIOBJ SelectObject(HDC context, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
COLORREF SetTextColor(HDC context, COLORREF colour);
COLORREF SetBkColor(HDC context, COLORREF colour);
int SetBkMode(HDC context, int mode);
BOOL TextOutA(HDC context, int x, int y, LPCSTR text, int length);
BOOL GetTextExtentPoint32A(HDC context, LPCSTR text, int length, SIZE* size);
BOOL GetCharABCWidthsA(HDC context, UINT first, UINT last, ABC* widths);
BOOL MoveToEx(HDC context, int x, int y, POINT* previous);
BOOL LineTo(HDC context, int x, int y);
BOOL Arc(HDC context, int left, int top, int right, int bottom, int startX, int startY, int endX, int endY);
int FillRect(HDC context, const RECT* rect, HBRUSH brush);
BOOL DrawFocusRect(HDC context, const RECT* rect);
BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD operation);
COLORREF GetPixel(HDC context, int x, int y);
COLORREF SetPixel(HDC context, int x, int y, COLORREF colour);
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);

HDC CreateCompatibleDC(HDC context);
BOOL DeleteDC(HDC context);
HBITMAP CreateDIBSection(HDC context, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
BOOL GdiFlush();

// System.
int GetSystemMetrics(int index);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// Formats as Windows does, for these conversions only: %d (int), %u and %x
// (unsigned, lower-case hex), %s (a string, "(null)" for a null pointer),
// %c (a character) and %% (a percent sign). A decimal width pads the field
// with spaces on the left; the flag '-' pads on the right instead, and the
// flag '0' pads %d, %u and %x with zeros, after the sign. Any other
// conversion (another letter, a precision, a size such as %ld, the flag '0'
// on %s or %c) is copied out as it stands and takes no argument. Writes at
// most 1023 characters and a zero; returns the number of characters.
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
LPSTR lstrcpyA(LPSTR destination, LPCSTR source);
int lstrlenA(LPCSTR text);
HMODULE GetModuleHandleA(LPCSTR name);
LPSTR GetCommandLineA();
[[noreturn]] void ExitProcess(UINT exitCode);
DWORD GetTickCount();
