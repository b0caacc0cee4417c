/*
 * Exercises the coroutine lock on a manually driven loop, so that queueing, hand-over and
 * cancellation happen in a chosen order. Each locker coroutine logs its name once it has the lock
 * and parks its guard in a shared vector, which keeps the lock held after the coroutine ends.
 * Destroying that guard and settling the loop lets the next waiter run. Settling between spawns
 * fixes the arrival order.
 */
#include "core/runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <string>
#include <vector>

#include "tests/runtime/manual_loop.hpp"

namespace vyn::runtime {
namespace {

class AsyncMutexTest : public testing::ManualLoop {
  protected:
    // Takes the lock, records the name, holds the lock until `hold` is released.
    TaskHandle locker(std::string name) {
        // The lambda captures nothing and gets its state as parameters, since the closure is a
        // temporary that dies after this statement while the coroutine frame keeps its parameters.
        return spawn(executor(),
                     [](AsyncMutex& m, std::vector<std::string>& log, std::string n,
                        std::vector<AsyncMutex::Guard>& held) -> asio::awaitable<void> {
                         auto guard = co_await m.lock();
                         log.push_back(n);
                         held.push_back(std::move(guard));
                     }(mutex, order, std::move(name), held));
    }

    // Needs a guard in held, because erasing begin() of an empty vector is undefined.
    void release_oldest() {
        held.erase(held.begin());
        settle();
    }

    // Declared before held, so on teardown the guards are destroyed while the mutex still exists.
    AsyncMutex mutex;
    std::vector<std::string> order;
    std::vector<AsyncMutex::Guard> held;
};

TEST_F(AsyncMutexTest, ServesWaitersInArrivalOrder) {
    auto a = locker("a");
    settle();
    auto b = locker("b");
    settle();
    auto c = locker("c");
    settle();
    EXPECT_EQ(order, (std::vector<std::string>{"a"}));
    EXPECT_EQ(mutex.waiter_count(), 2u);
    // Each call lets the next waiter store its guard, so held is filled again before the following
    // call.
    release_oldest();
    release_oldest();
    release_oldest();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(mutex.is_locked());
}

TEST_F(AsyncMutexTest, CancelledWaiterNeverTakesTheLockAndOthersKeepTheirTurn) {
    auto a = locker("a");
    settle();
    auto b = locker("b");
    settle();
    auto c = locker("c");
    settle();
    // Aborting b drops the waiters from two to one, so two releases, for a and c, free the lock.
    b.abort();
    settle();
    EXPECT_TRUE(b.is_finished());
    EXPECT_EQ(mutex.waiter_count(), 1u);
    release_oldest();
    release_oldest();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(mutex.is_locked());
}

// The lock has been handed to the waiter (its resumption is queued) when the
// cancellation arrives: it must pass the lock on instead of keeping it.
TEST_F(AsyncMutexTest, WaiterCancelledAfterTheHandOverPassesTheLockOn) {
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    asio::cancellation_signal cancel;
    bool got_lock = false;
    bool aborted = false;
    // The lambda is passed uncalled, so co_spawn keeps the closure alive and reference captures
    // work here.
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            auto g = co_await mutex.lock();
            got_lock = true;
        },
        asio::bind_cancellation_slot(cancel.slot(),
                                     [&](std::exception_ptr e) { aborted = e != nullptr; }));
    auto next = locker("next");
    settle();
    ASSERT_EQ(mutex.waiter_count(), 2u);

    guard->unlock();  // hands over; the first waiter's resumption is now queued
    // No settle() may come before this: the waiter would resume with the lock and the cancellation
    // would arrive too late.
    cancel.emit(asio::cancellation_type::terminal);
    settle();

    EXPECT_FALSE(got_lock);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(order, (std::vector<std::string>{"next"}));
}

TEST_F(AsyncMutexTest, TryLockFailsWhileHeldAndGuardsReleaseOnMove) {
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);
    EXPECT_FALSE(mutex.try_lock());
    AsyncMutex::Guard moved = std::move(*first);
    // The moved-from guard owns nothing, so destroying it later does not unlock a second time.
    EXPECT_FALSE(first->owns_lock());
    EXPECT_TRUE(mutex.is_locked());
    moved = AsyncMutex::Guard{};  // assignment releases the old lock
    EXPECT_FALSE(mutex.is_locked());
}

}  // namespace
}  // namespace vyn::runtime
