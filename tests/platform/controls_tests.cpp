// The system's "EDIT" and "BUTTON" controls, driven as a user would through
// the headless driver: keys, clicks, the clipboard and what they show.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/testing/driver.h"
#include "platform/win32.h"

namespace {

// Windows still alive when the last test ends would keep their controls'
// state to the end of the process; the leak checker would count it.
class DestroyWindowsAtTheEnd : public ::testing::Environment {
public:
    void TearDown() override { headless::reset(); }
};
const ::testing::Environment* const destroyWindowsAtTheEnd =
    ::testing::AddGlobalTestEnvironment(new DestroyWindowsAtTheEnd);

struct Command {
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Command> commands;

LRESULT CALLBACK parentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND)
        commands.push_back({wParam, lParam});
    return DefWindowProcA(window, message, wParam, lParam);
}

HMENU idHandle(int id)
{
    return reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id));
}

// A black parent window, so that anything a control draws outside its own
// rectangle shows.
class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        headless::reset();
        commands.clear();
        WNDCLASSEXA c = {};
        c.cbSize = sizeof c;
        c.lpfnWndProc = parentProc;
        c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(COLOR_WINDOWFRAME + 1));
        c.lpszClassName = "ControlsTestParent";
        ASSERT_NE(RegisterClassExA(&c), 0);
        parent = CreateWindowExA(0, "ControlsTestParent", "Controls", WS_SYSMENU, 0, 0, 400, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        ShowWindow(parent, SW_SHOWNORMAL);
        UpdateWindow(parent);
    }

    void TearDown() override { headless::reset(); }

    HWND control(const char* className, DWORD style, const char* text, int x, int y, int width, int height, int id = 0)
    {
        HWND window = CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent,
                                      idHandle(id), nullptr, nullptr);
        EXPECT_NE(window, nullptr);
        headless::runUntilIdle();
        return window;
    }

    HWND edit(const char* text, DWORD style = ES_AUTOHSCROLL, int width = 120, int height = 20)
    {
        return control("EDIT", style, text, 10, 10, width, height);
    }

    HWND parent = nullptr;
};

std::string textOf(HWND window)
{
    char buffer[512];
    LRESULT n = SendMessageA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer));
    return std::string(buffer, static_cast<size_t>(n));
}

std::pair<int, int> selectionOf(HWND window)
{
    DWORD start = 99999, end = 99999;
    SendMessageA(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {static_cast<int>(start), static_cast<int>(end)};
}

// Width of the first count characters of text in the window's font, or in
// font when given.
int textWidth(HWND window, const char* text, int count, HFONT font = nullptr)
{
    if (font == nullptr)
        font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    if (font == nullptr)
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size = {0, 0};
    GetTextExtentPoint32A(dc, text, count, &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size.cx;
}

struct Picture {
    int width;
    int height;
    std::vector<COLORREF> pixels;
    COLORREF at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    bool operator==(const Picture& other) const
    {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
};

Picture pictureOf(HWND window)
{
    RECT r;
    GetClientRect(window, &r);
    Picture p{r.right, r.bottom, {}};
    for (int y = 0; y < r.bottom; ++y)
        for (int x = 0; x < r.right; ++x)
            p.pixels.push_back(headless::pixel(window, x, y));
    return p;
}

// The columns in which two pictures differ.
std::vector<int> changedColumns(const Picture& a, const Picture& b)
{
    std::vector<int> columns;
    for (int x = 0; x < a.width; ++x) {
        for (int y = 0; y < a.height; ++y) {
            if (a.at(x, y) != b.at(x, y)) {
                columns.push_back(x);
                break;
            }
        }
    }
    return columns;
}

// Where the caret stands: the one column that the blink changes.
int caretColumn(HWND edit)
{
    Picture on = pictureOf(edit);
    headless::advance(530);
    Picture off = pictureOf(edit);
    std::vector<int> columns = changedColumns(on, off);
    headless::advance(530);
    return columns.size() == 1 ? columns[0] : -1000 - static_cast<int>(columns.size());
}

// The bounding box of the pixels of one colour, looking no nearer than inset
// to the edges.
RECT inkOf(const Picture& p, COLORREF colour, int inset = 0)
{
    RECT box = {p.width, p.height, -1, -1};
    for (int y = inset; y < p.height - inset; ++y) {
        for (int x = inset; x < p.width - inset; ++x) {
            if (p.at(x, y) != colour)
                continue;
            box.left = std::min<LONG>(box.left, x);
            box.top = std::min<LONG>(box.top, y);
            box.right = std::max<LONG>(box.right, x + 1);
            box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    }
    return box;
}

// Runs a key script on the focused window: words are keys ("Left",
// "S-Home" with Shift, "C-A" with Ctrl), and 'text' is typed.
void runKeys(const std::string& script)
{
    std::istringstream in(script);
    std::string word;
    while (in >> word) {
        if (word.front() == '\'') {
            headless::typeText(word.substr(1, word.size() - 2).c_str());
            continue;
        }
        int modifier = 0;
        if (word.rfind("S-", 0) == 0)
            modifier = VK_SHIFT;
        else if (word.rfind("C-", 0) == 0)
            modifier = VK_CONTROL;
        std::string name = modifier ? word.substr(2) : word;
        struct Name {
            const char* name;
            int key;
        };
        static const Name names[] = {
            {"Left", VK_LEFT},  {"Right", VK_RIGHT},  {"Home", VK_HOME}, {"End", VK_END},    {"Back", VK_BACK},
            {"Del", VK_DELETE}, {"Enter", VK_RETURN}, {"Tab", VK_TAB},   {"Esc", VK_ESCAPE}, {"Ins", VK_INSERT},
        };
        int key = name.size() == 1 ? name[0] : 0;
        for (const Name& n : names)
            if (name == n.name)
                key = n.key;
        ASSERT_NE(key, 0) << word;
        if (modifier)
            headless::keyDown(modifier);
        headless::pressKey(key);
        if (modifier)
            headless::keyUp(modifier);
    }
}

TEST_F(Controls, EditingKeys)
{
    struct Case {
        const char* start;
        const char* keys;
        const char* text;
        int selStart;
        int selEnd;
    };
    // The caret starts at 0, as after WM_SETTEXT.
    const Case cases[] = {
        {"", "'12.5'", "12.5", 4, 4},
        {"50", "End '\xb0'", "50\xb0", 3, 3},
        {"abc", "End Back", "ab", 2, 2},
        {"abc", "Back", "abc", 0, 0},
        {"abc", "Del", "bc", 0, 0},
        {"abc", "End Del", "abc", 3, 3},
        {"abc", "End Left 'X'", "abXc", 3, 3},
        {"abc", "Left Right Right 'X'", "abXc", 3, 3},
        {"abc", "End Right 'X'", "abcX", 4, 4},
        {"abc", "End Home 'X'", "Xabc", 1, 1},
        // Shift extends the selection; typing replaces it.
        {"abc", "End S-Left S-Left", "abc", 1, 3},
        {"abc", "End S-Left S-Left 'Z'", "aZ", 2, 2},
        {"abc", "S-End", "abc", 0, 3},
        {"abcd", "End S-Home S-Right", "abcd", 1, 4},
        // Left and Right without Shift drop the selection at its end.
        {"abc", "S-Right S-Right Left", "abc", 0, 0},
        {"abc", "End S-Left S-Left Right", "abc", 3, 3},
        {"abc", "S-End Back", "", 0, 0},
        {"abcd", "Right S-Right S-Right Del", "ad", 1, 1},
        {"abc", "C-A", "abc", 0, 3},
        {"abc", "C-A 'x'", "x", 1, 1},
        // Enter, Tab and Escape insert nothing.
        {"abc", "End Enter Tab Esc", "abc", 3, 3},
        {"abc", "C-A Enter", "abc", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.keys);
        HWND field = edit(c.start);
        SetFocus(field);
        runKeys(c.keys);
        EXPECT_EQ(textOf(field), c.text);
        EXPECT_EQ(selectionOf(field), std::make_pair(c.selStart, c.selEnd));
        DestroyWindow(field);
    }
}

TEST_F(Controls, GetTextCopiesAtMostCountLessOne)
{
    HWND field = edit("50.0000");
    struct Case {
        WPARAM count;
        const char* text;
    };
    const Case cases[] = {{1, ""}, {2, "5"}, {4, "50."}, {7, "50.000"}, {8, "50.0000"}, {100, "50.0000"}};
    for (const Case& c : cases) {
        char buffer[128];
        std::memset(buffer, '#', sizeof buffer);
        LRESULT copied = SendMessageA(field, WM_GETTEXT, c.count, reinterpret_cast<LPARAM>(buffer));
        EXPECT_EQ(copied, static_cast<LRESULT>(std::strlen(c.text))) << c.count;
        EXPECT_STREQ(buffer, c.text) << c.count;
        EXPECT_EQ(buffer[copied + 1], '#') << "wrote past the zero for count " << c.count;
    }
    char untouched = '#';
    EXPECT_EQ(SendMessageA(field, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(&untouched)), 0);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(SendMessageA(field, WM_GETTEXTLENGTH, 0, 0), 7);
    char small[4];
    EXPECT_EQ(GetWindowTextA(field, small, sizeof small), 3);
    EXPECT_STREQ(small, "50.");
    EXPECT_EQ(headless::windowText(field), "50.0000");
}

TEST_F(Controls, SetTextReplacesAndResetsCaretAndSelection)
{
    HWND field = edit("old text");
    SetFocus(field);
    runKeys("End S-Left S-Left");
    EXPECT_EQ(SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("7.0000")), TRUE);
    EXPECT_EQ(textOf(field), "7.0000");
    EXPECT_EQ(selectionOf(field), std::make_pair(0, 0));
    runKeys("'1'");
    EXPECT_EQ(textOf(field), "17.0000");
    SendMessageA(field, WM_SETTEXT, 0, 0);
    EXPECT_EQ(textOf(field), "");
}

TEST_F(Controls, SetTextRepaintsAFieldWithoutFocus)
{
    HWND field = edit("50.0000");
    Picture before = pictureOf(field);
    SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("50.0001"));
    headless::runUntilIdle();
    Picture after = pictureOf(field);
    EXPECT_FALSE(before == after);
    SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("50.0001"));
    headless::runUntilIdle();
    EXPECT_TRUE(pictureOf(field) == after);
    SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("50.000"));
    headless::runUntilIdle();
    EXPECT_FALSE(pictureOf(field) == after) << "a shorter text that starts the same";
}

// A field without the focus paints again only where a new text can differ
// from the old; whatever the two share, it shows what a field made with the
// new text shows. A character whose image reaches left of its cell (the
// system font's "\xEE" after a space), a text wider than the field and a
// border among the cases.
TEST_F(Controls, ANewTextLooksAsInAFreshField)
{
    struct Case {
        const char* from;
        const char* to;
        DWORD style;
        int width;
    };
    const Case cases[] = {
        {"50.0000", "50.0001", ES_AUTOHSCROLL, 120},
        {"50.0001", "49.9999", ES_AUTOHSCROLL, 120},
        {"50.0001", "50.00", ES_AUTOHSCROLL, 120},
        {"50.00", "50.00019", ES_AUTOHSCROLL, 120},
        {"a ", "a \xEE", ES_AUTOHSCROLL, 120},
        {"a \xEE\xEE", "a \xEE", ES_AUTOHSCROLL, 120},
        {"ab\xEE\xEE", "abjW", ES_AUTOHSCROLL, 120},
        {"1.234567890123", "1.234567890124", ES_AUTOHSCROLL, 40},
        {"1.2345", "1.2399", ES_AUTOHSCROLL | WS_BORDER, 60},
        {"", "7", ES_AUTOHSCROLL, 120},
        {"7", "", ES_AUTOHSCROLL, 120},
    };
    HFONT arial = nullptr;
    {
        LOGFONTA description = {};
        description.lfHeight = -16;
        description.lfWeight = 500;
        lstrcpyA(description.lfFaceName, "Arial");
        arial = CreateFontIndirectA(&description);
    }
    const HFONT system = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    for (HFONT font : {HFONT(nullptr), arial, system}) {
        for (const Case& c : cases) {
            HWND changed = control("EDIT", c.style, c.from, 10, 10, c.width, 20);
            HWND fresh = control("EDIT", c.style, c.to, 10, 40, c.width, 20);
            if (font != nullptr) {
                SendMessageA(changed, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
                SendMessageA(fresh, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
                headless::runUntilIdle();
            }
            SendMessageA(changed, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.to));
            headless::runUntilIdle();
            EXPECT_TRUE(pictureOf(changed) == pictureOf(fresh))
                << "\"" << c.from << "\" to \"" << c.to << "\"" << (font == arial ? " in Arial" : "")
                << (font == system ? " in the system font" : "");
            DestroyWindow(changed);
            DestroyWindow(fresh);
        }
    }
    DeleteObject(arial);
}

// The ink of each character in the cell its advance spans, as TextOutA
// draws it: abcA + abcB + abcC is the advance.
TEST_F(Controls, CharacterWidthsAddUpToTheAdvance)
{
    HWND field = edit("");
    HDC dc = GetDC(field);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    ABC widths[256];
    ASSERT_TRUE(GetCharABCWidthsA(dc, 0, 255, widths));
    for (int c = 32; c < 256; ++c) {
        const char text[1] = {static_cast<char>(c)};
        SIZE size = {0, 0};
        GetTextExtentPoint32A(dc, text, 1, &size);
        EXPECT_EQ(widths[c].abcA + int(widths[c].abcB) + widths[c].abcC, size.cx) << c;
    }
    EXPECT_GT(widths['W'].abcB, 0u);
    EXPECT_FALSE(GetCharABCWidthsA(dc, 10, 9, widths));
    EXPECT_FALSE(GetCharABCWidthsA(dc, 0, 256, widths));
    EXPECT_FALSE(GetCharABCWidthsA(dc, 0, 0, nullptr));
    ReleaseDC(field, dc);
}

TEST_F(Controls, TextStopsAtTheLimit)
{
    HWND field = edit("");
    std::string longText(30010, '7');
    EXPECT_EQ(SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(longText.c_str())), FALSE);
    EXPECT_EQ(SendMessageA(field, WM_GETTEXTLENGTH, 0, 0), 30000);
    SetFocus(field);
    runKeys("End '8' Home '8'");
    EXPECT_EQ(SendMessageA(field, WM_GETTEXTLENGTH, 0, 0), 30000);
    runKeys("Home Del '9'");
    EXPECT_EQ(SendMessageA(field, WM_GETTEXTLENGTH, 0, 0), 30000);
    EXPECT_EQ(textOf(field).substr(0, 3), "977");
}

TEST_F(Controls, SelectionMessages)
{
    HWND field = edit("abcdef");
    SendMessageA(field, EM_SETSEL, 1, 3);
    EXPECT_EQ(selectionOf(field), std::make_pair(1, 3));
    EXPECT_EQ(SendMessageA(field, EM_GETSEL, 0, 0), MAKELONG(1, 3));
    SendMessageA(field, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("XYZ"));
    EXPECT_EQ(textOf(field), "aXYZdef");
    EXPECT_EQ(selectionOf(field), std::make_pair(4, 4));
    SendMessageA(field, EM_SETSEL, 0, -1);
    EXPECT_EQ(selectionOf(field), std::make_pair(0, 7));
    SendMessageA(field, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(selectionOf(field), std::make_pair(7, 7));
    // The caret stands at the end given, so Shift+Left shrinks from there.
    SendMessageA(field, EM_SETSEL, 5, 2);
    SetFocus(field);
    runKeys("S-Left");
    EXPECT_EQ(selectionOf(field), std::make_pair(1, 5));
    SendMessageA(field, EM_SETSEL, 2, 4);
    SendMessageA(field, WM_CLEAR, 0, 0);
    EXPECT_EQ(textOf(field), "aXdef");
}

TEST_F(Controls, ClipboardCutCopyPaste)
{
    HWND field = edit("hello world");
    SetFocus(field);
    char clip[64];

    runKeys("S-Right S-Right S-Right S-Right S-Right C-C");
    ASSERT_EQ(clipboardGetText(clip, sizeof clip), 5);
    EXPECT_STREQ(clip, "hello");
    EXPECT_EQ(textOf(field), "hello world");

    runKeys("End C-V");
    EXPECT_EQ(textOf(field), "hello worldhello");

    runKeys("Home S-Right C-X");
    EXPECT_EQ(textOf(field), "ello worldhello");
    clipboardGetText(clip, sizeof clip);
    EXPECT_STREQ(clip, "h");

    // Pasting over a selection replaces it; only the first line comes in.
    clipboardSetText("12\t3\r\nsecond line");
    runKeys("C-A C-V");
    EXPECT_EQ(textOf(field), "123");

    // Nothing to paste leaves the selected text where it was.
    for (const char* nothing : {"", "\n55", "\r\n", "\t\x01"}) {
        clipboardSetText(nothing);
        runKeys("C-A C-V");
        EXPECT_EQ(textOf(field), "123") << "clipboard \"" << nothing << "\"";
    }
    runKeys("End");

    // Copying with nothing selected leaves the clipboard alone.
    clipboardSetText("kept");
    runKeys("C-C");
    clipboardGetText(clip, sizeof clip);
    EXPECT_STREQ(clip, "kept");

    // The classic keys: Ctrl+Insert copies, Shift+Insert pastes, Shift+Delete cuts.
    runKeys("C-A C-Ins End S-Ins");
    EXPECT_EQ(textOf(field), "123123");
    runKeys("S-Left S-Left S-Del");
    EXPECT_EQ(textOf(field), "1231");
    clipboardGetText(clip, sizeof clip);
    EXPECT_STREQ(clip, "23");
}

TEST_F(Controls, TypingTellsTheParent)
{
    HWND field = control("EDIT", ES_AUTOHSCROLL, "", 10, 10, 100, 20, 7);
    SetFocus(field);
    runKeys("'4' Left");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, MAKEWPARAM(7, EN_CHANGE));
    EXPECT_EQ(commands[0].lParam, reinterpret_cast<LPARAM>(field));
    SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("5"));
    EXPECT_EQ(commands.size(), 1u);
}

TEST_F(Controls, MousePlacesCaretDragsAndDoubleClickSelectsAll)
{
    const char* text = "0123456789";
    HWND field = edit(text, ES_AUTOHSCROLL, 150);
    HWND other = control("EDIT", ES_AUTOHSCROLL, "x", 10, 100, 50, 20);
    SetFocus(other);
    const int left = 2;  // the margin before the text
    auto xOf = [&](int index) { return left + textWidth(field, text, index); };

    // Just right of the boundary before '5' is nearest to it.
    headless::click(field, xOf(5) + 1, 10);
    EXPECT_EQ(headless::focus(), field);
    EXPECT_EQ(selectionOf(field), std::make_pair(5, 5));

    // Drag from 2 to 7, then past the right end.
    headless::mouseDown(field, xOf(2), 10);
    EXPECT_EQ(GetCapture(), field);
    headless::mouseMove(field, xOf(7) - 1, 10);
    EXPECT_EQ(selectionOf(field), std::make_pair(2, 7));
    headless::mouseMove(field, 400, 10);
    headless::mouseUp(field, 400, 10);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(selectionOf(field), std::make_pair(2, 10));
    headless::mouseMove(field, xOf(4), 10);
    EXPECT_EQ(selectionOf(field), std::make_pair(2, 10)) << "moving without the button held";

    // A drag to the left of the field reaches the start.
    headless::mouseDown(field, xOf(3), 10);
    headless::mouseMove(field, -30, 10);
    headless::mouseUp(field, -30, 10);
    EXPECT_EQ(selectionOf(field), std::make_pair(0, 3));

    // Shift with a click extends from where the selection started.
    headless::click(field, xOf(6), 10);
    headless::keyDown(VK_SHIFT);
    headless::click(field, xOf(8), 10);
    headless::keyUp(VK_SHIFT);
    EXPECT_EQ(selectionOf(field), std::make_pair(6, 8));

    headless::advance(1000);
    headless::doubleClick(field, xOf(4), 10);
    EXPECT_EQ(selectionOf(field), std::make_pair(0, 10));
    headless::advance(1000);
    runKeys("'z'");
    EXPECT_EQ(textOf(field), "z");
}

TEST_F(Controls, CaretBlinksOnlyWhileFocused)
{
    HWND field = edit("12");
    const int left = 2;
    EXPECT_EQ(caretColumn(field), -1000) << "no caret without the focus";
    SetFocus(field);
    headless::runUntilIdle();
    EXPECT_EQ(caretColumn(field), left);
    runKeys("End");
    EXPECT_EQ(caretColumn(field), left + textWidth(field, "12", 2));
    // The caret is a one-pixel bar of the font's height, in the text colour.
    Picture on = pictureOf(field);
    headless::advance(530);
    Picture off = pictureOf(field);
    headless::advance(530);
    int x = left + textWidth(field, "12", 2);
    int bar = 0;
    for (int y = 0; y < on.height; ++y) {
        if (on.at(x, y) != off.at(x, y)) {
            EXPECT_EQ(on.at(x, y), GetSysColor(COLOR_WINDOWTEXT)) << y;
            ++bar;
        }
    }
    SIZE size;
    HDC dc = GetDC(field);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    GetTextExtentPoint32A(dc, "0", 1, &size);
    ReleaseDC(field, dc);
    EXPECT_EQ(bar, std::min<int>(size.cy, on.height));
    SetFocus(parent);
    headless::runUntilIdle();
    EXPECT_EQ(caretColumn(field), -1000);
}

TEST_F(Controls, AutoScrollKeepsTheCaretInView)
{
    const int width = 50;
    HWND field = edit("", ES_AUTOHSCROLL, width);
    SetFocus(field);
    runKeys("'0123456789012345'");
    ASSERT_EQ(textOf(field), "0123456789012345");
    int atEnd = caretColumn(field);
    EXPECT_GE(atEnd, 2);
    EXPECT_LT(atEnd, width);
    // The text really moved: the caret stands left of where the unscrolled
    // text would end.
    EXPECT_LT(atEnd, 2 + textWidth(field, "0123456789012345", 16));

    runKeys("Home");
    EXPECT_EQ(caretColumn(field), 2);
    runKeys("End");
    EXPECT_EQ(caretColumn(field), atEnd);

    // Deleting from the end brings the hidden text back rather than leave a
    // blank on the right.
    runKeys("Back Back Back Back Back Back Back Back Back Back Back Back");
    EXPECT_EQ(textOf(field), "0123");
    EXPECT_EQ(caretColumn(field), 2 + textWidth(field, "0123", 4));

    // Nothing of the scrolled text lands outside the field.
    runKeys("'56789012345678'");
    Picture whole = pictureOf(parent);
    for (int x = 0; x < 100; ++x) {
        EXPECT_EQ(whole.at(x, 9), 0u) << x;
        EXPECT_EQ(whole.at(x, 30), 0u) << x;
    }
    for (int y = 9; y < 31; ++y) {
        EXPECT_EQ(whole.at(9, y), 0u) << y;
        EXPECT_EQ(whole.at(10 + width, y), 0u) << y;
    }
}

TEST_F(Controls, WithoutAutoScrollTypingStopsAtTheRightEdge)
{
    const int width = 40;
    HWND field = edit("", 0, width);
    SetFocus(field);
    runKeys("'0123456789012345'");
    std::string kept = textOf(field);
    ASSERT_GT(kept.size(), 0u);
    ASSERT_LT(kept.size(), 16u);
    EXPECT_EQ(kept, std::string("0123456789012345").substr(0, kept.size()));
    // What was kept fits, caret included; one more character would not.
    int keptWidth = textWidth(field, kept.c_str(), static_cast<int>(kept.size()));
    EXPECT_LE(2 + keptWidth + 1, width - 1);
    std::string more = kept + "0";
    EXPECT_GT(2 + textWidth(field, more.c_str(), static_cast<int>(more.size())) + 1, width - 1);
    // Paste keeps what fits, too: as much as typing kept.
    clipboardSetText("0123456789012345");
    runKeys("C-A Del C-V");
    EXPECT_EQ(textOf(field), kept);
}

// A click puts the caret on the character boundary nearest to it, a tie
// going to the later one (c, k and r are an even number of pixels wide), in
// a field at rest and in one scrolled to its end.
TEST_F(Controls, ClickFindsTheNearestBoundary)
{
    const char* text = "Wc1ri.k0M;cW1r.k";
    const int length = static_cast<int>(std::strlen(text));
    const int textLeft = 2;
    for (int width : {150, 50}) {
        SCOPED_TRACE(width);
        HWND field = edit(text, ES_AUTOHSCROLL, width);
        SetFocus(field);
        runKeys("End");
        const int scroll = textLeft + textWidth(field, text, length) - caretColumn(field);
        ASSERT_EQ(scroll > 0, width == 50);
        for (int x = 0; x < width; ++x) {
            const int pixel = x - textLeft + scroll;
            int nearest = 0;
            for (int i = 1; i <= length && pixel > 0; ++i) {
                if (std::abs(textWidth(field, text, i) - pixel) <= std::abs(textWidth(field, text, nearest) - pixel))
                    nearest = i;
            }
            headless::advance(600);
            headless::click(field, x, 10);
            EXPECT_EQ(selectionOf(field), std::make_pair(nearest, nearest)) << "x " << x;
            runKeys("End");
        }
        DestroyWindow(field);
    }
}

// A scrolled field shows the columns of its text that a wide field showing
// the same text, selection and caret shows further right, and keeps its
// margins blank.
TEST_F(Controls, ScrolledFieldShowsItsTextShifted)
{
    struct Case {
        DWORD style;
        const char* keys;
    };
    const char* text = "0123456789W.i0123";
    const Case cases[] = {
        {0, "End"},
        {0, "End Left Left Left Left Left Left Left Left Left Left"},
        {0, "End S-Left S-Left S-Left S-Left"},
        {0, "S-End"},
        {0, "End Left Left Left Left Left Left S-Left S-Left S-Left S-Left S-Left S-Left S-Left"},
        {0, "Right Right Right Right Right Right Right Right Right Right Right Right"},
        {WS_BORDER, "End S-Left S-Left S-Left S-Left S-Left"},
        {WS_BORDER, "End Left Left Left Left Left Left Left Left Left Left Left Left Left"},
    };
    const int narrowWidth = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const int inner = c.style & WS_BORDER ? 1 : 0;
        const int textLeft = inner + 2;
        const int viewWidth = narrowWidth - 2 * inner - 3;
        HWND narrow = control("EDIT", ES_AUTOHSCROLL | c.style, text, 10, 10, narrowWidth, 20);
        HWND wide = control("EDIT", ES_AUTOHSCROLL | c.style, text, 10, 40, 300, 20);
        SetFocus(narrow);
        runKeys(c.keys);
        const Picture shown = pictureOf(narrow);
        const int narrowCaret = caretColumn(narrow);
        SetFocus(wide);
        runKeys(c.keys);
        const Picture whole = pictureOf(wide);
        const int scroll = caretColumn(wide) - narrowCaret;
        EXPECT_GT(scroll, 0);
        for (int y = inner; y < 20 - inner; ++y) {
            for (int x = inner; x < textLeft; ++x)
                ASSERT_EQ(shown.at(x, y), GetSysColor(COLOR_WINDOW)) << x << "," << y;
            for (int x = textLeft + viewWidth; x < narrowWidth - inner; ++x)
                ASSERT_EQ(shown.at(x, y), GetSysColor(COLOR_WINDOW)) << x << "," << y;
            for (int x = textLeft; x < textLeft + viewWidth; ++x)
                ASSERT_EQ(shown.at(x, y), whole.at(x + scroll, y)) << x << "," << y;
        }
        DestroyWindow(narrow);
        DestroyWindow(wide);
    }
}

// A field that does not scroll takes the longest start of an insert that
// leaves its whole text, caret included, inside it; with nothing taken and
// nothing selected it changes nothing and tells no one.
TEST_F(Controls, WithoutAutoScrollAnInsertKeepsWhatFits)
{
    const int width = 60;
    const int viewWidth = width - 3;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    struct Case {
        const char* text;
        int start;
        int end;
        const char* insert;
    };
    const std::string wider(40, '0');
    const Case cases[] = {
        {"0123", 2, 2, letters.c_str()}, {"0123", 1, 3, letters.c_str()}, {"0123", 4, 4, "i"},
        {"0123", 0, 4, letters.c_str()}, {wider.c_str(), 5, 5, "7"},      {wider.c_str(), 5, 30, letters.c_str()},
        {wider.c_str(), 0, 40, "77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.insert);
        HWND field = control("EDIT", 0, c.text, 10, 10, width, 20, 9);
        const std::string before = std::string(c.text).substr(0, size_t(c.start));
        const std::string after = std::string(c.text).substr(size_t(c.end));
        std::string expected = before + after;
        for (size_t n = 1; n <= std::strlen(c.insert); ++n) {
            const std::string candidate = before + std::string(c.insert, n) + after;
            if (textWidth(field, candidate.c_str(), int(candidate.size())) + 1 <= viewWidth)
                expected = candidate;
        }
        const bool changes = expected != c.text;
        SendMessageA(field, EM_SETSEL, WPARAM(c.start), c.end);
        commands.clear();
        SendMessageA(field, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(c.insert));
        EXPECT_EQ(textOf(field), expected);
        EXPECT_EQ(commands.size(), changes ? 1u : 0u);
        const int caret = changes ? int(expected.size() - after.size()) : c.end;
        EXPECT_EQ(selectionOf(field), std::make_pair(changes ? caret : c.start, caret));
        DestroyWindow(field);
    }
}

TEST_F(Controls, EditLooks)
{
    const COLORREF white = GetSysColor(COLOR_WINDOW);
    HWND plain = edit("");
    Picture p = pictureOf(plain);
    EXPECT_EQ(p.at(0, 0), white) << "no border without WS_BORDER";
    EXPECT_EQ(p.at(119, 19), white);

    HWND framed = control("EDIT", WS_BORDER | ES_AUTOHSCROLL, "", 10, 40, 120, 20);
    Picture f = pictureOf(framed);
    EXPECT_EQ(f.at(0, 0), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(f.at(60, 19), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(f.at(119, 10), GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(f.at(1, 1), white);

    // Black text, vertically centred, starting after the margin.
    HWND field = control("EDIT", ES_AUTOHSCROLL, "8888", 10, 70, 120, 30);
    RECT ink = inkOf(pictureOf(field), GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_GE(ink.left, 2);
    EXPECT_LE(ink.left, 4);
    EXPECT_LE(std::abs((ink.top - 0) - (30 - ink.bottom)), 3);

    // The selection shows in the highlight colours while the field has the
    // focus.
    SetFocus(field);
    runKeys("C-A");
    RECT lit = inkOf(pictureOf(field), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(lit.left, 2);
    EXPECT_EQ(lit.right, 2 + textWidth(field, "8888", 4));
    SetFocus(plain);
    headless::runUntilIdle();
    EXPECT_LT(inkOf(pictureOf(field), GetSysColor(COLOR_HIGHLIGHT)).right, 0);
}

// Two controls that differ only in whether their font was set to the default
// control font look alike; a different font shows.
TEST_F(Controls, DefaultFontWhenNoneSet)
{
    HFONT arial = CreateFontA(-16, 0, 0, 0, 500, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
    for (const char* className : {"EDIT", "BUTTON"}) {
        SCOPED_TRACE(className);
        HWND unset = control(className, 0, "1/20 sec", 10, 10, 100, 24);
        HWND stock = control(className, 0, "1/20 sec", 10, 40, 100, 24);
        HWND other = control(className, 0, "1/20 sec", 10, 70, 100, 24);
        SendMessageA(stock, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
        SendMessageA(other, WM_SETFONT, reinterpret_cast<WPARAM>(arial), TRUE);
        headless::runUntilIdle();
        EXPECT_EQ(SendMessageA(other, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(arial));
        EXPECT_EQ(SendMessageA(unset, WM_GETFONT, 0, 0), 0);
        EXPECT_TRUE(pictureOf(unset) == pictureOf(stock));
        EXPECT_FALSE(pictureOf(unset) == pictureOf(other));
        DestroyWindow(unset);
        DestroyWindow(stock);
        DestroyWindow(other);
    }
    DeleteObject(arial);
}

// A field whose procedure was replaced still edits through the old one, and
// the new one sees Enter before the field ignores it.
std::vector<WPARAM> seenCharacters;
WNDPROC savedProc = nullptr;

LRESULT CALLBACK countingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CHAR)
        seenCharacters.push_back(wParam);
    return CallWindowProcA(savedProc, window, message, wParam, lParam);
}

TEST_F(Controls, SubclassedEditStillEdits)
{
    HWND field = edit("50.0000");
    seenCharacters.clear();
    WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(field, GWLP_WNDPROC));
    savedProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(countingProc)));
    EXPECT_EQ(savedProc, original);
    headless::click(field, 1, 10);
    runKeys("S-End '7' Back '25' Enter");
    EXPECT_EQ(textOf(field), "25");
    EXPECT_EQ(seenCharacters, (std::vector<WPARAM>{'7', 8, '2', '5', 13}));
}

// GWLP_USERDATA belongs to the application: a value stored there on a field
// or a button must not disturb the control's own state.
TEST_F(Controls, UserDataIsTheApplications)
{
    HWND field = edit("50.0000");
    HWND button = control("BUTTON", 0, "G 1", 20, 60, 30, 20, 200);
    for (HWND window : {field, button}) {
        EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, 12345), 0);
        EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 12345);
    }
    headless::click(field, 1, 10);
    runKeys("S-End '7' Enter");
    EXPECT_EQ(textOf(field), "7");
    commands.clear();
    headless::click(button, 15, 10);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, 200u);
}

TEST_F(Controls, ButtonClickSendsCommandWithCodeZero)
{
    HWND button = control("BUTTON", 0, "1/20 sec", 20, 20, 80, 20, 300);
    headless::click(button, 40, 10);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(LOWORD(commands[0].wParam), 300);
    EXPECT_EQ(HIWORD(commands[0].wParam), BN_CLICKED);
    EXPECT_EQ(commands[0].wParam, 300u) << "the whole command word is the id";
    EXPECT_EQ(commands[0].lParam, reinterpret_cast<LPARAM>(button));
    EXPECT_EQ(headless::focus(), button);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Controls, ButtonReleaseOutsideGivesNothing)
{
    HWND button = control("BUTTON", 0, "A", 20, 20, 20, 20, 400);
    headless::mouseDown(button, 10, 10);
    EXPECT_EQ(GetCapture(), button);
    headless::mouseMove(button, 30, 10);
    headless::mouseUp(button, 30, 10);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(GetCapture(), nullptr);

    // Out and back in before the release still clicks.
    headless::mouseDown(button, 10, 10);
    headless::mouseMove(button, 10, -5);
    headless::mouseMove(button, 5, 5);
    headless::mouseUp(button, 5, 5);
    EXPECT_EQ(commands.size(), 1u);

    // Two quick clicks are two clicks.
    commands.clear();
    headless::doubleClick(button, 10, 10);
    EXPECT_EQ(commands.size(), 2u);
}

TEST_F(Controls, SpaceClicksOnRelease)
{
    HWND button = control("BUTTON", 0, "A", 20, 20, 20, 20, 401);
    SetFocus(button);
    headless::keyDown(VK_SPACE);
    headless::keyDown(VK_SPACE);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(SendMessageA(button, BM_GETSTATE, 0, 0) & 0x0004, 0x0004);
    headless::keyUp(VK_SPACE);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, 401u);
    EXPECT_EQ(SendMessageA(button, BM_GETSTATE, 0, 0) & 0x0004, 0);
    // Losing the focus while Space is held clicks nothing.
    headless::keyDown(VK_SPACE);
    SetFocus(parent);
    headless::keyUp(VK_SPACE);
    EXPECT_EQ(commands.size(), 1u);
}

TEST_F(Controls, ButtonLooks)
{
    const int w = 80, h = 40;
    HWND button = control("BUTTON", 0, "Go", 20, 20, w, h, 1);
    const COLORREF white = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF black = RGB(0, 0, 0);
    const COLORREF text = GetSysColor(COLOR_BTNTEXT);

    Picture raised = pictureOf(button);
    EXPECT_EQ(raised.at(0, 0), white);
    EXPECT_EQ(raised.at(0, h - 2), white);
    EXPECT_EQ(raised.at(w - 2, 0), white);
    EXPECT_EQ(raised.at(w - 1, 0), black);
    EXPECT_EQ(raised.at(w - 1, h - 1), black);
    EXPECT_EQ(raised.at(0, h - 1), black);
    EXPECT_EQ(raised.at(w - 2, h - 2), shadow);
    EXPECT_EQ(raised.at(w - 2, 1), shadow);
    EXPECT_EQ(raised.at(1, h - 2), shadow);
    EXPECT_EQ(raised.at(1, 1), face);
    // The text is centred.
    // Inside the frame, whose outer edge is black like the text.
    RECT ink = inkOf(raised, text, 2);
    ASSERT_GE(ink.right, 0);
    EXPECT_LE(std::abs(ink.left - (w - ink.right)), 2);
    EXPECT_LE(std::abs(ink.top - (h - ink.bottom)), 3);

    // Held down: sunken, and the text one pixel down and right.
    headless::mouseDown(button, 10, 10);
    Picture sunken = pictureOf(button);
    EXPECT_EQ(sunken.at(0, 0), black);
    EXPECT_EQ(sunken.at(w - 1, h - 1), black);
    EXPECT_EQ(sunken.at(1, 1), shadow);
    EXPECT_EQ(sunken.at(w - 2, h - 2), face);
    RECT pushedInk = inkOf(sunken, text, 2);
    EXPECT_EQ(pushedInk.left, ink.left + 1);
    EXPECT_EQ(pushedInk.top, ink.top + 1);
    EXPECT_EQ(pushedInk.right, ink.right + 1);
    EXPECT_EQ(pushedInk.bottom, ink.bottom + 1);
    headless::mouseUp(button, 10, 10);

    // Focused: a dotted rectangle inside; without focus the same row is face.
    Picture focused = pictureOf(button);
    int dots = 0;
    for (int x = 3; x < w - 3; ++x)
        dots += focused.at(x, 3) != face;
    EXPECT_GE(dots, (w - 6) / 2 - 1);
    EXPECT_LT(dots, w - 6) << "dotted, not solid";
    SetFocus(parent);
    headless::runUntilIdle();
    EXPECT_TRUE(pictureOf(button) == raised);
}

TEST_F(Controls, ButtonSetTextRepaints)
{
    HWND button = control("BUTTON", 0, "A", 20, 20, 20, 20, 400);
    Picture a = pictureOf(button);
    EXPECT_EQ(SendMessageA(button, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("M")), TRUE);
    headless::runUntilIdle();
    EXPECT_EQ(headless::windowText(button), "M");
    Picture m = pictureOf(button);
    EXPECT_FALSE(a == m);
    SendMessageA(button, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("A"));
    headless::runUntilIdle();
    EXPECT_TRUE(pictureOf(button) == a);
}

}  // namespace
