#pragma once
// The window's client area as a PNG, read as a Windows program reads a
// window's pixels: its context copied into a DIB section of our own.

#include <string>

#include "ui/winapi.h"

bool captureClientPng(HWND window, std::string* png, std::string* error);
