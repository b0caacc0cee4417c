#include "core/media/telephone_event.hpp"

namespace vyn::media {

std::optional<std::uint8_t> dtmf_event_code(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<std::uint8_t>(digit - '0');
  if (digit == '*') return 10;
  if (digit == '#') return 11;
  if (digit >= 'A' && digit <= 'D') return static_cast<std::uint8_t>(12 + digit - 'A');
  if (digit >= 'a' && digit <= 'd') return static_cast<std::uint8_t>(12 + digit - 'a');
  return std::nullopt;
}

std::optional<TelephoneEventPacket> next_telephone_event_packet(std::deque<DtmfEvent>& queue,
                                                                std::uint16_t tick_units) {
  if (queue.empty()) {
    return std::nullopt;
  }
  DtmfEvent& e = queue.front();
  const bool fresh = e.duration == 0 && e.finished == 0 && e.ended == 0;
  if (e.finished == 0) {
    if (e.body_packets_left > 0) {
      --e.body_packets_left;
    } else {
      e.finished = 1;
      if (e.ended == 0) {
        e.ended = 1;
        e.end_packets_left = 3;
      }
    }
  }
  bool remove_after = false;
  if (e.ended == 0) {
    e.duration = e.duration > 0xFFFF - tick_units ? 0xFFFF : static_cast<std::uint16_t>(e.duration + tick_units);
  } else {
    if (e.end_packets_left == 0) {
      queue.pop_front();
      return std::nullopt;
    }
    --e.end_packets_left;
    remove_after = e.end_packets_left == 0;
  }
  TelephoneEventPacket packet;
  packet.starts_event = fresh;
  packet.payload[0] = e.event;
  packet.payload[1] = static_cast<std::uint8_t>((e.ended != 0 ? 0x80 : 0) | (e.volume & 0x3F));
  packet.payload[2] = static_cast<std::uint8_t>(e.duration >> 8);
  packet.payload[3] = static_cast<std::uint8_t>(e.duration);
  if (remove_after) {
    queue.pop_front();
  }
  return packet;
}

std::optional<char> receive_telephone_event(DtmfReceiveState& state, std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) {
    return std::nullopt;
  }
  ReceivedTelephoneEvent event;
  event.code = payload[0];
  const bool end = (payload[1] & 0x80) != 0;
  event.volume = payload[1] & 0x3F;
  event.duration = static_cast<std::uint16_t>((payload[2] << 8) | payload[3]);
  if (!end) {
    event.state = TelephoneEventState::InProgress;
    state.current = event;
    return std::nullopt;
  }
  static constexpr char digits[] = "0123456789*#ABCD";
  if (event.code > 15) {
    return std::nullopt;
  }
  event.state = TelephoneEventState::Ended;
  const ReceivedTelephoneEvent previous = state.current;
  state.current = event;
  state.last = event;
  if (previous.state == TelephoneEventState::None) {
    return digits[event.code];
  }
  if (previous.code == event.code && previous.state == TelephoneEventState::InProgress) {
    return digits[event.code];
  }
  return std::nullopt;
}

}  // namespace vyn::media
