/*
 * Renders a run as JSON, CSV and HTML in memory, then stores the files as one set. Building and
 * storing are separate, so a failed write can be tried again in another folder with the same
 * bytes. prepareDebriefFolder belongs before the run, writeDebrief after it. Objective results and
 * warning figures are matched to the exercise by index, so their order must be the exercise's.
 */
#include "exercise/debrief.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "exercise/output.h"
#include "exercise/text.h"
#include "files/save.h"
#include "language/words.h"

namespace {

std::string jsonTime(Millis time)
{
    return fixedNumber(seconds(time));
}

std::string jsonNumber(double value)
{
    // JSON has no NaN or infinity, and one written as a bare word would make the whole file
    // unreadable to a parser.
    return std::isfinite(value) ? shortestNumber(value) : std::string("null");
}

}  // namespace

std::string debriefJson(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results)
{
    std::string out = "{\n  \"title\": " + jsonString(exercise.title) + ",\n  \"objectives\": [";
    for (size_t i = 0; i < results.size() && i < exercise.objectives.size(); ++i) {
        const ObjectiveResult& r = results[i];
        // The comma goes before each entry but the first, because JSON allows none after the last.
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
            // A warning without recorded figures is still listed, with the default ones.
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
        // The kind goes in without jsonString, so timelineKindName must give words that need no
        // escaping.
        out += std::string(", \"kind\": \"") + timelineKindName(entry.kind) + "\"";
        out += ", \"text\": " + jsonString(entry.text) + "}";
    }
    out += timeline.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::string recordColumns()
{
    std::string out = "tick";
    // Follows the tag numbers; appendRunCsvRow writes tick.values in their stored order, so the
    // two must agree.
    for (int tag = 1; tag <= tagCount; ++tag)
        out += std::string(",") + tagName(tag);
    return out;
}

std::string runCsvHeader()
{
    return recordColumns() + ",time,period\n";
}

// Appends to the caller's string, so a file grown tick by tick and runCsv share one row format. A
// change of columns here needs the same change in runCsvHeader.
void appendRunCsvRow(std::string& out, size_t number, const Tick& tick)
{
    out += std::to_string(number);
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

std::string runCsv(const Recording& run)
{
    std::string out = runCsvHeader();
    size_t number = 0;
    for (const Tick& tick : run.ticks)
        appendRunCsvRow(out, ++number, tick);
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
    // The folder is claimed only after it has proved writable.
    if (!prepareWritableFolder(folder, error) || !claimFolder(folder, error))
        return false;
    // Goes through all the debrief's names, the end picture included, although debriefFiles does
    // not make that one.
    for (const char* name : debriefFileNames) {
        if (!nameTakesAFile(folder, name, error))
            return false;
    }
    return true;
}

namespace {

// All the files into the folder, or none; the message names the one that
// failed.
bool writeSet(const std::string& folder, const std::vector<DebriefFile>& files, std::string* error)
{
    if (!prepareFolder(folder, error))
        return false;
    std::vector<FileToSave> set;
    for (const DebriefFile& file : files)
        set.push_back({(std::filesystem::path(folder) / file.name).string(), file.bytes});
    SaveFailure failure;
    // On failure, failure.file is an index into set, so set must keep the order it was handed over
    // in.
    if (saveFiles(set, &failure))
        return true;
    *error = "cannot write " + quotedWhole(std::filesystem::path(set[failure.file].path).generic_string()) + ": " +
             failure.reason;
    // A failure can come after some files were already replaced; the message then gives their
    // number, since the folder holds a mix of old and new.
    if (failure.replaced == 0)
        *error += "; none of the debrief's files was replaced";
    else
        *error += "; only " + std::to_string(failure.replaced) + " of the debrief's files were replaced";
    return false;
}

}  // namespace

DebriefWritten writeDebriefFiles(const std::string& folder, const std::vector<DebriefFile>& files, std::string* place,
                                 std::string* error)
{
    if (writeSet(folder, files, error)) {
        *place = folder;
        return DebriefWritten::asked;
    }
    // Later failures are collected here, so that *error keeps the reason the asked folder failed.
    std::string why;
    // Tries the place beside the asked folder first and the temporary one only if that fails.
    for (const FallbackPlace where : {FallbackPlace::beside, FallbackPlace::temporary}) {
        std::string fallback;
        if (!makeFallbackFolder(folder, where, &fallback, &why))
            continue;
        if (writeSet(fallback, files, &why)) {
            *place = fallback;
            *error += "; the debrief is in " + quotedWhole(fallback) + " instead";
            return DebriefWritten::fallback;
        }
        // Made for the debrief, and empty.
        std::error_code ignored;
        // remove deletes a directory only when it is empty, so a folder that still holds something
        // stays. Its failure changes nothing for the run and is ignored.
        std::filesystem::remove(fallback, ignored);
    }
    place->clear();
    *error += "; nor could it be kept elsewhere: " + why;
    return DebriefWritten::nowhere;
}

bool writeDebrief(const std::string& folder, const Exercise& exercise, const Recording& run,
                  const std::vector<ObjectiveResult>& results, std::string* error)
{
    std::string place;
    // A debrief saved in the fallback folder also gives false; the caller learns the place from
    // *error alone.
    return writeDebriefFiles(folder, debriefFiles(exercise, run, results), &place, error) == DebriefWritten::asked;
}
