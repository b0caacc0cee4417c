#include "core/media/ice/ice_gather_session.hpp"
#include "core/media/ice/stun_message.hpp"
#include "core/media/ice/turn_allocate_summary.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto message = vyn::media::parse_stun_message(bytes)) {
    // Whatever parses encodes again and parses to the same attributes.
    const auto encoded = vyn::media::encode_stun_message(*message);
    auto again = vyn::media::parse_stun_message(encoded);
    if (!again || again->attributes != message->attributes) __builtin_trap();
  }
  (void)vyn::media::parse_allocate_response(bytes);
  vyn::media::IceGatherSession session;
  (void)vyn::media::apply_binding_response(session, bytes);
  (void)vyn::media::apply_allocate_response(session, bytes);
  return 0;
}
