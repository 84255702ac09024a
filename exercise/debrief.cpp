#include "exercise/debrief.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "exercise/output.h"
#include "exercise/text.h"
#include "language/words.h"

namespace {

std::string jsonTime(Millis time)
{
    return fixedNumber(seconds(time));
}

std::string jsonNumber(double value)
{
    return std::isfinite(value) ? shortestNumber(value) : std::string("null");
}

const char* kindName(TimelineKind kind)
{
    switch (kind) {
    case TimelineKind::event: return "event";
    case TimelineKind::action: return "action";
    case TimelineKind::instructor: return "instructor";
    case TimelineKind::warning: return "warning";
    }
    return "event";
}

}  // namespace

std::string debriefJson(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results)
{
    std::string out = "{\n  \"title\": " + jsonString(exercise.title) + ",\n  \"objectives\": [";
    for (size_t i = 0; i < results.size() && i < exercise.objectives.size(); ++i) {
        const ObjectiveResult& r = results[i];
        out += i == 0 ? "\n" : ",\n";
        out += "    {\"name\": " + jsonString(exercise.objectives[i].name);
        out += ", \"met\": ";
        out += r.met ? "true" : "false";
        out += ", \"iae\": " + jsonNumber(r.iae);
        out += ", \"max_deviation\": " + (r.maxDeviation ? jsonNumber(*r.maxDeviation) : std::string("null"));
        out += ", \"seconds_outside\": " + jsonNumber(r.secondsOutside);
        out += ", \"settled_at\": " + (r.settledAt ? jsonTime(*r.settledAt) : std::string("null"));
        out += "}";
    }
    out += results.empty() ? "],\n" : "\n  ],\n";
    // Only an exercise with warnings has the key, so that the debrief of
    // any other is as it always was.
    if (!exercise.warnings.empty()) {
        out += "  \"warnings\": [";
        for (size_t i = 0; i < exercise.warnings.size(); ++i) {
            const WarningFigures figures = i < run.warnings.size() ? run.warnings[i] : WarningFigures();
            out += i == 0 ? "\n" : ",\n";
            out += "    {\"name\": " + jsonString(exercise.warnings[i].name) +
                   ", \"count\": " + std::to_string(figures.count) + ", \"seconds\": " + jsonTime(figures.held) + "}";
        }
        out += "\n  ],\n";
    }
    out += "  \"timeline\": [";
    const std::vector<TimelineEntry> timeline = timelineInOrder(run);
    for (size_t i = 0; i < timeline.size(); ++i) {
        const TimelineEntry& entry = timeline[i];
        out += i == 0 ? "\n" : ",\n";
        out += "    {\"time\": " + jsonTime(entry.time);
        out += std::string(", \"kind\": \"") + kindName(entry.kind) + "\"";
        out += ", \"text\": " + jsonString(entry.text) + "}";
    }
    out += timeline.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::string recordColumns()
{
    std::string out = "tick";
    for (int tag = 1; tag <= tagCount; ++tag)
        out += std::string(",") + tagName(tag);
    return out;
}

std::string runCsv(const Recording& run)
{
    std::string out = recordColumns() + ",time,period\n";
    size_t number = 0;
    for (const Tick& tick : run.ticks) {
        out += std::to_string(++number);
        for (double value : tick.values) {
            out += ',';
            out += fullNumber(value);
        }
        out += ',';
        out += fixedNumber(seconds(tick.time));
        out += ',';
        out += fixedNumber(seconds(tick.period));
        out += '\n';
    }
    return out;
}

std::vector<DebriefFile> debriefFiles(const Exercise& exercise, const Recording& run,
                                      const std::vector<ObjectiveResult>& results)
{
    std::vector<DebriefFile> files;
    files.push_back({debriefPageName, debriefHtml(exercise, run, results)});
    files.push_back({debriefJsonName, debriefJson(exercise, run, results)});
    files.push_back({runCsvName, runCsv(run)});
    return files;
}

bool prepareDebriefFolder(const std::string& folder, std::string* error)
{
    if (!prepareWritableFolder(folder, error))
        return false;
    for (const char* name : debriefFileNames) {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        std::error_code ignored;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
            *error = "cannot write " + quotedWhole(path.generic_string()) + ": it is a folder";
            return false;
        }
    }
    return true;
}

bool writeDebrief(const std::string& folder, const Exercise& exercise, const Recording& run,
                  const std::vector<ObjectiveResult>& results, std::string* error)
{
    if (!prepareFolder(folder, error))
        return false;
    for (const DebriefFile& file : debriefFiles(exercise, run, results)) {
        if (!writeFileInFolder(folder, file.name, file.bytes, error))
            return false;
    }
    return true;
}
