// A run made again from the inputs a store holds, as a restarted server and
// a debrief's page make it (storedInput, then the replay), on any rows: a
// store written by another version, by hand or damaged holds what no page
// sent. Each line of the bytes is one row, "KIND TICK CLOCK TIME PAYLOAD";
// the rows go to the replay in their order, then the run finishes and its
// debrief and each row's action text are made. No crash, no undefined
// behaviour, no exception, and the same rows give the same debrief twice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "class/hub.h"
#include "class/shadow.h"
#include "exercise/exercise.h"

namespace {

[[noreturn]] void fault(const char* what)
{
    std::fprintf(stderr, "fuzz_class_stored_inputs: %s\n", what);
    std::abort();
}

std::shared_ptr<const Exercise> drill()
{
    static const std::shared_ptr<const Exercise> parsed = [] {
        auto exercise = std::make_shared<Exercise>();
        std::vector<std::string> errors;
        if (!parseExercise("title Drill\nat 1 note go\nat 2 set KR 0.12\n"
                           "objective level: LRC2.PV within 25 of 70 from 1 to 8\n"
                           "objective flow: FRC1.PV settles within 2 of 60 by 6\nend 8\n",
                           "drill.txt", exercise.get(), &errors))
            fault("the drill does not read");
        return exercise;
    }();
    return parsed;
}

// A number of the row, kept within the drill's length and a little beyond,
// so that a run costs at most a few hundred ticks.
int64_t bounded(const std::string& word)
{
    int64_t value = 0;
    for (const char c : word) {
        if (c >= '0' && c <= '9')
            value = (value * 10 + (c - '0')) % 20000;
    }
    return !word.empty() && word[0] == '-' ? -value : value;
}

std::vector<InputRecord> rows(std::string_view text)
{
    std::vector<InputRecord> read;
    std::istringstream lines{std::string(text)};
    std::string line;
    int64_t seq = 0;
    while (std::getline(lines, line) && read.size() < 64) {
        std::istringstream words(line);
        InputRecord row;
        std::string tick, clock, time;
        words >> row.kind >> tick >> clock >> time;
        std::getline(words, row.payload);
        row.seq = ++seq;
        row.tick = bounded(tick);
        row.clock = bounded(clock);
        row.time = bounded(time);
        read.push_back(std::move(row));
    }
    return read;
}

std::string replayed(const std::vector<InputRecord>& inputs)
{
    ShadowRun run(drill());
    int64_t clock = 0;
    for (const InputRecord& input : inputs) {
        std::string problem;
        run.apply(storedInput(input), &problem);
        run.objectivesNow();
        run.score();
        clock = std::max(clock, input.clock);
        storedAction(input.kind, input.payload);
    }
    run.newTrendPoints();
    run.finish(clock + 1000);
    run.objectivesMet();
    return run.debrief();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<InputRecord> inputs = rows(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        if (replayed(inputs) != replayed(inputs))
            fault("the same rows gave another debrief");
    } catch (const std::exception& thrown) {
        fault(thrown.what());
    }
    return 0;
}
