#pragma once
// A trainee's run replayed on the server: the same core/ and exercise/ code
// as the trainee's station (the exercise recorder, exercise/recorder.h, in
// front of core's simulation step), fed the inputs the page reports at the
// ticks at which they took effect, with no window. The station is exact and
// deterministic, so the replay is the run: it is what the store keeps, and
// a page whose digests disagree with it is flagged.
//
// The replay's clock. The station's three tick timers (ui/commands.h) run
// every 50, 100 and 500 ms of its clock from the moment its window was
// made, which is the moment the run starts; at a time where several fall
// due their messages come in the order the timers were made. Each message
// goes to the recorder first (beforeTimer), and the one of the step rate in
// force is a tick: the simulation step, then the recorder's afterTick. The
// page's station runs on a clock that keeps exactly to these times (see
// platform/web/clock.h), and kelvaro-sim's virtual clock does too.
//
// An input's place. The page says, with each input, the station's clock
// when it took effect and the ticks run until then. It comes after every
// timer message at or before that clock and before every later one, as the
// page's station lets input in only between timer messages (and as
// kelvaro-sim's `wait` fires the timers due before the next command runs).
// The ticks are then the replay's own count; a page whose count differs
// ran another station, and the input is noted as a disagreement.
//
// A digest, the twenty tag values the page had after the timer messages of
// a whole second of its clock (or when its run finished), is compared with
// the replay's values at the same place, exactly: the same code on the same
// inputs gives the same doubles.
//
// Core's state is static data, one station's worth (core/state.h), and the
// server replays many runs on its one thread. So each run keeps its own
// CoreState and takes it into core's static data around every call that
// steps it, and out again after: a copy of some 17 KiB each way, most of it
// the trend history. Runs on several threads take their turns. bench/shadow_bench.cpp sets that against a bare
// simulation step; callers batch the ticks (a digest brings a second's
// worth), so that the copies are paid once a second rather than once a tick.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "class/protocol.h"
#include "core/state.h"
#include "exercise/about.h"
#include "exercise/evaluate.h"
#include "exercise/exercise.h"
#include "exercise/recorder.h"
#include "exercise/run.h"

// An input as the page reported it and the server took it.
struct ShadowInput {
    InputKind kind = InputKind::enter;
    int64_t tick = 0;   // ticks the station had run when it took effect
    int64_t clock = 0;  // the station's clock then, in ms since the run started
    int64_t time = 0;   // the exercise time then
    nlohmann::json fields;
    // For an instructor's command (tell, trigger): its words or name, as the
    // server issued it.
    std::string detail;
};

struct ShadowDigest {
    int64_t tick = 0;
    int64_t clock = 0;
    int64_t time = 0;
    std::array<double, tagCount> tags{};
    bool final = false;  // taken when the page's run finished
};

// An objective as the instructor's grid shows it during the run.
struct ObjectiveNow {
    // Whether the last tick judged it lies in the band; none while no tick
    // judges it (a "within" objective outside its window).
    std::optional<bool> inBand;
    // Whether the run, ended well from here, meets it: a "within" objective
    // while no tick judged has left the band; a "settles" one while it is
    // before its time, or holds the band since a tick at or before it.
    bool onTrack = true;
};

// One point of the grid's small trend: at a whole second of exercise time,
// each objective's tag and what it is compared with (a tag's value or the
// fixed value), after the last tick at or before that second.
struct TrendPoint {
    Millis time = 0;
    std::vector<double> values;
    std::vector<double> references;
};

class ShadowRun {
public:
    // Starts the run as the station's window starts it: core at its start
    // values, the recorder started at clock 0, its events at 0 run. The
    // exercise is shared with the class and outlives the run.
    // about: who runs it, when, from which file, as the debrief says.
    explicit ShadowRun(std::shared_ptr<const Exercise> exercise, RunAbout about = {});
    ~ShadowRun();
    ShadowRun(const ShadowRun&) = delete;
    ShadowRun& operator=(const ShadowRun&) = delete;

    // Carries the input out at its place. false, with the reason, when the
    // page's station cannot have been this one (its tick count or exercise
    // time differs, a mode button selected the mode the loop was in): the
    // input is carried out all the same, as the page says it was.
    bool apply(const ShadowInput& input, std::string* problem);
    // Why the recorder refused the instructor's command the last input
    // carried (the station's Latin-1: "the exercise is frozen already"), or
    // "" when it took it or the input was none.
    const std::string& refusal() const { return refusal_; }
    // Runs to the digest's place and compares; false, with the reason, when
    // the page's values or counts differ from the replay's.
    bool check(const ShadowDigest& digest, std::string* problem);
    // Runs every timer message at or before the clock, with no input.
    void advance(int64_t clock);
    // Ends the run at the clock (the exercise's end if that has passed), as
    // the station's end does: the timer messages before it, then the
    // recorder's finish. For a page that went away, or that the instructor
    // ended.
    void finish(int64_t clock);

    bool finished() const { return recorder_.finished(); }
    int64_t clock() const { return clock_; }
    int64_t ticks() const { return ticks_; }
    Millis time() const { return recorder_.time(static_cast<StationClock>(clock_)); }
    int stepsPerSecond() const;
    // The twenty tag values after the timer messages run so far, tag 1
    // first: what a page's digest of this place says.
    std::array<double, tagCount> tagValues() const;
    // Whether the run is frozen, or about to be, and no thaw asked.
    bool frozen() const { return recorder_.freezing(); }
    // The warnings that hold at the last tick, by index, in file order.
    std::vector<int> warningsHolding() const { return recorder_.warningsHolding(); }
    const Exercise& exercise() const { return *exercise_; }
    const Recording& recording() const { return recorder_.recording(); }
    // Once finished: one per objective, as the debrief has them.
    const std::vector<ObjectiveResult>& results() const { return recorder_.results(); }
    // Once finished: debrief.json, byte for byte as the station's other
    // programs write it.
    std::string debrief() const;
    // Once finished: the objectives met, of how many.
    int objectivesMet() const;

    // The objectives as they stand after the ticks so far, in the exercise's
    // order; judged from the ticks not judged before, so a call costs the
    // ticks since the last.
    const std::vector<ObjectiveNow>& objectivesNow();
    // While the run goes, the share of the objectives on track now, in
    // percent rounded down; once finished, the debrief's score rounded (see
    // exercise/score.h); none for an exercise without objectives (or, once
    // finished, none weighted).
    std::optional<int> score();
    // The trend's points of the whole seconds reached since the last call.
    std::vector<TrendPoint> newTrendPoints();

    // Stand-ins for what the station's buttons do, for the recorder's
    // instructor events.
    class Buttons;
    // The handlers of the input kinds (shadow.cpp's table).
    struct Rules;

private:
    // Takes the run's state into core's static data for its lifetime and
    // back out after: the one way any of the calls above steps the run.
    class InForce;

    void runTo(int64_t clock);
    void timerMessage(size_t timer, int64_t clock);

    std::shared_ptr<const Exercise> exercise_;
    std::unique_ptr<CoreState> state_;
    std::unique_ptr<Buttons> buttons_;
    ExerciseRecorder recorder_;
    int64_t clock_ = 0;  // the timer messages up to here have run
    int64_t ticks_ = 0;  // ticks since the start, the page's count
    int rate_ = 0;       // the step rate in force, as ui's StepRate
    std::string refusal_;
    // What objectivesNow has judged: the ticks taken so far, and for each
    // objective whether a tick has left its band, and the start of the
    // stretch in the band that lasts to the last tick judged.
    size_t judged_ = 0;
    std::vector<ObjectiveNow> now_;
    std::vector<bool> breached_;
    std::vector<std::optional<Millis>> holdingSince_;
    std::vector<Exercise> alone_;  // each objective in an exercise of its own
    size_t sampled_ = 0;           // ticks looked at for the trend
    Millis nextSample_ = 0;        // the next whole second for the trend
};
