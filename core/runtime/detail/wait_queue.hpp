#pragma once

// Parked asynchronous operations, shared by AsyncMutex, Channel and TaskHandle.
//
// A parked operation leaves its queue exactly once, under the owner's mutex: taken
// by a waker (who hands it the lock, a value or room), or removed by cancellation.
// Whoever removes it completes it, so a cancelled waiter can never also be granted.
// Completion is always posted to the handler's executor, never run inline, so no
// user code runs under the owner's mutex. A handler without an associated executor
// would complete on the system executor: await these operations from a coroutine
// or bind an executor.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <variant>

namespace vyn::runtime::detail {

template <class Payload, class... Args>
class Waiter {
  public:
    explicit Waiter(std::uint64_t id) : id_(id) {}
    virtual ~Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Posts the parked handler with these arguments. Call once.
    virtual void complete(Args... args) = 0;
    std::uint64_t id() const noexcept { return id_; }

    Payload payload{};

  private:
    std::uint64_t id_;
};

template <class Handler, class Payload, class... Args>
class HandlerWaiter final : public Waiter<Payload, Args...> {
  public:
    HandlerWaiter(std::uint64_t id, Handler&& handler)
        : Waiter<Payload, Args...>(id),
          handler_(std::move(handler)),
          work_(asio::prefer(asio::get_associated_executor(handler_),
                             asio::execution::outstanding_work.tracked)) {}

    void complete(Args... args) override {
        auto ex = asio::get_associated_executor(handler_);
        asio::post(ex, [handler = std::move(handler_), work = std::move(work_),
                        tuple = std::make_tuple(std::move(args)...)]() mutable {
            std::apply([&](auto&&... a) { std::move(handler)(std::move(a)...); }, std::move(tuple));
        });
    }

  private:
    Handler handler_;
    std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                       asio::execution::outstanding_work.tracked))>
        work_;
};

template <class Payload, class... Args>
class WaitQueue {
  public:
    using Node = std::unique_ptr<Waiter<Payload, Args...>>;

    bool empty() const noexcept { return nodes_.empty(); }
    std::size_t size() const noexcept { return nodes_.size(); }
    Waiter<Payload, Args...>& front() noexcept { return *nodes_.front(); }

    Node pop_front() {
        Node node = std::move(nodes_.front());
        nodes_.pop_front();
        return node;
    }

    void push_back(Node node) { nodes_.push_back(std::move(node)); }

    // Removes the waiter with this id; null when it has already left.
    Node remove(std::uint64_t id) {
        for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
            if ((*it)->id() == id) {
                Node node = std::move(*it);
                nodes_.erase(it);
                return node;
            }
        }
        return nullptr;
    }

    std::uint64_t next_id() noexcept { return ++last_id_; }

  private:
    std::list<Node> nodes_;
    std::uint64_t last_id_ = 0;
};

// Cancellation-slot handler for a parked waiter. Holds the owner weakly and finds
// the waiter by id, so it is harmless after the waiter has completed.
template <class State, class Queue, class Abort>
class CancelParked {
  public:
    CancelParked(std::weak_ptr<State> state, Queue State::*queue, std::uint64_t id, Abort abort)
        : state_(std::move(state)), queue_(queue), id_(id), abort_(std::move(abort)) {}

    void operator()(asio::cancellation_type type) {
        using asio::cancellation_type;
        if ((type & (cancellation_type::terminal | cancellation_type::partial |
                     cancellation_type::total)) == cancellation_type::none) {
            return;
        }
        auto state = state_.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        if (auto node = ((*state).*queue_).remove(id_)) abort_(*node);
    }

  private:
    std::weak_ptr<State> state_;
    Queue State::*queue_;
    std::uint64_t id_;
    Abort abort_;
};

// Parks `handler` at the back of `state->*queue`; the caller holds state->mutex.
// Cancellation through the handler's slot removes it and calls abort(waiter).
template <class Payload, class... Args, class State, class Handler, class Abort>
Waiter<Payload, Args...>& park(const std::shared_ptr<State>& state,
                               WaitQueue<Payload, Args...> State::*queue, Handler&& handler,
                               Abort abort) {
    using Queue = WaitQueue<Payload, Args...>;
    using H = std::decay_t<Handler>;
    Queue& q = (*state).*queue;
    const std::uint64_t id = q.next_id();
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
        slot.template emplace<CancelParked<State, Queue, Abort>>(std::weak_ptr<State>(state), queue,
                                                                 id, std::move(abort));
    }
    auto node =
        std::make_unique<HandlerWaiter<H, Payload, Args...>>(id, std::forward<Handler>(handler));
    auto& ref = *node;
    q.push_back(std::move(node));
    return ref;
}

}  // namespace vyn::runtime::detail
