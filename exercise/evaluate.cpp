/*
 * Judges objectives and counts warnings one tick at a time. The constructor turns each objective
 * into a Limit and either queues it in waiting_ or files it under its event, where eventStarted
 * finds it. tick moves objectives from waiting_ to active_ as their windows open, adds to their
 * figures and drops them once the window has passed. results changes nothing in the judge, so it
 * can be asked at any point of a run. The free functions feed a recording through such a judge.
 */
#include "exercise/evaluate.h"

#include <cmath>

RunJudge::RunJudge(const Exercise& exercise)
    : exercise_(&exercise), warnings_(exercise.warnings.size()), ofEvent_(exercise.namedEvents.size())
{
    for (size_t w = 0; w < exercise.warnings.size(); ++w) {
        const int event = exercise.warnings[w].event;
        watching_.push_back(event < 0);
        if (event >= 0 && static_cast<size_t>(event) < ofEvent_.size())
            ofEvent_[static_cast<size_t>(event)].warnings.push_back(w);
    }
    judged_.resize(exercise.objectives.size());
    for (size_t i = 0; i < judged_.size(); ++i) {
        judged_[i].limit = objectiveLimit(exercise.objectives[i]);
        const int event = exercise.objectives[i].event;
        if (event < 0)
            wait(i, 0);
        else if (static_cast<size_t>(event) < ofEvent_.size())
            ofEvent_[static_cast<size_t>(event)].objectives.push_back(i);
    }
}

void RunJudge::wait(size_t objective, Millis start)
{
    const Objective& o = exercise_->objectives[objective];
    Judged& j = judged_[objective];
    j.started = true;
    if (o.kind == ObjectiveKind::settles) {
        j.begin = start + o.from;
        // Keeps the objective active after its due time, because a later tick outside the band
        // still undoes settledAt.
        j.finish = latestTime + 1;
        j.due = start + o.to;
    } else if (o.never) {
        j.begin = start;
        j.finish = exercise_->end;
        j.due = exercise_->end;
    } else {
        j.begin = start + o.from;
        j.finish = start + o.to;
        j.due = j.finish;
    }
    waiting_.emplace(j.begin, objective);
}

void RunJudge::eventStarted(int event, Millis at)
{
    if (event < 0 || static_cast<size_t>(event) >= ofEvent_.size())
        return;
    for (size_t w : ofEvent_[static_cast<size_t>(event)].warnings)
        watching_[w] = true;
    for (size_t i : ofEvent_[static_cast<size_t>(event)].objectives) {
        // An event that starts again leaves its objectives on the times of the first start.
        if (!judged_[i].started)
            wait(i, at);
    }
}

void RunJudge::tick(const Tick& tick, std::vector<int>* changed)
{
    while (!waiting_.empty() && waiting_.top().first <= tick.time) {
        active_.push_back(waiting_.top().second);
        waiting_.pop();
    }
    const double period = seconds(tick.period);
    for (size_t a = 0; a < active_.size();) {
        Judged& j = judged_[active_[a]];
        // The last active objective takes the freed place. The index a is not advanced, so that
        // the one moved in is judged at this tick too.
        if (tick.time > j.finish) {
            active_[a] = active_.back();
            active_.pop_back();
            continue;
        }
        ++a;
        ObjectiveResult& r = j.figures;
        const double deviation = limitDeviation(j.limit, tick.values.data());
        r.iae += deviation * period;
        // A NaN stays the maximum once it is there: the figure is unknown.
        if (!r.maxDeviation)
            r.maxDeviation = deviation;
        else if (!std::isnan(*r.maxDeviation) && (std::isnan(deviation) || deviation > *r.maxDeviation))
            r.maxDeviation = deviation;
        // A NaN deviation fails keepsLimit, so an unknown value counts as outside.
        if (keepsLimit(j.limit, tick.values.data())) {
            if (!r.settledAt)
                r.settledAt = tick.time;
        } else {
            j.outside += tick.period;
            r.settledAt.reset();
            j.allInBand = false;
        }
        ++r.ticks;
    }
    for (size_t w = 0; w < warnings_.size(); ++w) {
        WarningFigures& warning = warnings_[w];
        const bool holds = watching_[w] && !keepsLimit(exercise_->warnings[w].limit, tick.values.data());
        // Compared before warning.holding is updated below; the old state is what tells a
        // beginning or an end from a warning that goes on holding.
        if (holds != warning.holding && changed != nullptr)
            changed->push_back(static_cast<int>(w));
        if (holds && !warning.holding)
            ++warning.count;
        if (holds)
            warning.held += tick.period;
        warning.holding = holds;
    }
}

std::vector<ObjectiveResult> RunJudge::results(Millis stoppedAt) const
{
    std::vector<ObjectiveResult> results;
    results.reserve(judged_.size());
    for (size_t i = 0; i < judged_.size(); ++i) {
        const Judged& j = judged_[i];
        ObjectiveResult r = j.figures;
        r.secondsOutside = seconds(j.outside);
        if (exercise_->objectives[i].kind == ObjectiveKind::settles) {
            // With T at 100 s, a run that settled at 80 s but stopped at 90 s is not met, since
            // stoppedAt is short of due.
            r.met = j.started && r.settledAt && *r.settledAt <= j.due && stoppedAt >= j.due;
        } else {
            // tick fills settledAt for objectives of all kinds; it has a meaning for settles
            // alone, so it is taken out here.
            r.settledAt.reset();
            r.met = j.started && r.ticks > 0 && j.allInBand && stoppedAt >= j.due;
        }
        results.push_back(r);
    }
    return results;
}

namespace {

RunJudge judgeOf(const Exercise& exercise, const Recording& run)
{
    RunJudge judge(exercise);
    for (size_t event = 0; event < run.eventStarts.size(); ++event) {
        if (run.eventStarts[event])
            judge.eventStarted(static_cast<int>(event), *run.eventStarts[event]);
    }
    for (const Tick& tick : run.ticks)
        judge.tick(tick);
    return judge;
}

}  // namespace

std::vector<ObjectiveResult> evaluateExercise(const Exercise& exercise, const Recording& run)
{
    return judgeOf(exercise, run).results(run.stoppedAt);
}

std::vector<WarningFigures> countWarnings(const Exercise& exercise, const Recording& run)
{
    return judgeOf(exercise, run).warnings();
}

ObjectiveResult evaluateObjective(const Objective& objective, const Recording& run)
{
    Exercise exercise;
    exercise.objectives.push_back(objective);
    // Taken out of any event, the objective is queued from time 0 by the constructor; its old
    // index would mean nothing in this exercise, which has no named events.
    exercise.objectives.back().event = -1;
    exercise.end = latestTime;
    return evaluateExercise(exercise, run).front();
}
