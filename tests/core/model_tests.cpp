/*
 * Runs the control model step by step and checks the two loops, the level and the clamping helper
 * against fixed numbers. A step copies the tag table into modelVariables, runs modelStep and
 * copies the results back, so a test sets up its case through tags and loopMode and reads the
 * outcome from tags, loopState and levelPixels. All of these are globals that the fixture resets
 * before each ModelTest. Steps build on one another, so a value needed from before a step has to
 * be read before it runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/model.h"
#include "core/tags.h"
#include "core_fixture.h"

namespace {

class ModelTest : public CoreTest {
protected:
    // What the simulation step does around the model: tags in, step, tags out.
    void step()
    {
        // Tag n sits in tagTable[n - 1] but in modelVariables[n]. Both copies depend on this
        // shift, and modelVariables[0] is left alone.
        for (int n = 1; n <= tagCount; ++n)
            modelVariables[n] = tagTable[n - 1].val;
        modelStep();
        for (int n = 1; n <= tagCount; ++n)
            tagTable[n - 1].val = modelVariables[n];
    }
    void steps(int count)
    {
        for (int i = 0; i < count; ++i)
            step();
    }
    static double& tag(int n) { return tagTable[n - 1].val; }
};

TEST(LimitValue, ClampsInPlace)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value, low, high, result;
    } cases[] = {
        {150.0, -100.0, 100.0, 100.0},   {-150.0, -100.0, 100.0, -100.0}, {100.0, -100.0, 100.0, 100.0},
        {-100.0, -100.0, 100.0, -100.0}, {3.5, 0.0, 100.0, 3.5},
    };
    for (const auto& c : cases) {
        double v = c.value;
        limitValue(v, c.low, c.high);
        EXPECT_EQ(v, c.result) << c.value;
    }
    // NaN has to pass through instead of turning into a limit. It needs isnan, as NaN does not
    // compare equal even to itself.
    double v = nan;
    limitValue(v, 0.0, 100.0);
    EXPECT_TRUE(std::isnan(v));
}

TEST_F(ModelTest, FirstStepFromTheBuiltInValues)
{
    double before[tagCount + 1];
    for (int n = 1; n <= tagCount; ++n)
        before[n] = tag(n);
    step();
    // The outputs add up: tag 3 starts at 70, so 70 + 3.5 + 5.0 = 78.5; tag 12 starts at 95, so 95
    // - 0.832976 - 20.824401 = 73.342623.
    const struct {
        int tag;
        double value;
    } expected[] = {
        {7, 3.5},        {8, 5.0},        {3, 78.5},        {1, 50.919355},  {20, 4.523810},
        {10, 54.175599}, {16, -0.832976}, {17, -20.824401}, {12, 73.342623},
    };
    // The table holds six decimals, so the tolerance is half a unit of the last one.
    for (const auto& e : expected)
        EXPECT_NEAR(tag(e.tag), e.value, 5e-7) << "tag " << e.tag;
    // The level is drawn at two pixels per unit: 54.175599 gives 108.35, kept as 108.
    EXPECT_EQ(levelPixels.current, 108);
    EXPECT_EQ(levelPixels.previous, 0);
    // Tags the model never writes are as they were.
    for (int n : {4, 5, 6, 9, 13, 14, 15, 18, 19}) {
        EXPECT_EQ(tag(n), before[n]) << "tag " << n;
    }
    EXPECT_EQ(tag(2), 60.0);
    EXPECT_EQ(tag(11), 75.0);
}

// Left alone, both loops settle; the values as the fields show them.
TEST_F(ModelTest, SettlesAfterOneAndThreeThousandSteps)
{
    steps(1000);
    EXPECT_EQ(formatted(tag(1)), "60.0000");
    EXPECT_EQ(formatted(tag(10)), "75.8414");
    // A tiny remainder prints as zeros but keeps its sign, so either text is correct.
    const std::string proportional = formatted(tag(8));
    EXPECT_TRUE(proportional == ".0000" || proportional == "-.0000") << proportional;
    EXPECT_LT(std::fabs(tag(8)), 1e-10);
    steps(2000);
    EXPECT_EQ(formatted(tag(10)), "74.9987");
    EXPECT_EQ(formatted(tag(12)), "59.9991");
    EXPECT_EQ(formatted(tag(20)), "60.0004");
}

TEST_F(ModelTest, NoIntegralCoefficientClearsTheIntegral)
{
    steps(5);
    // Without a nonzero integral here, the zeros checked below would prove nothing.
    ASSERT_NE(loopState[0].integralMemory, 0.0);
    tag(5) = 0.0;
    for (int i = 0; i < 50; ++i) {
        step();
        ASSERT_EQ(tag(7), 0.0) << "step " << i;
        ASSERT_EQ(loopState[0].integralMemory, 0.0) << "step " << i;
    }
}

TEST_F(ModelTest, PartsOutputsAndLevelAreHeld)
{
    // A huge error drives both parts of loop 1 to +100 and its output to 100.
    tag(4) = 100.0;
    tag(2) = 100.0;
    tag(1) = 0.0;
    step();
    EXPECT_EQ(tag(7), 100.0);
    EXPECT_EQ(tag(8), 100.0);
    // Unheld, the output would be 70 + 100 + 100 = 270; in the opposite case below, 70 - 100 - 100
    // = -130.
    EXPECT_EQ(tag(3), 100.0);

    // And the other way to -100 and 0.
    resetCoreState();
    tag(4) = 100.0;
    tag(2) = 0.0;
    tag(1) = 100.0;
    step();
    EXPECT_EQ(tag(7), -100.0);
    EXPECT_EQ(tag(8), -100.0);
    EXPECT_EQ(tag(3), 0.0);

    // The level stops at 100 with 200 pixels, and at 0 with 0.
    resetCoreState();
    // In automatic, loop 2 would write its own output over the 0 set in tag 12.
    loopMode[1] = loopManual;
    tag(12) = 0.0;
    tag(19) = 20.0;
    step();
    EXPECT_EQ(tag(10), 100.0);
    EXPECT_EQ(levelPixels.current, 200);
    resetCoreState();
    loopMode[0] = loopManual;
    loopMode[1] = loopManual;
    tag(3) = 0.0;
    tag(1) = 0.0;
    tag(12) = 100.0;
    tag(15) = 0.0;
    tag(19) = 20.0;
    step();
    EXPECT_EQ(tag(10), 0.0);
    EXPECT_EQ(levelPixels.current, 0);
}

TEST_F(ModelTest, ManualModeKeepsTheOutputAndTracksThePV)
{
    loopMode[0] = loopManual;
    loopMode[1] = loopManual;
    tag(3) = 33.0;  // typed by the operator
    tag(12) = 44.0;
    for (int i = 0; i < 20; ++i) {
        // The set points take the values from the start of the step, before the model moves flow
        // and level on.
        const double flow = tag(1);
        const double levelBefore = tag(10);
        step();
        EXPECT_EQ(tag(2), flow);
        EXPECT_EQ(tag(3), 33.0);
        EXPECT_EQ(tag(12), 44.0);
        EXPECT_EQ(tag(7), 0.0);
        EXPECT_EQ(tag(8), 0.0);
        EXPECT_EQ(tag(11), levelBefore);
    }
    // Back in automatic, the loop resets and starts from the output it had.
    loopMode[0] = loopAutomatic;
    step();
    EXPECT_EQ(loopState[0].baseOutput, 33.0);
    EXPECT_EQ(loopState[0].rememberedSetPoint, tag(2));
    // The set point tracked the flow, so the error is only one step's change and the output hardly
    // jumps.
    EXPECT_NEAR(tag(3), 33.0, 1.0);
}

TEST_F(ModelTest, NoLagFollowsTheCommandAtOnce)
{
    tag(6) = 0.0;
    step();
    EXPECT_EQ(tag(1), tag(3));
}

TEST_F(ModelTest, ASetPointChangeResetsTheLoop)
{
    steps(10);
    tag(2) = 40.0;
    // The base is the output standing when the step begins; afterwards tag 3 already holds the new
    // one.
    const double output = tag(3);
    step();
    EXPECT_EQ(loopState[0].rememberedSetPoint, 40.0);
    EXPECT_EQ(loopState[0].baseOutput, output);
}

}  // namespace
