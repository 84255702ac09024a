// Draws the trend plot as SVG text. Coordinates are written with one
// decimal, which is finer than any screen shows the page.
#include "exercise/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "exercise/text.h"

namespace {

constexpr int svgWidth = 960;
constexpr int svgHeight = 524;
constexpr int plotLeft = 60;
constexpr int panelHeight = 200;
constexpr int panelTop[2] = {44, 276};
constexpr int axisBottom = panelTop[1] + panelHeight;
// Both panels show 0 to 100, the range of the loops' PV, SP and MV.
constexpr double valueLow = 0.0;
constexpr double valueHigh = 100.0;

struct Pen {
    int tag;
    const char* colour;
    const char* dash;
};
constexpr Pen loopPens[2][3] = {
    {{1, "#1f4fd1", ""}, {2, "#1b8a3a", "5 3"}, {3, "#c8321e", ""}},
    {{10, "#1f4fd1", ""}, {11, "#1b8a3a", "5 3"}, {12, "#c8321e", ""}},
};
const char* const loopTitles[2] = {"FRC1, the inflow loop", "LRC2, the level loop"};
// The tag of an objective that no loop pen shows is drawn in this colour.
constexpr const char* otherColour = "#8a6300";

// Tags 1 to 9 belong to loop 1; the level loop, KR and GV to the lower panel.
int panelOf(int tag)
{
    return tag <= 9 ? 0 : 1;
}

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

std::string coordinate(double value)
{
    // Adding zero turns -0.0 into 0.0, so no "-0.0" appears.
    return roundedNumber(value + 0.0, 1);
}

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

    // Held a panel's height beyond the panel, where its clip hides it, so
    // that a wild value still gives a short coordinate.
    static double y(int panel, double value)
    {
        const double top = panelTop[panel];
        const double y = top + panelHeight * (valueHigh - value) / (valueHigh - valueLow);
        return std::clamp(y, top - panelHeight, top + 2.0 * panelHeight);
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
    explicit Points(int panel) : panel_(panel) { }

    void add(double x, double value)
    {
        Point p{coordinate(x), coordinate(Frame::y(panel_, value))};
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
    int panel_;
    std::vector<Point> points_;
};

std::string polyline(const std::vector<Column>& columns, int panel, const char* colour, const char* dash)
{
    Points points(panel);
    for (const Column& c : columns) {
        points.add(c.x, c.lowFirst ? c.low : c.high);
        points.add(c.x, c.lowFirst ? c.high : c.low);
    }
    std::string out = "<polyline clip-path=\"url(#panel" + std::to_string(panel) + ")\" fill=\"none\" stroke=\"" +
                      colour + "\" stroke-width=\"1.3\"";
    if (*dash != '\0')
        out += std::string(" stroke-dasharray=\"") + dash + "\"";
    return out + " points=\"" + points.text() + "\"/>\n";
}

// The band's edges around a reference value: D either side for within,
// the panel's far side beyond the limit for below and above (the clip
// hides what lies outside the panel).
double bandLow(const Objective& objective, double reference)
{
    return objective.kind == ObjectiveKind::below   ? valueLow - (valueHigh - valueLow)
           : objective.kind == ObjectiveKind::above ? reference
                                                    : reference - objective.band;
}

double bandHigh(const Objective& objective, double reference)
{
    return objective.kind == ObjectiveKind::above   ? valueHigh + (valueHigh - valueLow)
           : objective.kind == ObjectiveKind::below ? reference
                                                    : reference + objective.band;
}

std::string band(const Objective& objective, const ObjectiveResult& result, const Recording& run, const Frame& frame)
{
    const int panel = panelOf(objective.tag);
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
    const std::string style = std::string(" clip-path=\"url(#panel") + std::to_string(panel) + ")\" fill=\"" +
                              (result.met ? "#2e9d44" : "#d23c3c") + "\" fill-opacity=\"0.22\"";
    const std::string title = "<title>" + htmlText(objective.name) + ": " + htmlText(objective.condition) + "</title>";
    if (objective.reference.tag == 0) {
        const double x0 = frame.x(from);
        const double width = std::max(frame.x(to) - x0, 1.0);
        const double top = Frame::y(panel, bandHigh(objective, objective.reference.value));
        const double height = std::max(Frame::y(panel, bandLow(objective, objective.reference.value)) - top, 1.0);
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
        points.add(c.x, bandHigh(objective, c.high));
    for (auto c = columns.rbegin(); c != columns.rend(); ++c)
        points.add(c->x, bandLow(objective, c->low));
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

std::string text(double x, double y, const std::string& anchor, const std::string& content)
{
    return "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" text-anchor=\"" + anchor + "\">" + content +
           "</text>\n";
}

std::string axes(const Frame& frame)
{
    std::string out = "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
    const Millis step = timeStep(frame.span());
    for (int panel = 0; panel < 2; ++panel) {
        for (int v = 25; v < 100; v += 25) {
            const std::string y = coordinate(Frame::y(panel, v));
            out += "<line x1=\"" + std::to_string(plotLeft) + "\" y1=\"" + y + "\" x2=\"" +
                   std::to_string(plotLeft + plotColumns) + "\" y2=\"" + y + "\"/>\n";
        }
        for (Millis t = step; t < frame.span(); t += step) {
            const std::string x = coordinate(frame.x(t));
            out += "<line x1=\"" + x + "\" y1=\"" + std::to_string(panelTop[panel]) + "\" x2=\"" + x + "\" y2=\"" +
                   std::to_string(panelTop[panel] + panelHeight) + "\"/>\n";
        }
    }
    out += "</g>\n<g fill=\"none\" stroke=\"#444444\" stroke-width=\"1\">\n";
    for (int top : panelTop)
        out += "<rect x=\"" + std::to_string(plotLeft) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
               std::to_string(plotColumns) + "\" height=\"" + std::to_string(panelHeight) + "\"/>\n";
    out += "</g>\n<g fill=\"#333333\">\n";
    for (int panel = 0; panel < 2; ++panel) {
        for (int v = 0; v <= 100; v += 25)
            out += text(plotLeft - 6, Frame::y(panel, v) + 4, "end", std::to_string(v));
    }
    for (Millis t = 0; t <= frame.span(); t += step)
        out += text(frame.x(t), axisBottom + 26, "middle", fixedNumber(seconds(t)));
    out += text(plotLeft + plotColumns / 2.0, axisBottom + 42, "middle", "exercise time in seconds");
    return out + "</g>\n";
}

std::string legend(int panel, const std::vector<int>& others)
{
    std::string out = "<g>\n" + text(plotLeft, panelTop[panel] - 8, "start", loopTitles[panel]);
    // One slot per name from the right; the longest name, "FRC1.PV", takes
    // some 45 pixels.
    int x = plotLeft + plotColumns;
    const auto entry = [&](const std::string& name, const char* colour) {
        out += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(panelTop[panel] - 8) +
               "\" text-anchor=\"end\" fill=\"" + colour + "\">" + name + "</text>\n";
        x -= 64;
    };
    for (auto tag = others.rbegin(); tag != others.rend(); ++tag) {
        if (panelOf(*tag) == panel)
            entry(tagName(*tag), otherColour);
    }
    for (int pen = 2; pen >= 0; --pen)
        entry(tagName(loopPens[panel][pen].tag), loopPens[panel][pen].colour);
    return out + "</g>\n";
}

// Events that fall on one written x share a line and a label ("3, 4").
std::string markers(const std::vector<TimelineEntry>& timeline, const Frame& frame)
{
    std::string out = "<g stroke-width=\"1\">\n";
    std::string x, label, titles;
    // A label that would run into the one before it on its line goes to the
    // line below, if that has room: a trigger and its lines at one time
    // make a long label. Each character of the 11-pixel font takes some
    // 6.2 pixels.
    double rightEdge[2] = {-1e9, -1e9};
    const auto flush = [&]() {
        if (label.empty())
            return;
        const std::string title = "<title>" + titles + "</title>";
        out += "<line stroke=\"#666666\" stroke-dasharray=\"4 3\" x1=\"" + x + "\" y1=\"" +
               std::to_string(panelTop[0] - 4) + "\" x2=\"" + x + "\" y2=\"" + std::to_string(axisBottom) + "\">" +
               title + "</line>\n";
        const double centre = std::atof(x.c_str());
        const double half = 3.1 * static_cast<double>(label.size());
        const int row = rightEdge[0] + 4.0 > centre - half && rightEdge[1] + 4.0 <= centre - half ? 1 : 0;
        rightEdge[row] = centre + half;
        out += "<text x=\"" + x + "\" y=\"" + std::to_string(14 + 12 * row) +
               "\" text-anchor=\"middle\" fill=\"#333333\">" + label + title + "</text>\n";
        label.clear();
        titles.clear();
    };
    int number = 0;
    for (const TimelineEntry& entry : timeline) {
        if (entry.kind != TimelineKind::event && entry.kind != TimelineKind::instructor)
            continue;
        const std::string at = coordinate(frame.x(entry.time));
        if (at != x)
            flush();
        x = at;
        label += (label.empty() ? "" : ", ") + std::to_string(++number);
        titles += (titles.empty() ? "" : "; ") + htmlText(entry.text);
    }
    flush();
    for (const TimelineEntry& entry : timeline) {
        if (entry.kind != TimelineKind::action)
            continue;
        const std::string at = coordinate(frame.x(entry.time));
        out += "<line stroke=\"#333333\" x1=\"" + at + "\" y1=\"" + std::to_string(axisBottom + 2) + "\" x2=\"" + at +
               "\" y2=\"" + std::to_string(axisBottom + 10) + "\"><title>" + htmlText(entry.text) + "</title></line>\n";
    }
    return out + "</g>\n";
}

}  // namespace

std::string trendPlotSvg(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results,
                         const std::vector<TimelineEntry>& timeline)
{
    Millis span = std::max<Millis>({exercise.end, run.stoppedAt, 1});
    if (!run.ticks.empty())
        span = std::max(span, run.ticks.back().time);
    const Frame frame(span);

    // The tags of objectives that no loop pen draws, each once.
    std::vector<int> others;
    for (const Objective& objective : exercise.objectives) {
        for (int tag : {objective.tag, objective.reference.tag}) {
            if (tag != 0 && !isLoopPen(tag) && std::find(others.begin(), others.end(), tag) == others.end())
                others.push_back(tag);
        }
    }

    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(svgWidth) + "\" height=\"" +
                      std::to_string(svgHeight) + "\" viewBox=\"0 0 " + std::to_string(svgWidth) + " " +
                      std::to_string(svgHeight) +
                      "\" font-family=\"sans-serif\" font-size=\"11\" role=\"img\" "
                      "aria-label=\"Trend of both loops over the run\">\n<defs>\n";
    for (int panel = 0; panel < 2; ++panel)
        out += "<clipPath id=\"panel" + std::to_string(panel) + "\"><rect x=\"" + std::to_string(plotLeft) + "\" y=\"" +
               std::to_string(panelTop[panel]) + "\" width=\"" + std::to_string(plotColumns) + "\" height=\"" +
               std::to_string(panelHeight) + "\"/></clipPath>\n";
    out += "</defs>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out += axes(frame);
    for (size_t i = 0; i < exercise.objectives.size() && i < results.size(); ++i)
        out += band(exercise.objectives[i], results[i], run, frame);
    const auto tagValue = [](int tag) { return [tag](const Tick& tick) { return tick.values[tag - 1]; }; };
    for (int tag : others)
        out += polyline(columnsOf(run, 0, span, frame, tagValue(tag)), panelOf(tag), otherColour, "");
    for (int panel = 0; panel < 2; ++panel) {
        for (const Pen& pen : loopPens[panel])
            out += polyline(columnsOf(run, 0, span, frame, tagValue(pen.tag)), panel, pen.colour, pen.dash);
        out += legend(panel, others);
    }
    out += markers(timeline, frame);
    return out + "</svg>\n";
}
