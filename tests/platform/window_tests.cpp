// Windows: creation, geometry, text, subclassing, painting and focus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "recorder.h"

namespace {

// Gives each test a fresh window system with the recorder classes registered. The reset has to
// come first because it drops the program's classes.
class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        headless::reset();
        registerRecorders();
    }

    // Windows left alive at the end would never free their controls' state.
    void TearDown() override { headless::reset(); }
};

TEST_F(Windows, TopLevelFrameAndClientArea)
{
    // The frame takes 3 pixels on each side and the caption 19, so 800 x 600 outside leaves 800 -
    // 6 = 794 by 600 - 25 = 575 inside.
    HWND window = createTopLevel(112, 84, 800, 600);
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 794);
    EXPECT_EQ(client.bottom, 575);
    RECT outer;
    ASSERT_TRUE(GetWindowRect(window, &outer));
    EXPECT_EQ(outer.left, 112);
    EXPECT_EQ(outer.top, 84);
    EXPECT_EQ(outer.right, 912);
    EXPECT_EQ(outer.bottom, 684);

    // A child sits at its place in the client area, which starts 3 pixels
    // in and 3 + 19 down on the screen.
    HWND child = createChild(window, 5, 10, 20, 30, 40);
    // GetWindowRect answers in screen coordinates even for a child: left is 112 + 3 + 10 = 125 and
    // top is 84 + 22 + 20 = 126.
    ASSERT_TRUE(GetWindowRect(child, &outer));
    EXPECT_EQ(outer.left, 112 + 3 + 10);
    EXPECT_EQ(outer.top, 84 + 22 + 20);
    EXPECT_EQ(outer.right, 112 + 3 + 40);
    EXPECT_EQ(outer.bottom, 84 + 22 + 60);
    ASSERT_TRUE(GetClientRect(child, &client));
    EXPECT_EQ(client.right, 30);
    EXPECT_EQ(client.bottom, 40);
    EXPECT_EQ(GetParent(child), window);
    EXPECT_EQ(GetDlgItem(window, 5), child);
    EXPECT_EQ(GetDlgCtrlID(child), 5);
    EXPECT_EQ(headless::childById(window, 5), child);
}

TEST_F(Windows, ScreenSizeIsSetByTheDriver)
{
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    headless::setScreenSize(800, 600);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    // The size set above lasts until a reset, which brings back 1024 x 768.
    headless::reset();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
}

TEST_F(Windows, CreationSendsNcCreateThenCreateWithTheCreateStruct)
{
    // A lambda converts to a WNDPROC only if it captures nothing, so what it records goes into
    // statics. They outlive the test, hence the clear before use when tests are repeated in one
    // process.
    static std::vector<UINT> order;
    static CREATESTRUCTA seen;
    order.clear();
    WNDCLASSEXA windowClass = {};
    windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_NCCREATE || message == WM_CREATE) {
            order.push_back(message);
            // This copies the struct but not the strings it points to, so lpszName is read below
            // through the pointer the message carried.
            seen = *reinterpret_cast<CREATESTRUCTA*>(lParam);
        }
        return DefWindowProcA(window, message, wParam, lParam);
    };
    windowClass.lpszClassName = "Creation";
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    EXPECT_EQ(RegisterClassExA(&windowClass), 0) << "a class name is registered once";
    // The class was registered as "Creation"; the lower-case name here checks the lookup.
    HWND window =
        CreateWindowExA(0, "creation", "Caption", WS_SYSMENU, 1, 2, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr) << "class names match without regard to case";
    EXPECT_EQ(order, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    EXPECT_EQ(seen.x, 1);
    EXPECT_EQ(seen.y, 2);
    EXPECT_EQ(seen.cx, 300);
    EXPECT_EQ(seen.cy, 200);
    EXPECT_STREQ(seen.lpszName, "Caption");
    EXPECT_EQ(headless::windowText(window), "Caption");
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(Windows, MinusOneFromCreateFailsTheCreation)
{
    // Static for the lambda's sake and set to zero on each run.
    static int destroyed;
    destroyed = 0;
    WNDCLASSEXA windowClass = {};
    windowClass.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (message == WM_CREATE)
            return -1;
        if (message == WM_DESTROY)
            ++destroyed;
        return DefWindowProcA(window, message, wParam, lParam);
    };
    windowClass.lpszClassName = "Refuses";
    RegisterClassExA(&windowClass);
    EXPECT_EQ(CreateWindowExA(0, "Refuses", "No", WS_SYSMENU, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // The window already exists when WM_CREATE arrives, so refusing it still brings one
    // WM_DESTROY, where a procedure can free what it set up earlier.
    EXPECT_EQ(destroyed, 1);
    // A null title matches on the class alone, so this shows that no window of the class is left.
    EXPECT_EQ(headless::findWindow("Refuses", nullptr), nullptr);
}

TEST_F(Windows, TextThroughTheDefaultProcedure)
{
    HWND window = createTopLevel(0, 0, 100, 100);
    SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("hello world"));
    EXPECT_EQ(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0), 11);
    struct Case {
        // The buffer size passed in wParam, which includes the zero: 12 just holds the 11
        // characters, 6 leaves room for "hello", and 1 holds only the zero.
        WPARAM count;
        const char* text;
        LRESULT copied;
    };
    // At most count - 1 characters and a terminating zero.
    const Case cases[] = {{12, "hello world", 11}, {100, "hello world", 11}, {6, "hello", 5}, {1, "", 0}};
    for (const Case& c : cases) {
        char buffer[128];
        // Filling with 'x' makes a stray write visible. With count 6 the zero lands in buffer[5],
        // and buffer[6] must still be 'x'.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(SendMessageA(window, WM_GETTEXT, c.count, reinterpret_cast<LPARAM>(buffer)), c.copied);
        EXPECT_STREQ(buffer, c.text) << "count " << c.count;
        EXPECT_EQ(buffer[c.copied + 1], 'x') << "nothing written past the zero";
    }
    // With a count of 0 there is no room even for the zero, so the byte must stay as it was.
    char untouched = 'x';
    EXPECT_EQ(SendMessageA(window, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(&untouched)), 0);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(headless::findWindow("Recorder", "hello world"), window);
}

TEST_F(Windows, FontIsStoredAndReturned)
{
    HWND window = createTopLevel(0, 0, 100, 100);
    HFONT font = CreateFontA(-16, 0, 0, 0, 500, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    // The handle travels in wParam and comes back as the result of WM_GETFONT.
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0)), font);
}

LRESULT CALLBACK subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Set from what SetWindowLongPtrA returns. It must hold the old procedure before any message
// reaches subclassProc, which calls through it for every message.
WNDPROC savedProc;
int subclassSaw;

// Counts the one message the test posts and passes everything on, that one included, so the
// recorder underneath still hears it.
LRESULT CALLBACK subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER + 7)
        ++subclassSaw;
    return CallWindowProcA(savedProc, window, message, wParam, lParam);
}

TEST_F(Windows, SubclassingReturnsTheOldProcedureAndCallWindowProcHandsOn)
{
    HWND window = createTopLevel(0, 0, 100, 100);
    const LONG_PTR original = GetWindowLongPtrA(window, GWLP_WNDPROC);
    // The subclass is never taken off, so the messages sent when TearDown destroys the window go
    // through subclassProc too and still need savedProc.
    savedProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclassProc)));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(savedProc), original);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(subclassProc));
    subclassSaw = 0;
    forget();
    // A posted message waits in the queue, so neither procedure sees it until runUntilIdle
    // delivers it.
    PostMessageA(window, WM_USER + 7, 1, 2);
    headless::runUntilIdle();
    EXPECT_EQ(subclassSaw, 1);
    ASSERT_EQ(heardOf(WM_USER + 7).size(), 1u) << "the original procedure got it too";
    EXPECT_EQ(heardOf(WM_USER + 7)[0].wParam, 1u);
}

TEST_F(Windows, CloseDestroysThroughTheDefaultProcedure)
{
    HWND window = createTopLevel(0, 0, 100, 100);
    HWND child = createChild(window, 1, 0, 0, 10, 10);
    // Clears away what creation and the first paint left behind, so the list below starts with the
    // close.
    headless::runUntilIdle();
    forget();
    headless::closeWindow(window);
    std::vector<HWND> destroyed;
    for (const Heard& h : heardOf(WM_DESTROY))
        destroyed.push_back(h.window);
    // WM_DESTROY goes to the parent before its child.
    EXPECT_EQ(destroyed, (std::vector<HWND>{window, child}));
    EXPECT_EQ(headless::findWindow("Recorder", nullptr), nullptr);
    RECT rect;
    // The handle no longer names a window, so the call fails and leaves rect unfilled.
    EXPECT_FALSE(GetClientRect(window, &rect));
}

// The surface after one round of painting, for the pictures below: a
// 100 x 100 client area with a child at (20, 20) 40 x 40.
class Painting : public Windows {
protected:
    void SetUp() override
    {
        // Must run before the windows are made, since its reset would destroy them.
        Windows::SetUp();
        // The frame takes 6 pixels across and 25 down, which leaves the 100 x 100 client area.
        window = createTopLevel(0, 0, 106, 125);
        child = createChild(window, 1, 20, 20, 40, 40);
        paintWith(window, RGB(255, 0, 0));
        paintWith(child, RGB(0, 0, 255));
        // Gets the first paint done and forgotten, so painted() reports only what the test itself
        // causes.
        headless::runUntilIdle();
        forget();
    }

    // The windows that got WM_PAINT since the last forget(), in order. A window painted twice
    // appears twice, so comparing the whole list also catches extra paints.
    std::vector<HWND> painted() const
    {
        std::vector<HWND> out;
        for (const Heard& h : heardOf(WM_PAINT))
            out.push_back(h.window);
        return out;
    }

    // Both belong to the window system and are destroyed by the reset in the inherited TearDown.
    HWND window = nullptr;
    HWND child = nullptr;
};

TEST_F(Painting, ParentPaintsFirstAndChildrenOverIt)
{
    // The child covers 20 up to but not including 60 both ways: (30, 30) falls on it, while (60,
    // 60) is the first parent pixel past its corner.
    EXPECT_EQ(headless::pixel(window, 10, 10), RGB(255, 0, 0));
    EXPECT_EQ(headless::pixel(window, 30, 30), RGB(0, 0, 255));
    EXPECT_EQ(headless::pixel(child, 0, 0), RGB(0, 0, 255));
    EXPECT_EQ(headless::pixel(child, 39, 39), RGB(0, 0, 255));
    EXPECT_EQ(headless::pixel(window, 60, 60), RGB(255, 0, 0));

    // Invalidating part of the parent over the child paints both again, the
    // parent first.
    const RECT part = {0, 0, 30, 30};
    // The part overlaps the child from 20 to 30, which is enough to make the child paint as well.
    InvalidateRect(window, &part, TRUE);
    headless::runUntilIdle();
    EXPECT_EQ(painted(), (std::vector<HWND>{window, child}));
    EXPECT_EQ(headless::pixel(child, 0, 0), RGB(0, 0, 255));

    // Away from the child only the parent paints.
    forget();
    const RECT away = {70, 70, 90, 90};
    InvalidateRect(window, &away, TRUE);
    headless::runUntilIdle();
    EXPECT_EQ(painted(), (std::vector<HWND>{window}));
}

// The update area is one rectangle: two parts on either side of the child
// become one over it, which the parent paints whole, so the child paints
// again after it too, though neither part touched it.
TEST_F(Painting, AChildUnderTheUnitedUpdateAreaPaintsAgain)
{
    const RECT above = {0, 0, 10, 10};
    const RECT below = {70, 70, 90, 90};
    InvalidateRect(window, &above, TRUE);
    InvalidateRect(window, &below, TRUE);
    // The union is {0, 0, 90, 90}, which contains the child's 20 to 60. Without a second paint of
    // the child, pixel (30, 30) would be left red.
    headless::runUntilIdle();
    EXPECT_EQ(painted(), (std::vector<HWND>{window, child}));
    EXPECT_EQ(headless::pixel(window, 30, 30), RGB(0, 0, 255)) << "the parent's paint covered the child";
}

TEST_F(Painting, BeginPaintErasesOnlyTheUpdateAreaWithTheClassBackground)
{
    // The window paints nothing of its own now: what changes is the erase.
    paintNothing(window);
    // Green drawn straight through a DC serves as a marker: wherever it later turns black, the
    // background was erased.
    HDC context = GetDC(window);
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    const RECT all = {0, 0, 100, 100};
    FillRect(context, &all, green);
    ReleaseDC(window, context);
    DeleteObject(green);

    const RECT part = {60, 60, 80, 80};
    InvalidateRect(window, &part, FALSE);
    headless::runUntilIdle();
    EXPECT_EQ(headless::pixel(window, 70, 70), RGB(0, 255, 0)) << "no erase was asked";

    // The same rectangle, now with the erase asked for. Right and bottom are exclusive, so 60 and
    // 79 turn black while 59 and 80 keep the green.
    InvalidateRect(window, &part, TRUE);
    headless::runUntilIdle();
    EXPECT_EQ(headless::pixel(window, 60, 60), RGB(0, 0, 0)) << "COLOR_WINDOWFRAME is black";
    EXPECT_EQ(headless::pixel(window, 79, 79), RGB(0, 0, 0));
    EXPECT_EQ(headless::pixel(window, 80, 80), RGB(0, 255, 0));
    EXPECT_EQ(headless::pixel(window, 59, 70), RGB(0, 255, 0));
}

TEST_F(Painting, BeginPaintClipsToTheUpdateArea)
{
    const RECT part = {0, 0, 10, 10};
    paintWith(window, RGB(255, 255, 0));
    // Only 0 to 10 is invalid, so the new yellow may show at (5, 5), while (15, 5) keeps the red
    // of the first paint.
    InvalidateRect(window, &part, FALSE);
    headless::runUntilIdle();
    EXPECT_EQ(headless::pixel(window, 5, 5), RGB(255, 255, 0));
    EXPECT_EQ(headless::pixel(window, 15, 5), RGB(255, 0, 0));
}

TEST_F(Painting, UpdateWindowPaintsAtOnceParentThenChildren)
{
    // A null rectangle means the whole client area, child included.
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    // Checked before the message loop runs, so these paints can only have come from UpdateWindow
    // itself.
    EXPECT_EQ(painted(), (std::vector<HWND>{window, child}));
    forget();
    headless::runUntilIdle();
    EXPECT_TRUE(painted().empty()) << "UpdateWindow validated them";
}

TEST_F(Painting, AHiddenChildNeitherPaintsNorDraws)
{
    // Hiding uncovers the parent's area, which the parent then has to paint; the child gets no
    // WM_PAINT.
    ShowWindow(child, SW_HIDE);
    headless::runUntilIdle();
    EXPECT_EQ(headless::pixel(window, 30, 30), RGB(255, 0, 0)) << "the parent paints where it was";
    EXPECT_EQ(painted(), (std::vector<HWND>{window}));
    // A hidden window still hands out a DC, but filling through it must leave the parent's red
    // untouched.
    HDC context = GetDC(child);
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    const RECT all = {0, 0, 40, 40};
    FillRect(context, &all, white);
    ReleaseDC(child, context);
    DeleteObject(white);
    EXPECT_EQ(headless::pixel(window, 30, 30), RGB(255, 0, 0));
}

TEST_F(Painting, AChildDrawsOnlyInsideItsRectangle)
{
    HDC context = GetDC(child);
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    // In the parent's coordinates this reaches from 10 to 120, well past the child on all sides.
    // Only 20 to 60 may turn white, which the pixels just inside and just outside two corners
    // check.
    const RECT beyond = {-10, -10, 100, 100};
    FillRect(context, &beyond, white);
    ReleaseDC(child, context);
    DeleteObject(white);
    EXPECT_EQ(headless::pixel(window, 20, 20), RGB(255, 255, 255));
    EXPECT_EQ(headless::pixel(window, 59, 59), RGB(255, 255, 255));
    EXPECT_EQ(headless::pixel(window, 19, 19), RGB(255, 0, 0));
    EXPECT_EQ(headless::pixel(window, 60, 60), RGB(255, 0, 0));
}

TEST_F(Painting, SavePngWritesTheWindowsOwnClientArea)
{
    // The PNG header gives width and height as big-endian words at 16 and 20.
    auto sizeOf = [](const std::string& path) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        unsigned char head[24] = {};
        const size_t got = file != nullptr ? std::fread(head, 1, sizeof head, file) : 0;
        if (file != nullptr)
            std::fclose(file);
        EXPECT_EQ(got, sizeof head);
        EXPECT_EQ(std::memcmp(head, "\x89PNG", 4), 0);
        const auto word = [&](int at) {
            // The first byte is the highest: 0, 0, 0, 100 gives 100.
            return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
        };
        return std::make_pair(word(16), word(20));
    };
    const std::string whole = ::testing::TempDir() + "platform-window.png";
    const std::string part = ::testing::TempDir() + "platform-child.png";
    ASSERT_TRUE(headless::savePng(window, whole.c_str()));
    ASSERT_TRUE(headless::savePng(child, part.c_str()));
    EXPECT_EQ(sizeOf(whole), std::make_pair(100, 100));
    // The child's picture has its own 40 x 40 size, not its parent's.
    EXPECT_EQ(sizeOf(part), std::make_pair(40, 40));
    std::remove(whole.c_str());
    std::remove(part.c_str());
}

// Adds nothing to the fixture; it only gives the focus tests a suite name of their own.
class Focus : public Windows { };

TEST_F(Focus, AShownTopLevelWindowTakesTheFocus)
{
    // Created without WS_VISIBLE, so the window starts hidden and the focus is still nowhere.
    HWND window = createTopLevel(0, 0, 100, 100, WS_SYSMENU);
    EXPECT_EQ(GetFocus(), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    EXPECT_EQ(GetFocus(), window);
    ASSERT_EQ(heardOf(WM_SETFOCUS).size(), 1u);
    EXPECT_EQ(heardOf(WM_SETFOCUS)[0].window, window);
}

TEST_F(Focus, SetFocusTellsBothWindowsAndReturnsThePreviousOne)
{
    // Visible from the start, this window already has the focus, which is why SetFocus below
    // returns it as the previous one.
    HWND window = createTopLevel(0, 0, 100, 100);
    HWND child = createChild(window, 1, 0, 0, 10, 10);
    forget();
    EXPECT_EQ(SetFocus(child), window);
    EXPECT_EQ(GetFocus(), child);
    // In each message wParam names the other window: the one gaining the focus for WM_KILLFOCUS,
    // the one losing it for WM_SETFOCUS. Heard compares the time as well, so both must carry time
    // 0.
    const std::vector<Heard> expected = {{window, WM_KILLFOCUS, reinterpret_cast<WPARAM>(child), 0, 0},
                                         {child, WM_SETFOCUS, reinterpret_cast<WPARAM>(window), 0, 0}};
    EXPECT_EQ(heard(), expected);
    forget();
    EXPECT_EQ(SetFocus(child), child);
    EXPECT_TRUE(heard().empty()) << "focusing the focused window says nothing";
}

// The two cases differ: hiding the focused child passes the focus to its parent, while destroying
// it leaves no window focused.
TEST_F(Focus, HidingOrDestroyingTheFocusedChildMovesTheFocus)
{
    HWND window = createTopLevel(0, 0, 100, 100);
    HWND first = createChild(window, 1, 0, 0, 10, 10);
    HWND second = createChild(window, 2, 20, 0, 10, 10);
    SetFocus(first);
    ShowWindow(first, SW_HIDE);
    EXPECT_EQ(GetFocus(), window);
    SetFocus(second);
    DestroyWindow(second);
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(Focus, AClickOnAFieldOrAButtonFocusesIt)
{
    HWND window = createTopLevel(0, 0, 300, 100);
    // EDIT and BUTTON are the system's own classes, present after each reset without being
    // registered here.
    HWND field = CreateWindowExA(0, "EDIT", "12", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 80, 20, window,
                                 nullptr, nullptr, nullptr);
    // For a child window the menu argument carries its control id, here 300.
    HWND button = CreateWindowExA(0, "BUTTON", "Go", WS_CHILD | WS_VISIBLE, 100, 10, 80, 20, window,
                                  reinterpret_cast<HMENU>(300), nullptr, nullptr);
    headless::runUntilIdle();
    headless::click(field, 5, 5);
    EXPECT_EQ(headless::focus(), field);
    headless::click(button, 5, 5);
    EXPECT_EQ(headless::focus(), button);
}

}  // namespace
