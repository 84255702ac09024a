/*
 * Copies a window's client area into a 32-bit memory bitmap with GDI and hands the pixels to the
 * PNG encoder. Once the window's context is obtained, success and failure leave by the same
 * cleanup at the end, so the bitmap and both contexts are given back either way. The error text is
 * set only when the result is false.
 */
#include "instructor/capture.h"

#include <cstdint>

#include "files/png.h"

bool captureClientPng(HWND window, std::string* png, std::string* error)
{
    RECT client = {};
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) {
        *error = "the window shows nothing";
        return false;
    }
    const int width = static_cast<int>(client.right);
    const int height = static_cast<int>(client.bottom);
    HDC windowContext = GetDC(window);
    if (windowContext == nullptr) {
        *error = "no drawing context for the window";
        return false;
    }
    // 32 bits a pixel, rows top down: each pixel a DWORD 0x00RRGGBB.
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(windowContext);
    HBITMAP bitmap =
        memory != nullptr ? CreateDIBSection(windowContext, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    bool done = false;
    // Covers a failure of any GDI step; encodePng gets its address to put a reason of its own
    // there.
    std::string why = "the window's pixels could not be copied";
    if (bitmap != nullptr && bits != nullptr) {
        HGDIOBJ original = SelectObject(memory, bitmap);
        done = original != nullptr && BitBlt(memory, 0, 0, width, height, windowContext, 0, 0, SRCCOPY);
        // GDI may batch its drawing; the pixels are read only once it is done.
        GdiFlush();
        if (done)
            done = encodePng(static_cast<const uint32_t*>(bits), width, height, width, png, &why);
        // GDI does not delete a bitmap that is still selected into a context, so the original goes
        // back before DeleteObject below.
        if (original != nullptr)
            SelectObject(memory, original);
    }
    if (!done)
        *error = why;
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    if (memory != nullptr)
        DeleteDC(memory);
    ReleaseDC(window, windowContext);
    return done;
}
