// The program-level reset: whatever state it comes from, the window built
// after it is the one a fresh start builds.
#include "tests/station/window_fixture.h"

#include <functional>
#include <string>
#include <vector>

#include "core/tags.h"
#include "platform/testing/driver.h"
#include "station/reset.h"

namespace {

// What the operator has of the window at one moment: where it lies, every
// pixel of its client area and every field's text.
struct Look {
    RECT place;
    std::vector<COLORREF> pixels;
    std::vector<std::string> texts;
};

class ProgramReset : public WindowTest {
protected:
    Look look()
    {
        Look seen = {};
        GetWindowRect(window, &seen.place);
        for (int y = 0; y < mainClientHeight; ++y)
            for (int x = 0; x < mainClientWidth; ++x)
                seen.pixels.push_back(pixel(x, y));
        for (int tag = 1; tag <= tagCount; ++tag)
            seen.texts.push_back(text(field(tag)));
        return seen;
    }

    // The first paint, the first tick (no segment yet), 20 ticks more, and
    // two keys typed into a field, which go through the Shift state.
    std::vector<Look> run()
    {
        std::vector<Look> looks;
        openWindow();
        looks.push_back(look());
        advance(50);
        looks.push_back(look());
        advance(50 * 20);
        looks.push_back(look());
        click(field(5), 5, 5);
        pressKey('1');
        pressKey('A');
        looks.push_back(look());
        return looks;
    }

    static void expectSame(const Look& fresh, const Look& after, const std::string& where)
    {
        EXPECT_EQ(fresh.place.left, after.place.left) << where;
        EXPECT_EQ(fresh.place.top, after.place.top) << where;
        EXPECT_EQ(fresh.place.right, after.place.right) << where;
        EXPECT_EQ(fresh.place.bottom, after.place.bottom) << where;
        EXPECT_EQ(fresh.texts, after.texts) << where;
        ASSERT_EQ(fresh.pixels.size(), after.pixels.size()) << where;
        int differing = 0;
        size_t first = 0;
        for (size_t i = 0; i < fresh.pixels.size(); ++i) {
            if (fresh.pixels[i] != after.pixels[i] && differing++ == 0)
                first = i;
        }
        EXPECT_EQ(differing, 0) << where << ": first at (" << first % mainClientWidth << ", " << first / mainClientWidth
                                << "), 0x" << std::hex << after.pixels[first] << " instead of 0x"
                                << fresh.pixels[first];
    }

    // The client area of the 800 by 600 window.
    static constexpr int mainClientWidth = 794;
    static constexpr int mainClientHeight = 575;
};

TEST_F(ProgramReset, FromAnyStateGivesBackTheWindowOfAFreshStart)
{
    const std::vector<Look> fresh = run();
    const char* const moments[] = {"first paint", "first tick", "21 ticks", "typed keys"};

    struct State {
        const char* name;
        std::function<void()> leave;
    };
    const State states[] = {
        {"typing in a field",
         [&] {
             click(field(11), 5, 5);
             typeText("12");
         }},
        {"stopped on G 4 after 300 ticks in manual",
         [&] {
             clickControl(400);
             advance(50 * 300);
             clickControl(303);
             clickControl(commandGroup1 + 3);
         }},
        {"busy, with timers falling due",
         [&] {
             advance(50 * 7);
             headless::stall(130);
         }},
        {"a button and Shift held down",
         [&] {
             headless::mouseDown(child(commandGroup1 + 2), 5, 5);
             headless::keyDown(VK_SHIFT);
         }},
        {"closed", [&] { headless::closeWindow(window); }},
    };
    for (const State& state : states) {
        resetProgram();
        openWindow();
        state.leave();
        resetProgram();
        const std::vector<Look> looks = run();
        for (size_t i = 0; i < looks.size(); ++i)
            expectSame(fresh[i], looks[i], std::string(state.name) + ", " + moments[i]);
    }
}

}  // namespace
