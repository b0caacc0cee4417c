#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/runtime/async_mutex.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/task.hpp"

namespace vyn::runtime {
namespace {

asio::awaitable<void> yield() {
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);
}

asio::awaitable<void> join_all(std::vector<TaskHandle> tasks) {
    for (auto& task : tasks) co_await task.join();
}

// Real threads, no manual stepping: the kit's own locking has to hold.
TEST(RuntimeThreads, AsyncMutexExcludesAcrossWorkers) {
    Runtime rt(4);
    AsyncMutex mutex;
    int counter = 0;  // guarded by mutex
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<TaskHandle> tasks;
    for (int t = 0; t < 8; ++t) {
        tasks.push_back(
            spawn(rt.executor(),
                  [](AsyncMutex& m, int& c, std::atomic<int>& in,
                     std::atomic<int>& over) -> asio::awaitable<void> {
                      for (int i = 0; i < 200; ++i) {
                          auto guard = co_await m.lock();
                          if (in.fetch_add(1) != 0) over.fetch_add(1);
                          const int seen = c;
                          co_await yield();  // give other workers every chance to barge in
                          c = seen + 1;
                          in.fetch_sub(1);
                      }
                  }(mutex, counter, inside, overlaps)));
    }
    block_on(rt, join_all(std::move(tasks)));
    EXPECT_EQ(counter, 8 * 200);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(RuntimeThreads, BoundedChannelDeliversEveryValueOnceToManyConsumers) {
    Runtime rt(4);
    Channel<std::int64_t> ch(4);
    constexpr int kProducers = 4, kConsumers = 3, kEach = 500;
    std::atomic<std::int64_t> sum{0};
    std::atomic<int> count{0};
    std::vector<TaskHandle> producers, consumers;
    for (int p = 0; p < kProducers; ++p) {
        producers.push_back(
            spawn(rt.executor(), [](Channel<std::int64_t>& c, int base) -> asio::awaitable<void> {
                for (int i = 0; i < kEach; ++i) {
                    auto sent = co_await c.send(base + i);
                    EXPECT_TRUE(sent);
                }
            }(ch, p * kEach)));
    }
    for (int c = 0; c < kConsumers; ++c) {
        consumers.push_back(spawn(rt.executor(),
                                  [](Channel<std::int64_t>& c, std::atomic<std::int64_t>& s,
                                     std::atomic<int>& n) -> asio::awaitable<void> {
                                      while (auto v = co_await c.receive()) {
                                          s += *v;
                                          ++n;
                                      }
                                  }(ch, sum, count)));
    }
    block_on(rt, join_all(std::move(producers)));
    ch.close();
    block_on(rt, join_all(std::move(consumers)));
    constexpr std::int64_t total = kProducers * kEach;
    EXPECT_EQ(count.load(), total);
    EXPECT_EQ(sum.load(), total * (total - 1) / 2);
}

TEST(RuntimeThreads, AbortFromAPlainThreadEndsAWaitingTask) {
    Runtime rt(2);
    Channel<int> ch;
    auto task = spawn(rt.executor(), [](Channel<int>& c) -> asio::awaitable<void> {
        (void)co_await c.receive();
    }(ch));
    task.abort();
    block_on(rt, task.join());
    EXPECT_TRUE(task.is_finished());
    ASSERT_TRUE(ch.try_send(1));
    EXPECT_EQ(ch.try_receive(), std::optional<int>(1))
        << "the aborted receiver must not have taken it";
}

TEST(RuntimeThreads, ShutdownWithTasksStillWaiting) {
    Runtime rt(2);
    auto task = spawn(rt.executor(), []() -> asio::awaitable<void> {
        Timer timer(co_await asio::this_coro::executor, MonotonicClock::time_point::max());
        co_await timer.async_wait(asio::use_awaitable);
    }());
    rt.shutdown();
    rt.shutdown();
    EXPECT_FALSE(task.is_finished());
}

}  // namespace
}  // namespace vyn::runtime
