#pragma once

// Member definitions of Channel<T>; included by channel.hpp only.

namespace vyn::runtime {

template <class T>
Channel<T>::Channel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

template <class T>
Channel<T> Channel<T>::bounded(std::size_t capacity) {
    if (capacity == 0)
        throw std::invalid_argument("bounded channel needs a capacity of at least 1");
    return Channel(capacity);
}

// Caller holds mutex. Moves values of waiting senders into freed room.
template <class T>
void Channel<T>::State::admit_waiting_senders() {
    while (!senders.empty() && has_room()) {
        auto sender = senders.pop_front();
        buffer.push_back(std::move(*sender->payload));
        sender->complete(asio::error_code{});
    }
}

template <class T>
std::expected<void, SendError> Channel<T>::try_send(T value) {
    const std::shared_ptr<State> state = state_;  // see keep-alive note in channel.hpp
    std::lock_guard lock(state->mutex);
    if (state->closed) return std::unexpected(SendError::closed);
    if (!state->receivers.empty()) {
        // Only possible with an empty buffer: hand the value over directly.
        state->receivers.pop_front()->complete(asio::error_code{},
                                               std::optional<T>(std::move(value)));
        return {};
    }
    if (!state->has_room()) return std::unexpected(SendError::full);
    state->buffer.push_back(std::move(value));
    return {};
}

template <class T>
template <class Token>
auto Channel<T>::async_send(T value, Token&& token) {
    return asio::async_initiate<Token, void(asio::error_code)>(
        [owner = state_](auto handler, T v) {
            // Completing may resume the coroutine elsewhere and free this initiation
            // object; use only locals from here on.
            const std::shared_ptr<State> state = owner;
            std::lock_guard lock(state->mutex);
            auto& waiter = detail::park(state, &State::senders, std::move(handler), [](auto& w) {
                w.complete(asio::error::operation_aborted);
            });
            waiter.payload.emplace(std::move(v));
            if (state->closed) {
                state->senders.remove(waiter.id())->complete(asio::error::broken_pipe);
                return;
            }
            if (!state->receivers.empty()) {
                auto sender = state->senders.remove(waiter.id());
                state->receivers.pop_front()->complete(asio::error_code{},
                                                       std::move(sender->payload));
                sender->complete(asio::error_code{});
                return;
            }
            // Queued senders keep their order: admit from the front only.
            state->admit_waiting_senders();
        },
        token, std::move(value));
}

template <class T>
asio::awaitable<std::expected<void, SendError>> Channel<T>::send(T value) {
    const std::shared_ptr<State> state = state_;  // see keep-alive note in channel.hpp
    {
        std::lock_guard lock(state->mutex);
        if (state->closed) co_return std::unexpected(SendError::closed);
        if (state->senders.empty() && (!state->receivers.empty() || state->has_room())) {
            if (!state->receivers.empty()) {
                state->receivers.pop_front()->complete(asio::error_code{},
                                                       std::optional<T>(std::move(value)));
            } else {
                state->buffer.push_back(std::move(value));
            }
            co_return std::expected<void, SendError>{};
        }
    }
    asio::error_code ec;
    co_await async_send(std::move(value), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::broken_pipe) co_return std::unexpected(SendError::closed);
    if (ec) throw std::system_error(ec);
    co_return std::expected<void, SendError>{};
}

template <class T>
std::optional<T> Channel<T>::try_receive() {
    const std::shared_ptr<State> state = state_;  // see keep-alive note in channel.hpp
    std::lock_guard lock(state->mutex);
    if (state->buffer.empty()) return std::nullopt;
    std::optional<T> value(std::move(state->buffer.front()));
    state->buffer.pop_front();
    state->admit_waiting_senders();
    return value;
}

template <class T>
template <class Token>
auto Channel<T>::async_receive(Token&& token) {
    return asio::async_initiate<Token, void(asio::error_code, std::optional<T>)>(
        [owner = state_](auto handler) {
            const std::shared_ptr<State> state = owner;  // see async_send
            std::lock_guard lock(state->mutex);
            auto& waiter = detail::park(state, &State::receivers, std::move(handler), [](auto& w) {
                w.complete(asio::error::operation_aborted, std::optional<T>());
            });
            if (!state->buffer.empty() || state->closed) {
                auto node = state->receivers.remove(waiter.id());
                std::optional<T> value;
                if (!state->buffer.empty()) {
                    value.emplace(std::move(state->buffer.front()));
                    state->buffer.pop_front();
                    state->admit_waiting_senders();
                }
                node->complete(asio::error_code{}, std::move(value));
            }
        },
        token);
}

template <class T>
asio::awaitable<std::optional<T>> Channel<T>::receive() {
    const std::shared_ptr<State> state = state_;  // see keep-alive note in channel.hpp
    {
        std::lock_guard lock(state->mutex);
        if (!state->buffer.empty()) {
            std::optional<T> value(std::move(state->buffer.front()));
            state->buffer.pop_front();
            state->admit_waiting_senders();
            co_return value;
        }
        if (state->closed) co_return std::nullopt;
    }
    co_return co_await async_receive(asio::use_awaitable);
}

// A plain function, not a coroutine: g++ 12 may destroy twice a temporary that
// holds a capturing lambda inside a co_await expression.
template <class T>
auto Channel<T>::race_receive(const asio::strand<asio::any_io_executor>& strand, Timer& timer) {
    return asio::experimental::make_parallel_group(
               async_receive(asio::bind_executor(strand, asio::experimental::deferred)),
               timer.async_wait(asio::experimental::deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
}

template <class T>
asio::awaitable<std::expected<T, ReceiveError>> Channel<T>::receive_until(
    MonotonicClock::time_point deadline) {
    const std::shared_ptr<State> state = state_;  // see keep-alive note in channel.hpp
    {
        std::lock_guard lock(state->mutex);
        if (!state->buffer.empty()) {
            T value(std::move(state->buffer.front()));
            state->buffer.pop_front();
            state->admit_waiting_senders();
            co_return value;
        }
        if (state->closed) co_return std::unexpected(ReceiveError::closed);
    }
    // Both completions run on one strand: the group's bookkeeping and the
    // cancellation it sends to the loser are then never concurrent.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    Timer timer(strand, deadline);
    // Both operations always finish; a value handed over while the timer fired is
    // still in the receive result, so nothing is lost.
    auto [order, receive_ec, value, timer_ec] = co_await race_receive(strand, timer);
    if (value) co_return std::move(*value);
    if (!receive_ec) co_return std::unexpected(ReceiveError::closed);
    if (order[0] == 1 && !timer_ec) co_return std::unexpected(ReceiveError::timed_out);
    throw std::system_error(receive_ec);
}

template <class T>
void Channel<T>::close() {
    const std::shared_ptr<State> state = state_;  // see keep-alive note in channel.hpp
    std::lock_guard lock(state->mutex);
    if (state->closed) return;
    state->closed = true;
    // Receivers wait only while the buffer is empty, so they all get "closed".
    while (!state->receivers.empty()) {
        state->receivers.pop_front()->complete(asio::error_code{}, std::optional<T>());
    }
    while (!state->senders.empty()) state->senders.pop_front()->complete(asio::error::broken_pipe);
}

template <class T>
bool Channel<T>::is_closed() const {
    const std::shared_ptr<State> state = state_;  // see keep-alive note in channel.hpp
    std::lock_guard lock(state->mutex);
    return state->closed;
}

template <class T>
std::size_t Channel<T>::size() const {
    const std::shared_ptr<State> state = state_;  // see keep-alive note in channel.hpp
    std::lock_guard lock(state->mutex);
    return state->buffer.size();
}

}  // namespace vyn::runtime
