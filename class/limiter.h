#pragma once
// Rates: how often a connection may send, an address may guess a join code,
// or anyone may try a password. A bucket holds up to `capacity` tokens and
// gains `perSecond` a second; each attempt takes one, and an empty bucket
// refuses.

#include <chrono>
#include <string>
#include <unordered_map>

using SteadyTime = std::chrono::steady_clock::time_point;

class TokenBucket {
public:
    TokenBucket(double capacity, double perSecond) : capacity_(capacity), perSecond_(perSecond), tokens_(capacity) { }

    bool take(SteadyTime now);
    // Whether the bucket has refilled: it then says nothing a fresh one would not.
    bool full(SteadyTime now) const;

private:
    void refill(SteadyTime now);

    double capacity_;
    double perSecond_;
    double tokens_;
    SteadyTime last_{};
};

// One bucket a key (an address, a name), in a table of at most maxKeys. A
// bucket that has refilled is dropped to make room; when none has, the new
// key is refused, so that a flood of keys cannot push a limited one out.
class KeyedLimiter {
public:
    KeyedLimiter(double capacity, double perSecond, size_t maxKeys)
        : capacity_(capacity), perSecond_(perSecond), maxKeys_(maxKeys)
    {
    }

    bool take(const std::string& key, SteadyTime now);
    // Whether the key could take one now, without taking it.
    bool allows(const std::string& key, SteadyTime now) const;

private:
    double capacity_;
    double perSecond_;
    size_t maxKeys_;
    std::unordered_map<std::string, TokenBucket> buckets_;
};
