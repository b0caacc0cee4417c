#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/error.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "core/runtime/clock.hpp"
#include "core/runtime/detail/wait_queue.hpp"

namespace vyn::runtime {

enum class SendError {
    closed,  // the channel was closed; the value is dropped
    full,    // try_send on a bounded channel at capacity
};

enum class ReceiveError {
    closed,     // closed and drained
    timed_out,  // the deadline passed first
};

// A multi-producer, multi-consumer FIFO channel. Unbounded by default; bounded
// channels make send() wait for room. Receivers are served in arrival order and a
// value handed to a receiver is never lost to a timeout or a cancellation.
// close() wakes every waiting receiver (they get what is left, then "closed") and
// every waiting sender (SendError::closed). Thread-safe; share it by reference or
// shared_ptr. Waiters' io_contexts must outlive the channel.
template <class T>
class Channel {
  public:
    Channel() : Channel(0) {}
    // capacity 0 means unbounded.
    explicit Channel(std::size_t capacity);
    ~Channel() { close(); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    static Channel bounded(std::size_t capacity);

    // Never waits.
    std::expected<void, SendError> try_send(T value);
    // Waits for room on a bounded channel; fails only when closed.
    asio::awaitable<std::expected<void, SendError>> send(T value);

    std::optional<T> try_receive();
    // nullopt once closed and drained.
    asio::awaitable<std::optional<T>> receive();
    asio::awaitable<std::expected<T, ReceiveError>> receive_until(
        MonotonicClock::time_point deadline);

    void close();
    bool is_closed() const;
    std::size_t size() const;
    std::size_t capacity() const noexcept { return state_->capacity; }

  private:
    struct State {
        explicit State(std::size_t cap) : capacity(cap) {}
        mutable std::mutex mutex;
        const std::size_t capacity;
        bool closed = false;
        std::deque<T> buffer;
        // Receivers complete with (error, value): value empty means closed.
        detail::WaitQueue<std::monostate, asio::error_code, std::optional<T>> receivers;
        // Senders waiting for room carry their value.
        detail::WaitQueue<std::optional<T>, asio::error_code> senders;

        bool has_room() const { return capacity == 0 || buffer.size() < capacity; }
        void admit_waiting_senders();
    };

    template <class Token>
    auto async_receive(Token&& token);
    template <class Token>
    auto async_send(T value, Token&& token);
    auto race_receive(const asio::strand<asio::any_io_executor>& strand, Timer& timer);

    // Keep-alive: a completed waiter may resume on another thread and destroy the
    // channel (say, a reply channel owned by the receiver) while the completing call
    // still holds the state's mutex, so every member works on a local copy of state_.
    std::shared_ptr<State> state_;
};

}  // namespace vyn::runtime

#include "core/runtime/detail/channel_impl.hpp"
