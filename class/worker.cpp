/*
 * Runs submitted jobs one after another on a thread started by the constructor; submit, run and
 * the destructor share the queue and the stop flag under one mutex.
 */
#include "class/worker.h"

Worker::Worker(size_t mostWaiting) : mostWaiting_(mostWaiting)
{
    thread_ = std::thread([this] { run(); });
}

Worker::~Worker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Waiting jobs are dropped; join waits only for the one running.
        jobs_.clear();
        wake_.notify_one();
    }
    thread_.join();
}

bool Worker::submit(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    if (stopping_ || jobs_.size() >= mostWaiting_)
        return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
}

void Worker::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_)
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked while the job runs, so submit does not block on it.
        lock.unlock();
        job();
        lock.lock();
    }
}
