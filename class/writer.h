#pragma once
// The store's own thread. The server hands it writes and questions and goes
// on; what a write's caller learns, it learns once the write has committed
// (an input is acknowledged only then). Writes wait in order in memory
// while the store cannot take them (down, full, failing) and go in as soon
// as it can again: the class carries on live, the instructor sees that the
// store is behind, and nothing that was acknowledged depends on memory.
// The backlog is bounded; when it is full a write is refused at once, and
// a refused input is simply not acknowledged, so the page sends it again.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "class/store.h"

struct StoreStatus {
    bool behind = false;      // the store failed its last attempt and has not caught up
    size_t pending = 0;       // writes not yet committed
    size_t pendingBytes = 0;  // about how much memory they hold
    std::string lastError;    // while behind
    int64_t behindSince = 0;  // wall time when it fell behind
    uint64_t refused = 0;     // writes refused because the backlog was full
    uint64_t dropped = 0;     // writes the store refused for good (a fault of ours; each is logged)
};

struct WriterLimits {
    size_t mostWrites = 200000;
    size_t mostBytes = size_t(64) << 20;
    size_t batch = 256;  // writes in one transaction at most
    std::chrono::milliseconds firstRetry{50};
    std::chrono::milliseconds longestRetry{2000};
};

class StoreWriter {
public:
    // Runs a handler on the server's own thread.
    using Post = std::function<void(std::function<void()>)>;
    // A line for the server's log; called from the store's thread.
    using Log = std::function<void(const std::string&)>;

    // The thread starts with start(): until then the store is the caller's
    // to read from (a restarted server's state).
    StoreWriter(std::unique_ptr<Store> store, Post post, Log log, WriterLimits limits = {});
    ~StoreWriter();

    Store& storeBeforeStart() { return *store_; }
    void start();

    // Queues a write; committed runs through post once it is in the store.
    // false, and nothing queued, when the backlog is full or the writer stops.
    bool write(StoreWrite write, std::function<void()> committed = {});

    // Runs job with the store once every write queued before it has
    // committed, then done(true, "") through post; done(false, reason) when
    // the job failed, or at once, without running it, while the store is
    // behind. A question asked of a failing store gets a quick answer
    // rather than a wait of unknown length.
    void ask(std::function<void(Store&)> job, std::function<void(bool, const std::string&)> done);

    StoreStatus status() const;

    // Takes no more writes and gives the store until the deadline to take
    // what waits; returns what it could not write.
    std::vector<StoreWrite> stop(std::chrono::milliseconds within);

private:
    struct Item {
        bool isWrite = true;
        StoreWrite write;
        std::function<void()> committed;
        std::function<void(Store&)> job;
        std::function<void(bool, const std::string&)> done;
    };

    void run();
    void fallBehind(std::unique_lock<std::mutex>& lock, const std::string& why);
    void catchUp(std::unique_lock<std::mutex>& lock);
    bool waitToRetry(std::unique_lock<std::mutex>& lock);
    void writeBatch(std::unique_lock<std::mutex>& lock);
    void writeOneByOne(std::unique_lock<std::mutex>& lock, size_t count);
    void finishWrites(std::unique_lock<std::mutex>& lock, size_t count);

    std::unique_ptr<Store> store_;
    Post post_;
    Log log_;
    WriterLimits limits_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    StoreStatus status_;
    std::chrono::milliseconds retry_{0};
    bool stopping_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::thread thread_;
};
