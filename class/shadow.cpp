#include "class/shadow.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "exercise/debrief.h"
#include "exercise/score.h"
#include "exercise/text.h"
#include "ui/commands.h"

namespace {

// The station's timer messages fall on multiples of the shortest period.
constexpr int64_t timerGrid = periodRate20;

int stepRateOf(int stepsPerSecond)
{
    switch (stepsPerSecond) {
    case 20: return stepRate20;
    case 10: return stepRate10;
    case 2: return stepRate2;
    default: return stepRateStopped;
    }
}

// The text Enter read, as the station holds it: Latin-1, and no longer
// than a field's read. The page sends it as UTF-8; a character beyond
// Latin-1 cannot have been in the field and reads as '?'.
std::string fieldText(const std::string& utf8)
{
    std::string text = latin1FromUtf8(utf8);
    if (text.size() > size_t(fieldReadLength))
        text.resize(size_t(fieldReadLength));
    return text;
}

}  // namespace

// What an instructor's event asks of the station, done as its buttons do it
// to the data: a mode button flips the loop's mode (its label is the
// window's), a rate button sets the step rate, a group button the trend's
// pens, which only the window draws.
class ShadowRun::Buttons final : public StationRequests {
public:
    explicit Buttons(ShadowRun& run) : run_(run) { }
    void switchMode(int loop, LoopMode mode) override { loopMode[loop - 1] = mode; }
    void setRate(int stepsPerSecond) override { run_.rate_ = stepRateOf(stepsPerSecond); }
    void selectGroup(int) override { }

private:
    ShadowRun& run_;
};

namespace {

// Core's state is one per process: runs on more than one thread (two
// servers in one test program) take it in turns.
std::mutex coreInUse;

}  // namespace

class ShadowRun::InForce {
public:
    explicit InForce(ShadowRun& run) : run_(run), lock_(coreInUse) { loadCoreState(*run_.state_); }
    ~InForce() { saveCoreState(run_.state_.get()); }
    InForce(const InForce&) = delete;
    InForce& operator=(const InForce&) = delete;

private:
    ShadowRun& run_;
    std::lock_guard<std::mutex> lock_;
};

// The input kinds, one line each: what the page's station did, done again
// to the replay at the input's clock. The operator's actions go to the
// recorder as the station's glue hands them on (instructor/instructor.cpp):
// refused while the recorder refuses them (frozen, a tag locked), which the
// replay's own recorder tells as the page's did. The instructor's commands
// go to the recorder with the words or the name the server issued, whatever
// the page says; a command the recorder refuses (a freeze while frozen) is
// refused on both sides alike. The exercise's own events and triggers run
// inside the recorder on both sides, so the kinds that report them change
// nothing here.
struct ShadowRun::Rules {
    using Apply = bool (*)(ShadowRun& run, StationClock now, const ShadowInput& input, std::string* problem);
    struct Rule {
        InputKind kind;
        Apply apply;
    };

    static bool enter(ShadowRun& run, StationClock now, const ShadowInput& input, std::string*)
    {
        const int tag = input.fields.value("tag", 0);
        const std::string text = fieldText(input.fields.value("text", std::string()));
        if (const char* why = run.recorder_.entryRefusal(tag)) {
            run.recorder_.refusedEntry(now, tag, text, why);
            return true;
        }
        double value = 0.0;
        const bool accepted = tagTakesEntry(tag, text.c_str(), &value);
        if (accepted)
            tagTable[tag - 1].val = value;
        run.recorder_.entered(now, tag, text, accepted, tagTable[tag - 1].val);
        return true;
    }

    static bool mode(ShadowRun& run, StationClock now, const ShadowInput& input, std::string* problem)
    {
        const int loop = input.fields.value("loop", 1);
        const LoopMode selected = input.fields.value("mode", std::string()) == "manual" ? loopManual : loopAutomatic;
        // The button toggles: it cannot select the mode the loop is in.
        const bool toggled = loopMode[loop - 1] != selected;
        if (!toggled)
            *problem = std::string("loop ") + std::to_string(loop) + "'s mode button selected the mode it was in";
        if (const char* why = run.recorder_.clickRefusal()) {
            run.recorder_.refusedClick(now, modeAction(loop, selected), why);
            return toggled;
        }
        loopMode[loop - 1] = selected;
        run.recorder_.clickedMode(now, loop, selected);
        return toggled;
    }

    static bool rate(ShadowRun& run, StationClock now, const ShadowInput& input, std::string*)
    {
        const int stepsPerSecond = input.fields.value("stepsPerSecond", 0);
        if (const char* why = run.recorder_.clickRefusal()) {
            run.recorder_.refusedClick(now, rateAction(stepsPerSecond), why);
            return true;
        }
        run.rate_ = stepRateOf(stepsPerSecond);
        run.recorder_.clickedRate(now, stepsPerSecond);
        return true;
    }

    static bool group(ShadowRun& run, StationClock now, const ShadowInput& input, std::string*)
    {
        run.recorder_.clickedGroup(now, input.fields.value("group", 1));
        return true;
    }

    static bool freeze(ShadowRun& run, StationClock now, const ShadowInput&, std::string*)
    {
        run.recorder_.freeze(now, &run.refusal_);
        return true;
    }

    static bool thaw(ShadowRun& run, StationClock now, const ShadowInput&, std::string*)
    {
        run.recorder_.thaw(now, &run.refusal_);
        return true;
    }

    static bool tell(ShadowRun& run, StationClock now, const ShadowInput& input, std::string*)
    {
        run.recorder_.tell(now, latin1FromUtf8(input.detail), &run.refusal_);
        return true;
    }

    // A trigger the instructor fired; one of the exercise's own has run here
    // already.
    static bool trigger(ShadowRun& run, StationClock now, const ShadowInput& input, std::string*)
    {
        if (!input.fields.contains("command"))
            return true;
        run.recorder_.trigger(now, latin1FromUtf8(input.detail), &run.refusal_);
        return true;
    }

    // The instructor ended the run before its end.
    static bool end(ShadowRun& run, StationClock now, const ShadowInput&, std::string*)
    {
        run.recorder_.finish(now);
        return true;
    }

    // The exercise's own event, which the replay's recorder ran itself.
    static bool noEffect(ShadowRun&, StationClock, const ShadowInput&, std::string*) { return true; }

    static constexpr Rule table[] = {
        {InputKind::enter, enter}, {InputKind::mode, mode},      {InputKind::rate, rate}, {InputKind::group, group},
        {InputKind::end, end},     {InputKind::freeze, freeze},  {InputKind::thaw, thaw}, {InputKind::trigger, trigger},
        {InputKind::tell, tell},   {InputKind::event, noEffect},
    };
};

ShadowRun::ShadowRun(std::shared_ptr<const Exercise> exercise, RunAbout about)
    : exercise_(std::move(exercise)), state_(std::make_unique<CoreState>(startingCoreState())),
      buttons_(std::make_unique<Buttons>(*this))
{
    // The window starts stepping at 20 a second, as the station does.
    rate_ = stepRate20;
    now_.assign(exercise_->objectives.size(), ObjectiveNow{});
    breached_.assign(exercise_->objectives.size(), false);
    holdingSince_.assign(exercise_->objectives.size(), std::nullopt);
    // Each objective alone, judged to the latest time a run may last, its
    // events there for their starts.
    for (const Objective& objective : exercise_->objectives) {
        Exercise& alone = alone_.emplace_back();
        alone.objectives.push_back(objective);
        alone.namedEvents.resize(exercise_->namedEvents.size());
        alone.end = latestTime;
    }
    nextSample_ = 1000;
    InForce inForce(*this);
    recorder_.start(*exercise_, *buttons_, 0, std::move(about));
}

ShadowRun::~ShadowRun() = default;

int ShadowRun::stepsPerSecond() const
{
    static constexpr int rates[] = {20, 10, 2, 0};
    return rates[rate_];
}

void ShadowRun::timerMessage(size_t timer, int64_t clock)
{
    const StationClock now = static_cast<StationClock>(clock);
    recorder_.beforeTimer(now);
    // Once the run is over nothing the station does is kept; while it is
    // frozen the station does not see its timers.
    if (recorder_.finished() || recorder_.frozen())
        return;
    if (static_cast<int>(timer) == rate_) {
        simulationStep(nullptr);
        ++ticks_;
        recorder_.afterTick(now, tickTimers[timer].period);
    }
}

void ShadowRun::runTo(int64_t clock)
{
    // The three timers fall due together on every multiple of 500 ms, and
    // come in the order they were made, the shortest period first.
    for (int64_t next = (clock_ / timerGrid + 1) * timerGrid; next <= clock && !recorder_.finished();
         next += timerGrid) {
        for (size_t timer = 0; timer < std::size(tickTimers) && !recorder_.finished(); ++timer) {
            if (next % tickTimers[timer].period == 0)
                timerMessage(timer, next);
        }
        clock_ = next;
    }
    if (clock > clock_)
        clock_ = clock;
}

void ShadowRun::advance(int64_t clock)
{
    if (clock <= clock_ || recorder_.finished())
        return;
    InForce inForce(*this);
    runTo(clock);
}

bool ShadowRun::apply(const ShadowInput& input, std::string* problem)
{
    refusal_.clear();
    if (recorder_.finished())
        return true;
    InForce inForce(*this);
    runTo(input.clock);
    const StationClock now = static_cast<StationClock>(clock_);
    std::string why;
    if (input.tick != ticks_)
        why = "the page had run " + std::to_string(input.tick) + " ticks, the server " + std::to_string(ticks_);
    else if (input.time != recorder_.time(now))
        why = "the page's exercise time was " + std::to_string(input.time) + " ms, the server's " +
              std::to_string(recorder_.time(now));
    // An input no page could have sent (from a store written otherwise)
    // is not carried out: its fields are what the rules below rely on.
    std::string invalid;
    if (!inputFieldsAcceptable(input.kind, input.fields, &invalid)) {
        *problem = inputKindName(input.kind) + std::string(" at ") + std::to_string(input.clock) + " ms: " + invalid;
        return false;
    }
    // Carried out whatever the counts: the page says it happened.
    for (const Rules::Rule& rule : Rules::table) {
        if (rule.kind == input.kind) {
            std::string ruleProblem;
            if (!rule.apply(*this, now, input, &ruleProblem) && why.empty())
                why = ruleProblem;
            break;
        }
    }
    if (why.empty())
        return true;
    *problem = inputKindName(input.kind) + std::string(" at ") + std::to_string(input.clock) + " ms: " + why;
    return false;
}

std::array<double, tagCount> ShadowRun::tagValues() const
{
    std::array<double, tagCount> values{};
    std::copy(std::begin(state_->values), std::end(state_->values), values.begin());
    return values;
}

bool ShadowRun::check(const ShadowDigest& digest, std::string* problem)
{
    InForce inForce(*this);
    if (!recorder_.finished())
        runTo(digest.clock);
    std::string why;
    if (digest.final != recorder_.finished())
        why = digest.final ? "the page's run finished, the server's goes on"
                           : "the server's run has finished, the page's goes on";
    else if (digest.tick != ticks_)
        why = "the page had run " + std::to_string(digest.tick) + " ticks, the server " + std::to_string(ticks_);
    else if (digest.time != recorder_.time(static_cast<StationClock>(clock_)))
        why = "the page's exercise time was " + std::to_string(digest.time) + " ms, the server's " +
              std::to_string(recorder_.time(static_cast<StationClock>(clock_)));
    for (int n = 0; n < tagCount && why.empty(); ++n) {
        if (digest.tags[n] != tagTable[n].val)
            why = std::string(tagName(n + 1)) + " is " + shortestNumber(digest.tags[n]) + " on the page, " +
                  shortestNumber(tagTable[n].val) + " on the server";
    }
    if (why.empty())
        return true;
    *problem = "the digest at " + std::to_string(digest.clock) + " ms: " + why;
    return false;
}

void ShadowRun::finish(int64_t clock)
{
    if (recorder_.finished())
        return;
    InForce inForce(*this);
    runTo(clock);
    recorder_.finish(static_cast<StationClock>(clock_));
}

std::string ShadowRun::debrief() const
{
    return debriefJson(*exercise_, recorder_.recording(), recorder_.results());
}

int ShadowRun::objectivesMet() const
{
    return static_cast<int>(std::count_if(recorder_.results().begin(), recorder_.results().end(),
                                          [](const ObjectiveResult& result) { return result.met; }));
}

const std::vector<ObjectiveNow>& ShadowRun::objectivesNow()
{
    const Recording& run = recorder_.recording();
    const std::vector<Tick>& ticks = run.ticks;
    if (judged_ >= ticks.size())
        return now_;
    // The ticks not yet judged, as a run of their own: each objective's
    // figures over them are the judge's own, from its event's start when it
    // is a named event's, and the sums and the stretch in the band carry
    // over from the ticks before.
    Recording fresh;
    fresh.eventStarts = run.eventStarts;
    fresh.ticks.assign(ticks.begin() + static_cast<std::ptrdiff_t>(judged_), ticks.end());
    Recording last;
    last.eventStarts = run.eventStarts;
    last.ticks.push_back(ticks.back());
    const Millis lastTime = ticks.back().time;
    for (size_t i = 0; i < exercise_->objectives.size(); ++i) {
        const Objective& objective = exercise_->objectives[i];
        const ObjectiveResult overFresh = evaluateExercise(alone_[i], fresh).front();
        const ObjectiveResult atLast = evaluateExercise(alone_[i], last).front();
        ObjectiveNow& now = now_[i];
        now.inBand = atLast.ticks == 0 ? std::nullopt : std::optional<bool>(atLast.secondsOutside == 0.0);
        // A named event's objective counts from the event's start; before
        // it the event may still run, and the objective be met.
        std::optional<Millis> start = 0;
        if (objective.event >= 0)
            start = run.eventStarts[static_cast<size_t>(objective.event)];
        if (!start) {
            now.onTrack = true;
        } else if (objective.kind == ObjectiveKind::settles) {
            // The stretch in the band that lasts to the last tick.
            if (!overFresh.settledAt)
                holdingSince_[i].reset();
            else if (overFresh.secondsOutside > 0.0 || !holdingSince_[i])
                holdingSince_[i] = overFresh.settledAt;
            const Millis due = *start + objective.to;
            now.onTrack = lastTime < due || (holdingSince_[i] && *holdingSince_[i] <= due);
        } else {
            breached_[i] = breached_[i] || overFresh.secondsOutside > 0.0;
            now.onTrack = !breached_[i];
        }
    }
    judged_ = ticks.size();
    return now_;
}

std::optional<int> ShadowRun::score()
{
    const size_t count = exercise_->objectives.size();
    if (count == 0)
        return std::nullopt;
    // Once the run has ended, the debrief's own score, rounded.
    if (recorder_.finished()) {
        const std::optional<double> total = runScore(*exercise_, recorder_.results());
        if (!total)
            return std::nullopt;
        return static_cast<int>(std::lround(*total));
    }
    size_t good = 0;
    for (const ObjectiveNow& now : objectivesNow())
        good += now.onTrack ? 1 : 0;
    return static_cast<int>(good * 100 / count);
}

std::vector<TrendPoint> ShadowRun::newTrendPoints()
{
    std::vector<TrendPoint> points;
    const std::vector<Tick>& ticks = recorder_.recording().ticks;
    const auto emit = [&](const Tick& tick, Millis second) {
        TrendPoint& point = points.emplace_back();
        point.time = second;
        for (const Objective& objective : exercise_->objectives) {
            point.values.push_back(tick.values[objective.tag - 1]);
            point.references.push_back(objective.reference.tag != 0 ? tick.values[objective.reference.tag - 1]
                                                                    : objective.reference.value);
        }
    };
    // A second's point is the last tick at or before it, known once a tick
    // at or after it has run. Across a gap in the ticks (stepping stopped)
    // the seconds without a tick of their own are left out.
    for (; sampled_ < ticks.size(); ++sampled_) {
        const Tick& tick = ticks[sampled_];
        while (nextSample_ <= tick.time) {
            if (tick.time == nextSample_) {
                emit(tick, nextSample_);
                nextSample_ += 1000;
                continue;
            }
            if (sampled_ > 0)
                emit(ticks[sampled_ - 1], nextSample_);
            nextSample_ = std::max(nextSample_ + 1000, (tick.time + 999) / 1000 * 1000);
        }
    }
    return points;
}
