#pragma once

#include "core/media/rtcp/rtcp_reporter.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vyn::media {

inline constexpr std::chrono::milliseconds kRtcpInterval{500};

// How the RTCP task reaches its session. Each hook takes the lock it needs by itself;
// none is called with another hook's lock held.
struct RtcpTaskPorts {
  std::function<bool()> stop_requested;
  // The tick's inputs, or nothing when the peer's RTP address is not known yet.
  std::function<std::optional<RtcpTickInputs>()> read_inputs;
  // SRTCP under the session's SRTP lock: nullopt without SRTP contexts, false when the
  // protection failed (nothing is sent then), true when protected.
  std::function<std::optional<bool>(std::vector<std::uint8_t>&)> protect;
  // Sends to the peer's RTP address on the RTP socket; false without a socket or when the
  // send failed.
  std::function<asio::awaitable<bool>(std::vector<std::uint8_t>)> send;
  std::function<void()> count_srtcp_protected;
  std::function<void()> count_rtcp_sent;
};

// Every 500 ms, the first tick at once; late ticks complete back to back.
asio::awaitable<void> rtcp_task(RtcpTaskPorts ports);

}  // namespace vyn::media
