// "EDIT": the single-line entry field, an ordinary window procedure on the
// Win32 subset. Its state, the text buffer included (sized for the text
// limit), is one block in the window extra bytes; no message or paint
// allocates.
#include <cstring>

#include "platform/clipboard.h"
#include "platform/controls/classes.h"
#include "platform/controls/state.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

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
    int overhang;  // how far the font's ink reaches left of a character's cell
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

// Widths of text in the font selected into a context. A text is as wide as
// its characters' advances together, so the widths of its starts only grow
// with their length, and the width of two pieces is the sum of theirs.
class TextWidths {
public:
    explicit TextWidths(HDC dc) : dc_(dc) { }

    int width(const char* text, int count) const
    {
        if (count <= 0)
            return 0;
        SIZE size = {0, 0};
        GetTextExtentPoint32A(dc_, text, count, &size);
        return size.cx;
    }

    // The most characters from the start of text, at most count, that are
    // together no wider than limit: 0 when not even one is. A binary search
    // over the text as it stands, after a look at the whole text, which a
    // field mostly shows.
    int fitting(const char* text, int count, int limit) const
    {
        if (width(text, count) <= limit)
            return count > 0 ? count : 0;
        int low = 0;
        int high = count - 1;
        while (low < high) {
            const int middle = (low + high + 1) / 2;
            if (width(text, middle) <= limit)
                low = middle;
            else
                high = middle - 1;
        }
        return low;
    }

protected:
    HDC dc_;
};

// A context of the field's own for measuring in its font, released on
// leaving scope.
class Measure : public TextWidths {
public:
    explicit Measure(const EditState& s) : TextWidths(GetDC(s.window)), window_(s.window)
    {
        old_ = SelectObject(dc_, fontOf(s));
    }
    ~Measure()
    {
        SelectObject(dc_, old_);
        ReleaseDC(window_, dc_);
    }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;

    int height() const
    {
        SIZE size = {0, 0};
        GetTextExtentPoint32A(dc_, "0", 1, &size);
        return size.cy;
    }

    // The farthest any character's ink reaches left of its cell, or a
    // whole cell when the font cannot tell.
    int overhang() const
    {
        ABC widths[256];
        if (!GetCharABCWidthsA(dc_, 0, 255, widths))
            return height();
        int most = 0;
        for (const ABC& w : widths) {
            if (-w.abcA > most)
                most = -w.abcA;
        }
        return most;
    }

private:
    HWND window_;
    HGDIOBJ old_ = nullptr;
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
// the whole text), a tie going to the later one.
int indexAtTextPixel(const EditState& s, const TextWidths& w, int x)
{
    if (x <= 0)
        return 0;
    // The last boundary left of x, and the one after it, at or past x.
    const int before = w.fitting(s.text, s.length, x - 1);
    if (before == s.length)
        return before;
    return x - w.width(s.text, before) < w.width(s.text, before + 1) - x ? before : before + 1;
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

// How many characters of insert, at most count, a field that does not
// scroll can show in place of the selection: the whole text and the caret
// after it must fit in the view.
int shownPart(const EditState& s, const char* insert, int count)
{
    const Measure m(s);
    const int start = selectionStart(s);
    const int end = selectionEnd(s);
    const int room = layoutOf(s).viewWidth - 1 - m.width(s.text, start) - m.width(s.text + end, s.length - end);
    return m.fitting(insert, count, room);
}

// Replaces the selection with count characters of insert. The text limit
// cuts the insert short, and a field that does not scroll takes only as much
// as it can show. Returns whether anything changed.
bool replaceSelection(EditState& s, const char* insert, int count)
{
    const int start = selectionStart(s);
    const int end = selectionEnd(s);
    const int room = textLimit - (s.length - (end - start));
    if (count > room)
        count = room;
    if (count < 0)
        count = 0;
    if (!(s.style & ES_AUTOHSCROLL) && count > 0)
        count = shownPart(s, insert, count);
    if (start == end && count == 0)
        return false;
    const int tail = s.length - end;
    std::memmove(s.text + start + count, s.text + end, static_cast<size_t>(tail));
    std::memcpy(s.text + start, insert, static_cast<size_t>(count));
    s.length = start + count + tail;
    s.text[s.length] = 0;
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

void cut(EditState& s)
{
    copySelection(s);
    userReplace(s, "", 0);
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

void selectAll(EditState& s)
{
    s.anchor = 0;
    moveCaret(s, s.length, true);
}

// Returns whether the whole text fitted within the limit.
bool setText(EditState& s, const char* text)
{
    int whole = boundedLength(text);
    int length = whole > textLimit ? textLimit : whole;
    if (!text)
        text = "";
    // A field without the focus and not scrolled shows its text as one run
    // from the left: a new text looks the same as far as it starts the same,
    // short of the ink that a later character reaches back with. Only the
    // rest is painted again; the same text again, nothing. The simulation
    // sets every field each tick, and mostly the last digits change.
    const bool plain = !s.focused && s.caret == 0 && s.anchor == 0 && s.scroll == 0;
    int same = 0;
    if (plain) {
        while (same < length && same < s.length && s.text[same] == text[same])
            ++same;
    }
    const bool unchanged = plain && same == length && same == s.length;
    int from = 0;
    if (plain && !unchanged && same > 0) {
        const Measure m(s);
        from = layoutOf(s).textLeft + m.width(s.text, same) - s.overhang;
    }
    std::memcpy(s.text, text, static_cast<size_t>(length));
    s.text[length] = 0;
    s.length = length;
    s.caret = s.anchor = 0;
    s.scroll = 0;
    showCaret(s);
    if (from > 0) {
        RECT rest;
        GetClientRect(s.window, &rest);
        rest.left = from;
        InvalidateRect(s.window, &rest, FALSE);
    } else if (!unchanged) {
        invalidate(s);
    }
    return whole == length;
}

void takeFont(EditState& s, HFONT font)
{
    s.font = font;
    Measure m(s);
    s.fontHeight = m.height();
    s.overhang = m.overhang();
}

void keyDown(EditState& s, WPARAM key)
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
            cut(s);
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
        if (control)
            selectAll(s);
        break;
    case 'C':
        if (control)
            copySelection(s);
        break;
    case 'X':
        if (control)
            cut(s);
        break;
    case 'V':
        if (control)
            paste(s);
        break;
    default: break;
    }
}

void character(EditState& s, WPARAM code)
{
    if (code == VK_BACK) {
        if (s.anchor == s.caret && s.caret > 0)
            s.anchor = s.caret - 1;
        userReplace(s, "", 0);
        return;
    }
    // Enter, Tab, Escape and the other control characters insert nothing.
    if (!printable(code))
        return;
    char c = static_cast<char>(code);
    userReplace(s, &c, 1);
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

void takeFocus(const EditState& s)
{
    if (GetFocus() != s.window)
        SetFocus(s.window);
}

void pressAt(EditState& s, int x, bool extend)
{
    takeFocus(s);
    mouseAt(s, x, extend);
    s.dragging = true;
    SetCapture(s.window);
}

void dragTo(EditState& s, int x)
{
    if (s.dragging && GetCapture() == s.window)
        mouseAt(s, x, true);
}

void endDrag(EditState& s)
{
    if (!s.dragging)
        return;
    s.dragging = false;
    if (GetCapture() == s.window)
        ReleaseCapture();
}

void gainFocus(EditState& s)
{
    s.focused = true;
    showCaret(s);
    invalidate(s);
}

void loseFocus(EditState& s)
{
    s.focused = false;
    s.caretOn = false;
    KillTimer(s.window, caretTimer);
    if (s.dragging && GetCapture() == s.window)
        ReleaseCapture();
    s.dragging = false;
    invalidate(s);
}

void blink(EditState& s)
{
    if (s.focused) {
        s.caretOn = !s.caretOn;
        invalidate(s);
    } else {
        KillTimer(s.window, caretTimer);
    }
}

void changeFont(EditState& s, HFONT font)
{
    takeFont(s, font);
    keepCaretInView(s);
    invalidate(s);
}

LRESULT getSelection(const EditState& s, WPARAM startOut, LPARAM endOut)
{
    DWORD start = static_cast<DWORD>(selectionStart(s));
    DWORD end = static_cast<DWORD>(selectionEnd(s));
    if (startOut)
        *reinterpret_cast<DWORD*>(startOut) = start;
    if (endOut)
        *reinterpret_cast<DWORD*>(endOut) = end;
    return MAKELONG(start, end);
}

// Start -1 takes the selection away; an end of -1 or past the text means
// the end of the text.
void setSelection(EditState& s, int start, int end)
{
    if (end < 0 || end > s.length)
        end = s.length;
    if (start < 0) {
        moveCaret(s, s.caret, false);
        return;
    }
    if (start > s.length)
        start = s.length;
    s.anchor = start;
    moveCaret(s, end, true);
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

// Only the characters that reach into the view are drawn: from the last one
// starting at or before the left edge to the first one starting at or past
// the right edge, so that ink beyond a character's cell still shows.
void drawText(HDC dc, const EditState& s, const Layout& l, const TextWidths& w)
{
    const int first = w.fitting(s.text, s.length, s.scroll);
    const int right = s.scroll + l.viewWidth + rightMargin;
    const int firstPast = w.fitting(s.text, s.length, right - 1) + 1;
    const int last = firstPast < s.length ? firstPast + 1 : s.length;
    auto column = [&](int index) { return l.textLeft + w.width(s.text, index) - s.scroll; };

    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    int start = selectionStart(s);
    int end = selectionEnd(s);
    if (!s.focused || start == end || end <= first || start >= last) {
        // One run on the field's own colour, which the fill laid already:
        // inside the frame its background would change no pixel, and the
        // frame is drawn over afterwards.
        SetBkMode(dc, TRANSPARENT);
        drawRun(dc, s, l, first, last - first, column(first), text, background);
        return;
    }
    if (start < first)
        start = first;
    if (end > last)
        end = last;
    SetBkMode(dc, OPAQUE);
    drawRun(dc, s, l, first, start - first, column(first), text, background);
    drawRun(dc, s, l, start, end - start, column(start), GetSysColor(COLOR_HIGHLIGHTTEXT),
            GetSysColor(COLOR_HIGHLIGHT));
    drawRun(dc, s, l, end, last - end, column(end), text, background);
}

// Text scrolled past either edge stays out of the margins.
void clearMargins(HDC dc, const Layout& l, HBRUSH window)
{
    RECT margin = {l.inner.left, l.inner.top, l.textLeft, l.inner.bottom};
    FillRect(dc, &margin, window);
    margin = {l.textLeft + l.viewWidth, l.inner.top, l.inner.right, l.inner.bottom};
    FillRect(dc, &margin, window);
}

// A one-pixel bar of the font's height, inside the border.
void drawCaret(HDC dc, const EditState& s, const Layout& l, const TextWidths& w)
{
    const int x = l.textLeft + w.width(s.text, s.caret) - s.scroll;
    RECT bar = {x, l.textTop, x + 1, l.textTop + s.fontHeight};
    if (bar.top < l.inner.top)
        bar.top = l.inner.top;
    if (bar.bottom > l.inner.bottom)
        bar.bottom = l.inner.bottom;
    FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOWTEXT));
}

void drawFrame(HDC dc, HWND window)
{
    RECT client;
    GetClientRect(window, &client);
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

void paint(const EditState& s)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(s.window, &ps);
    const Layout l = layoutOf(s);
    HBRUSH window = GetSysColorBrush(COLOR_WINDOW);
    FillRect(dc, &l.inner, window);
    HGDIOBJ oldFont = SelectObject(dc, fontOf(s));
    const TextWidths widths(dc);
    drawText(dc, s, l, widths);
    clearMargins(dc, l, window);
    if (s.focused && s.caretOn)
        drawCaret(dc, s, l, widths);
    if (s.style & WS_BORDER)
        drawFrame(dc, s.window);
    SelectObject(dc, oldFont);
    EndPaint(s.window, &ps);
}

const char* createText(LPARAM lParam)
{
    const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    return create ? create->lpszName : nullptr;
}

DWORD createStyle(LPARAM lParam)
{
    const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    return create ? static_cast<DWORD>(create->style) : 0;
}

LRESULT editMessage(EditState& s, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE: s.style = createStyle(lParam); break;
    case WM_CREATE:
        takeFont(s, nullptr);
        setText(s, createText(lParam));
        return 0;
    case WM_DESTROY: KillTimer(s.window, caretTimer); return 0;
    case WM_PAINT: paint(s); return 0;
    // The paint covers the whole field.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT: changeFont(s, reinterpret_cast<HFONT>(wParam)); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s.font);
    // A text longer than the limit is cut there, and says so.
    case WM_SETTEXT: return setText(s, reinterpret_cast<const char*>(lParam)) ? TRUE : FALSE;
    case WM_GETTEXT:
        return copyWindowText(reinterpret_cast<char*>(lParam), wParam, s.text, static_cast<size_t>(s.length));
    case WM_GETTEXTLENGTH: return s.length;
    case WM_SETFOCUS: gainFocus(s); return 0;
    case WM_KILLFOCUS: loseFocus(s); return 0;
    case WM_TIMER:
        if (wParam != caretTimer)
            break;
        blink(s);
        return 0;
    case WM_KEYDOWN: keyDown(s, wParam); return 0;
    case WM_CHAR: character(s, wParam); return 0;
    case WM_LBUTTONDOWN: pressAt(s, GET_X_LPARAM(lParam), (wParam & MK_SHIFT) != 0); return 0;
    case WM_MOUSEMOVE: dragTo(s, GET_X_LPARAM(lParam)); return 0;
    case WM_LBUTTONUP: endDrag(s); return 0;
    case WM_CAPTURECHANGED: s.dragging = false; return 0;
    case WM_LBUTTONDBLCLK:
        takeFocus(s);
        selectAll(s);
        return 0;
    case EM_GETSEL: return getSelection(s, wParam, lParam);
    case EM_SETSEL:
        setSelection(s, static_cast<int>(static_cast<LONG>(wParam)), static_cast<int>(static_cast<LONG>(lParam)));
        return 0;
    case EM_REPLACESEL: {
        const char* text = reinterpret_cast<const char*>(lParam);
        userReplace(s, text ? text : "", boundedLength(text));
        return 0;
    }
    case WM_CUT: cut(s); return 0;
    case WM_COPY: copySelection(s); return 0;
    case WM_PASTE: paste(s); return 0;
    case WM_CLEAR: userReplace(s, "", 0); return 0;
    default: break;
    }
    return DefWindowProcA(s.window, message, wParam, lParam);
}

}  // namespace

void registerEditClass()
{
    WNDCLASSEXA c = {};
    c.cbSize = sizeof c;
    c.style = CS_DBLCLKS;
    c.cbWndExtra = controlExtraBytes;
    c.lpfnWndProc = controlProc<EditState, editMessage>;
    c.hCursor = LoadCursorA(nullptr, IDC_IBEAM);
    c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(COLOR_WINDOW + 1));
    c.lpszClassName = "EDIT";
    RegisterClassExA(&c);
}
