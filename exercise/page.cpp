// The debrief page: plain HTML with its style and its plot inside it, so
// that it opens from a file and can be mailed as it is.
#include "exercise/debrief.h"
#include "exercise/plot.h"
#include "exercise/text.h"

namespace {

// The class names brief, n, met and missed are written by the functions below, so a name changed
// here has to be changed there too. The svg rule lets the plot shrink with a narrow window while
// its proportions stay.
const char pageStyle[] = "body{font-family:sans-serif;margin:1.5em auto;max-width:62em;color:#222;padding:0 1em}"
                         "h1{font-size:1.5em}h2{font-size:1.15em;margin-top:1.6em}"
                         ".brief{background:#f4f4ee;padding:.6em .9em;border:1px solid #ddd}"
                         "table{border-collapse:collapse}th,td{border:1px solid #ccc;padding:.25em .6em;"
                         "text-align:left;vertical-align:top}td.n{text-align:right;font-variant-numeric:tabular-nums}"
                         ".met{color:#176b2c;font-weight:bold}.missed{color:#a52020;font-weight:bold}"
                         "svg{max-width:100%;height:auto;border:1px solid #ccc}";

// An absent value becomes a dash, so that it can't be read as a measured 0. The result is markup
// and must not go through htmlText, which would show the entity as letters.
std::string figure(const std::optional<double>& value)
{
    return value ? readableNumber(*value) : std::string("&ndash;");
}

// Each paragraph is escaped by itself and the tags are added afterwards, so text of the exercise
// can't open or close an element. With no paragraphs the result is empty and the page goes
// straight on to the run.
std::string briefText(const Exercise& exercise)
{
    std::string out;
    for (const std::string& paragraph : briefParagraphs(exercise))
        out += "<p class=\"brief\">" + htmlText(paragraph) + "</p>\n";
    return out;
}

std::string runSummary(const Exercise& exercise, const Recording& run)
{
    const std::string ticks = std::to_string(run.ticks.size()) + (run.ticks.size() == 1 ? " tick" : " ticks");
    // A run that reached its end has stoppedAt equal to exercise.end, as the recorder cuts it to
    // that, so only a run stopped early gets this sentence.
    if (run.stoppedAt < exercise.end)
        return "<p>The run was stopped at " + fixedNumber(seconds(run.stoppedAt)) +
               " s, before the exercise's end at " + fixedNumber(seconds(exercise.end)) + " s, after " + ticks +
               ".</p>\n";
    return "<p>The run lasted the exercise's " + fixedNumber(seconds(exercise.end)) + " s: " + ticks + ".</p>\n";
}

std::string objectiveTable(const Exercise& exercise, const std::vector<ObjectiveResult>& results)
{
    if (exercise.objectives.empty())
        return "<p>This exercise sets no objectives.</p>\n";
    std::string out = "<table>\n<tr><th>Objective</th><th>Condition</th><th>Result</th><th>IAE</th>"
                      "<th>Largest deviation</th><th>Seconds outside</th><th>Settled at (s)</th></tr>\n";
    // Result i belongs to objective i. The second bound ends the table at the shorter list, so an
    // objective without a result gets no row instead of a read past the end.
    for (size_t i = 0; i < exercise.objectives.size() && i < results.size(); ++i) {
        const Objective& objective = exercise.objectives[i];
        const ObjectiveResult& r = results[i];
        out += "<tr><td>" + htmlText(objective.name) + "</td><td>" + htmlText(objective.condition) + "</td>";
        out += r.met ? "<td class=\"met\">met</td>" : "<td class=\"missed\">not met</td>";
        // The area and the seconds outside are plain numbers, while the largest deviation and the
        // settling time may be absent and then show a dash. The settling time is held in
        // milliseconds and is turned into seconds here.
        out += "<td class=\"n\">" + readableNumber(r.iae) + "</td><td class=\"n\">" + figure(r.maxDeviation) +
               "</td><td class=\"n\">" + readableNumber(r.secondsOutside) + "</td><td class=\"n\">" +
               (r.settledAt ? fixedNumber(seconds(*r.settledAt)) : std::string("&ndash;")) + "</td></tr>\n";
    }
    return out + "</table>\n";
}

// The heading is written here and not by debriefHtml, so that an exercise without warnings leaves
// out the whole section and not just the table.
std::string warningTable(const Exercise& exercise, const Recording& run)
{
    if (exercise.warnings.empty())
        return std::string();
    std::string out = "<h2>Warnings</h2>\n<table>\n<tr><th>Warning</th><th>Condition</th><th>Times shown</th>"
                      "<th>Seconds shown</th></tr>\n";
    for (size_t i = 0; i < exercise.warnings.size(); ++i) {
        // A warning the recording holds no figures for still gets its row, with the figures of a
        // fresh WarningFigures.
        const WarningFigures figures = i < run.warnings.size() ? run.warnings[i] : WarningFigures();
        out += "<tr><td>" + htmlText(exercise.warnings[i].name) + "</td><td>" +
               htmlText(exercise.warnings[i].condition) + "</td><td class=\"n\">" + std::to_string(figures.count) +
               "</td><td class=\"n\">" + fixedNumber(seconds(figures.held)) + "</td></tr>\n";
    }
    return out + "</table>\n";
}

// The timeline's mark of an entry: the instructor's events, from the file or
// by hand, numbered as the plot numbers them.
std::string mark(const TimelineEntry& entry, int* number)
{
    switch (entry.kind) {
    // Both kinds draw from one count, which is raised before it is written: an event, an action,
    // an instructor's entry and an event give "event 1", "action", "instructor 2", "event 3".
    case TimelineKind::event: return "event " + std::to_string(++*number);
    case TimelineKind::instructor: return "instructor " + std::to_string(++*number);
    case TimelineKind::warning: return "warning";
    case TimelineKind::action: break;
    }
    return "action";
}

std::string timelineTable(const std::vector<TimelineEntry>& timeline)
{
    if (timeline.empty())
        return "<p>No event ran and the operator did nothing.</p>\n";
    std::string out = "<table>\n<tr><th>Time (s)</th><th>Mark</th><th>What</th></tr>\n";
    // The count lives for one table, and mark() must be called just once for each entry, in order,
    // or the numbers drift from those on the plot's dashed lines.
    int number = 0;
    for (const TimelineEntry& entry : timeline) {
        out += "<tr><td class=\"n\">" + fixedNumber(seconds(entry.time)) + "</td><td>" + mark(entry, &number) +
               "</td><td>" + htmlText(entry.text) +
               (entry.tagValue ? " (the tag holds " + readableNumber(*entry.tagValue) + ")" : std::string()) +
               "</td></tr>\n";
    }
    return out + "</table>\n";
}

}  // namespace

std::string debriefHtml(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results)
{
    // Sorted once and handed to both the plot and the table: each counts the marks for itself, so
    // they agree only while they walk the same list.
    const std::vector<TimelineEntry> timeline = timelineInOrder(run);
    const std::string title = htmlText(exercise.title);
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Debrief: " + title +
        "</title>\n<style>" + pageStyle + "</style>\n</head>\n<body>\n<h1>" + title + "</h1>\n";
    out += briefText(exercise);
    out += runSummary(exercise, run);
    out += "<h2>Objectives</h2>\n" + objectiveTable(exercise, results);
    out += warningTable(exercise, run);
    out += "<h2>Trend</h2>\n<p>Numbered dashed lines mark the instructor's events, ticks under the time axis the "
           "operator's actions; shaded bands are the objectives' bands, green when met, red when not.</p>\n";
    // The plot is inserted as it comes, since it is markup already and escapes the texts it takes
    // from the exercise.
    out += trendPlotSvg(exercise, run, results, timeline);
    out += "<h2>Timeline</h2>\n" + timelineTable(timeline);
    return out + "</body>\n</html>\n";
}
