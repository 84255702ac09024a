#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/convert.h"
#include "core/simulation.h"
#include "core/state.h"

// Every test starts from the built-in state, with no window attached.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetCoreState();
        fieldAccess = {nullptr, nullptr};
    }
};

inline std::string formatted(double value, int count = 5)
{
    char text[formatBytes];
    formatReal(value, text, count);
    return text;
}
