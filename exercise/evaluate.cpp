#include "exercise/evaluate.h"

#include <cmath>

ObjectiveResult evaluateObjective(const Objective& objective, const Recording& run)
{
    const bool within = objective.kind == ObjectiveKind::within;
    ObjectiveResult result;
    bool allInBand = true;
    for (const Tick& tick : run.ticks) {
        if (within && (tick.time < objective.from || tick.time > objective.to))
            continue;
        const double reference =
            objective.reference.tag != 0 ? tick.values[objective.reference.tag - 1] : objective.reference.value;
        const double deviation = std::fabs(tick.values[objective.tag - 1] - reference);
        const double period = seconds(tick.period);
        result.iae += deviation * period;
        // A NaN stays the maximum once it is there: the figure is unknown.
        if (!result.maxDeviation)
            result.maxDeviation = deviation;
        else if (!std::isnan(*result.maxDeviation) && (std::isnan(deviation) || deviation > *result.maxDeviation))
            result.maxDeviation = deviation;
        // A NaN deviation is not in the band.
        const bool inBand = deviation <= objective.band;
        if (inBand) {
            if (!result.settledAt)
                result.settledAt = tick.time;
        } else {
            result.secondsOutside += period;
            result.settledAt.reset();
            allInBand = false;
        }
        ++result.ticks;
    }
    if (within) {
        result.settledAt.reset();
        result.met = result.ticks > 0 && allInBand && run.stoppedAt >= objective.to;
    } else {
        result.met = result.settledAt && *result.settledAt <= objective.to && run.stoppedAt >= objective.to;
    }
    return result;
}

std::vector<ObjectiveResult> evaluateExercise(const Exercise& exercise, const Recording& run)
{
    std::vector<ObjectiveResult> results;
    results.reserve(exercise.objectives.size());
    for (const Objective& objective : exercise.objectives)
        results.push_back(evaluateObjective(objective, run));
    return results;
}
