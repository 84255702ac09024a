/*
 * Works off one ordered queue of writes and questions on a single thread, which alone uses the
 * store once start has been called. run takes leading writes as batches and questions one at a
 * time; a transient failure goes through fallBehind into timed retries until catchUp ends them.
 * mutex_ guards the queue, status and retry state and is released while the store works. Several
 * calls to post_ are made with mutex_ held, so it has to defer the handler: one run inline that
 * called write or ask would lock mutex_ again.
 */
#include "class/writer.h"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    bool ok = true;
    bool transient = false;
    std::string why;
};

// Runs work on the store. A failure the database did not classify (out of
// memory, most likely) counts as transient when asked: a write is then
// tried again rather than dropped.
template <class Work> Outcome attempt(Work work, bool otherFailuresTransient)
{
    try {
        work();
    } catch (const SqlError& error) {
        return {false, error.transient, error.what()};
    } catch (const std::exception& error) {
        return {false, otherFailuresTransient, error.what()};
    }
    return {};
}

}  // namespace

StoreWriter::StoreWriter(std::unique_ptr<Store> store, Post post, Log log, WriterLimits limits)
    : store_(std::move(store)), post_(std::move(post)), log_(std::move(log)), limits_(limits)
{
}

void StoreWriter::start()
{
    thread_ = std::thread([this] { run(); });
}

StoreWriter::~StoreWriter()
{
    // After an explicit stop the thread is no longer joinable, so stop is not repeated.
    if (thread_.joinable())
        stop(std::chrono::milliseconds(0));
}

bool StoreWriter::write(StoreWrite write, std::function<void()> committed)
{
    // Taken before the write is moved into the queue; the same measure is subtracted when it
    // leaves.
    const size_t size = writeSize(write);
    std::lock_guard lock(mutex_);
    // Questions do not count towards the limits. Writes count until committed or dropped,
    // including those in a running transaction: with 200000 pending under the default limits, the
    // next is refused.
    if (stopping_ || status_.pending >= limits_.mostWrites || status_.pendingBytes + size > limits_.mostBytes) {
        ++status_.refused;
        return false;
    }
    queue_.push_back(Item{true, std::move(write), std::move(committed), {}, {}});
    ++status_.pending;
    status_.pendingBytes += size;
    wake_.notify_one();
    return true;
}

void StoreWriter::ask(std::function<void(Store&)> job, std::function<void(bool, const std::string&)> done)
{
    std::lock_guard lock(mutex_);
    if (stopping_ || status_.behind) {
        const std::string why =
            stopping_ ? std::string("the server is stopping") : "the store is not answering: " + status_.lastError;
        post_([done = std::move(done), why] { done(false, why); });
        return;
    }
    queue_.push_back(Item{false, {}, {}, std::move(job), std::move(done)});
    wake_.notify_one();
}

StoreStatus StoreWriter::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

std::vector<StoreWrite> StoreWriter::stop(std::chrono::milliseconds within)
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The deadline is checked between store calls, not during one, so the join below can
        // outlast it.
        deadline_ = Clock::now() + within;
        wake_.notify_one();
    }
    if (thread_.joinable())
        thread_.join();
    std::vector<StoreWrite> left;
    std::lock_guard lock(mutex_);
    // The thread has ended or never started, so the queue holds just what was not done: writes go
    // back to the caller in order, questions are answered with false.
    for (Item& item : queue_) {
        if (item.isWrite)
            left.push_back(std::move(item.write));
        else
            post_([done = std::move(item.done)] { done(false, "the server is stopping"); });
    }
    queue_.clear();
    return left;
}

void StoreWriter::fallBehind(std::unique_lock<std::mutex>&, const std::string& why)
{
    // Only the first failure of an outage sets the start time and logs; later ones refresh
    // lastError and lengthen the wait.
    if (!status_.behind) {
        status_.behind = true;
        status_.behindSince = wallMillis();
        log_("the store is behind: " + why + "; " + std::to_string(status_.pending) +
             (status_.pending == 1 ? " write waits" : " writes wait") + " in memory");
    }
    status_.lastError = why;
    // With the default limits the waits run 50, 100, 200, 400, 800, 1600, then 2000 ms; catchUp
    // resets retry_ to 0, so the next outage starts at 50 again.
    retry_ = retry_.count() == 0 ? limits_.firstRetry : std::min(retry_ * 2, limits_.longestRetry);
    // Questions waiting behind the writes would wait as long; they are
    // answered now.
    for (auto item = queue_.begin(); item != queue_.end();) {
        if (item->isWrite) {
            ++item;
            continue;
        }
        post_([done = std::move(item->done), why] { done(false, "the store is not answering: " + why); });
        item = queue_.erase(item);
    }
}

void StoreWriter::catchUp(std::unique_lock<std::mutex>&)
{
    if (status_.behind) {
        // Whole seconds, rounded down: 1999 ms is logged as 1 s.
        const int64_t seconds = (wallMillis() - status_.behindSince) / 1000;
        log_("the store has caught up after " + std::to_string(seconds) + " s");
    }
    status_.behind = false;
    status_.lastError.clear();
    retry_ = std::chrono::milliseconds(0);
}

// Waits out the retry interval, or less once stopping and the deadline comes
// first. false when the deadline has passed.
bool StoreWriter::waitToRetry(std::unique_lock<std::mutex>& lock)
{
    auto until = Clock::now() + retry_;
    const bool wasStopping = stopping_;
    if (stopping_)
        until = std::min(until, deadline_);
    // The predicate watches only for a change of stopping_: a newly queued write does not cut the
    // interval short, but stop does, which leads to one more attempt at once if the deadline is
    // still ahead.
    wake_.wait_until(lock, until, [&] { return stopping_ != wasStopping; });
    return !(stopping_ && Clock::now() >= deadline_);
}

void StoreWriter::finishWrites(std::unique_lock<std::mutex>&, size_t count)
{
    // Gathered so that a whole batch costs one post, its callbacks running in queue order.
    std::vector<std::function<void()>> callbacks;
    for (size_t i = 0; i < count; ++i) {
        Item& item = queue_.front();
        --status_.pending;
        status_.pendingBytes -= writeSize(item.write);
        if (item.committed)
            callbacks.push_back(std::move(item.committed));
        queue_.pop_front();
    }
    if (!callbacks.empty()) {
        post_([callbacks = std::move(callbacks)] {
            for (const auto& callback : callbacks)
                callback();
        });
    }
}

void StoreWriter::writeBatch(std::unique_lock<std::mutex>& lock)
{
    std::vector<StoreWrite> batch;
    for (const Item& item : queue_) {
        // A question ends the batch, which keeps the order: write, write, question, write becomes
        // a batch of two, the question, then a batch of one.
        if (!item.isWrite || batch.size() >= limits_.batch)
            break;
        // Copied, not moved: after a transient failure the queue still holds the writes for the
        // next attempt.
        batch.push_back(item.write);
    }
    lock.unlock();
    const Outcome outcome = attempt([&] { store_->apply(batch); }, true);
    lock.lock();
    if (outcome.ok) {
        // The batch is still at the front: while unlocked, other threads only append, and only
        // this thread removes.
        finishWrites(lock, batch.size());
        catchUp(lock);
    } else if (outcome.transient) {
        fallBehind(lock, outcome.why);
    } else {
        writeOneByOne(lock, batch.size());
    }
}

// A batch the store refused for good: each write in a transaction of its
// own, so that only the faulty one is dropped.
void StoreWriter::writeOneByOne(std::unique_lock<std::mutex>& lock, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const StoreWrite write = queue_.front().write;
        lock.unlock();
        const Outcome outcome = attempt([&] { store_->apply({write}); }, true);
        lock.lock();
        if (outcome.ok) {
            finishWrites(lock, 1);
        } else if (outcome.transient) {
            // This write and those after it stay queued, and run tries them again after the wait.
            fallBehind(lock, outcome.why);
            return;
        } else {
            // The item goes without its committed callback being called, so the caller is never
            // told that it was stored.
            ++status_.dropped;
            log_(std::string("the store refused for good one ") + writeKind(write) +
                 " write, which is lost: " + outcome.why);
            --status_.pending;
            status_.pendingBytes -= writeSize(write);
            queue_.pop_front();
        }
    }
    // Reached even when writes were dropped, since a store that refuses a write for good is still
    // answering.
    catchUp(lock);
}

void StoreWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // When stopping, the queue is worked off until empty or the deadline; stop collects the
        // rest.
        if (stopping_ && (queue_.empty() || Clock::now() >= deadline_))
            break;
        if (status_.behind) {
            if (!waitToRetry(lock))
                break;
            // Without this probe an idle writer would stay behind, and ask would go on refusing
            // questions, until some write came along.
            if (queue_.empty() || !queue_.front().isWrite) {
                // Nothing to write: a question to the database tells
                // whether it is back.
                lock.unlock();
                const Outcome outcome = attempt(
                    [&] {
                        store_->connection().reconnect();
                        store_->connection().run("SELECT 1");
                    },
                    true);
                lock.lock();
                if (outcome.ok)
                    catchUp(lock);
                else
                    fallBehind(lock, outcome.why);
                continue;
            }
            writeBatch(lock);
            continue;
        }
        if (queue_.empty()) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            continue;
        }
        if (queue_.front().isWrite) {
            writeBatch(lock);
            continue;
        }
        // Taken off the queue before it runs, so a failed question is answered with false and not
        // tried again.
        Item item = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // With false here, a job's exception other than SqlError is reported to its asker but does
        // not mark the store as behind.
        const Outcome outcome = attempt(
            [&] {
                store_->connection().reconnect();
                item.job(*store_);
            },
            false);
        post_([done = std::move(item.done), outcome] { done(outcome.ok, outcome.why); });
        lock.lock();
        if (outcome.transient)
            fallBehind(lock, outcome.why);
    }
}
