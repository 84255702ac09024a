// A fresh station on the headless window system (openFreshStation), as the
// program opens it but without its blocking loop, and the few things the
// tests of ui, station and instructor need: time, input, pixels and texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/station.h"

constexpr COLORREF black = RGB(0, 0, 0);
constexpr COLORREF blue = RGB(0, 0, 255);
constexpr COLORREF yellow = RGB(255, 255, 0);
constexpr COLORREF red = RGB(255, 0, 0);
constexpr COLORREF cyan = RGB(0, 255, 255);
constexpr COLORREF green = RGB(0, 255, 0);
constexpr COLORREF silver = RGB(192, 192, 192);
constexpr COLORREF teal = RGB(0, 192, 192);
constexpr COLORREF magenta = RGB(255, 0, 255);

// One tick at the starting step rate, in milliseconds.
constexpr int tickPeriod = periodRate20;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Everything from a fresh start up to the first paint, on a screen of
    // the given size.
    void openWindow(int screenWidth = 1024, int screenHeight = 768);

    void advance(int milliseconds);  // virtual time; due timers fire
    void runUntilIdle();
    void click(HWND window, int x, int y);  // a client point of that window
    void clickControl(DWORD id);            // the middle of a child of the main window
    void typeText(const char* text);        // to the focused window
    void pressKey(int virtualKey);
    void savePng(const char* path);

    HWND child(DWORD id);
    HWND field(int tag);
    std::string text(HWND window);
    // Replaces a field's text as a user would, then presses Enter in it.
    void enter(int tag, const char* typed);

    COLORREF pixel(int x, int y);
    // How many pixels of the box (inclusive bounds) are not the colour.
    int countNot(COLORREF colour, int left, int top, int right, int bottom);
    int countOf(COLORREF colour, int left, int top, int right, int bottom);
    std::vector<COLORREF> plotArea();  // rows plotTop to plotBottom, columns 0 to plotRight

    // Ticks so far: every tick stores one sample of tag 1, never 0 while the
    // flow stays above zero.
    int ticksSeen();

    HWND window = nullptr;
};
