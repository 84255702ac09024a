/*
 * Keeps the effects in force and rewrites their tags in tagTable. run() puts a new effect into a
 * list sorted by line, or drops those of a released tag. afterTick() walks that list once a tick,
 * so an effect reads what the ones before it have just written. Both write through writeTag, which
 * applies the tag's limits at each write and not once at the end.
 */
#include "exercise/effects.h"

#include <algorithm>

#include "core/model.h"
#include "core/tags.h"

namespace {

void writeTag(int tag, double value)
{
    TagRecord& record = tagTable[tag - 1];
    record.val = value;
    limitValue(record.val, record.lval, record.hval);
}

}  // namespace

double noiseDraw(uint64_t seed, uint64_t tick, int line)
{
    uint64_t z = seed ^ (tick << 20) ^ static_cast<uint64_t>(line);
    // SplitMix64.
    z += 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    const int64_t u = static_cast<int64_t>(z >> 11) - (int64_t(1) << 52);
    return static_cast<double>(u) * 0x1p-52;
}

void LastingEffects::run(const Event& event, Millis now)
{
    if (event.kind == EventKind::release) {
        effects_.erase(std::remove_if(effects_.begin(), effects_.end(),
                                      [&](const Effect& effect) { return effect.tag == event.tag; }),
                       effects_.end());
        return;
    }
    if (event.kind != EventKind::hold && event.kind != EventKind::ramp && event.kind != EventKind::drift &&
        event.kind != EventKind::noise)
        return;
    Effect effect;
    effect.line = event.line;
    effect.kind = event.kind;
    effect.tag = event.tag;
    effect.value = event.value;
    // Read before a hold writes below, so a hold without a value keeps the tag where it stood.
    effect.start = tagTable[event.tag - 1].val;
    effect.startTime = now;
    effect.duration = event.duration;
    if (event.kind == EventKind::hold) {
        if (!event.hasValue)
            effect.value = effect.start;
        writeTag(event.tag, effect.value);
    }
    // upper_bound places the effect after those of the same line, so equal lines stay in order of
    // arrival.
    const auto at = std::upper_bound(effects_.begin(), effects_.end(), effect.line,
                                     [](int line, const Effect& e) { return line < e.line; });
    effects_.insert(at, effect);
}

void LastingEffects::afterTick(uint64_t seed, uint64_t tick, Millis now, Millis period)
{
    bool rampsEnded = false;
    for (Effect& effect : effects_) {
        const double value = tagTable[effect.tag - 1].val;
        switch (effect.kind) {
        case EventKind::hold: writeTag(effect.tag, effect.value); break;
        case EventKind::ramp:
            if (now - effect.startTime >= effect.duration) {
                writeTag(effect.tag, effect.value);
                // Only marks the ramp as ended, since erasing here would upset the loop over
                // effects_. The other kinds are left alone below, as their duration is not
                // negative.
                effect.duration = -1;
                rampsEnded = true;
            } else {
                // A ramp from 10 to 20 over 4000 ms writes 12.5 at 1000 ms after its start.
                const double done = static_cast<double>(now - effect.startTime) / static_cast<double>(effect.duration);
                writeTag(effect.tag, effect.start + (effect.value - effect.start) * done);
            }
            break;
        case EventKind::drift: writeTag(effect.tag, value + effect.value * static_cast<double>(period) / 1000.0); break;
        case EventKind::noise: writeTag(effect.tag, value + effect.value * noiseDraw(seed, tick, effect.line)); break;
        default: break;
        }
    }
    if (rampsEnded)
        effects_.erase(std::remove_if(effects_.begin(), effects_.end(), [](const Effect& e) { return e.duration < 0; }),
                       effects_.end());
}
