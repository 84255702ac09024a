#pragma once
// The score of a run, from 0 to 100: what docs/exercises/format.md tells an
// instructor, in one place, for the debrief, the class summary and any
// program that replays a run (exercise/evaluate.h's results are its input).
//
// An objective's score:
// - met: 100, less half a point for each second its tag was outside the
//   band while the objective judged it, but never below 50;
// - not met: as far as it got: 50 times the share of the time it judges
//   (the window from its first time to its last, or to the run's end for
//   "never" and "settles") in which the tag was inside the band; 0 when no
//   tick was judged. The time the run did not reach counts as outside.
// So a met objective never scores below one not met.
//
// The run's score is the weighted mean: the sum of weight x score over the
// sum of the weights (an objective's "weight W", 1 when none is given, 0
// leaving it out); none when no objective has a weight above 0.

#include <optional>
#include <string>
#include <vector>

#include "exercise/evaluate.h"
#include "exercise/exercise.h"

double objectiveScore(const ObjectiveResult& result);

std::optional<double> runScore(const Exercise& exercise, const std::vector<ObjectiveResult>& results);

// A score as the page and the summary show it: one decimal, "84.8", "100".
std::string scoreText(double score);
