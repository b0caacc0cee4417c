/*
 * Runs blocking jobs on threads that are added on demand and kept until shutdown. `mutex_` guards
 * the queue, the idle count and the thread list, while jobs run outside it.
 */
#include "desktop/commands/blocking_pool.hpp"

#include <string>
#include <utility>

namespace vyn::desktop::commands {

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(std::move_only_function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        return;  // `job` is dropped outside the lock
    }
    queue_.push_back(std::move(job));
    // A waiting thread counts as idle until it takes a job: one idle thread and two queued jobs (1
    // < 2) add a thread, one and one only wake it.
    if (idle_ < queue_.size()) {
        threads_.emplace_back("softphone-blocking-" + std::to_string(threads_.size()), [this] { work(); });
    } else {
        wake_.notify_one();
    }
}

void BlockingPool::shutdown() {
    std::deque<std::move_only_function<void()>> dropped;
    std::vector<runtime::NamedThread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        threads.swap(threads_);
        wake_.notify_all();
    }
    // Done outside the lock, because workers need the mutex to finish and be joined.
    dropped.clear();
    for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void BlockingPool::work() {
    for (;;) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

}  // namespace vyn::desktop::commands
