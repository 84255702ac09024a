// The queue's order, timers under the virtual clock, the quit message and
// sent messages.
#include <gtest/gtest.h>

#include "platform/presenter_input.h"
#include "recorder.h"

namespace {

// One idle window with an empty log. The timer tests compare absolute times, so they rely on the
// clock standing at 0 when each test begins.
class Queue : public ::testing::Test {
protected:
    void SetUp() override
    {
        headless::reset();
        registerRecorders();
        window = createTopLevel(0, 0, 200, 100);
        headless::runUntilIdle();
        forget();
    }

    // Windows left alive at the end would never free their controls' state.
    void TearDown() override { headless::reset(); }

    // Only the message numbers, in the order of arrival. What the recorder leaves out of its log,
    // such as WM_GETTEXTLENGTH, does not appear.
    std::vector<UINT> messages() const
    {
        std::vector<UINT> out;
        for (const Heard& h : heard())
            out.push_back(h.message);
        return out;
    }

    HWND window = nullptr;
};

TEST_F(Queue, PostedMessagesComeFirstInOrderThenPaintThenTimer)
{
    // Timer, paint and posts are requested in the reverse of the expected order of kinds, so the
    // result cannot come merely from the order of the calls.
    SetTimer(window, 1, 50, nullptr);
    InvalidateRect(window, nullptr, FALSE);
    PostMessageA(window, WM_USER + 1, 0, 0);
    PostMessageA(window, WM_USER + 2, 0, 0);
    PostMessageA(window, WM_USER + 3, 0, 0);
    // Makes the timer due before the loop first looks, so that all three kinds are waiting
    // together.
    headless::stall(50);
    headless::runUntilIdle();
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_PAINT, WM_TIMER}));
}

TEST_F(Queue, AMessagePostedLaterStillOvertakesAWaitingPaintAndTimer)
{
    SetTimer(window, 1, 50, nullptr);
    headless::stall(50);
    InvalidateRect(window, nullptr, FALSE);
    PostMessageA(window, WM_USER + 1, 0, 0);
    MSG message;
    ASSERT_TRUE(GetMessageA(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 1));
    // The paint and the timer have both been waiting since before this post, yet it is fetched
    // ahead of them.
    PostMessageA(window, WM_USER + 2, 0, 0);
    ASSERT_TRUE(GetMessageA(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 2));
    ASSERT_TRUE(GetMessageA(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_PAINT));
    // The recorder's BeginPaint validates the window here. Undispatched, the paint would still be
    // pending and would come back before the timer.
    DispatchMessageA(&message);
    ASSERT_TRUE(GetMessageA(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(message.wParam, 1u);
}

TEST_F(Queue, GetMessageReturnsZeroAtQuitWithTheCodeAfterWhatWasPostedBefore)
{
    PostMessageA(window, WM_USER + 1, 0, 0);
    PostQuitMessage(7);
    // Posted after the quit, yet fetched before it: the quit waits until no posted message is
    // left.
    PostMessageA(window, WM_USER + 2, 0, 0);
    MSG message;
    EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 2));
    // FALSE is what ends a usual message loop; the exit code is in wParam of the message filled in
    // alongside it.
    EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), FALSE);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 7u);
    // Fetching the quit message uses it up.
    EXPECT_FALSE(headless::quitPending());
}

TEST_F(Queue, RunUntilIdleLeavesTheQuitMessageForTheLoop)
{
    PostQuitMessage(3);
    PostMessageA(window, WM_USER + 1, 0, 0);
    // Delivers the ordinary message but stops short of the quit, whose code can still be read
    // afterwards.
    headless::runUntilIdle();
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_USER + 1}));
    int code = -1;
    EXPECT_TRUE(headless::quitPending(&code));
    EXPECT_EQ(code, 3);
}

TEST_F(Queue, SendMessageCallsTheProcedureAtOnceAndReturnsItsResult)
{
    SetWindowTextA(window, "abc");
    EXPECT_EQ(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0), 3);
    SendMessageA(window, WM_USER + 5, 11, 22);
    // WM_GETTEXTLENGTH was answered as well, but the recorder does not log it, so two entries
    // remain.
    ASSERT_EQ(heard().size(), 2u);  // WM_SETTEXT and WM_USER + 5, nothing queued
    EXPECT_EQ(heard()[1], (Heard{window, WM_USER + 5, 11, 22, 0}));
    MSG message;
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    // A handle that belongs to no window gives 0 rather than a failure.
    EXPECT_EQ(SendMessageA(reinterpret_cast<HWND>(0x12345), WM_USER, 0, 0), 0);
}

TEST_F(Queue, PeekWithoutRemovingLeavesTheMessage)
{
    PostMessageA(window, WM_USER + 1, 0, 0);
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    // The same message is found again because the first look left it in place; the third look
    // finds nothing.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Queue, FiltersPickByWindowAndRange)
{
    HWND other = createTopLevel(0, 0, 50, 50);
    headless::runUntilIdle();
    PostMessageA(window, WM_USER + 1, 0, 0);
    PostMessageA(other, WM_USER + 2, 0, 0);
    PostMessageA(window, WM_USER + 3, 0, 0);
    MSG message;
    // Zero for both ends of the range means no filter by number, so only the window decides, and
    // the older message of the other window is passed over.
    ASSERT_TRUE(PeekMessageA(&message, other, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 2));
    // Equal ends pick out a single message number, again ahead of an older one.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 3));
    // What both filters skipped is still queued.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 1));
}

TEST_F(Queue, MessagesForADestroyedWindowAreDropped)
{
    HWND other = createTopLevel(0, 0, 50, 50);
    PostMessageA(other, WM_USER + 1, 0, 0);
    SetTimer(other, 9, 10, nullptr);
    DestroyWindow(other);
    // Long enough for ten periods of the 10 ms timer, had it outlived its window.
    headless::advance(100);
    EXPECT_TRUE(heardOf(WM_USER + 1).empty());
    EXPECT_TRUE(heardOf(WM_TIMER).empty());
    EXPECT_FALSE(PostMessageA(other, WM_USER, 0, 0));
}

TEST_F(Queue, ATimerFiresOncePerPeriodOnTheVirtualClock)
{
    SetTimer(window, 800, 50, nullptr);
    headless::advance(1000);
    const std::vector<Heard> ticks = heardOf(WM_TIMER);
    ASSERT_EQ(ticks.size(), 20u);
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].wParam, 800u);
        // 1000 ms hold 20 periods of 50 ms, at 50, 100 and so on. The tick at exactly 1000 counts,
        // so the end of an advance is inclusive.
        EXPECT_EQ(ticks[i].time, 50 * (i + 1));
    }
    EXPECT_EQ(headless::now(), 1000u);
}

TEST_F(Queue, TimersFallDueInDeadlineOrderAndKillTimerStopsOne)
{
    SetTimer(window, 801, 100, nullptr);
    SetTimer(window, 800, 50, nullptr);
    SetTimer(window, 802, 500, nullptr);
    headless::advance(500);
    std::vector<std::pair<uint64_t, WPARAM>> ticks;
    for (const Heard& h : heardOf(WM_TIMER))
        ticks.emplace_back(h.time, h.wParam);
    // Timers due at the same moment come in the order in which they were set: at 500 that is 801,
    // 800, 802, although their periods are 100, 50 and 500.
    const std::vector<std::pair<uint64_t, WPARAM>> expected = {
        {50, 800},  {100, 801}, {100, 800}, {150, 800}, {200, 801}, {200, 800}, {250, 800}, {300, 801},
        {300, 800}, {350, 800}, {400, 801}, {400, 800}, {450, 800}, {500, 801}, {500, 800}, {500, 802}};
    EXPECT_EQ(ticks, expected);

    forget();
    EXPECT_TRUE(KillTimer(window, 800));
    // The timer is already gone, so a second kill reports failure.
    EXPECT_FALSE(KillTimer(window, 800));
    headless::advance(500);
    for (const Heard& h : heardOf(WM_TIMER))
        EXPECT_NE(h.wParam, 800u);
    // From 500 to 1000, timer 801 ticks five times, at 600 to 1000, and timer 802 once, at 1000.
    EXPECT_EQ(heardOf(WM_TIMER).size(), 6u);
}

// Timers of one window set a few milliseconds apart fall due together, so
// that one wake serves them all; one set further off keeps its own time,
// and so does a timer of another window.
TEST_F(Queue, TimersSetAlmostTogetherFallDueTogether)
{
    SetTimer(window, 800, 50, nullptr);
    headless::advance(1);
    // Set at 1 ms, it would fall due at 101 but is drawn to 100, in step with timer 800. Likewise
    // timer 802, set at 4 ms, falls due at 500 and not 504.
    SetTimer(window, 801, 100, nullptr);
    headless::advance(3);
    SetTimer(window, 802, 500, nullptr);
    HWND other = createTopLevel(0, 0, 50, 50);
    // Also set at 4 ms, but for another window, so it keeps its own 54, 104 and so on.
    SetTimer(other, 9, 50, nullptr);
    headless::advance(21);
    // Set at 25 ms, too far from the others' deadlines to join them: it stays at 125, 225 and so
    // on.
    SetTimer(window, 803, 100, nullptr);
    headless::advance(975);
    std::vector<std::pair<uint64_t, WPARAM>> ticks;
    for (const Heard& h : heardOf(WM_TIMER)) {
        // Timer 800 is only the one the others line up with, and its many ticks would crowd the
        // list.
        if (h.wParam != 800 && h.time <= 500)
            ticks.emplace_back(h.time, h.wParam);
    }
    const std::vector<std::pair<uint64_t, WPARAM>> expected = {
        {54, 9},  {100, 801}, {104, 9}, {125, 803}, {154, 9}, {200, 801}, {204, 9}, {225, 803}, {254, 9},  {300, 801},
        {304, 9}, {325, 803}, {354, 9}, {400, 801}, {404, 9}, {425, 803}, {454, 9}, {500, 801}, {500, 802}};
    EXPECT_EQ(ticks, expected);
    DestroyWindow(other);
}

TEST_F(Queue, ABusyProgramGetsOneTimerMessageAndTheDeadlinesKeepTheirPace)
{
    SetTimer(window, 1, 10, nullptr);
    // Nine deadlines, 10 to 90, pass while nothing is fetched, and they leave a single WM_TIMER
    // rather than nine.
    headless::stall(95);
    headless::runUntilIdle();
    EXPECT_EQ(heardOf(WM_TIMER).size(), 1u);
    headless::advance(5);  // the next deadline is 100, not 105
    ASSERT_EQ(heardOf(WM_TIMER).size(), 2u);
    EXPECT_EQ(heardOf(WM_TIMER)[1].time, 100u);
}

TEST_F(Queue, SetTimerAgainRestartsItsPeriod)
{
    SetTimer(window, 1, 100, nullptr);
    headless::advance(60);
    // Moves the deadline from 100 to 160. At 120 nothing has fired yet, and the last 40 ms bring
    // the one tick.
    SetTimer(window, 1, 100, nullptr);
    headless::advance(60);
    EXPECT_TRUE(heardOf(WM_TIMER).empty());
    headless::advance(40);
    EXPECT_EQ(heardOf(WM_TIMER).size(), 1u);
}

TEST_F(Queue, ABlockingLoopRunsThroughTheIdleHook)
{
    SetTimer(window, 1, 50, nullptr);
    int waits = 0;
    // The hook runs each time the loop has to wait. The first two waits end with the clock jumping
    // to the timer at 50 and at 100; on the third it posts the quit, so the clock stays at 100.
    headless::setIdleHook([&] {
        if (++waits == 3)
            PostQuitMessage(4);
    });
    MSG message;
    int timers = 0;
    while (GetMessageA(&message, nullptr, 0, 0)) {
        timers += message.message == WM_TIMER;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    EXPECT_EQ(message.wParam, 4u);
    EXPECT_EQ(timers, 2);  // the hook let the clock jump twice
    EXPECT_EQ(headless::now(), 100u);
}

// Kept outside the test because the window procedure and the timer callback are plain functions
// that cannot reach its locals. The test clears it first.
std::vector<bool> insideSeen;

LRESULT CALLBACK noteInside(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER)
        insideSeen.push_back(insideDispatch());
    return DefWindowProcA(window, message, wParam, lParam);
}

// A timer with a callback of its own does not pass through the window procedure, so this path
// needs its own note.
void CALLBACK noteInsideTimer(HWND, UINT, UINT_PTR, DWORD)
{
    insideSeen.push_back(insideDispatch());
}

// The browser cannot let a message loop inside a window procedure or a
// timer's callback wait: the window system tells those from the program's
// own loop.
TEST_F(Queue, ADispatchIsToldInsideAProcedureAndATimersCallbackOnly)
{
    insideSeen.clear();
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(noteInside));
    EXPECT_FALSE(insideDispatch());
    // One sent message, one posted message and one timer callback make the three entries expected
    // below, while the checks before and after cover the program's own level.
    SendMessageA(window, WM_USER, 0, 0);
    PostMessageA(window, WM_USER, 0, 0);
    SetTimer(window, 1, 50, noteInsideTimer);
    headless::stall(50);
    headless::runUntilIdle();
    EXPECT_EQ(insideSeen, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(insideDispatch());
}

TEST_F(Queue, WaitingWithNothingToComeStopsWithAMessage)
{
    // Runs the block in a separate process and matches the text it prints as it dies. The window
    // is idle and no timer is set, so nothing could ever end the wait.
    EXPECT_DEATH(
        {
            MSG message;
            GetMessageA(&message, nullptr, 0, 0);
        },
        "would wait for ever");
}

}  // namespace
