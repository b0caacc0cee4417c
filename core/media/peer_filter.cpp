#include "core/media/peer_filter.hpp"

#include <algorithm>

namespace vyn::media {
namespace {

bool contains(const std::vector<asio::ip::address>& list, const asio::ip::address& ip) {
  return std::ranges::find(list, ip) != list.end();
}

void add_refused(MediaPeerFilter& filter, const asio::ip::address& ip) {
  if (!contains(filter.refused_ips, ip)) {
    filter.refused_ips.push_back(ip);
  }
}

}  // namespace

bool is_latchable_address(const asio::ip::address& address) {
  if (address.is_unspecified()) {
    return true;
  }
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  }
  const auto b = address.to_v6().to_bytes();
  return (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] & 0xFE) == 0xFC;
}

bool source_allowed(const MediaPeerFilter& filter, const asio::ip::udp::endpoint& source,
                    MediaPeerFilter::Instant now) {
  const asio::ip::address ip = source.address();
  if (ip.is_unspecified()) {
    return false;
  }
  if (filter.negotiated_peer && filter.negotiated_peer->address() == ip) {
    return true;
  }
  // A source latched through the window stays the peer until a new remote description
  // arrives; without this the inbound audio of a NATed peer stops when the window ends.
  if (filter.accepted_source_ip && *filter.accepted_source_ip == ip) {
    return true;
  }
  if (contains(filter.refused_ips, ip)) {
    return false;
  }
  if (!filter.negotiated_peer) {
    return false;
  }
  return filter.relatch_deadline && now <= *filter.relatch_deadline && filter.relatch_allowed &&
         !filter.peer_confirmed && source.port() == filter.negotiated_peer->port() &&
         (!filter.accepted_source_ip || *filter.accepted_source_ip == ip);
}

bool accept_source(MediaPeerFilter& filter, const asio::ip::udp::endpoint& source, MediaPeerFilter::Instant now,
                   bool rtcp) {
  if (!source_allowed(filter, source, now)) {
    return false;
  }
  if (filter.negotiated_peer && filter.negotiated_peer->address() == source.address()) {
    filter.peer_confirmed = true;
    filter.accepted_source_ip.reset();
    filter.relatch_deadline.reset();
    filter.relatch_allowed = false;
    if (!rtcp && source.port() != filter.negotiated_peer->port()) {
      filter.learned_peer = source;
    }
    return true;
  }
  filter.accepted_source_ip = source.address();
  filter.learned_peer = source;
  // One latch per negotiated peer: no other address may take over afterwards.
  filter.relatch_allowed = false;
  return true;
}

void set_negotiated_peer(MediaPeerFilter& filter, const asio::ip::udp::endpoint& peer, MediaPeerFilter::Instant now,
                         bool media_running) {
  if (filter.negotiated_peer && *filter.negotiated_peer == peer) {
    return;
  }
  if (filter.accepted_source_ip) {
    add_refused(filter, *filter.accepted_source_ip);
  }
  if (filter.negotiated_peer && !filter.negotiated_peer->address().is_unspecified()) {
    add_refused(filter, filter.negotiated_peer->address());
  }
  while (filter.refused_ips.size() > max_refused_ips) {
    filter.refused_ips.erase(filter.refused_ips.begin());
  }
  filter.negotiated_peer = peer;
  if (peer.address().is_unspecified()) {
    filter.learned_peer.reset();
  } else {
    filter.learned_peer = peer;
  }
  filter.relatch_allowed = is_latchable_address(peer.address());
  if (filter.relatch_allowed && media_running) {
    filter.relatch_deadline = runtime::deadline_after(now, latch_window);
  } else {
    filter.relatch_deadline.reset();
  }
  filter.peer_confirmed = false;
  filter.accepted_source_ip.reset();
}

void arm_latch_window(MediaPeerFilter& filter, MediaPeerFilter::Instant now) {
  if (filter.relatch_allowed && filter.negotiated_peer && !filter.relatch_deadline) {
    filter.relatch_deadline = runtime::deadline_after(now, latch_window);
  }
}

}  // namespace vyn::media
