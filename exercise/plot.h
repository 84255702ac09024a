#pragma once
// The debrief's trend plot, laid out to be read from the back of a room:
// both loops' PV, SP and MV against exercise time in two panels, each with
// a band under it where its loop was in manual; every objective's tag that
// no loop pen draws in a colour of its own, on its loop's panel when its
// range is 0..100 and else on a panel and axis of its own (KR 0..20, the IP
// and PP tags -100..100), the objectives' bands shaded on their tags'
// axes; the instructor's events marked by dashed lines and numbered 1..n,
// the operator's actions ticked under the time axis and numbered A1..An.
// Labels never overprint: marks whose labels would meet are stacked in up
// to three rows, and where even that leaves no room they share one label
// ("4-7"); the page lists every number with its text under the plot.
//
// The colours are of Okabe and Ito's palette, which stays apart for readers
// with any of the common colour blindnesses; set points are dashed, and a
// band not met is hatched as well as coloured.

#include <string>
#include <vector>

#include "exercise/evaluate.h"
#include "exercise/exercise.h"
#include "exercise/run.h"

// The plot's width in columns: a long run is reduced to the smallest and
// largest value of each column, so no excursion is lost and the page stays
// the same size however long the run.
constexpr int plotColumns = 880;

// Each entry's mark, as the plot and the page's timeline number them: the
// instructor's events (of the file and by hand) "1", "2", ... and the
// operator's actions "A1", "A2", ... in the timeline's order, which is the
// order of time; "" for a warning.
std::vector<std::string> timelineMarks(const std::vector<TimelineEntry>& timeline);

// An <svg> element for an HTML page; timeline is the run's in time order.
std::string trendPlotSvg(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results,
                         const std::vector<TimelineEntry>& timeline);
