/*
 * Checks the whole simulation tick: trend samples, pen samples, field texts and the model step,
 * along with the built-in tag values and the reset. A fake window system stands in for the real
 * one, with strings as fields and two functions plugged into fieldAccess. Within a tick the
 * history and the texts take the tag values from before the model step, so the model's results
 * show up there one tick later. Tags, history, handles and the fake's own variables are global,
 * and the fixtures put them back before each test that uses them.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/model.h"
#include "core/simulation.h"
#include "core/tags.h"
#include "core_fixture.h"

namespace {

// A fake window system: twenty fields whose handles point into fieldTexts.
std::string fieldTexts[tagCount];
int textsSet = 0;
TagHandle focused = nullptr;

TagHandle fakeFocus()
{
    return focused;
}
// The handle is cast straight back to a string, so a tag's hpe must be null or point to an entry
// of fieldTexts. The counter lets a test tell how many fields a tick wrote.
void fakeSetText(TagHandle field, const char* text)
{
    *static_cast<std::string*>(field) = text;
    ++textsSet;
}

class SimulationTest : public CoreTest {
protected:
    void SetUp() override
    {
        // The base reset comes first because it clears the handles and fieldAccess; run last, it
        // would detach the fake window again.
        CoreTest::SetUp();
        for (int i = 0; i < tagCount; ++i) {
            fieldTexts[i] = "untouched";
            tagTable[i].hpe = &fieldTexts[i];
        }
        textsSet = 0;
        focused = nullptr;
        fieldAccess = {fakeFocus, fakeSetText};
    }
    // A new sample enters at index 0 and older ones move towards the end of the row.
    static uint8_t newest(int tag) { return trendHistory[tag - 1][0]; }
};

// Uses the plain CoreTest fixture, as SimulationTest would already have filled the handles that
// must be null here.
TEST_F(CoreTest, TagTableStartsFromTheBuiltInValues)
{
    EXPECT_EQ(tagTable[0].val, 50.0);
    EXPECT_EQ(tagTable[18].val, 0.09);
    EXPECT_STREQ(tagLabel(1), "PV=");
    EXPECT_STREQ(tagLabel(19), "KR=");
    EXPECT_STREQ(tagLabel(20), "GV=");
    EXPECT_STREQ(tagLabel(0), "");
    EXPECT_STREQ(tagLabel(21), "");
    EXPECT_STREQ(tagName(1), "FRC1.PV");
    EXPECT_STREQ(tagName(18), "LRC2.BP");
    EXPECT_STREQ(tagName(20), "GV");
    EXPECT_STREQ(tagName(0), "");
    EXPECT_STREQ(tagName(21), "");
    for (int n = 1; n <= tagCount; ++n) {
        const TagRecord& t = tagTable[n - 1];
        EXPECT_EQ(t.hpe, nullptr) << "tag " << n;
        EXPECT_LT(t.lval, t.hval) << "tag " << n;
        const double position = (t.val - t.lval) / (t.hval - t.lval);
        EXPECT_GE(position, 0.0) << "tag " << n;
        EXPECT_LE(position, 1.0) << "tag " << n;
        // Comparing two conditions checks both directions: tag 19 has the special value, and no
        // other tag does.
        EXPECT_EQ(t.lxpe == 70, n == 19) << "tag " << n;
        EXPECT_EQ(t.hval != 100.0, n == 19) << "tag " << n;
    }
    // Tag 7 starts at 0 between -100 and 100, the middle of its range; tag 19 starts at 0.09 of
    // 20, which is 0.0045.
    EXPECT_EQ((tagTable[6].val - tagTable[6].lval) / (tagTable[6].hval - tagTable[6].lval), 0.5);
    EXPECT_NEAR((tagTable[18].val - tagTable[18].lval) / (tagTable[18].hval - tagTable[18].lval), 0.0045, 1e-15);
}

TEST_F(CoreTest, ResetUndoesEverything)
{
    fieldAccess = {nullptr, nullptr};
    for (int i = 0; i < 30; ++i)
        simulationStep(nullptr);
    // Any non-null pointer will do, since the handle is only compared and no text is written while
    // fieldAccess is empty.
    tagTable[3].hpe = &tagTable;
    loopMode[1] = loopManual;
    g1 = 7;
    resetCoreState();
    EXPECT_EQ(tagTable[3].hpe, nullptr);
    EXPECT_EQ(tagTable[0].val, 50.0);
    // The reset zeroes the model's copy instead of loading it from the tags; the next tick fills
    // it.
    EXPECT_EQ(modelVariables[1], 0.0);
    EXPECT_EQ(loopMode[1], loopAutomatic);
    EXPECT_EQ(loopState[0].rememberedSetPoint, -1.0);
    EXPECT_EQ(valveLag[1].rememberedCommand, -1.0);
    EXPECT_EQ(levelPixels.current, 0);
    EXPECT_EQ(g1, 1);
    EXPECT_EQ(penSample[0], 0);
    for (const auto& row : trendHistory) {
        for (uint8_t s : row)
            ASSERT_EQ(s, 0);
    }
}

TEST(TrendSample, ScalesIntoZeroTo250)
{
    // A sample is the position within the limits times 250, so 0.09 of 20 gives 1.125 and is
    // stored as 1. With DBL_MAX above a lower limit of -DBL_MAX the difference overflows to
    // infinity, which still has to end at 250.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double val, lval, hval;
        int32_t sample;
    } cases[] = {
        {50.0, 0.0, 100.0, 125},
        {0.0, -100.0, 100.0, 125},
        {0.09, 0.0, 20.0, 1},
        {0.0, 0.0, 100.0, 0},
        {100.0, 0.0, 100.0, 250},
        {-100.0, -100.0, 100.0, 0},
        {20.0, 0.0, 20.0, 250},
        // An exact half rounds up.
        {25.0, 0.0, 100.0, 63},
        // Outside the limits the sample is held at the ends.
        {-0.5, 0.0, 100.0, 0},
        {100.5, 0.0, 100.0, 250},
        {1e300, 0.0, 100.0, 250},
        {-1e300, 0.0, 100.0, 0},
        {DBL_MAX, -DBL_MAX, 0.0, 250},
        {nan, 0.0, 100.0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trendSample(c.val, c.lval, c.hval), c.sample) << c.val << " in " << c.lval << ".." << c.hval;
    }
}

TEST_F(SimulationTest, FirstTickSamplesTheBuiltInValues)
{
    simulationStep(nullptr);
    // 50 of 100 gives 125, although the tag already holds 50.919355 once the tick is over.
    EXPECT_EQ(newest(1), 125);
    EXPECT_EQ(newest(7), 125);
    EXPECT_EQ(newest(19), 1);
    EXPECT_EQ(newest(9), 0);
    EXPECT_EQ(newest(12), 238);  // 95 of 100: 237.5 rounds up
    EXPECT_EQ(penSample[0], 125);
    EXPECT_EQ(penSample[1], 150);  // tag 2, 60 of 100
    EXPECT_EQ(penSample[2], 175);  // tag 3, 70 of 100
    // The tags now hold the model's results.
    EXPECT_NEAR(tagTable[0].val, 50.919355, 5e-7);
    EXPECT_EQ(levelPixels.current, 108);
}

TEST_F(SimulationTest, PenSamplesFollowTheSelectedGroup)
{
    g1 = 10;
    g2 = 19;
    g3 = 19;  // one tag in two slots feeds both
    simulationStep(nullptr);
    EXPECT_EQ(penSample[0], 125);
    EXPECT_EQ(penSample[1], 1);
    EXPECT_EQ(penSample[2], 1);
}

TEST_F(SimulationTest, HistoryDropsTheFirstSampleAtTick801)
{
    tagTable[8].val = 100.0;  // tag 9, which the model never writes
    simulationStep(nullptr);
    tagTable[8].val = 0.0;
    for (int tick = 2; tick <= historyDepth; ++tick)
        simulationStep(nullptr);
    // This points into the history itself, so the checks after the last tick see the shifted row.
    const uint8_t* row = trendHistory[8];
    EXPECT_EQ(row[historyDepth - 1], 250);
    for (int i = 0; i < historyDepth - 1; ++i)
        ASSERT_EQ(row[i], 0) << "index " << i;
    // Tag 1's row is all real samples by now: none of the start zeros left.
    for (int i = 0; i < historyDepth; ++i)
        ASSERT_GT(trendHistory[0][i], 0) << "index " << i;
    simulationStep(nullptr);
    for (int i = 0; i < historyDepth; ++i)
        ASSERT_EQ(row[i], 0) << "index " << i;
}

TEST_F(SimulationTest, FocusedFieldKeepsItsText)
{
    focused = tagTable[1].hpe;
    fieldTexts[1] = "7";  // being typed by the operator
    simulationStep(nullptr);
    EXPECT_EQ(fieldTexts[1], "7");
    // Only the focused field is skipped; the other 19 are each written once.
    EXPECT_EQ(textsSet, tagCount - 1);
    // The others show the values from before this tick's model step.
    EXPECT_EQ(fieldTexts[0], "50.0000");
    EXPECT_EQ(fieldTexts[2], "70.0000");
    EXPECT_EQ(fieldTexts[6], "0");
    EXPECT_EQ(fieldTexts[12], "1");
    EXPECT_EQ(fieldTexts[13], ".0400");
    EXPECT_EQ(fieldTexts[18], ".0900");
    // Once the focus moves away the field is rewritten at the next tick.
    focused = nullptr;
    simulationStep(nullptr);
    EXPECT_EQ(fieldTexts[1], "60.0000");
    // The first tick's model result, 50.919355, reaches its field only now.
    EXPECT_EQ(fieldTexts[0], "50.9194");
    EXPECT_EQ(fieldTexts[9], "54.1756");
}

TEST_F(SimulationTest, RunsWithoutAWindow)
{
    fieldAccess = {nullptr, nullptr};
    simulationStep(nullptr);
    EXPECT_EQ(fieldTexts[0], "untouched");
    // Now the reverse case: the access functions are set but no tag has a field, so no text may be
    // written.
    for (TagRecord& t : tagTable)
        t.hpe = nullptr;
    fieldAccess = {fakeFocus, fakeSetText};
    simulationStep(nullptr);
    EXPECT_EQ(textsSet, 0);
    // 50.919355 of 100 times 250 is 127.3, stored as 127; the model and the history ran on without
    // a window.
    EXPECT_EQ(newest(1), 127);  // 50.919355 of 100 from the first tick
}

}  // namespace
