#include "exercise/debrief.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "exercise/journal.h"
#include "exercise/output.h"
#include "exercise/replay.h"
#include "exercise/score.h"
#include "exercise/sha256.h"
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
    return std::isfinite(value) ? shortestNumber(value) : std::string("null");
}

}  // namespace

std::string objectiveKindName(const Objective& objective)
{
    switch (objective.kind) {
    case ObjectiveKind::within: return "within";
    case ObjectiveKind::settles: return "settles";
    case ObjectiveKind::below: return objective.never ? "never above" : "below";
    case ObjectiveKind::above: return objective.never ? "never below" : "above";
    }
    return "within";
}

std::string endedText(const Exercise& exercise, const Recording& run)
{
    // A run that reached the end ended there, whatever stopped it.
    if (run.stoppedAt >= exercise.end)
        return "end";
    if (run.ended == RunEnded::stopped)
        return "stopped early at " + fixedNumber(seconds(run.stoppedAt));
    return "closed";
}

std::string debriefJson(const Exercise& exercise, const Recording& run, const std::vector<ObjectiveResult>& results)
{
    const RunAbout& about = run.about;
    const auto textOrNull = [](const std::string& text) {
        return text.empty() ? std::string("null") : jsonString(text);
    };
    std::string out = "{\n  \"title\": " + jsonString(exercise.title) + ",\n";
    out += "  \"trainee\": " + textOrNull(about.trainee) + ",\n";
    out += "  \"started\": " + (about.started ? jsonString(isoTime(*about.started)) : std::string("null")) + ",\n";
    out += "  \"program\": " + textOrNull(about.program) + ", \"version\": " + textOrNull(about.version) + ",\n";
    out += "  \"ended\": " + jsonString(endedText(exercise, run)) + ", \"stopped_at\": " + jsonTime(run.stoppedAt) +
           ", \"end\": " + jsonTime(exercise.end) + ",\n";
    const std::optional<double> score = runScore(exercise, results);
    out += "  \"score\": " + (score ? jsonNumber(*score) : std::string("null")) + ",\n";
    out += "  \"objectives\": [";
    for (size_t i = 0; i < results.size() && i < exercise.objectives.size(); ++i) {
        const ObjectiveResult& r = results[i];
        const Objective& objective = exercise.objectives[i];
        out += i == 0 ? "\n" : ",\n";
        out += "    {\"name\": " + jsonString(objective.name);
        out += ", \"met\": ";
        out += r.met ? "true" : "false";
        out += ", \"iae\": " + jsonNumber(r.iae);
        out += ", \"max_deviation\": " + (r.maxDeviation ? jsonNumber(*r.maxDeviation) : std::string("null"));
        out += ", \"seconds_outside\": " + jsonNumber(r.secondsOutside);
        out += ", \"settled_at\": " + (r.settledAt ? jsonTime(*r.settledAt) : std::string("null"));
        out += ", \"settled_tick\": " + (r.settledTick ? std::to_string(*r.settledTick) : std::string("null"));
        out += ", \"first_outside\": " + (r.firstOutside ? jsonTime(*r.firstOutside) : std::string("null"));
        out += ", \"reached\": ";
        out += r.reached ? "true" : "false";
        out += ", \"score\": " + jsonNumber(r.score) + ", \"weight\": " + std::to_string(objective.weight);
        out += ", \"kind\": " + jsonString(objectiveKindName(objective));
        out += ", \"band\": " + (objective.kind == ObjectiveKind::within || objective.kind == ObjectiveKind::settles
                                     ? jsonNumber(objective.band)
                                     : std::string("null"));
        out += ", \"reference\": " + (objective.reference.tag != 0 ? jsonString(tagName(objective.reference.tag))
                                                                   : jsonNumber(objective.reference.value));
        out += ", \"condition\": " + jsonString(objective.condition) + "}";
    }
    out += results.empty() ? "],\n" : "\n  ],\n";
    // Only an exercise with warnings has the key.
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
        out += std::string(", \"kind\": \"") + timelineKindName(entry.kind) + "\"";
        out += ", \"text\": " + jsonString(entry.text);
        // An Enter: the value the tag took, or kept.
        if (entry.tagValue)
            out += ", \"value\": " + jsonNumber(*entry.tagValue);
        out += "}";
    }
    out += timeline.empty() ? "],\n" : "\n  ],\n";
    // The file the run ran from, whole: the same bytes give the same digest
    // as sha256sum of the file.
    bool utf8 = false;
    const std::string text = jsonStringOfBytes(about.exerciseBytes, &utf8);
    bool nameUtf8 = false;
    const std::string file =
        about.exerciseFile.empty() ? std::string("null") : jsonStringOfBytes(about.exerciseFile, &nameUtf8);
    out += "  \"exercise\": {\"file\": " + file + ", \"sha256\": \"" + sha256Hex(about.exerciseBytes) +
           "\", \"encoding\": \"" + (utf8 ? "UTF-8" : "Latin-1") + "\",\n    \"text\": " + text + "}\n}\n";
    return out;
}

std::string recordColumns()
{
    std::string out = "tick";
    for (int tag = 1; tag <= tagCount; ++tag)
        out += std::string(",") + tagName(tag);
    return out;
}

std::string runCsvHeader()
{
    return recordColumns() + ",time,period,FRC1.mode,LRC2.mode\n";
}

const char* modeWord(LoopMode mode)
{
    return mode == loopManual ? "manual" : "auto";
}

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
    for (LoopMode mode : tick.modes) {
        out += ',';
        out += modeWord(mode);
    }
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
    files.push_back({actionsScriptName, actionsScript(exercise, run)});
    return files;
}

bool prepareDebriefFolder(const std::string& folder, std::string* error)
{
    if (!prepareWritableFolder(folder, error) || !claimFolder(folder, error))
        return false;
    for (const char* name : debriefFileNames) {
        if (!nameTakesAFile(folder, name, error))
            return false;
    }
    return true;
}

bool holdsADebrief(const std::string& folder)
{
    // Only files: a folder or a pipe at one of the names is no debrief, and
    // the checks before the run say what is wrong with it.
    for (const char* name : {debriefJsonName, runCsvName, journalName}) {
        std::error_code failure;
        if (std::filesystem::is_regular_file(std::filesystem::path(folder) / name, failure))
            return true;
    }
    return false;
}

std::string debriefFolderFor(const std::string& asked, bool replace)
{
    if (replace || !holdsADebrief(asked))
        return asked;
    // "out/" and "out" are the same folder; its sibling is "out-2".
    std::string base = asked;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\'))
        base.pop_back();
    for (int n = 2; n < 1000; ++n) {
        const std::string next = base + "-" + std::to_string(n);
        if (!holdsADebrief(next))
            return next;
    }
    return std::string();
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
    if (saveFiles(set, &failure))
        return true;
    *error = "cannot write " + quotedWhole(std::filesystem::path(set[failure.file].path).generic_string()) + ": " +
             failure.reason;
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
    std::string why;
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
    return writeDebriefFiles(folder, debriefFiles(exercise, run, results), &place, error) == DebriefWritten::asked;
}
