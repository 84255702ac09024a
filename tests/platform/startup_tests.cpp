// The start-up unit: what a reset of the window system leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/driver.h"

namespace {

using headless::classNames;

std::vector<HWND> lastWords;
WNDPROC editProc = nullptr;

LRESULT CALLBACK plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCDESTROY)
        lastWords.push_back(window);
    return DefWindowProcA(window, message, wParam, lParam);
}

// Hands everything on to the field's own procedure, which frees its state at
// WM_NCDESTROY.
LRESULT CALLBACK watchedEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCDESTROY)
        lastWords.push_back(window);
    return CallWindowProcA(editProc, window, message, wParam, lParam);
}

ATOM registerPlain()
{
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = plainProc;
    windowClass.lpszClassName = "Plain";
    return RegisterClassExA(&windowClass);
}

// After a reset the program meets the window system a new process meets:
// the system's classes registered once each, first, with the atoms they had,
// and none of the program's; its windows were told they went away.
TEST(Startup, ResetDestroysTheWindowsAndRegistersOnlyTheSystemClassesAgain)
{
    const std::vector<std::string> systemClasses = {"EDIT", "BUTTON"};
    headless::reset();
    EXPECT_EQ(classNames(), systemClasses);
    const ATOM first = registerPlain();
    ASSERT_NE(first, 0);
    for (int round = 0; round < 2; ++round) {
        HWND top = CreateWindowExA(0, "Plain", "", WS_SYSMENU | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                   nullptr);
        ASSERT_NE(top, nullptr);
        HWND field =
            CreateWindowExA(0, "EDIT", "x", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, top, nullptr, nullptr, nullptr);
        ASSERT_NE(field, nullptr);
        editProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watchedEditProc)));
        lastWords.clear();
        headless::reset();
        EXPECT_EQ(lastWords, (std::vector<HWND>{field, top})) << "round " << round;
        EXPECT_EQ(classNames(), systemClasses) << "round " << round;
        EXPECT_EQ(registerPlain(), first) << "round " << round;
    }
    headless::reset();
}

}  // namespace
