/*
 * Measures two coroutine primitives on an io_context driven from one thread: a value sent through
 * one channel and echoed back through another, and repeated locking of a mutex nobody else wants.
 * Each iteration spawns its own coroutine, so the spawn cost is part of the figure.
 */
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "core/runtime/async_mutex.hpp"
#include "core/runtime/channel.hpp"

namespace vyn::runtime {
namespace {

// One value through an unbounded channel to a receiver that is already waiting:
// the hand-over path every inbound SIP message and media event takes.
void BM_ChannelRoundTrip(benchmark::State& state) {
    asio::io_context ctx;
    Channel<int> ping, pong;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            while (auto v = co_await ping.receive()) (void)pong.try_send(*v);
        },
        asio::detached);
    int received = 0;
    for (auto _ : state) {
        asio::co_spawn(
            ctx,
            [&]() -> asio::awaitable<void> {
                (void)ping.try_send(1);
                received += *co_await pong.receive();
            },
            asio::detached);
        // A context that has run out of work stays stopped, and without this restart poll would
        // return 0 at once.
        ctx.restart();
        while (ctx.poll() > 0) {
        }
    }
    benchmark::DoNotOptimize(received);
    // The echo loop runs until receive yields no value; the poll after closing lets it finish
    // before the channels it refers to are destroyed.
    ping.close();
    ctx.restart();
    ctx.poll();
}
BENCHMARK(BM_ChannelRoundTrip);

void BM_AsyncMutexUncontended(benchmark::State& state) {
    asio::io_context ctx;
    AsyncMutex mutex;
    const auto rounds = state.range(0);
    for (auto _ : state) {
        asio::co_spawn(
            ctx,
            [&]() -> asio::awaitable<void> {
                for (std::int64_t i = 0; i < rounds; ++i) {
                    auto guard = co_await mutex.lock();
                    benchmark::DoNotOptimize(guard.owns_lock());
                }
            },
            asio::detached);
        ctx.restart();
        ctx.run();
    }
    // With Arg(1000) one iteration locks 1000 times, so the rate is per lock.
    state.SetItemsProcessed(state.iterations() * rounds);
}
BENCHMARK(BM_AsyncMutexUncontended)->Arg(1000);

}  // namespace
}  // namespace vyn::runtime
