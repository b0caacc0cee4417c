/*
 * Runs the RTCP sender as one coroutine that waits for a tick, reads inputs, builds, protects and
 * sends. The stop request is polled before the wait, so one raised during the wait takes effect a
 * round later.
 */
#include "core/media/rtcp/rtcp_task.hpp"

#include "core/runtime/clock.hpp"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vyn::media {

asio::awaitable<void> rtcp_task(RtcpTaskPorts ports) {
  const auto executor = co_await asio::this_coro::executor;
  runtime::Timer timer(executor);
  auto next_tick = runtime::MonotonicClock::now();
  RtcpReporter reporter;
  for (;;) {
    if (ports.stop_requested()) co_return;
    timer.expires_at(next_tick);
    co_await timer.async_wait(asio::use_awaitable);
    // Stepping from the scheduled time, not the current one, keeps delays from adding up.
    next_tick += kRtcpInterval;

    auto inputs = ports.read_inputs();
    if (!inputs) continue;
    auto packet = reporter.build(*inputs);
    if (const auto protected_ok = ports.protect(packet)) {
      if (!*protected_ok) continue;
      ports.count_srtcp_protected();
    }
    if (co_await ports.send(std::move(packet))) ports.count_rtcp_sent();
  }
}

}  // namespace vyn::media
