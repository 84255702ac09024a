#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exercise/debrief.h"
#include "exercise/plot.h"
#include "exercise/text.h"
#include "ticks.h"

namespace {

Exercise parsed(const std::string& text)
{
    Exercise exercise;
    std::vector<std::string> errors;
    EXPECT_TRUE(parseExercise(text, "ex.txt", &exercise, &errors)) << (errors.empty() ? "" : errors.front());
    return exercise;
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(DebriefJson, GivesTheseBytes)
{
    const Exercise exercise = parsed("title Say \"hi\" \\ now\x07 caf\xE9\n"
                                     "at 0 set LRC2.SP 50\n"
                                     "at 0.1 note a\tb\n"
                                     "objective level: LRC2.PV within 1 of LRC2.SP from 0 to 0.15\n"
                                     "objective flow \"1\": FRC1.PV settles within 0 of 0 by 0.1\n"
                                     "objective late: LRC2.PV within 1 of 50 from 0.2 to 0.25\n"
                                     "end 0.3\n");
    // level: deviations 0.5, 2 and 0.25 over periods 0.05, 0.05 and 0.1:
    //   IAE 0.025 + 0.1 + 0.025 = 0.15, 0.05 s outside, largest 2.
    // flow: FRC1.PV is 0 throughout, in its band of 0 from the first tick
    //   at 0.05 s; the run lasted past 0.1 s, so it is met.
    // late: no tick in [0.2, 0.25], so no largest deviation and not met.
    Recording run;
    run.ticks = {tick(50, 50, 50.5, 50), tick(100, 50, 52, 50), tick(150, 100, 50.25, 50)};
    run.stoppedAt = 150;
    recordEvent(run, exercise.events[0]);
    recordAction(run, 100, enterAction(11, "5\x01", false));
    recordEvent(run, exercise.events[1]);
    recordAction(run, 50, modeAction(1, 1));

    const std::string expected =
        "{\n"
        "  \"title\": \"Say \\\"hi\\\" \\\\ now\\u0007 caf\xC3\xA9\",\n"
        "  \"objectives\": [\n"
        "    {\"name\": \"level\", \"met\": false, \"iae\": 0.15, \"max_deviation\": 2, \"seconds_outside\": 0.05, "
        "\"settled_at\": null},\n"
        "    {\"name\": \"flow \\\"1\\\"\", \"met\": true, \"iae\": 0, \"max_deviation\": 0, \"seconds_outside\": 0, "
        "\"settled_at\": 0.05},\n"
        "    {\"name\": \"late\", \"met\": false, \"iae\": 0, \"max_deviation\": null, \"seconds_outside\": 0, "
        "\"settled_at\": null}\n"
        "  ],\n"
        "  \"timeline\": [\n"
        "    {\"time\": 0, \"kind\": \"event\", \"text\": \"set LRC2.SP 50\"},\n"
        "    {\"time\": 0.05, \"kind\": \"action\", \"text\": \"mode FRC1 manual\"},\n"
        "    {\"time\": 0.1, \"kind\": \"action\", \"text\": \"enter LRC2.SP \\\"5\\u0001\\\": refused\"},\n"
        "    {\"time\": 0.1, \"kind\": \"event\", \"text\": \"a\\tb\"}\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(debriefJson(exercise, run, evaluateExercise(exercise, run)), expected);

    const Exercise bare = parsed("title T\nend 1\n");
    EXPECT_EQ(debriefJson(bare, Recording(), {}),
              "{\n  \"title\": \"T\",\n  \"objectives\": [],\n  \"timeline\": []\n}\n");
}

// An exercise with warnings and the instructor's hand: the warnings' key and
// the timeline's four kinds, and on the page a warnings table and the
// instructor's entries numbered with the events, as the plot marks them.
TEST(DebriefJson, WarningsAndTheInstructorsEntries)
{
    const Exercise exercise = parsed("title W\nwarn high: LRC2.PV above 80\nend 1\n");
    Recording run;
    run.ticks = {tick(50, 50, 81)};
    run.stoppedAt = 1000;
    run.warnings = {{1, 50, true}};
    recordEntry(run, 50, TimelineKind::warning, "high: LRC2.PV above 80");
    recordEntry(run, 100, TimelineKind::instructor, "freeze");
    const std::string json = debriefJson(exercise, run, {});
    EXPECT_NE(json.find("  \"warnings\": [\n    {\"name\": \"high\", \"count\": 1, \"seconds\": 0.05}\n  ],\n"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"time\": 0.05, \"kind\": \"warning\", \"text\": \"high: LRC2.PV above 80\"}"),
              std::string::npos);
    EXPECT_NE(json.find("{\"time\": 0.1, \"kind\": \"instructor\", \"text\": \"freeze\"}"), std::string::npos);
    const std::string html = debriefHtml(exercise, run, {});
    EXPECT_NE(html.find("<h2>Warnings</h2>"), std::string::npos);
    EXPECT_NE(html.find("<td>instructor 1</td><td>freeze</td>"), std::string::npos);
}

TEST(DebriefText, EscapesForJsonAndHtml)
{
    const struct {
        std::string text, json, html;
    } cases[] = {
        {"plain", "\"plain\"", "plain"},
        {"<a href='x'>&</a>", "\"<a href='x'>&</a>\"", "&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;"},
        {"\"\\/", "\"\\\"\\\\/\"", "&quot;\\/"},
        // Control bytes: JSON keeps them as escapes, the page cannot show them.
        {"\b\f\n\r\t\x1F\x7F", "\"\\b\\f\\n\\r\\t\\u001F\\u007F\"",
         "\xEF\xBF\xBD\xEF\xBF\xBD\n\xEF\xBF\xBD\t\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Latin-1 becomes UTF-8; its C1 controls are controls on the page too.
        {"\xE9\xFF\xA0\x85", "\"\xC3\xA9\xC3\xBF\xC2\xA0\xC2\x85\"", "\xC3\xA9\xC3\xBF\xC2\xA0\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonString(c.text), c.json) << c.text;
        EXPECT_EQ(htmlText(c.text), c.html) << c.text;
    }
}

TEST(RunCsv, IsKelvaroSimsRecordWithTimeAndPeriod)
{
    Recording run;
    Tick t;
    t.time = 60050;
    t.period = 100;
    t.values[0] = 0.09;
    t.values[1] = 50;
    t.values[2] = 1e-7;
    t.values[3] = -5.25;
    t.values[19] = 1e21;
    run.ticks = {t, t};
    run.ticks[1].time = 60150;
    const std::string row =
        ",0.089999999999999997,50,9.9999999999999995e-08,-5.25,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1e+21,";
    EXPECT_EQ(runCsv(run), "tick,FRC1.PV,FRC1.SP,FRC1.MV,FRC1.P,FRC1.I,FRC1.TL,FRC1.IP,FRC1.PP,FRC1.BP,"
                           "LRC2.PV,LRC2.SP,LRC2.MV,LRC2.P,LRC2.I,LRC2.TL,LRC2.IP,LRC2.PP,LRC2.BP,KR,GV,time,period\n"
                           "1" +
                               row +
                               "60.05,0.1\n"
                               "2" +
                               row + "60.15,0.1\n");

    // The values are written as kelvaro-sim's record writes them, "%.17g".
    for (double value : {0.0, -0.0, 0.1, 1.0 / 3.0, 65.0, 99.99999, 1e-300, 4.9e-324, 1.7976931348623157e308,
                         123456789.0, 1e16, 1e17}) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", value);
        EXPECT_EQ(fullNumber(value), text);
    }
}

TEST(DebriefHtml, EscapesEveryTextFromTheFile)
{
    const Exercise exercise = parsed("title <b>Fish & \"chips\"</b> 'x'\n"
                                     "brief <script>alert(1)</script>\n"
                                     "brief caf\xE9 \x07!\n"
                                     "at 0.05 note </td><img src=x>\n"
                                     "objective a<b: LRC2.PV within 1 of 50 from 0 to 0.1\n"
                                     "objective c&d: LRC2.PV within 5 of 50 from 0 to 0.1\n"
                                     "end 0.1\n");
    Recording run;
    run.ticks = {tick(50, 50, 52, 50), tick(100, 50, 50, 50)};
    run.stoppedAt = 100;
    recordEvent(run, exercise.events[0]);
    recordAction(run, 100, enterAction(2, "<i>", true), 0.0);
    const std::string page = debriefHtml(exercise, run, evaluateExercise(exercise, run));

    EXPECT_EQ(count(page, "&lt;b&gt;Fish &amp; &quot;chips&quot;&lt;/b&gt; &#39;x&#39;"), 2u);  // <title> and <h1>
    // The brief's two lines are one paragraph, run on as every reader shows it.
    EXPECT_NE(page.find("<p class=\"brief\">&lt;script&gt;alert(1)&lt;/script&gt; caf\xC3\xA9 \xEF\xBF\xBD!</p>"),
              std::string::npos);
    EXPECT_NE(page.find("&lt;/td&gt;&lt;img src=x&gt;"), std::string::npos);
    EXPECT_NE(page.find("<td>a&lt;b</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>c&amp;d</td>"), std::string::npos);
    EXPECT_NE(page.find("enter FRC1.SP &quot;&lt;i&gt;&quot;: accepted (the tag holds 0)"), std::string::npos);
    for (const char* raw : {"<script", "<img", "<b>", "<i>", "a<b", "c&d", "\x07"})
        EXPECT_EQ(page.find(raw), std::string::npos) << raw;

    // Nothing is fetched: no links, no sources, and the only url() are the
    // plot's own clips.
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(page.find("src=\""), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(count(page, "url("), count(page, "url(#panel"));
    // The first objective was left at 0.05 s, the second held: their bands
    // are shaded red and green.
    EXPECT_EQ(count(page, "fill=\"#d23c3c\""), 1u);
    EXPECT_EQ(count(page, "fill=\"#2e9d44\""), 1u);
}

// The points of the polyline that follows the first occurrence of colour
// after the panel's clip.
std::string polylinePoints(const std::string& svg, int panel, const std::string& colour)
{
    const std::string start =
        "<polyline clip-path=\"url(#panel" + std::to_string(panel) + ")\" fill=\"none\" stroke=\"" + colour + "\"";
    const size_t at = svg.find(start);
    if (at == std::string::npos)
        return "";
    const size_t points = svg.find("points=\"", at) + 8;
    return svg.substr(points, svg.find('"', points) - points);
}

// An event's label that would run into the one before it goes a line down;
// labels apart keep the first line.
TEST(TrendPlot, LabelsThatWouldMeetTakeTwoLines)
{
    const Exercise exercise = parsed("title T\nend 240\n");
    Recording run;
    run.stoppedAt = 240000;
    for (int i = 0; i < 8; ++i)
        recordEntry(run, 90000, TimelineKind::event, "a");
    recordEntry(run, 95000, TimelineKind::event, "b");
    recordEntry(run, 200000, TimelineKind::event, "c");
    const std::string svg = trendPlotSvg(exercise, run, {}, timelineInOrder(run));
    EXPECT_EQ(count(svg, "y=\"14\" text-anchor=\"middle\" fill=\"#333333\">1, 2, 3, 4, 5, 6, 7, 8<"), 1u) << svg;
    EXPECT_EQ(count(svg, "y=\"26\" text-anchor=\"middle\" fill=\"#333333\">9<"), 1u);
    EXPECT_EQ(count(svg, "y=\"14\" text-anchor=\"middle\" fill=\"#333333\">10<"), 1u);
}

TEST(TrendPlot, KeepsEveryExcursionOfALongRunInAFixedSize)
{
    // LRC2.PV holds 50 but for one tick at 95 and the next at 5: both must
    // reach the plot although 40 ticks share each column.
    const auto longRun = [](int ticks, Millis period) {
        Recording run;
        run.ticks.reserve(ticks);
        for (int k = 1; k <= ticks; ++k)
            run.ticks.push_back(tick(period * k, period, k == 12345 ? 95.0 : k == 12346 ? 5.0 : 50.0, 50));
        run.stoppedAt = period * ticks;
        return run;
    };
    const Exercise exercise = parsed("title T\nend 10000\n");
    const Recording run = longRun(200000, 50);
    const std::string svg = trendPlotSvg(exercise, run, {}, {});
    const std::string pv = polylinePoints(svg, 1, "#1f4fd1");
    // y of 95 and 5 in the lower panel, which spans 276 to 476 for 100 to 0.
    EXPECT_NE(pv.find(",286.0"), std::string::npos);
    EXPECT_NE(pv.find(",466.0"), std::string::npos);
    EXPECT_LE(count(pv, ","), 2u * plotColumns);

    // Ten times the ticks over the same time, the same size of page give or
    // take the digits.
    const std::string shortPage = debriefHtml(exercise, longRun(20000, 500), {});
    const std::string longPage = debriefHtml(exercise, run, {});
    EXPECT_LT(longPage.size(), shortPage.size() * 21 / 20);
    EXPECT_LT(longPage.size(), 120000u);

    // A run with fewer ticks than columns is drawn tick by tick.
    Recording few;
    few.ticks = {tick(0, 50, 50, 50), tick(5000000, 50, 100, 50), tick(10000000, 50, 0, 50)};
    EXPECT_EQ(polylinePoints(trendPlotSvg(exercise, few, {}, {}), 1, "#1f4fd1"), "60.0,376.0 500.0,276.0 940.0,476.0");
}

}  // namespace
