#include "core/model.h"

#include "core/convert.h"
#include "core/tags.h"

LoopMode loopMode[2] = {loopAutomatic, loopAutomatic};

// The -1.0 start values lie outside every reachable set point and command,
// so the first step resets both loops and restarts both lags.
LoopState loopState[2] = {{-1.0, loopAutomatic, 0.0, 0.0}, {-1.0, loopAutomatic, 0.0, 0.0}};
ValveLag valveLag[2] = {{-1.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}};
LevelPixels levelPixels = {0, 0};

namespace {

constexpr double stepIncrement = 1.0;
constexpr double partLimit = 100.0;
constexpr double outputLow = 0.0;
constexpr double outputHigh = 100.0;

double& v(int tag)
{
    return modelVariables[tag];
}

// Which model variables one loop uses.
struct LoopTags {
    int setPoint, output, gain, integral, integralPart, proportionalPart;
};
constexpr LoopTags loop1Tags = {tagFrc1Sp, tagFrc1Mv, tagFrc1P, tagFrc1I, tagFrc1Ip, tagFrc1Pp};
constexpr LoopTags loop2Tags = {tagLrc2Sp, tagLrc2Mv, tagLrc2P, tagLrc2I, tagLrc2Ip, tagLrc2Pp};

// One PI step on the given error. At every reset the output restarts from
// its present value and the integral from zero, so the loop starts without
// a bump.
void controllerStep(int loop, const LoopTags& t, double error)
{
    LoopState& state = loopState[loop];
    const LoopMode mode = loopMode[loop];
    if (state.rememberedSetPoint != v(t.setPoint) || state.rememberedMode != mode) {
        state.rememberedSetPoint = v(t.setPoint);
        state.integralMemory = 0.0;
        state.baseOutput = v(t.output);
        state.rememberedMode = mode;
    }
    if (v(t.integral) != 0.0) {
        v(t.integralPart) = error * v(t.integral) * v(t.gain) + state.integralMemory;
    } else {
        v(t.integralPart) = 0.0;
        state.integralMemory = 0.0;
    }
    limitValue(v(t.integralPart), -partLimit, partLimit);
    state.integralMemory = v(t.integralPart);

    v(t.proportionalPart) = error * v(t.gain);
    limitValue(v(t.proportionalPart), -partLimit, partLimit);

    v(t.output) = state.baseOutput + v(t.proportionalPart) + v(t.integralPart);
    limitValue(v(t.output), outputLow, outputHigh);
}

// The valve output follows its command through a lag, restarting whenever
// the command changes; a lag of 0 follows at once.
void valveStep(ValveLag& lag, double command, double& output, double lagSteps)
{
    if (lag.rememberedCommand != command) {
        lag.rememberedCommand = command;
        lag.elapsed = 1.0;
        lag.startValue = output;
    }
    const double c = lag.elapsed / (lag.elapsed + lagSteps);
    if (!(command < output)) {
        output = (command - lag.startValue) * c + lag.startValue;
    } else {
        output = lag.startValue - (lag.startValue - command) * c;
    }
    lag.elapsed += stepIncrement;
}

}  // namespace

void limitValue(double& value, double low, double high)
{
    if (value > high) {
        value = high;
    } else if (low > value) {
        value = low;
    }
}

void modelStep()
{
    // In manual mode the set point follows the process value, so that going
    // back to automatic starts from where the process stands.
    if (loopMode[0] != loopAutomatic)
        v(tagFrc1Sp) = v(tagFrc1Pv);
    if (loopMode[1] != loopAutomatic)
        v(tagLrc2Sp) = v(tagLrc2Pv);

    // Loop 1 works on the flow of the previous step.
    if (loopMode[0] == loopAutomatic)
        controllerStep(0, loop1Tags, v(tagFrc1Sp) - v(tagFrc1Pv));

    valveStep(valveLag[0], v(tagFrc1Mv), v(tagFrc1Pv), v(tagFrc1Tl));
    valveStep(valveLag[1], v(tagLrc2Mv), v(tagGv), v(tagLrc2Tl));

    levelPixels.previous = levelPixels.current;
    v(tagLrc2Pv) = (v(tagFrc1Pv) - v(tagGv)) * v(tagKr) + v(tagLrc2Pv);
    limitValue(v(tagLrc2Pv), 0.0, 100.0);
    int32_t whole = 0;
    roundWhole(v(tagLrc2Pv), &whole);
    levelPixels.current = 2 * whole;

    // Loop 2 works on this step's level; a level above its set point must
    // open the outflow valve, hence the error the other way round.
    if (loopMode[1] == loopAutomatic)
        controllerStep(1, loop2Tags, v(tagLrc2Pv) - v(tagLrc2Sp));
}

void resetModelState()
{
    loopMode[0] = loopAutomatic;
    loopMode[1] = loopAutomatic;
    for (LoopState& s : loopState)
        s = {-1.0, loopAutomatic, 0.0, 0.0};
    for (ValveLag& l : valveLag)
        l = {-1.0, 0.0, 0.0};
    levelPixels = {0, 0};
}
