// Where a control keeps its state: in its window extra bytes, as the
// system's own controls keep theirs, so that GWLP_USERDATA stays the
// application's. The state is one block, made at WM_NCCREATE and freed at
// WM_NCDESTROY, so that no other message allocates.
#pragma once

#include <new>

#include "platform/win32.h"

// What a control class asks for as cbWndExtra: the pointer to its state.
constexpr int controlExtraBytes = sizeof(LONG_PTR);

// The window procedure of a control whose state is a State, a struct that
// starts empty and has a member `window`. handle sees every message from
// WM_NCCREATE on, with the state made, up to but not including
// WM_NCDESTROY, which frees it; a message that reaches the window without a
// state (the allocation failed) goes to DefWindowProcA.
template <typename State, LRESULT (*handle)(State&, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK controlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    constexpr int stateIndex = 0;
    if (message == WM_NCCREATE) {
        State* made = new (std::nothrow) State{};
        if (made == nullptr)
            return FALSE;
        made->window = window;
        SetWindowLongPtrA(window, stateIndex, reinterpret_cast<LONG_PTR>(made));
        return handle(*made, message, wParam, lParam);
    }
    State* state = reinterpret_cast<State*>(GetWindowLongPtrA(window, stateIndex));
    if (state == nullptr)
        return DefWindowProcA(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(window, stateIndex, 0);
        delete state;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    return handle(*state, message, wParam, lParam);
}
