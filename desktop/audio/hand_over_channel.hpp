#pragma once

// An unbounded channel between plain threads whose ends are counted: the receiver
// learns when the last sender is gone, and a value sent after the receiver is gone
// comes back whole to the sender, so whatever it carries can be used elsewhere.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vyn::audio {

namespace detail {

template <class T>
struct HandOverState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;          // under mutex
    std::size_t senders = 0;      // under mutex
    bool receiver_gone = false;   // under mutex
};

}  // namespace detail

template <class T>
class ChannelSender {
  public:
    explicit ChannelSender(std::shared_ptr<detail::HandOverState<T>> state) : state_(std::move(state)) {
        const std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    ChannelSender(const ChannelSender& other) : ChannelSender(other.state_) {}
    ChannelSender(ChannelSender&& other) noexcept = default;
    ChannelSender& operator=(ChannelSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~ChannelSender() {
        if (!state_) return;
        const std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->ready.notify_all();
    }

    // None when queued; the value itself when the receiver is gone.
    std::optional<T> send(T value) {
        const std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone) return std::optional<T>(std::move(value));
        state_->queue.push_back(std::move(value));
        state_->ready.notify_all();
        return std::nullopt;
    }

  private:
    std::shared_ptr<detail::HandOverState<T>> state_;
};

template <class T>
class ChannelReceiver {
  public:
    explicit ChannelReceiver(std::shared_ptr<detail::HandOverState<T>> state) : state_(std::move(state)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() { close(); }

    // Waits without a limit for the next value; none once every sender is gone and
    // nothing is left queued.
    std::optional<T> receive() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    // From now on sends come back; what is still queued is handed out once.
    std::deque<T> close() {
        std::deque<T> left;
        if (!state_) return left;
        const std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        left.swap(state_->queue);
        return left;
    }

  private:
    std::shared_ptr<detail::HandOverState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_hand_over_channel() {
    auto state = std::make_shared<detail::HandOverState<T>>();
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace vyn::audio
