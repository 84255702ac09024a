#include "core/simulation.h"

#include <cfloat>
#include <cstring>

#include "core/convert.h"
#include "core/model.h"

uint8_t trendHistory[tagCount][historyDepth] = {};
int32_t g1 = 1, g2 = 2, g3 = 3;
int32_t penSample[3] = {0, 0, 0};
FieldAccess fieldAccess = {nullptr, nullptr};

namespace {
constexpr double sampleScale = 250.0;
}  // namespace

int32_t trendSample(double val, double lval, double hval)
{
    const double d = hval - lval;
    const double offset = val - lval;
    // The offset goes through single precision; one beyond its range would
    // be undefined to convert, and is held at the end it lies beyond.
    if (offset > FLT_MAX)
        return sampleTop;
    if (offset < -FLT_MAX)
        return 0;
    const float e = float(offset);
    const double q = (e / d) * sampleScale;
    if (q < 0.0)
        return 0;
    int32_t s = 0;
    roundWhole(q, &s);
    return s > sampleTop ? sampleTop : s;
}

// The window is the main window the fields belong to; the step reaches them
// through their handles in the tag table.
void simulationStep(TagHandle /*window*/)
{
    const TagHandle focus = fieldAccess.focusedWindow ? fieldAccess.focusedWindow() : nullptr;
    char text[formatBytes];

    for (int n = 1; n <= tagCount; ++n) {
        const TagRecord& tag = tagTable[n - 1];
        modelVariables[n] = tag.val;

        const int32_t s = trendSample(tag.val, tag.lval, tag.hval);
        if (n == g1)
            penSample[0] = s;
        if (n == g2)
            penSample[1] = s;
        if (n == g3)
            penSample[2] = s;

        if (tag.hpe != nullptr && tag.hpe != focus && fieldAccess.setFieldText) {
            formatReal(tag.val, text, fieldDigits);
            fieldAccess.setFieldText(tag.hpe, text);
        }

        uint8_t* row = trendHistory[n - 1];
        std::memmove(row + 1, row, historyDepth - 1);
        row[0] = uint8_t(s);
    }

    modelStep();

    for (int n = 1; n <= tagCount; ++n)
        tagTable[n - 1].val = modelVariables[n];
}

void resetSimulationState()
{
    std::memset(trendHistory, 0, sizeof trendHistory);
    g1 = 1;
    g2 = 2;
    g3 = 3;
    for (int32_t& p : penSample)
        p = 0;
}
