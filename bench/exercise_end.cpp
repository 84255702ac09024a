// kelvaro-exercise-end: what the end of a long exercise costs. A run of
// twelve hours at 20 ticks a second (864,000 ticks) is kept by the exercise
// recorder, once with no objective and once with 20,962 of them, each over
// two seconds of the run, as an instructor's generated file may hold. The
// recorder's finish runs inside the station's timer message on a desktop,
// where the windows wait for it: it must take no more than a frame.
//
// Prints the time each run takes to record and to finish, the one without
// objectives being the baseline of the same run, and exits with 1 when the
// end takes longer than a frame.

#include <chrono>
#include <cstdio>
#include <string>

#include "core/state.h"
#include "core/tags.h"
#include "exercise/exercise.h"
#include "exercise/recorder.h"

namespace {

constexpr int objectiveCount = 20962;
constexpr Millis runLength = 12 * 3600 * 1000;
constexpr Millis period = 50;
// A frame of a display refreshed 60 times a second.
constexpr double frameMilliseconds = 1000.0 / 60.0;

class NoStation final : public StationRequests {
public:
    void switchMode(int, LoopMode) override { }
    void setRate(int) override { }
    void selectGroup(int) override { }
};

std::string exerciseText(int objectives)
{
    std::string text = "title Twelve hours\n";
    for (int k = 0; k < objectives; ++k)
        text += "objective o" + std::to_string(k) + ": LRC2.PV within 5 of 75 from " + std::to_string(2 * k) + " to " +
                std::to_string(2 * k + 2) + "\n";
    return text + "end " + std::to_string(runLength / 1000) + "\n";
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
    double recording = 0.0;  // ms
    double end = 0.0;        // ms
    size_t met = 0;
};

bool measure(int objectives, Figures* figures)
{
    resetCoreState();
    Exercise exercise;
    std::vector<std::string> errors;
    if (!parseExercise(exerciseText(objectives), "long.txt", &exercise, &errors)) {
        std::fprintf(stderr, "kelvaro-exercise-end: %s\n", errors.front().c_str());
        return false;
    }
    NoStation station;
    ExerciseRecorder recorder;
    const auto started = std::chrono::steady_clock::now();
    recorder.start(exercise, station, 0);
    for (Millis time = period; time <= runLength; time += period) {
        // The level swings slowly about 75, in and out of the band.
        tagTable[tagLrc2Pv - 1].val = 75.0 + static_cast<double>(time % 30000) / 2500.0 - 6.0;
        recorder.beforeTimer(static_cast<StationClock>(time));
        recorder.afterTick(static_cast<StationClock>(time), period);
    }
    figures->recording = millisecondsSince(started);
    const auto ending = std::chrono::steady_clock::now();
    recorder.finish(static_cast<StationClock>(runLength + period));
    figures->end = millisecondsSince(ending);
    for (const ObjectiveResult& result : recorder.results())
        figures->met += result.met ? 1 : 0;
    resetCoreState();
    return true;
}

}  // namespace

int main()
{
    Figures baseline;
    Figures many;
    if (!measure(0, &baseline) || !measure(objectiveCount, &many))
        return 2;
    std::printf("a run of %lld hours, %lld ticks at 20 a second\n", static_cast<long long>(runLength / 3600000),
                static_cast<long long>(runLength / period));
    std::printf("recording it:  %9.1f ms without objectives, %9.1f ms with %d (%.2f times)\n", baseline.recording,
                many.recording, objectiveCount, many.recording / baseline.recording);
    std::printf("its end:       %9.3f ms without objectives, %9.3f ms with %d (goal: at most a frame, %.1f ms)\n",
                baseline.end, many.end, objectiveCount, frameMilliseconds);
    std::printf("objectives met: %zu of %d\n", many.met, objectiveCount);
    if (many.end > frameMilliseconds) {
        std::printf("kelvaro-exercise-end: the end takes %.0f frames\n", many.end / frameMilliseconds);
        return 1;
    }
    return 0;
}
