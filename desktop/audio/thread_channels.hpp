#pragma once

// The two channels between the backend and a call's audio thread: the control
// channel (false asks for a restart, true for a stop) and the one-shot start report.
// Both are blocking and work for plain threads; a closed end is seen by the other
// side, and a value sent to an end that is gone comes back to the sender.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vyn::audio {

enum class ControlWait { message, timed_out, closed };

class ControlChannel {
  public:
    // False when the receiver is gone (the message is dropped).
    bool send(bool stop) {
        const std::lock_guard lock(mutex_);
        if (receiver_gone_) return false;
        queue_.push_back(stop);
        ready_.notify_all();
        return true;
    }
    void close_sender() {
        const std::lock_guard lock(mutex_);
        sender_gone_ = true;
        ready_.notify_all();
    }
    void close_receiver() {
        const std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        queue_.clear();
    }
    // Waits up to `wait` for a message; `value` receives it.
    ControlWait receive_for(std::chrono::milliseconds wait, bool& value) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, wait, [&] { return !queue_.empty() || sender_gone_; });
        if (!queue_.empty()) {
            value = queue_.front();
            queue_.pop_front();
            return ControlWait::message;
        }
        return sender_gone_ ? ControlWait::closed : ControlWait::timed_out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<bool> queue_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
};

using SharedControlChannel = std::shared_ptr<ControlChannel>;

// At most one report: success (none) or a failure text.
class StartReport {
  public:
    enum class Outcome { reported, sender_gone, timed_out };

    void send(std::optional<std::string> failure) {
        const std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        value_ = std::move(failure);
        ready_.notify_all();
    }
    // The sender is released without a report.
    void drop_sender() {
        const std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        gone_ = true;
        ready_.notify_all();
    }
    Outcome wait_for(std::chrono::milliseconds budget, std::optional<std::string>& failure) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, budget, [&] { return done_; })) return Outcome::timed_out;
        if (gone_) return Outcome::sender_gone;
        failure = value_;
        return Outcome::reported;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool done_ = false;
    bool gone_ = false;
    std::optional<std::string> value_;
};

using SharedStartReport = std::shared_ptr<StartReport>;

}  // namespace vyn::audio
