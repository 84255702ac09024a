/*
 * Turns an objective's result into points, joins the points of all weighted objectives into one
 * mean for the run, and words a score for display.
 */
#include "exercise/score.h"

#include "exercise/text.h"

namespace {

// Half a point a second: milliseconds outside over 2000.
constexpr double millisPerPoint = 2000.0;
constexpr double lowestMet = 50.0;

}  // namespace

double objectiveScore(const ObjectiveResult& result)
{
    if (result.met) {
        // With 20000 ms judged and 16000 inside, 4000 / 2000 takes off 2 points and leaves 98; 100
        // seconds outside reach the floor of 50.
        const double score = 100.0 - static_cast<double>(result.judged - result.inside) / millisPerPoint;
        return score < lowestMet ? lowestMet : score;
    }
    const Millis whole = result.window > result.judged ? result.window : result.judged;
    return whole > 0 ? lowestMet * static_cast<double>(result.inside) / static_cast<double>(whole) : 0.0;
}

std::optional<double> runScore(const Exercise& exercise, const std::vector<ObjectiveResult>& results)
{
    double sum = 0.0;
    int weights = 0;
    // Results pair with objectives by index, so both lists must be in the same order.
    for (size_t i = 0; i < exercise.objectives.size() && i < results.size(); ++i) {
        const int weight = exercise.objectives[i].weight;
        if (weight <= 0)
            continue;
        sum += static_cast<double>(weight) * results[i].score;
        weights += weight;
    }
    if (weights == 0)
        return std::nullopt;
    return sum / static_cast<double>(weights);
}

std::string scoreText(double score)
{
    std::string text = roundedNumber(score, 1);
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0)
        text.resize(text.size() - 2);
    return text;
}
