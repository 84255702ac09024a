/*
 * Counts attempts in token buckets that are brought up to date only when asked, from the time the
 * caller passes in, so no timer runs.
 */
#include "class/limiter.h"

#include <algorithm>

void TokenBucket::refill(SteadyTime now)
{
    // The first call finds last_ unset and only records the time. With capacity 10 and 0.2 a
    // second, an emptied bucket holds one token again after 5 seconds.
    if (last_ != SteadyTime{} && now > last_) {
        const double elapsed = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min(capacity_, tokens_ + elapsed * perSecond_);
    }
    if (now > last_)
        last_ = now;
}

bool TokenBucket::take(SteadyTime now)
{
    refill(now);
    if (tokens_ < 1.0)
        return false;
    tokens_ -= 1.0;
    return true;
}

bool TokenBucket::full(SteadyTime now) const
{
    TokenBucket copy = *this;
    copy.refill(now);
    return copy.tokens_ >= capacity_;
}

bool KeyedLimiter::take(const std::string& key, SteadyTime now)
{
    auto found = buckets_.find(key);
    if (found == buckets_.end()) {
        if (buckets_.size() >= maxKeys_) {
            // The sweep walks the whole table, so it waits until the table is full.
            std::erase_if(buckets_, [&](const auto& entry) { return entry.second.full(now); });
            if (buckets_.size() >= maxKeys_)
                return false;
        }
        found = buckets_.emplace(key, TokenBucket(capacity_, perSecond_)).first;
    }
    return found->second.take(now);
}

bool KeyedLimiter::allows(const std::string& key, SteadyTime now) const
{
    const auto found = buckets_.find(key);
    if (found == buckets_.end())
        return true;
    TokenBucket copy = found->second;
    return copy.take(now);
}
