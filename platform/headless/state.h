// The headless presenter's state, shared with the test driver.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/presenter.h"

struct HeadlessState {
    uint64_t clock = 0;
    int screenWidth = 1024;
    int screenHeight = 768;
    std::string clipboard;
    std::function<void()> idleHook;
    bool inIdleHook = false;
    uint64_t presents = 0;
};

HeadlessState& headlessState();
