/*
 * Checks that block_on runs a coroutine to its end on another thread and hands its result or
 * exception back to the caller. Most cases start a Runtime whose workers run the coroutine while
 * the test thread waits. The last two call block_on from a thread that is already running the
 * target context, and expect std::logic_error instead of a wait that could not end.
 */
#include "core/runtime/block_on.hpp"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/runtime/channel.hpp"
#include "core/runtime/runtime.hpp"

namespace vyn::runtime {
namespace {

TEST(BlockOn, ReturnsTheResultComputedOnTheRuntime) {
    Runtime rt(2);
    auto result = block_on(rt.context(), []() -> asio::awaitable<std::string> {
        EXPECT_TRUE(Runtime::in_worker_thread());
        co_return std::string(current_thread_name());
    }());
    EXPECT_TRUE(result.starts_with("softphone-rt-")) << result;
    EXPECT_FALSE(Runtime::in_worker_thread());
}

TEST(BlockOn, WaitsForWorkThatSuspends) {
    Runtime rt(1);
    Channel<int> ch;
    // The value comes from a third thread, so the receive may suspend on an empty channel or find
    // 42 already buffered; both orders must give 42.
    NamedThread producer("producer", [&] { (void)ch.try_send(42); });
    auto got = block_on(rt, [](Channel<int>& c) -> asio::awaitable<std::optional<int>> {
        co_return co_await c.receive();
    }(ch));
    EXPECT_EQ(got, std::optional<int>(42));
}

TEST(BlockOn, PropagatesExceptions) {
    Runtime rt(1);
    EXPECT_THROW(block_on(rt,
                          []() -> asio::awaitable<void> {
                              throw std::runtime_error("inside");
                              // Unreachable, but it makes the lambda a coroutine. Without it the
                              // throw would happen in the call itself, before block_on is entered.
                              co_return;
                          }()),
                 std::runtime_error);
}

TEST(BlockOn, HandlesResultsWithoutADefaultConstructor) {
    struct NoDefault {
        explicit NoDefault(int v) : value(v) {}
        int value;
    };
    Runtime rt(1);
    auto r = block_on(rt, []() -> asio::awaitable<NoDefault> { co_return NoDefault(3); }());
    EXPECT_EQ(r.value, 3);
}

TEST(BlockOn, RefusesToRunOnARuntimeThread) {
    Runtime rt(1);
    auto inner_refused = block_on(rt, [](Runtime& r) -> asio::awaitable<bool> {
        try {
            // This runs on the runtime's single worker, so blocking here would keep the inner
            // coroutine from being run at all.
            block_on(r, []() -> asio::awaitable<void> { co_return; }());
        } catch (const std::logic_error&) {
            co_return true;
        }
        co_return false;
    }(rt));
    EXPECT_TRUE(inner_refused);
}

TEST(BlockOn, RefusesOnTheThreadRunningAPlainContext) {
    asio::io_context ctx;
    bool refused = false;
    // Posted so that block_on is called from inside ctx.run(). The context belongs to no Runtime,
    // so the refusal cannot depend on being a Runtime worker.
    asio::post(ctx, [&] {
        try {
            block_on(ctx, []() -> asio::awaitable<void> { co_return; }());
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    ctx.run();
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace vyn::runtime
