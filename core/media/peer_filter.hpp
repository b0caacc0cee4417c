#pragma once

// Which datagram sources belong to a call's peer, and where the peer really is: a peer
// whose SDP address is private or unspecified may be latched from another address on
// the negotiated port during a short window after media starts (symmetric RTP).

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <optional>
#include <vector>

#include "core/runtime/clock.hpp"

namespace vyn::media {

struct MediaPeerFilter {
  using Instant = runtime::MonotonicClock::time_point;

  std::vector<asio::ip::address> refused_ips;  // oldest first, at most 8
  std::optional<Instant> relatch_deadline;
  std::optional<asio::ip::udp::endpoint> learned_peer;
  std::optional<asio::ip::udp::endpoint> negotiated_peer;
  bool peer_confirmed = false;
  bool relatch_allowed = true;
  std::optional<asio::ip::address> accepted_source_ip;
};

inline constexpr auto latch_window = std::chrono::seconds(2);
inline constexpr std::size_t max_refused_ips = 8;

// Whether a datagram from source may be looked at; changes nothing.
bool source_allowed(const MediaPeerFilter& filter, const asio::ip::udp::endpoint& source,
                    MediaPeerFilter::Instant now);

// source_allowed, then learning from the accepted source.
bool accept_source(MediaPeerFilter& filter, const asio::ip::udp::endpoint& source, MediaPeerFilter::Instant now,
                   bool rtcp);

// The filter's part of applying a remote description: installs a new negotiated peer
// (nothing changes when it is the current one).
void set_negotiated_peer(MediaPeerFilter& filter, const asio::ip::udp::endpoint& peer, MediaPeerFilter::Instant now,
                         bool media_running);

// Opens the latching window when media starts, if it applies and is not open yet.
void arm_latch_window(MediaPeerFilter& filter, MediaPeerFilter::Instant now);

// 10/8, 172.16/12, 192.168/16, 169.254/16, fe80::/10, fc00::/7 or unspecified.
bool is_latchable_address(const asio::ip::address& address);

}  // namespace vyn::media
