#pragma once
// A thread of its own for slow work that must not hold up the server's:
// hashing a password takes a fraction of a second and 64 MiB. Jobs run one
// at a time, in order; a bounded queue refuses more.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class Worker {
public:
    explicit Worker(size_t mostWaiting);
    ~Worker();

    // false, and the job dropped, when mostWaiting jobs wait already.
    bool submit(std::function<void()> job);

private:
    void run();

    size_t mostWaiting_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};
