#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "core/runtime/named_thread.hpp"

namespace vyn::desktop::commands {

// Threads on which command bodies may block (for locks, for a whole SIP transaction):
// a job goes to an idle thread, or to a new one when none is idle, so a body waiting
// for a lock never holds up another. Threads are named "softphone-blocking-N" and
// are not runtime workers, so block_on is allowed on them. Jobs still queued at
// shutdown are dropped (their destructors answer their calls).
//
// Lock order: the pool's mutex is taken alone and never held while a job runs.
class BlockingPool {
  public:
    BlockingPool() = default;
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs `job` on a pool thread; a job submitted after shutdown is dropped.
    void submit(std::move_only_function<void()> job);
    void shutdown();
    std::size_t thread_count() const;

  private:
    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;  // guarded by mutex_
    std::size_t idle_ = 0;                       // guarded by mutex_
    bool stopping_ = false;                      // guarded by mutex_
    std::vector<runtime::NamedThread> threads_;  // guarded by mutex_
};

}  // namespace vyn::desktop::commands
