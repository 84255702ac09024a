// The debrief page: plain HTML with its style and its plot inside it, so
// that it opens from a file and can be mailed as it is.
#include "exercise/debrief.h"
#include "exercise/plot.h"
#include "exercise/score.h"
#include "exercise/sha256.h"
#include "exercise/text.h"

namespace {

const char pageStyle[] = "body{font-family:sans-serif;margin:1.5em auto;max-width:62em;color:#222;padding:0 1em}"
                         "h1{font-size:1.5em}h2{font-size:1.15em;margin-top:1.6em}"
                         ".brief{background:#f4f4ee;padding:.6em .9em;border:1px solid #ddd}"
                         "table{border-collapse:collapse}th,td{border:1px solid #ccc;padding:.25em .6em;"
                         "text-align:left;vertical-align:top}td.n{text-align:right;font-variant-numeric:tabular-nums}"
                         ".met{color:#176b2c;font-weight:bold}.missed{color:#a52020;font-weight:bold}"
                         "svg{max-width:100%;height:auto;border:1px solid #ccc}"
                         ".about{color:#444}.early{background:#fde8e0;border:2px solid #a52020;padding:.5em .8em;"
                         "font-weight:bold;color:#a52020}.score{font-size:1.6em;margin:.4em 0}"
                         ".score span{font-size:.55em;color:#555}";

std::string figure(const std::optional<double>& value)
{
    return value ? readableNumber(*value) : std::string("&ndash;");
}

std::string briefText(const Exercise& exercise)
{
    std::string out;
    for (const std::string& paragraph : briefParagraphs(exercise))
        out += "<p class=\"brief\">" + htmlText(paragraph) + "</p>\n";
    return out;
}

// Who ran it, when, with what, from which file.
std::string aboutLine(const Recording& run)
{
    const RunAbout& about = run.about;
    std::vector<std::string> parts;
    parts.push_back("Trainee: " + (about.trainee.empty() ? std::string("<i>not named</i>")
                                                         : "<b>" + htmlText(about.trainee) + "</b>"));
    if (about.started)
        parts.push_back("started " + htmlText(isoTime(*about.started)));
    if (!about.program.empty())
        parts.push_back("under " + htmlText(about.program) +
                        (about.version.empty() ? "" : " " + htmlText(about.version)));
    if (!about.exerciseFile.empty())
        parts.push_back("from " + htmlText(about.exerciseFile));
    parts.push_back("SHA-256 <code>" + sha256Hex(about.exerciseBytes).substr(0, 16) + "&hellip;</code>");
    std::string out = "<p class=\"about\">";
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : " &middot; ") + parts[i];
    return out + "</p>\n";
}

std::string runSummary(const Exercise& exercise, const Recording& run)
{
    const std::string ticks = std::to_string(run.ticks.size()) + (run.ticks.size() == 1 ? " tick" : " ticks");
    if (run.stoppedAt < exercise.end) {
        const std::string how = endedText(exercise, run) == "closed" ? "Closed early" : "Stopped early";
        return "<p class=\"early\">" + how + " at " + fixedNumber(seconds(run.stoppedAt)) + " s of " +
               fixedNumber(seconds(exercise.end)) + " s, after " + ticks +
               ": an objective whose time the run did not reach is not met.</p>\n";
    }
    return "<p>The run lasted the exercise's " + fixedNumber(seconds(exercise.end)) + " s: " + ticks + ".</p>\n";
}

std::string scoreLine(const Exercise& exercise, const std::vector<ObjectiveResult>& results)
{
    const std::optional<double> score = runScore(exercise, results);
    if (!score)
        return std::string();
    return "<p class=\"score\">Score <b>" + scoreText(*score) +
           "</b> of 100 <span>(each objective&rsquo;s score weighted by its weight)</span></p>\n";
}

std::string timeOrDash(const std::optional<Millis>& time)
{
    return time ? fixedNumber(seconds(*time)) : std::string("&ndash;");
}

std::string objectiveTable(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results)
{
    if (exercise.objectives.empty())
        return "<p>This exercise sets no objectives.</p>\n";
    std::string out = "<table>\n<tr><th>Objective</th><th>Condition</th><th>Result</th><th>Score</th>"
                      "<th>Weight</th><th>IAE</th><th>Largest deviation</th><th>Seconds outside</th>"
                      "<th>First outside (s)</th><th>Settled at (s)</th></tr>\n";
    for (size_t i = 0; i < exercise.objectives.size() && i < results.size(); ++i) {
        const Objective& objective = exercise.objectives[i];
        const ObjectiveResult& r = results[i];
        out += "<tr><td>" + htmlText(objective.name) + "</td><td>" + htmlText(objective.condition) + "</td>";
        if (r.met)
            out += "<td class=\"met\">met</td>";
        else if (!r.started)
            out += "<td class=\"missed\">not met: its event never ran</td>";
        else if (!r.reached)
            out += "<td class=\"missed\">not met: the run ended at " + fixedNumber(seconds(run.stoppedAt)) +
                   " s, before its time</td>";
        else
            out += "<td class=\"missed\">not met</td>";
        out += "<td class=\"n\"><b>" + scoreText(r.score) + "</b></td><td class=\"n\">" +
               std::to_string(objective.weight) + "</td>";
        // Nothing judged: no figure says anything.
        if (r.ticks == 0) {
            out += "<td class=\"n\" colspan=\"5\">no tick judged</td></tr>\n";
            continue;
        }
        std::string settled = timeOrDash(r.settledAt);
        if (r.settledTick)
            settled += " (tick " + std::to_string(*r.settledTick) + ")";
        out += "<td class=\"n\">" + readableNumber(r.iae) + "</td><td class=\"n\">" + figure(r.maxDeviation) +
               "</td><td class=\"n\">" + readableNumber(r.secondsOutside) + "</td><td class=\"n\">" +
               timeOrDash(r.firstOutside) + "</td><td class=\"n\">" + settled + "</td></tr>\n";
    }
    return out + "</table>\n";
}

std::string warningTable(const Exercise& exercise, const Recording& run)
{
    if (exercise.warnings.empty())
        return std::string();
    std::string out = "<h2>Warnings</h2>\n<table>\n<tr><th>Warning</th><th>Condition</th><th>Times shown</th>"
                      "<th>Seconds shown</th></tr>\n";
    for (size_t i = 0; i < exercise.warnings.size(); ++i) {
        const WarningFigures figures = i < run.warnings.size() ? run.warnings[i] : WarningFigures();
        out += "<tr><td>" + htmlText(exercise.warnings[i].name) + "</td><td>" +
               htmlText(exercise.warnings[i].condition) + "</td><td class=\"n\">" + std::to_string(figures.count) +
               "</td><td class=\"n\">" + fixedNumber(seconds(figures.held)) + "</td></tr>\n";
    }
    return out + "</table>\n";
}

// An Enter as it took effect: the text typed and the value the tag took,
// or why it was refused and the value the tag kept.
std::string actionShown(const TimelineEntry& entry)
{
    const std::string_view accepted = ": accepted";
    const std::string_view text = entry.text;
    if (entry.tagValue && text.size() > accepted.size() && text.substr(text.size() - accepted.size()) == accepted)
        return htmlText(text.substr(0, text.size() - accepted.size())) + ": took <b>" +
               readableNumber(*entry.tagValue) + "</b>";
    if (entry.tagValue)
        return htmlText(text) + " (the tag kept " + readableNumber(*entry.tagValue) + ")";
    return htmlText(text);
}

std::string timelineTable(const std::vector<TimelineEntry>& timeline)
{
    if (timeline.empty())
        return "<p>No event ran and the operator did nothing.</p>\n";
    std::string out = "<table>\n<tr><th>Time (s)</th><th>Mark</th><th>Who</th><th>What</th></tr>\n";
    const std::vector<std::string> marks = timelineMarks(timeline);
    for (size_t i = 0; i < timeline.size(); ++i) {
        const TimelineEntry& entry = timeline[i];
        out += "<tr><td class=\"n\">" + fixedNumber(seconds(entry.time)) + "</td><td class=\"n\"><b>" + marks[i] +
               "</b></td><td>" + timelineKindName(entry.kind) + "</td><td>" + actionShown(entry) + "</td></tr>\n";
    }
    return out + "</table>\n";
}

}  // namespace

std::string debriefHtml(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results)
{
    const std::vector<TimelineEntry> timeline = timelineInOrder(run);
    const std::string title = htmlText(exercise.title);
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Debrief: " + title +
        "</title>\n<style>" + pageStyle + "</style>\n</head>\n<body>\n<h1>" + title + "</h1>\n";
    out += aboutLine(run);
    out += runSummary(exercise, run);
    out += scoreLine(exercise, results);
    out += "<h2>Objectives</h2>\n" + objectiveTable(exercise, run, results);
    out += warningTable(exercise, run);
    out += "<h2>Trend</h2>\n<p>Dashed lines numbered 1, 2, &hellip; mark the events and the instructor's hand, "
           "ticks under the time axis numbered A1, A2, &hellip; the operator's actions, as the timeline below numbers "
           "them; grey bars under a panel the time its loop was in manual; shaded bands are the objectives' bands, "
           "green when met, orange and hatched when not.</p>\n";
    out += trendPlotSvg(exercise, run, results, timeline);
    out += "<h2>The brief</h2>\n" + briefText(exercise);
    out += "<h2>Timeline</h2>\n" + timelineTable(timeline);
    return out + "</body>\n</html>\n";
}
