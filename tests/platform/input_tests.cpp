// Mouse and keyboard input: which window gets it, with what, and the
// characters TranslateMessage makes.
#include <gtest/gtest.h>

#include "platform/presenter_input.h"
#include "recorder.h"

namespace {

// Every test starts from the same picture. In the window's client coordinates `below` covers 10 to
// 59 on both axes and `above` covers 40 to 89, so they share the square from 40 to 59. The
// expected points in the tests are worked out from these numbers, so moving a window here changes
// them.
class Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        headless::reset();
        // The classes have to exist before the first window is created from them.
        registerRecorders();
        window = createTopLevel(0, 0, 206, 125);
        below = createChild(window, 1, 10, 10, 50, 50);
        above = createChild(window, 2, 40, 40, 50, 50);  // created later, lies over `below`
        headless::runUntilIdle();
        // Creating, showing and painting the windows is logged too; dropping it here lets tests
        // count messages from zero.
        forget();
    }

    // Windows left alive at the end would never free their controls' state.
    void TearDown() override { headless::reset(); }

    // (window, x, y) of each press.
    std::vector<std::tuple<HWND, int, int>> presses(UINT message = WM_LBUTTONDOWN) const
    {
        // Reads the points with the signed macros, since a captured mouse can report negative
        // coordinates. The presses of all windows come back in one list, in the order heard.
        std::vector<std::tuple<HWND, int, int>> out;
        for (const Heard& h : heardOf(message))
            out.emplace_back(h.window, GET_X_LPARAM(h.lParam), GET_Y_LPARAM(h.lParam));
        return out;
    }

    // Joins the WM_CHAR codes in the order heard, whichever window got them, so a test that cares
    // about the receiver must look at the window as well.
    std::string typed() const
    {
        std::string out;
        for (const Heard& h : heardOf(WM_CHAR))
            out += static_cast<char>(h.wParam);
        return out;
    }

    HWND window = nullptr;
    HWND below = nullptr;
    HWND above = nullptr;
};

TEST_F(Input, APressGoesToTheTopmostWindowUnderThePointerInItsCoordinates)
{
    headless::click(window, 5, 5);
    headless::click(window, 20, 20);
    headless::click(window, 45, 45);  // both children: the later one is on top
    // (45, 45) in `below` is (55, 55) in the window, which is (15, 15) in `above` once its origin
    // of 40 is taken off.
    headless::click(below, 45, 45);   // the driver's point is in `below`'s terms, which is `above` again
    headless::click(window, 150, 80);
    headless::click(window, 200, 50);  // just outside the client area: nobody
    const std::vector<std::tuple<HWND, int, int>> expected = {
        {window, 5, 5}, {below, 10, 10}, {above, 5, 5}, {above, 15, 15}, {window, 150, 80}};
    EXPECT_EQ(presses(), expected);
    EXPECT_EQ(presses(WM_LBUTTONUP), expected);
    // The mask looks at the button's bit alone, so other flags in wParam would not matter here.
    EXPECT_EQ(heardOf(WM_LBUTTONDOWN)[0].wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON));
}

TEST_F(Input, HiddenWindowsAreNotHit)
{
    ShowWindow(above, SW_HIDE);
    headless::click(window, 45, 45);
    // With `above` out of the way the same point falls to `below`: 45 less its origin of 10 gives
    // 35.
    EXPECT_EQ(presses(), (std::vector<std::tuple<HWND, int, int>>{{below, 35, 35}}));
}

TEST_F(Input, TheCaptureGetsTheMouseWhereverItIs)
{
    // The point (150, 5) used below lies outside `below`, so only the capture can bring the mouse
    // there.
    SetCapture(below);
    EXPECT_EQ(GetCapture(), below);
    headless::mouseMove(window, 150, 5);
    headless::click(window, 150, 5);
    ASSERT_EQ(heardOf(WM_MOUSEMOVE).size(), 1u);
    EXPECT_EQ(heardOf(WM_MOUSEMOVE)[0].window, below);
    // The coordinates stay relative to the capturing window even outside it: 150 - 10 = 140 and 5
    // - 10 = -5.
    EXPECT_EQ(presses(), (std::vector<std::tuple<HWND, int, int>>{{below, 140, -5}}));
    ReleaseCapture();
    headless::click(window, 150, 5);
    // Once the capture is released, the same point is hit-tested again and lands in the top-level
    // window.
    EXPECT_EQ(std::get<0>(presses().back()), window);
}

TEST_F(Input, ASecondPressSoonAndNearIsADoubleClickForClassesThatAskForIt)
{
    // Placed at x 100, clear of both other children, and of the class registered with CS_DBLCLKS.
    HWND doubles = createChild(window, 3, 100, 0, 50, 50, "DoubleRecorder");
    headless::runUntilIdle();
    struct Case {
        const char* what;
        HWND target;
        uint64_t pause;
        int dx;
        UINT second;
    };
    // Both limits are inclusive: 500 ms and 2 pixels still make a double click, 501 ms or 3 pixels
    // do not. Each row moves only one of the two, so a failure points at the limit concerned.
    const Case cases[] = {
        {"double-click class", doubles, 0, 0, WM_LBUTTONDBLCLK},
        {"at 500 ms", doubles, 500, 0, WM_LBUTTONDBLCLK},
        {"2 pixels away", doubles, 0, 2, WM_LBUTTONDBLCLK},
        {"too late", doubles, 501, 0, WM_LBUTTONDOWN},
        {"too far", doubles, 0, 3, WM_LBUTTONDOWN},
        {"class without CS_DBLCLKS", below, 0, 0, WM_LBUTTONDOWN},
    };
    for (const Case& c : cases) {
        // Longer than the 500 ms limit, so the first click of a row cannot pair with the last
        // click of the row before.
        headless::advance(1000);  // far from any earlier press
        forget();
        headless::click(c.target, 10, 10);
        headless::advance(c.pause);
        headless::click(c.target, 10 + c.dx, 10);
        std::vector<UINT> pressesHeard;
        // Walks the whole log rather than calling heardOf, because the order of two different
        // messages matters.
        for (const Heard& h : heard()) {
            if (h.message == WM_LBUTTONDOWN || h.message == WM_LBUTTONDBLCLK)
                pressesHeard.push_back(h.message);
        }
        EXPECT_EQ(pressesHeard, (std::vector<UINT>{WM_LBUTTONDOWN, c.second})) << c.what;
    }
    // A third quick press starts over.
    headless::advance(1000);
    forget();
    // The double click gives one WM_LBUTTONDOWN and one WM_LBUTTONDBLCLK. The click after it is a
    // plain press again, which makes two of the former and still one of the latter.
    headless::doubleClick(doubles, 10, 10);
    headless::click(doubles, 10, 10);
    EXPECT_EQ(heardOf(WM_LBUTTONDBLCLK).size(), 1u);
    EXPECT_EQ(heardOf(WM_LBUTTONDOWN).size(), 2u);
}

TEST_F(Input, KeysGoToTheFocusedWindowDownCharacterUp)
{
    SetFocus(below);
    // The whole log is compared below, so the messages of the focus change itself must go first.
    forget();
    headless::pressKey('A');
    std::vector<std::pair<HWND, UINT>> got;
    for (const Heard& h : heard())
        got.emplace_back(h.window, h.message);
    const std::vector<std::pair<HWND, UINT>> expected = {{below, WM_KEYDOWN}, {below, WM_CHAR}, {below, WM_KEYUP}};
    EXPECT_EQ(got, expected);
    // The key is named by its capital letter, but without Shift the character is the small one.
    EXPECT_EQ(typed(), "a");

    SetFocus(above);
    forget();
    headless::typeText("7.5");
    EXPECT_EQ(typed(), "7.5");
    EXPECT_EQ(heardOf(WM_CHAR)[0].window, above);
}

TEST_F(Input, TranslateMessageMakesTheCharacterOfAKeyAndItsModifiers)
{
    SetFocus(below);
    // A `character` of 0 means that the key must produce no WM_CHAR at all.
    struct Case {
        bool shift;
        bool control;
        int key;
        int character;
    };
    // Control turns a letter into its place in the alphabet, as C gives 3 and V gives 22, and
    // Shift held as well makes no difference, as Z gives 26. Control with a digit, and the arrow
    // and editing keys, give nothing, whereas Return, Backspace, Tab and Escape do have
    // characters.
    const Case cases[] = {
        {false, false, 'Q', 'q'},      {true, false, 'Q', 'Q'},    {false, false, '1', '1'},
        {true, false, '1', '!'},       {true, false, '0', ')'},    {false, false, VK_SPACE, ' '},
        {false, false, VK_RETURN, 13}, {false, false, VK_BACK, 8}, {false, false, VK_TAB, 9},
        {false, false, VK_ESCAPE, 27}, {false, true, 'A', 1},      {false, true, 'C', 3},
        {false, true, 'V', 22},        {false, true, 'X', 24},     {true, true, 'Z', 26},
        {false, false, 0xBE, '.'},     {false, false, 0xBD, '-'},  {true, false, 0xBD, '_'},
        {false, false, 0x6E, '.'},     {false, false, 0x65, '5'},  {false, false, VK_LEFT, 0},
        {false, false, VK_DELETE, 0},  {false, false, VK_HOME, 0}, {false, true, '1', 0},
    };
    for (const Case& c : cases) {
        forget();
        if (c.shift)
            headless::keyDown(VK_SHIFT);
        if (c.control)
            headless::keyDown(VK_CONTROL);
        headless::pressKey(c.key);
        // Modifiers are let go within the row, or they would still be held for the next one.
        if (c.control)
            headless::keyUp(VK_CONTROL);
        if (c.shift)
            headless::keyUp(VK_SHIFT);
        const std::vector<Heard> characters = heardOf(WM_CHAR);
        if (c.character == 0) {
            EXPECT_TRUE(characters.empty()) << "key " << c.key;
        } else {
            ASSERT_EQ(characters.size(), 1u) << "key " << c.key;
            EXPECT_EQ(characters[0].wParam, static_cast<WPARAM>(c.character)) << "key " << c.key;
        }
    }
}

TEST_F(Input, KeyStateFollowsShiftAndCtrl)
{
    // GetKeyState sets the top bit of a signed 16-bit value while the key is down, so a held key
    // reads as negative.
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    headless::keyDown(VK_SHIFT);
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_GE(GetKeyState(VK_CONTROL), 0);
    headless::keyDown(VK_CONTROL);
    EXPECT_LT(GetKeyState(VK_CONTROL), 0);
    headless::click(window, 5, 5);
    // Compared whole, not masked: the press must carry both modifiers and the button, and nothing
    // else.
    EXPECT_EQ(heardOf(WM_LBUTTONDOWN)[0].wParam, static_cast<WPARAM>(MK_LBUTTON | MK_SHIFT | MK_CONTROL));
    headless::keyUp(VK_SHIFT);
    headless::keyUp(VK_CONTROL);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    EXPECT_GE(GetKeyState(VK_CONTROL), 0);
}

TEST_F(Input, CharactersQueuedBehindAFocusChangeFollowTheFocus)
{
    // Tab moves the focus in this window's handler; the character typed
    // after it, queued before the handler ran, reaches the new focus.
    static HWND next;
    // A lambda turned into a window procedure can capture nothing, so the target reaches it
    // through a static variable.
    next = above;
    SetFocus(below);
    SetWindowLongPtrA(below, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(+[](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                          if (message == WM_CHAR && wParam == '\t')
                              SetFocus(next);
                          return DefWindowProcA(w, message, wParam, lParam);
                      }));
    forget();
    headless::typeText("\tx");
    // Only one character is logged although two were typed: the tab went to `below`, whose
    // replaced procedure does not record.
    ASSERT_EQ(heardOf(WM_CHAR).size(), 1u);
    EXPECT_EQ(heardOf(WM_CHAR)[0].window, above);
    EXPECT_EQ(heardOf(WM_CHAR)[0].wParam, static_cast<WPARAM>('x'));
}

// A display that goes away: each top-level window hears it at once, before
// the presenter ends the process, and only once.
TEST_F(Input, TheEndOfTheSessionIsSentToEveryTopLevelWindowAtOnce)
{
    HWND second = createTopLevel(300, 0, 100, 100);
    headless::runUntilIdle();
    forget();
    inputEndSession();
    // No loop runs between the call and this check, so the messages must have been sent directly
    // rather than queued. The children are absent from the list, and the windows come in the order
    // of their creation.
    std::vector<HWND> told;
    for (const Heard& h : heardOf(WM_ENDSESSION)) {
        EXPECT_EQ(h.wParam, static_cast<WPARAM>(TRUE));
        told.push_back(h.window);
    }
    EXPECT_EQ(told, (std::vector<HWND>{window, second}));
    inputEndSession();
    // Still two, one for each window: the second call told nobody again.
    EXPECT_EQ(heardOf(WM_ENDSESSION).size(), 2u);
}

// The page's other parts reach the program as posted messages of its own
// range, queued like any other; nothing else gets through that way.
TEST_F(Input, AMessagePostedFromOutsideIsQueuedForItsWindow)
{
    inputPostedMessage(window, WM_APP + 3, 7, 9);
    // WM_CLOSE and WM_USER + 1 lie below the range that starts at WM_APP, and 0xC000 is the first
    // value past its end at 0xBFFF. The two calls after these use a valid message but a null or
    // unknown window. All five must vanish.
    inputPostedMessage(window, WM_CLOSE, 0, 0);
    inputPostedMessage(window, WM_USER + 1, 0, 0);
    inputPostedMessage(window, 0xC000, 0, 0);
    inputPostedMessage(nullptr, WM_APP, 0, 0);
    inputPostedMessage(reinterpret_cast<HWND>(0x7777), WM_APP, 0, 0);
    // Nothing is delivered during the call itself; the one accepted message waits until the loop
    // runs.
    EXPECT_TRUE(heard().empty());
    headless::runUntilIdle();
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].window, window);
    EXPECT_EQ(heard()[0].message, static_cast<UINT>(WM_APP + 3));
    EXPECT_EQ(heard()[0].wParam, 7u);
    EXPECT_EQ(heard()[0].lParam, 9);
}

}  // namespace
