#pragma once
// The debrief's trend plot: both loops' PV, SP and MV against exercise time
// in two panels, the objectives' bands shaded, the instructor events marked
// and numbered, the operator actions ticked under the time axis.

#include <string>
#include <vector>

#include "exercise/evaluate.h"
#include "exercise/exercise.h"
#include "exercise/run.h"

// The plot's width in columns: a long run is reduced to the smallest and
// largest value of each column, so no excursion is lost and the page stays
// the same size however long the run.
constexpr int plotColumns = 880;

// An <svg> element for an HTML page; timeline is the run's in time order,
// whose events are numbered 1, 2, ... in that order.
std::string trendPlotSvg(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results,
                         const std::vector<TimelineEntry>& timeline);
