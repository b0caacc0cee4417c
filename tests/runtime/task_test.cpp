#include "core/runtime/task.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/runtime/channel.hpp"
#include "tests/runtime/manual_loop.hpp"

namespace vyn::runtime {
namespace {

using namespace std::chrono_literals;

bool ended_by_abort(const TaskHandle& task) {
    try {
        if (auto failure = task.failure()) std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    }
    return false;
}

class TaskTest : public testing::ManualLoop {
  protected:
    TaskTest() {
        set_task_failure_handler([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                reported.push_back(ex.what());
            }
        });
    }
    ~TaskTest() override { set_task_failure_handler(nullptr); }

    std::vector<std::string> reported;
};

asio::awaitable<void> wait_until(MonotonicClock::time_point deadline, bool& reached_end) {
    Timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
    reached_end = true;
}

// A "no bound" budget of 2^64-1 ms must mean "wait for ever", not an overflowed
// deadline in the past; and abort must still end the wait at once.
TEST_F(TaskTest, UnboundedDeadlineWaitsUntilAborted) {
    const auto deadline = deadline_after(std::chrono::duration<std::uint64_t, std::milli>{
        std::numeric_limits<std::uint64_t>::max()});
    EXPECT_EQ(deadline, MonotonicClock::time_point::max());
    bool reached_end = false;
    auto task = spawn(executor(), wait_until(deadline, reached_end));
    settle();
    advance(24h * 365 * 100);
    EXPECT_FALSE(task.is_finished());
    task.abort();
    settle();
    EXPECT_TRUE(task.is_finished());
    EXPECT_FALSE(reached_end);
    EXPECT_TRUE(ended_by_abort(task));
    EXPECT_TRUE(reported.empty()) << "an abort is not a failure";
}

TEST_F(TaskTest, AbortReachesTheOperationThatIsPending) {
    Channel<int> ch;
    bool after_receive = false;
    auto task = spawn(executor(), [](Channel<int>& c, bool& after) -> asio::awaitable<void> {
        (void)co_await c.receive();
        after = true;
    }(ch, after_receive));
    settle();
    task.abort();
    settle();
    EXPECT_TRUE(task.is_finished());
    EXPECT_FALSE(after_receive);
    EXPECT_TRUE(ended_by_abort(task));
}

// A task body that catches the abort cannot keep running: its next wait fails too.
TEST_F(TaskTest, SwallowedAbortStillEndsTheTaskAtItsNextWait) {
    bool second_wait_done = false;
    auto task = spawn(executor(), [](bool& done) -> asio::awaitable<void> {
        Timer timer(co_await asio::this_coro::executor);
        timer.expires_at(deadline_after(1h));
        try {
            co_await timer.async_wait(asio::use_awaitable);
        } catch (const std::system_error&) {
        }
        timer.expires_at(deadline_after(1s));
        co_await timer.async_wait(asio::use_awaitable);
        done = true;
    }(second_wait_done));
    settle();
    task.abort();
    settle();
    advance(2s);
    EXPECT_TRUE(task.is_finished());
    EXPECT_FALSE(second_wait_done);
}

TEST_F(TaskTest, AbortBeforeTheFirstStepStillEndsTheTask) {
    bool reached_end = false;
    auto task = spawn(executor(), wait_until(deadline_after(1s), reached_end));
    task.abort();
    settle();
    advance(2s);
    EXPECT_TRUE(task.is_finished());
    EXPECT_FALSE(reached_end);
}

TEST_F(TaskTest, AbortAfterTheEndChangesNothing) {
    bool reached_end = false;
    auto task = spawn(executor(), wait_until(deadline_after(1s), reached_end));
    advance(1s);
    ASSERT_TRUE(task.is_finished());
    task.abort();
    settle();
    EXPECT_TRUE(reached_end);
    EXPECT_EQ(task.failure(), nullptr);
}

TEST_F(TaskTest, DroppingTheHandleDetaches) {
    bool reached_end = false;
    spawn(executor(), wait_until(deadline_after(1s), reached_end));
    advance(1s);
    EXPECT_TRUE(reached_end);
}

TEST_F(TaskTest, JoinWaitsForTheEndAndAFailureIsReported) {
    auto failing = spawn(executor(), []() -> asio::awaitable<void> {
        Timer timer(co_await asio::this_coro::executor, deadline_after(1s));
        co_await timer.async_wait(asio::use_awaitable);
        throw std::runtime_error("boom");
    }());
    bool joined = false;
    spawn_detached(executor(), [](TaskHandle t, bool& j) -> asio::awaitable<void> {
        co_await t.join();
        j = true;
    }(failing, joined));
    settle();
    EXPECT_FALSE(joined);
    advance(1s);
    EXPECT_TRUE(joined);
    ASSERT_NE(failing.failure(), nullptr);
    EXPECT_EQ(reported, (std::vector<std::string>{"boom"}));

    // Joining a finished task returns at once.
    bool joined_late = false;
    spawn_detached(executor(), [](TaskHandle t, bool& j) -> asio::awaitable<void> {
        co_await t.join();
        j = true;
    }(failing, joined_late));
    settle();
    EXPECT_TRUE(joined_late);
}

TEST_F(TaskTest, DetachedFailureIsReported) {
    spawn_detached(executor(), []() -> asio::awaitable<void> {
        throw std::runtime_error("detached boom");
        co_return;
    }());
    settle();
    EXPECT_EQ(reported, (std::vector<std::string>{"detached boom"}));
}

}  // namespace
}  // namespace vyn::runtime
