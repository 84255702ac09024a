// Text copying shared by the window layer and the controls.
#pragma once

#include <cstring>

#include "platform/win32.h"

// WM_GETTEXT's rule: at most count - 1 characters and a terminating zero
// into buffer; returns the number copied. A null buffer or a count of 0
// copies nothing.
inline LRESULT copyWindowText(char* buffer, WPARAM count, const char* text, size_t length)
{
    if (buffer == nullptr || count == 0)
        return 0;
    const size_t copied = length < count - 1 ? length : size_t(count - 1);
    std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
    return LRESULT(copied);
}
