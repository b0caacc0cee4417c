#include "desktop/commands/serial_lane.hpp"

#include <utility>

namespace vyn::desktop::commands {

SerialLane::SerialLane() : thread_("softphone-commands", [this] { run(); }) {}

SerialLane::~SerialLane() { shutdown(); }

void SerialLane::push(CommandJob job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    // `job` is dropped here, outside the lock: it answers as cancelled.
}

bool SerialLane::idle() {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !running_;
}

void SerialLane::shutdown() {
    std::deque<CommandJob> cancelled;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        cancelled.swap(queue_);
        wake_.notify_all();
    }
    cancelled.clear();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialLane::run() {
    for (;;) {
        std::optional<CommandJob> job;
        {
            std::unique_lock lock(mutex_);
            running_ = false;
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job.emplace(std::move(queue_.front()));
            queue_.pop_front();
            running_ = true;
        }
        job->run();
        job.reset();  // a job answers when it ends, so it ends before the lane counts as idle
    }
}

}  // namespace vyn::desktop::commands
