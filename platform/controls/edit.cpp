// "EDIT": the single-line entry field, an ordinary window procedure on the
// Win32 subset. Its state lives in one block allocated at WM_NCCREATE (the
// text buffer included, sized for the text limit) and freed at WM_NCDESTROY;
// no message or paint allocates.
#include <cstring>
#include <new>

#include "platform/clipboard.h"
#include "platform/controls/classes.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

// The control's state lives in its window extra bytes, as the system's own
// controls keep theirs, so that GWLP_USERDATA stays the application's.
constexpr int stateIndex = 0;

constexpr int textLimit = 30000;
// Blank columns between the field's inner edges and its text: two on the
// left, one on the right.
constexpr int leftMargin = 2;
constexpr int rightMargin = 1;
constexpr UINT_PTR caretTimer = 1;
constexpr UINT caretBlinkMs = 530;

struct EditState {
    HWND window;
    DWORD style;
    HFONT font;  // as given by WM_SETFONT; null for the default font
    int fontHeight;
    int length;
    int anchor;  // where the selection started
    int caret;   // where it ends; the caret stands here
    int scroll;  // pixels of text hidden to the left
    bool focused;
    bool caretOn;  // the blink phase
    bool dragging;
    char text[textLimit + 1];
};

// Text passed through the clipboard. One thread runs every window, so one
// buffer serves all fields.
char clipboardBuffer[textLimit + 1];

EditState* stateOf(HWND window)
{
    return reinterpret_cast<EditState*>(GetWindowLongPtrA(window, stateIndex));
}

HFONT fontOf(const EditState& s)
{
    return s.font ? s.font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

int selectionStart(const EditState& s)
{
    return s.anchor < s.caret ? s.anchor : s.caret;
}
int selectionEnd(const EditState& s)
{
    return s.anchor < s.caret ? s.caret : s.anchor;
}

// The length of a text, counted no further than limit + 1.
int boundedLength(const char* text)
{
    int length = 0;
    if (text)
        while (length <= textLimit && text[length])
            ++length;
    return length;
}

bool printable(WPARAM character)
{
    return character >= 32 && character <= 255 && character != 127;
}

// A context for measuring text in the field's font, released on leaving scope.
class Measure {
public:
    explicit Measure(const EditState& s) : window_(s.window), dc_(GetDC(s.window)), old_(SelectObject(dc_, fontOf(s)))
    {
    }
    ~Measure()
    {
        SelectObject(dc_, old_);
        ReleaseDC(window_, dc_);
    }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;

    int width(const char* text, int count) const
    {
        if (count <= 0)
            return 0;
        SIZE size = {0, 0};
        GetTextExtentPoint32A(dc_, text, count, &size);
        return size.cx;
    }
    int height() const
    {
        SIZE size = {0, 0};
        GetTextExtentPoint32A(dc_, "0", 1, &size);
        return size.cy;
    }

private:
    HWND window_;
    HDC dc_;
    HGDIOBJ old_;
};

struct Layout {
    RECT inner;     // inside the border, when there is one
    int textLeft;   // where text pixel `scroll` appears
    int viewWidth;  // columns the text and the caret may use
    int textTop;
};

Layout layoutOf(const EditState& s)
{
    Layout l;
    GetClientRect(s.window, &l.inner);
    if (s.style & WS_BORDER) {
        l.inner.left += 1;
        l.inner.top += 1;
        l.inner.right -= 1;
        l.inner.bottom -= 1;
    }
    l.textLeft = l.inner.left + leftMargin;
    l.viewWidth = l.inner.right - rightMargin - l.textLeft;
    if (l.viewWidth < 1)
        l.viewWidth = 1;
    l.textTop = l.inner.top + (l.inner.bottom - l.inner.top - s.fontHeight) / 2;
    return l;
}

// The character boundary nearest to pixel x of the text (0 is the left end of
// the whole text). Widths of prefixes only grow, so a binary search finds it.
int indexAtTextPixel(const EditState& s, const Measure& m, int x)
{
    if (x <= 0)
        return 0;
    int low = 0;
    int high = s.length;
    while (low < high) {
        int middle = (low + high) / 2;
        if (m.width(s.text, middle) < x)
            low = middle + 1;
        else
            high = middle;
    }
    // low is the first boundary at or past x, or the end of a text narrower
    // than x; the one before it may lie nearer.
    if (low > 0) {
        int before = m.width(s.text, low - 1);
        int after = m.width(s.text, low);
        if (after >= x && x - before < after - x)
            return low - 1;
    }
    return low;
}

void invalidate(const EditState& s)
{
    InvalidateRect(s.window, nullptr, FALSE);
}

// Scrolls so that the caret stands inside the view and no blank is left on
// the right while text is hidden on the left.
void keepCaretInView(EditState& s)
{
    Measure m(s);
    Layout l = layoutOf(s);
    int total = m.width(s.text, s.length);
    int caretX = m.width(s.text, s.caret);
    int scroll = s.scroll;
    // The caret after the last character needs one column of its own.
    int widest = total + 1 - l.viewWidth;
    if (scroll > widest)
        scroll = widest;
    if (caretX < scroll)
        scroll = caretX;
    if (caretX >= scroll + l.viewWidth)
        scroll = caretX - l.viewWidth + 1;
    if (scroll < 0)
        scroll = 0;
    if (!(s.style & ES_AUTOHSCROLL))
        scroll = 0;
    if (scroll != s.scroll) {
        s.scroll = scroll;
        invalidate(s);
    }
}

// Restarts the blink with the caret shown, as after any key or click.
void showCaret(EditState& s)
{
    if (!s.focused)
        return;
    s.caretOn = true;
    SetTimer(s.window, caretTimer, caretBlinkMs, nullptr);
}

void moveCaret(EditState& s, int position, bool extend)
{
    if (position < 0)
        position = 0;
    if (position > s.length)
        position = s.length;
    s.caret = position;
    if (!extend)
        s.anchor = position;
    showCaret(s);
    keepCaretInView(s);
    invalidate(s);
}

void notifyChange(const EditState& s)
{
    HWND parent = GetParent(s.window);
    if (parent)
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(s.window), EN_CHANGE),
                     reinterpret_cast<LPARAM>(s.window));
}

// Whether the whole text, as it stands, fits in a field that does not scroll.
bool fits(const EditState& s, const Measure& m)
{
    return m.width(s.text, s.length) + 1 <= layoutOf(s).viewWidth;
}

// Replaces the selection with count characters of insert. The text limit
// cuts the insert short, and a field that does not scroll takes only as much
// as it can show. Returns whether anything changed.
bool replaceSelection(EditState& s, const char* insert, int count)
{
    int start = selectionStart(s);
    int end = selectionEnd(s);
    int room = textLimit - (s.length - (end - start));
    if (count > room)
        count = room;
    if (count < 0)
        count = 0;
    if (start == end && count == 0)
        return false;
    int tail = s.length - end;
    std::memmove(s.text + start + count, s.text + end, static_cast<size_t>(tail));
    std::memcpy(s.text + start, insert, static_cast<size_t>(count));
    s.length = start + count + tail;
    s.text[s.length] = 0;
    if (!(s.style & ES_AUTOHSCROLL) && count > 0) {
        Measure m(s);
        if (!fits(s, m)) {
            // Keep the longest start of the insert that still fits.
            int low = 0;
            int high = count;
            while (low < high) {
                int middle = (low + high + 1) / 2;
                std::memmove(s.text + start + middle, s.text + start + count, static_cast<size_t>(tail));
                s.length = start + middle + tail;
                s.text[s.length] = 0;
                bool ok = fits(s, m);
                std::memmove(s.text + start + count, s.text + start + middle, static_cast<size_t>(tail));
                std::memcpy(s.text + start, insert, static_cast<size_t>(count));
                if (ok)
                    low = middle;
                else
                    high = middle - 1;
            }
            std::memmove(s.text + start + low, s.text + start + count, static_cast<size_t>(tail));
            s.length = start + low + tail;
            s.text[s.length] = 0;
            count = low;
            if (start == end && count == 0)
                return false;
        }
    }
    s.caret = s.anchor = start + count;
    showCaret(s);
    keepCaretInView(s);
    invalidate(s);
    return true;
}

void userReplace(EditState& s, const char* insert, int count)
{
    if (replaceSelection(s, insert, count))
        notifyChange(s);
}

void copySelection(const EditState& s)
{
    int start = selectionStart(s);
    int count = selectionEnd(s) - start;
    if (count == 0)
        return;
    std::memcpy(clipboardBuffer, s.text + start, static_cast<size_t>(count));
    clipboardBuffer[count] = 0;
    clipboardSetText(clipboardBuffer);
}

// A single-line field takes the clipboard's first line, without the control
// characters that typing could not enter either. Nothing to take (no text,
// a clipboard that cannot be read, an empty first line) leaves the field as
// it was.
void paste(EditState& s)
{
    int count = clipboardGetText(clipboardBuffer, textLimit + 1);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        char c = clipboardBuffer[i];
        if (c == '\r' || c == '\n')
            break;
        if (printable(static_cast<unsigned char>(c)))
            clipboardBuffer[kept++] = c;
    }
    if (kept == 0)
        return;
    userReplace(s, clipboardBuffer, kept);
}

// Returns whether the whole text fitted within the limit.
bool setText(EditState& s, const char* text)
{
    int whole = boundedLength(text);
    int length = whole > textLimit ? textLimit : whole;
    // The same text again, in a field without the focus and not scrolled,
    // looks the same: no repaint. The simulation sets every field each tick.
    bool unchanged = !s.focused && length == s.length && s.caret == 0 && s.anchor == 0 && s.scroll == 0 &&
                     std::memcmp(s.text, text ? text : "", size_t(length)) == 0;
    std::memcpy(s.text, text ? text : "", static_cast<size_t>(length));
    s.text[length] = 0;
    s.length = length;
    s.caret = s.anchor = 0;
    s.scroll = 0;
    showCaret(s);
    if (!unchanged)
        invalidate(s);
    return whole == length;
}

void takeFont(EditState& s, HFONT font)
{
    s.font = font;
    Measure m(s);
    s.fontHeight = m.height();
}

LRESULT keyDown(EditState& s, WPARAM key)
{
    bool shift = GetKeyState(VK_SHIFT) < 0;
    bool control = GetKeyState(VK_CONTROL) < 0;
    switch (key) {
    case VK_LEFT:
        if (!shift && s.anchor != s.caret)
            moveCaret(s, selectionStart(s), false);
        else
            moveCaret(s, s.caret - 1, shift);
        break;
    case VK_RIGHT:
        if (!shift && s.anchor != s.caret)
            moveCaret(s, selectionEnd(s), false);
        else
            moveCaret(s, s.caret + 1, shift);
        break;
    case VK_HOME: moveCaret(s, 0, shift); break;
    case VK_END: moveCaret(s, s.length, shift); break;
    case VK_DELETE:
        if (shift) {
            copySelection(s);
            userReplace(s, "", 0);
        } else {
            if (s.anchor == s.caret && s.caret < s.length)
                s.anchor = s.caret + 1;
            userReplace(s, "", 0);
        }
        break;
    case VK_INSERT:
        if (control)
            copySelection(s);
        else if (shift)
            paste(s);
        break;
    case 'A':
        if (control) {
            s.anchor = 0;
            moveCaret(s, s.length, true);
        }
        break;
    case 'C':
        if (control)
            copySelection(s);
        break;
    case 'X':
        if (control) {
            copySelection(s);
            userReplace(s, "", 0);
        }
        break;
    case 'V':
        if (control)
            paste(s);
        break;
    default: break;
    }
    return 0;
}

LRESULT character(EditState& s, WPARAM code)
{
    if (code == VK_BACK) {
        if (s.anchor == s.caret && s.caret > 0)
            s.anchor = s.caret - 1;
        userReplace(s, "", 0);
        return 0;
    }
    // Enter, Tab, Escape and the other control characters insert nothing.
    if (!printable(code))
        return 0;
    char c = static_cast<char>(code);
    userReplace(s, &c, 1);
    return 0;
}

void mouseAt(EditState& s, int x, bool extend)
{
    int position;
    {
        Measure m(s);
        position = indexAtTextPixel(s, m, x - layoutOf(s).textLeft + s.scroll);
    }
    moveCaret(s, position, extend);
}

// Draws count characters from first, starting at column x, in the given
// colours.
void drawRun(HDC dc, const EditState& s, const Layout& l, int first, int count, int x, COLORREF text,
             COLORREF background)
{
    if (count <= 0)
        return;
    SetTextColor(dc, text);
    SetBkColor(dc, background);
    TextOutA(dc, x, l.textTop, s.text + first, count);
}

void paint(EditState& s)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(s.window, &ps);
    RECT client;
    GetClientRect(s.window, &client);
    Layout l = layoutOf(s);
    HBRUSH window = GetSysColorBrush(COLOR_WINDOW);
    FillRect(dc, &l.inner, window);

    HGDIOBJ oldFont = SelectObject(dc, fontOf(s));
    SetBkMode(dc, OPAQUE);
    auto width = [&](int count) {
        SIZE size = {0, 0};
        if (count > 0)
            GetTextExtentPoint32A(dc, s.text, count, &size);
        return static_cast<int>(size.cx);
    };

    // Only the characters that reach into the view are drawn: from the last
    // one starting at or before the left edge to the first one starting past
    // the right edge.
    int low = 0;
    int high = s.length;
    while (low < high) {
        int middle = (low + high + 1) / 2;
        if (width(middle) <= s.scroll)
            low = middle;
        else
            high = middle - 1;
    }
    int first = low;
    int right = s.scroll + l.viewWidth + rightMargin;
    low = first;
    high = s.length;
    while (low < high) {
        int middle = (low + high) / 2;
        if (width(middle) < right)
            low = middle + 1;
        else
            high = middle;
    }
    int last = low < s.length ? low + 1 : s.length;

    COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    COLORREF background = GetSysColor(COLOR_WINDOW);
    int start = selectionStart(s);
    int end = selectionEnd(s);
    if (!s.focused || start == end || end <= first || start >= last) {
        // One run on the field's own colour, which the fill above laid
        // already: inside the frame its background would change no pixel,
        // and the frame is drawn over afterwards.
        SetBkMode(dc, TRANSPARENT);
        drawRun(dc, s, l, first, last - first, l.textLeft + width(first) - s.scroll, text, background);
        SetBkMode(dc, OPAQUE);
    } else {
        if (start < first)
            start = first;
        if (end > last)
            end = last;
        drawRun(dc, s, l, first, start - first, l.textLeft + width(first) - s.scroll, text, background);
        drawRun(dc, s, l, start, end - start, l.textLeft + width(start) - s.scroll, GetSysColor(COLOR_HIGHLIGHTTEXT),
                GetSysColor(COLOR_HIGHLIGHT));
        drawRun(dc, s, l, end, last - end, l.textLeft + width(end) - s.scroll, text, background);
    }

    // Text scrolled past either edge stays out of the margins.
    RECT margin = {l.inner.left, l.inner.top, l.textLeft, l.inner.bottom};
    FillRect(dc, &margin, window);
    margin = {l.textLeft + l.viewWidth, l.inner.top, l.inner.right, l.inner.bottom};
    FillRect(dc, &margin, window);

    if (s.focused && s.caretOn) {
        int x = l.textLeft + width(s.caret) - s.scroll;
        RECT bar = {x, l.textTop, x + 1, l.textTop + s.fontHeight};
        if (bar.top < l.inner.top)
            bar.top = l.inner.top;
        if (bar.bottom > l.inner.bottom)
            bar.bottom = l.inner.bottom;
        FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOWTEXT));
    }

    if (s.style & WS_BORDER) {
        HBRUSH frame = GetSysColorBrush(COLOR_WINDOWFRAME);
        RECT edge = {client.left, client.top, client.right, client.top + 1};
        FillRect(dc, &edge, frame);
        edge = {client.left, client.bottom - 1, client.right, client.bottom};
        FillRect(dc, &edge, frame);
        edge = {client.left, client.top, client.left + 1, client.bottom};
        FillRect(dc, &edge, frame);
        edge = {client.right - 1, client.top, client.right, client.bottom};
        FillRect(dc, &edge, frame);
    }
    SelectObject(dc, oldFont);
    EndPaint(s.window, &ps);
}

LRESULT CALLBACK editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        EditState* s = new (std::nothrow) EditState{};
        if (!s)
            return FALSE;
        const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        s->window = window;
        s->style = create ? static_cast<DWORD>(create->style) : 0;
        SetWindowLongPtrA(window, stateIndex, reinterpret_cast<LONG_PTR>(s));
        return DefWindowProcA(window, message, wParam, lParam);
    }
    EditState* s = stateOf(window);
    if (!s)
        return DefWindowProcA(window, message, wParam, lParam);

    switch (message) {
    case WM_CREATE: {
        const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        takeFont(*s, nullptr);
        setText(*s, create ? create->lpszName : nullptr);
        return 0;
    }
    case WM_NCDESTROY:
        SetWindowLongPtrA(window, stateIndex, 0);
        delete s;
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_DESTROY: KillTimer(window, caretTimer); return 0;
    case WM_PAINT: paint(*s); return 0;
    case WM_ERASEBKGND:
        // The paint covers the whole field.
        return 1;
    case WM_SETFONT:
        takeFont(*s, reinterpret_cast<HFONT>(wParam));
        keepCaretInView(*s);
        invalidate(*s);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT:
        // A text longer than the limit is cut there, and says so.
        return setText(*s, reinterpret_cast<const char*>(lParam)) ? TRUE : FALSE;
    case WM_GETTEXT:
        return copyWindowText(reinterpret_cast<char*>(lParam), wParam, s->text, static_cast<size_t>(s->length));
    case WM_GETTEXTLENGTH: return s->length;
    case WM_SETFOCUS:
        s->focused = true;
        showCaret(*s);
        invalidate(*s);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        s->caretOn = false;
        KillTimer(window, caretTimer);
        if (s->dragging && GetCapture() == window)
            ReleaseCapture();
        s->dragging = false;
        invalidate(*s);
        return 0;
    case WM_TIMER:
        if (wParam != caretTimer)
            return DefWindowProcA(window, message, wParam, lParam);
        if (s->focused) {
            s->caretOn = !s->caretOn;
            invalidate(*s);
        } else {
            KillTimer(window, caretTimer);
        }
        return 0;
    case WM_KEYDOWN: return keyDown(*s, wParam);
    case WM_CHAR: return character(*s, wParam);
    case WM_LBUTTONDOWN:
        if (GetFocus() != window)
            SetFocus(window);
        mouseAt(*s, GET_X_LPARAM(lParam), (wParam & MK_SHIFT) != 0);
        s->dragging = true;
        SetCapture(window);
        return 0;
    case WM_MOUSEMOVE:
        if (s->dragging && GetCapture() == window)
            mouseAt(*s, GET_X_LPARAM(lParam), true);
        return 0;
    case WM_LBUTTONUP:
        if (s->dragging) {
            s->dragging = false;
            if (GetCapture() == window)
                ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED: s->dragging = false; return 0;
    case WM_LBUTTONDBLCLK:
        if (GetFocus() != window)
            SetFocus(window);
        s->anchor = 0;
        moveCaret(*s, s->length, true);
        return 0;
    case EM_GETSEL: {
        DWORD start = static_cast<DWORD>(selectionStart(*s));
        DWORD end = static_cast<DWORD>(selectionEnd(*s));
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = end;
        return MAKELONG(start, end);
    }
    case EM_SETSEL: {
        // Start -1 takes the selection away; an end of -1 or past the text
        // means the end of the text.
        int start = static_cast<int>(static_cast<LONG>(wParam));
        int end = static_cast<int>(static_cast<LONG>(lParam));
        if (end < 0 || end > s->length)
            end = s->length;
        if (start < 0) {
            moveCaret(*s, s->caret, false);
            return 0;
        }
        if (start > s->length)
            start = s->length;
        s->anchor = start;
        moveCaret(*s, end, true);
        return 0;
    }
    case EM_REPLACESEL: {
        const char* text = reinterpret_cast<const char*>(lParam);
        userReplace(*s, text ? text : "", boundedLength(text));
        return 0;
    }
    case WM_CUT:
        copySelection(*s);
        userReplace(*s, "", 0);
        return 0;
    case WM_COPY: copySelection(*s); return 0;
    case WM_PASTE: paste(*s); return 0;
    case WM_CLEAR: userReplace(*s, "", 0); return 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

void registerEditClass()
{
    WNDCLASSEXA c = {};
    c.cbSize = sizeof c;
    c.style = CS_DBLCLKS;
    c.cbWndExtra = sizeof(LONG_PTR);
    c.lpfnWndProc = editProc;
    c.hCursor = LoadCursorA(nullptr, IDC_IBEAM);
    c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(COLOR_WINDOW + 1));
    c.lpszClassName = "EDIT";
    RegisterClassExA(&c);
}
