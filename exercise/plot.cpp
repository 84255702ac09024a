// Draws the trend plot as SVG text. Coordinates are written with one
// decimal, which is finer than any screen shows the page.
#include "exercise/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/tags.h"
#include "exercise/text.h"

namespace {

// Wide enough on the right for a mark's label at the plot's last column.
constexpr int svgWidth = 1000;
constexpr int plotLeft = 60;
constexpr int plotRight = plotLeft + plotColumns;
constexpr int loopPanelHeight = 200;
constexpr int tagPanelHeight = 100;
// Over each panel a line for its title and legend; under a loop's panel
// the band that shows where it was in manual.
constexpr int titleHeight = 20;
constexpr int manualGap = 3;
constexpr int manualHeight = 7;
constexpr int panelGap = 14;
// The marks' labels: rows of the 11-pixel font, at most this many, and
// about this wide a character.
constexpr int labelRowHeight = 12;
constexpr int mostLabelRows = 3;
constexpr double characterWidth = 6.2;

// Okabe and Ito's colours. Set points are dashed.
constexpr const char* pvColour = "#0072B2";
constexpr const char* spColour = "#000000";
constexpr const char* mvColour = "#D55E00";
constexpr const char* spDash = "6 3";
constexpr const char* tagColours[] = {"#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#7A5C00"};
constexpr const char* tagDashes[] = {"", "2 2", "8 3 2 3"};
constexpr const char* metColour = "#009E73";
constexpr const char* missedColour = "#E69F00";
constexpr const char* manualColour = "#7F7F7F";

struct Pen {
    int tag;
    const char* colour;
    const char* dash;
};
constexpr Pen loopPens[2][3] = {
    {{tagFrc1Pv, pvColour, ""}, {tagFrc1Sp, spColour, spDash}, {tagFrc1Mv, mvColour, ""}},
    {{tagLrc2Pv, pvColour, ""}, {tagLrc2Sp, spColour, spDash}, {tagLrc2Mv, mvColour, ""}},
};
const char* const loopTitles[2] = {"FRC1, the inflow loop", "LRC2, the level loop"};

bool isLoopPen(int tag)
{
    for (const auto& pens : loopPens) {
        for (const Pen& pen : pens) {
            if (pen.tag == tag)
                return true;
        }
    }
    return false;
}

// Tags 1 to 9 belong to loop 1; the level loop, KR and GV to the lower panel.
int loopOf(int tag)
{
    return tag <= tagFrc1Bp ? 0 : 1;
}

bool rangeIsPercent(int tag)
{
    const TagRecord& record = tagTable[tag - 1];
    return record.lval == 0.0 && record.hval == 100.0;
}

std::string coordinate(double value)
{
    // Adding zero turns -0.0 into 0.0, so no "-0.0" appears.
    return roundedNumber(value + 0.0, 1);
}

std::string whole(int value)
{
    return std::to_string(value);
}

// One panel: a loop's (tag 0), or a tag's on its own axis.
struct Panel {
    int top = 0;
    int height = 0;
    double low = 0.0;
    double high = 100.0;
    int loop = -1;  // 0 or 1 for a loop's panel
    int tag = 0;    // the tag of a panel of its own
    int index = 0;

    int bottom() const { return top + height; }

    // Held a panel's height beyond the panel, where its clip hides it, so
    // that a wild value still gives a short coordinate.
    double y(double value) const
    {
        const double y = top + height * (high - value) / (high - low);
        return std::clamp(y, static_cast<double>(top - height), static_cast<double>(top + 2 * height));
    }

    std::string clip() const { return "url(#panel" + whole(index) + ")"; }
};

// One column of the plot, or one tick when the run has fewer ticks than
// the plot has columns: its smallest and largest value, in the order in
// which they came.
struct Column {
    double x;
    double low;
    double high;
    bool lowFirst;
};

class Frame {
public:
    explicit Frame(Millis span) : span_(span) { }

    Millis span() const { return span_; }

    double x(Millis time) const
    {
        return plotLeft + static_cast<double>(plotColumns) * static_cast<double>(time) / static_cast<double>(span_);
    }

    // Times go up to latestTime, so the product stays far below 2^63.
    int column(Millis time) const
    {
        const Millis c = std::max<Millis>(time, 0) * plotColumns / span_;
        return c >= plotColumns ? plotColumns - 1 : static_cast<int>(c);
    }

private:
    Millis span_;
};

// The columns of a value over the ticks whose time lies in [from, to];
// ticks whose value is NaN are left out.
template <typename Value>
std::vector<Column> columnsOf(const Recording& run, Millis from, Millis to, const Frame& frame, Value value)
{
    std::vector<Column> columns;
    const auto inRange = [&](const Tick& tick) { return tick.time >= from && tick.time <= to; };
    const auto count = std::count_if(run.ticks.begin(), run.ticks.end(), inRange);
    const bool everyTick = count <= plotColumns;
    int current = -1;
    size_t lowAt = 0;
    size_t highAt = 0;
    size_t index = 0;
    for (const Tick& tick : run.ticks) {
        ++index;
        if (!inRange(tick))
            continue;
        const double v = value(tick);
        if (std::isnan(v))
            continue;
        if (everyTick) {
            columns.push_back({frame.x(tick.time), v, v, true});
            continue;
        }
        const int c = frame.column(tick.time);
        if (c != current) {
            current = c;
            columns.push_back({plotLeft + c + 0.5, v, v, true});
            lowAt = highAt = index;
            continue;
        }
        Column& column = columns.back();
        if (v < column.low) {
            column.low = v;
            lowAt = index;
        }
        if (v > column.high) {
            column.high = v;
            highAt = index;
        }
        column.lowFirst = lowAt <= highAt;
    }
    return columns;
}

// The points of a line or an area as SVG text. Of three points in a row at
// the same written height the middle one is left out, and a point written
// as the one before it too: the drawing is the same, and a steady value
// costs two points however long it holds.
class Points {
public:
    explicit Points(const Panel& panel) : panel_(panel) { }

    void add(double x, double value)
    {
        Point p{coordinate(x), coordinate(panel_.y(value))};
        const size_t n = points_.size();
        if (n >= 1 && points_[n - 1].x == p.x && points_[n - 1].y == p.y)
            return;
        if (n >= 2 && points_[n - 1].y == p.y && points_[n - 2].y == p.y)
            points_[n - 1] = std::move(p);
        else
            points_.push_back(std::move(p));
    }

    std::string text() const
    {
        std::string out;
        for (const Point& p : points_) {
            if (!out.empty())
                out += ' ';
            out += p.x + ',' + p.y;
        }
        return out;
    }

private:
    struct Point {
        std::string x, y;
    };
    const Panel& panel_;
    std::vector<Point> points_;
};

std::string polyline(const std::vector<Column>& columns, const Panel& panel, const char* colour, const char* dash)
{
    Points points(panel);
    for (const Column& c : columns) {
        points.add(c.x, c.lowFirst ? c.low : c.high);
        points.add(c.x, c.lowFirst ? c.high : c.low);
    }
    std::string out =
        "<polyline clip-path=\"" + panel.clip() + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.6\"";
    if (*dash != '\0')
        out += std::string(" stroke-dasharray=\"") + dash + "\"";
    return out + " points=\"" + points.text() + "\"/>\n";
}

// The band's edges around a reference value: D either side for within,
// the panel's far side beyond the limit for below and above (the clip
// hides what lies outside the panel).
double bandLow(const Objective& objective, const Panel& panel, double reference)
{
    const double span = panel.high - panel.low;
    return objective.kind == ObjectiveKind::below   ? panel.low - span
           : objective.kind == ObjectiveKind::above ? reference
                                                    : reference - objective.band;
}

double bandHigh(const Objective& objective, const Panel& panel, double reference)
{
    const double span = panel.high - panel.low;
    return objective.kind == ObjectiveKind::above   ? panel.high + span
           : objective.kind == ObjectiveKind::below ? reference
                                                    : reference + objective.band;
}

std::string band(const Objective& objective, const ObjectiveResult& result, const Recording& run, const Frame& frame,
                 const Panel& panel)
{
    // An objective of a named event counts from its start, and shows
    // nothing when it never ran.
    Millis start = 0;
    if (objective.event >= 0) {
        const size_t event = static_cast<size_t>(objective.event);
        if (event >= run.eventStarts.size() || !run.eventStarts[event])
            return std::string();
        start = *run.eventStarts[event];
    }
    Millis from = start + objective.from;
    Millis to = start + objective.to;
    if (objective.kind == ObjectiveKind::settles) {
        from = start + objective.to;
        to = frame.span();
    } else if (objective.never) {
        from = start;
        to = frame.span();
    }
    const std::string style =
        " clip-path=\"" + panel.clip() + "\" fill=\"" +
        (result.met ? std::string(metColour) + "\" fill-opacity=\"0.22\"" : std::string("url(#missed)\""));
    const std::string title = "<title>" + htmlText(objective.name) + ": " + htmlText(objective.condition) +
                              (result.met ? " (met)" : " (not met)") + "</title>";
    if (objective.reference.tag == 0) {
        const double x0 = frame.x(from);
        const double width = std::max(frame.x(to) - x0, 1.0);
        const double top = panel.y(bandHigh(objective, panel, objective.reference.value));
        const double height = std::max(panel.y(bandLow(objective, panel, objective.reference.value)) - top, 1.0);
        return "<rect" + style + " x=\"" + coordinate(x0) + "\" y=\"" + coordinate(top) + "\" width=\"" +
               coordinate(width) + "\" height=\"" + coordinate(height) + "\">" + title + "</rect>\n";
    }
    // A band around another tag follows that tag's value.
    const int reference = objective.reference.tag;
    const std::vector<Column> columns =
        columnsOf(run, from, to, frame, [reference](const Tick& tick) { return tick.values[reference - 1]; });
    if (columns.empty())
        return std::string();
    Points points(panel);
    for (const Column& c : columns)
        points.add(c.x, bandHigh(objective, panel, c.high));
    for (auto c = columns.rbegin(); c != columns.rend(); ++c)
        points.add(c->x, bandLow(objective, panel, c->low));
    return "<polygon" + style + " points=\"" + points.text() + "\">" + title + "</polygon>\n";
}

// A round step for the time axis: 1, 2 or 5 times a power of ten
// milliseconds, the smallest that gives at most ten steps.
Millis timeStep(Millis span)
{
    for (Millis power = 1;; power *= 10) {
        for (Millis factor : {1, 2, 5}) {
            if (span / (power * factor) <= 10)
                return power * factor;
        }
    }
}

std::string text(double x, double y, const std::string& anchor, const std::string& content,
                 const char* colour = nullptr)
{
    std::string out = "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" text-anchor=\"" + anchor + "\"";
    if (colour != nullptr)
        out += std::string(" fill=\"") + colour + "\"";
    return out + ">" + content + "</text>\n";
}

// The marks of one kind, each where its entry lies in time, and the labels
// that number them: one a mark, or one for a run of marks whose labels
// found no room apart.
struct Mark {
    std::string x;  // as written
    std::string number;
    std::string title;
};

struct Label {
    size_t first = 0;
    size_t last = 0;
    double left = 0.0;
    int row = 0;
    std::string text;
};

// "3", "3, 4", "3–6"; for actions "A3", "A3, A4", "A3–A6".
std::string rangeText(const std::vector<Mark>& marks, size_t first, size_t last)
{
    if (first == last)
        return marks[first].number;
    return marks[first].number + (last == first + 1 ? ", " : "\xE2\x80\x93") + marks[last].number;
}

double labelWidth(const std::string& label)
{
    // The dash is one character of three bytes.
    size_t characters = 0;
    for (char c : label)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return characterWidth * static_cast<double>(characters) + 2.0;
}

// Left to right, each label in the first of the rows where it clears the
// label before it by a gap, else joined to the last label placed, which is
// the rightmost of its row and only grows to the right: no two overprint.
std::vector<Label> placeLabels(const std::vector<Mark>& marks, int* rowsUsed)
{
    constexpr double gap = 4.0;
    std::vector<Label> labels;
    double rowRight[mostLabelRows];
    std::fill(std::begin(rowRight), std::end(rowRight), -1e9);
    *rowsUsed = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
        const double left = std::atof(marks[i].x.c_str()) - 2.0;
        const std::string own = marks[i].number;
        int row = 0;
        while (row < mostLabelRows && rowRight[row] + gap > left)
            ++row;
        if (row < mostLabelRows || labels.empty()) {
            row = row < mostLabelRows ? row : 0;
            labels.push_back({i, i, left, row, own});
            rowRight[row] = left + labelWidth(own);
            *rowsUsed = std::max(*rowsUsed, row + 1);
            continue;
        }
        Label& joined = labels.back();
        joined.last = i;
        joined.text = rangeText(marks, joined.first, joined.last);
        rowRight[joined.row] = joined.left + labelWidth(joined.text);
    }
    return labels;
}

std::string labelTexts(const std::vector<Mark>& marks, const std::vector<Label>& labels, int firstBaseline)
{
    std::string out;
    for (const Label& label : labels) {
        std::string titles;
        for (size_t i = label.first; i <= label.last; ++i)
            titles += (titles.empty() ? "" : "; ") + marks[i].number + ": " + marks[i].title;
        out += "<text x=\"" + coordinate(label.left) + "\" y=\"" + whole(firstBaseline + labelRowHeight * label.row) +
               "\" text-anchor=\"start\" fill=\"#222222\">" + label.text + "<title>" + titles + "</title></text>\n";
    }
    return out;
}

// The tags of the objectives (and their references) that no loop pen
// draws, each once, in the order the file names them.
std::vector<int> otherTags(const Exercise& exercise)
{
    std::vector<int> others;
    for (const Objective& objective : exercise.objectives) {
        for (int tag : {objective.tag, objective.reference.tag}) {
            if (tag != 0 && !isLoopPen(tag) && std::find(others.begin(), others.end(), tag) == others.end())
                others.push_back(tag);
        }
    }
    return others;
}

}  // namespace

std::vector<std::string> timelineMarks(const std::vector<TimelineEntry>& timeline)
{
    std::vector<std::string> marks;
    int events = 0;
    int actions = 0;
    for (const TimelineEntry& entry : timeline) {
        switch (entry.kind) {
        case TimelineKind::event:
        case TimelineKind::instructor: marks.push_back(std::to_string(++events)); break;
        case TimelineKind::action: marks.push_back(std::string("A").append(std::to_string(++actions))); break;
        case TimelineKind::warning: marks.emplace_back(); break;
        }
    }
    return marks;
}

std::string trendPlotSvg(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results,
                         const std::vector<TimelineEntry>& timeline)
{
    Millis span = std::max<Millis>({exercise.end, run.stoppedAt, 1});
    if (!run.ticks.empty())
        span = std::max(span, run.ticks.back().time);
    const Frame frame(span);

    // The marks and their labels, which decide how much room goes above
    // the panels and under the time axis.
    const std::vector<std::string> numbers = timelineMarks(timeline);
    std::vector<Mark> events;
    std::vector<Mark> actions;
    for (size_t i = 0; i < timeline.size(); ++i) {
        const TimelineEntry& entry = timeline[i];
        if (entry.kind == TimelineKind::warning)
            continue;
        Mark mark{coordinate(frame.x(entry.time)), numbers[i],
                  fixedNumber(seconds(entry.time)) + " s, " + htmlText(entry.text)};
        (entry.kind == TimelineKind::action ? actions : events).push_back(std::move(mark));
    }
    int eventRows = 0;
    int actionRows = 0;
    const std::vector<Label> eventLabels = placeLabels(events, &eventRows);
    const std::vector<Label> actionLabels = placeLabels(actions, &actionRows);

    // The panels from the top: the two loops', then one for each tag whose
    // range is not 0..100.
    const std::vector<int> others = otherTags(exercise);
    // The first panel's title comes above the events' labels, so that
    // their lines meet no text.
    std::vector<Panel> panels;
    const int eventBaseline = titleHeight + 12;
    int y = 4 + labelRowHeight * eventRows;
    for (int loop = 0; loop < 2; ++loop) {
        Panel panel;
        panel.top = y + titleHeight;
        panel.height = loopPanelHeight;
        panel.loop = loop;
        panel.index = static_cast<int>(panels.size());
        panels.push_back(panel);
        y = panel.bottom() + manualGap + manualHeight + panelGap;
    }
    for (int tag : others) {
        if (rangeIsPercent(tag))
            continue;
        Panel panel;
        panel.top = y + titleHeight;
        panel.height = tagPanelHeight;
        panel.low = tagTable[tag - 1].lval;
        panel.high = tagTable[tag - 1].hval;
        panel.tag = tag;
        panel.index = static_cast<int>(panels.size());
        panels.push_back(panel);
        y = panel.bottom() + panelGap;
    }
    const int axisBottom = panels.back().bottom() + (panels.back().loop >= 0 ? manualGap + manualHeight : 0);
    const int timeLabels = axisBottom + 14;
    const int actionTop = axisBottom + 36;
    const int height = actionTop + 12 + labelRowHeight * actionRows + 6;
    const auto panelOf = [&](int tag) -> const Panel& {
        for (const Panel& panel : panels) {
            if (panel.tag == tag)
                return panel;
        }
        return panels[static_cast<size_t>(loopOf(tag))];
    };
    const auto colourOf = [&](int tag) {
        const size_t at = static_cast<size_t>(std::find(others.begin(), others.end(), tag) - others.begin());
        return tagColours[at % std::size(tagColours)];
    };
    const auto dashOf = [&](int tag) {
        const size_t at = static_cast<size_t>(std::find(others.begin(), others.end(), tag) - others.begin());
        return tagDashes[at / std::size(tagColours) % std::size(tagDashes)];
    };

    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + whole(svgWidth) + "\" height=\"" +
                      whole(height) + "\" viewBox=\"0 0 " + whole(svgWidth) + " " + whole(height) +
                      "\" font-family=\"sans-serif\" font-size=\"11\" role=\"img\" "
                      "aria-label=\"Trend of both loops over the run\">\n<defs>\n";
    for (const Panel& panel : panels)
        out += "<clipPath id=\"panel" + whole(panel.index) + "\"><rect x=\"" + whole(plotLeft) + "\" y=\"" +
               whole(panel.top) + "\" width=\"" + whole(plotColumns) + "\" height=\"" + whole(panel.height) +
               "\"/></clipPath>\n";
    // A band not met: hatched as well as coloured.
    out += std::string("<pattern id=\"missed\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
                       "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"") +
           missedColour + "\" fill-opacity=\"0.18\"/><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"" +
           missedColour + "\" stroke-width=\"2\" stroke-opacity=\"0.6\"/></pattern>\n";
    out += "</defs>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

    // The grid and the frames.
    const Millis step = timeStep(frame.span());
    out += "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
    for (const Panel& panel : panels) {
        for (int quarter = 1; quarter < 4; ++quarter) {
            const std::string at = coordinate(panel.top + panel.height * quarter / 4.0);
            out += "<line x1=\"" + whole(plotLeft) + "\" y1=\"" + at + "\" x2=\"" + whole(plotRight) + "\" y2=\"" + at +
                   "\"/>\n";
        }
        for (Millis t = step; t < frame.span(); t += step) {
            const std::string x = coordinate(frame.x(t));
            out += "<line x1=\"" + x + "\" y1=\"" + whole(panel.top) + "\" x2=\"" + x + "\" y2=\"" +
                   whole(panel.bottom()) + "\"/>\n";
        }
    }
    out += "</g>\n<g fill=\"none\" stroke=\"#444444\" stroke-width=\"1\">\n";
    for (const Panel& panel : panels)
        out += "<rect x=\"" + whole(plotLeft) + "\" y=\"" + whole(panel.top) + "\" width=\"" + whole(plotColumns) +
               "\" height=\"" + whole(panel.height) + "\"/>\n";
    out += "</g>\n<g fill=\"#222222\">\n";
    for (const Panel& panel : panels) {
        for (int quarter = 0; quarter <= 4; ++quarter) {
            const double value = panel.low + (panel.high - panel.low) * quarter / 4.0;
            out += text(plotLeft - 6, panel.y(value) + 4, "end", shortestNumber(value));
        }
    }
    for (Millis t = 0; t <= frame.span(); t += step)
        out += text(frame.x(t), timeLabels, "middle", fixedNumber(seconds(t)));
    out += text(plotLeft + plotColumns / 2.0, timeLabels + 14, "middle", "exercise time in seconds");
    out += "</g>\n";

    // The bands, then the lines over them.
    for (size_t i = 0; i < exercise.objectives.size() && i < results.size(); ++i)
        out += band(exercise.objectives[i], results[i], run, frame, panelOf(exercise.objectives[i].tag));
    const auto tagValue = [](int tag) { return [tag](const Tick& tick) { return tick.values[tag - 1]; }; };
    for (int tag : others)
        out += polyline(columnsOf(run, 0, span, frame, tagValue(tag)), panelOf(tag), colourOf(tag), dashOf(tag));
    for (int loop = 0; loop < 2; ++loop) {
        for (const Pen& pen : loopPens[loop])
            out += polyline(columnsOf(run, 0, span, frame, tagValue(pen.tag)), panels[static_cast<size_t>(loop)],
                            pen.colour, pen.dash);
    }

    // Each panel's title and, from the right, the names of its lines in
    // their colours; the longest name, "FRC1.PV", takes some 45 pixels.
    out += "<g font-size=\"12\">\n";
    for (const Panel& panel : panels) {
        const int baseline = panel.index == 0 ? titleHeight - 4 : panel.top - 6;
        double x = plotRight;
        const auto name = [&](int tag, const char* colour, const char* dash) {
            const std::string label = std::string(tagName(tag)) + (*dash != '\0' ? " (dashed)" : "");
            out += text(x, baseline, "end", label, colour);
            x -= labelWidth(label) + 16;
        };
        if (panel.loop >= 0) {
            out += text(plotLeft, baseline, "start", loopTitles[panel.loop], "#222222");
            for (auto tag = others.rbegin(); tag != others.rend(); ++tag) {
                if (rangeIsPercent(*tag) && loopOf(*tag) == panel.loop)
                    name(*tag, colourOf(*tag), dashOf(*tag));
            }
            for (int pen = 2; pen >= 0; --pen)
                name(loopPens[panel.loop][pen].tag, loopPens[panel.loop][pen].colour, loopPens[panel.loop][pen].dash);
        } else {
            out += text(plotLeft, baseline, "start",
                        std::string(tagName(panel.tag)) + ", on its own axis from " + shortestNumber(panel.low) +
                            " to " + shortestNumber(panel.high),
                        "#222222");
            name(panel.tag, colourOf(panel.tag), dashOf(panel.tag));
        }
    }
    out += "</g>\n";

    // Where each loop was in manual: a band under its panel.
    out += std::string("<g fill=\"") + manualColour + "\">\n";
    for (int loop = 0; loop < 2; ++loop) {
        const Panel& panel = panels[static_cast<size_t>(loop)];
        const int top = panel.bottom() + manualGap;
        out += text(plotLeft - 6, top + manualHeight, "end", "manual");
        const auto manual = [loop](const Tick& tick) { return tick.modes[static_cast<size_t>(loop)] == loopManual; };
        for (auto tick = run.ticks.begin(); tick != run.ticks.end();) {
            tick = std::find_if(tick, run.ticks.end(), manual);
            if (tick == run.ticks.end())
                break;
            const auto end = std::find_if_not(tick, run.ticks.end(), manual);
            // From the tick before the first in manual, to the last.
            const Millis from = tick == run.ticks.begin() ? 0 : std::prev(tick)->time;
            const double x0 = frame.x(from);
            const double x1 = std::max(frame.x(std::prev(end)->time), x0 + 1.0);
            out += "<rect x=\"" + coordinate(x0) + "\" y=\"" + whole(top) + "\" width=\"" + coordinate(x1 - x0) +
                   "\" height=\"" + whole(manualHeight) + "\"><title>" + loopTitles[loop] + " in manual from " +
                   fixedNumber(seconds(from)) + " s to " + fixedNumber(seconds(std::prev(end)->time)) +
                   " s</title></rect>\n";
            tick = end;
        }
    }
    out += "</g>\n";

    // The instructor's events: a dashed line each down each panel, broken
    // where the panels' titles are, and their labels in rows above the
    // first panel, clear of every line.
    out += "<g stroke-width=\"1\">\n";
    std::string previous;
    for (const Mark& mark : events) {
        if (mark.x == previous)
            continue;
        previous = mark.x;
        for (const Panel& panel : panels) {
            const int top = panel.top;
            const int bottom = panel.bottom() + (panel.loop >= 0 ? manualGap + manualHeight : 0);
            out += "<line stroke=\"#555555\" stroke-dasharray=\"4 3\" x1=\"" + mark.x + "\" y1=\"" + whole(top) +
                   "\" x2=\"" + mark.x + "\" y2=\"" + whole(bottom) + "\"/>\n";
        }
    }
    out += labelTexts(events, eventLabels, eventBaseline);
    // The operator's actions: a tick each under the time axis, and their
    // labels in rows under the ticks.
    if (!actions.empty())
        out += text(plotLeft - 6, actionTop + 8, "end", "actions", "#222222");
    previous.clear();
    for (const Mark& mark : actions) {
        if (mark.x == previous)
            continue;
        previous = mark.x;
        out += "<line stroke=\"#222222\" x1=\"" + mark.x + "\" y1=\"" + whole(actionTop) + "\" x2=\"" + mark.x +
               "\" y2=\"" + whole(actionTop + 8) + "\"/>\n";
    }
    out += labelTexts(actions, actionLabels, actionTop + 20);
    return out + "</g>\n</svg>\n";
}
