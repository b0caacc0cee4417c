#pragma once

#include "core/media/ice/stun_message.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vyn::media {

// The product token every request carries in SOFTWARE.
inline constexpr std::string_view kStunSoftware = "VYN-Softphone";

std::vector<std::uint8_t> build_binding_request(const StunTransactionId& id);
std::vector<std::uint8_t> build_allocate_request(const StunTransactionId& id);
// Allocate with long-term credentials; MESSAGE-INTEGRITY is the last attribute.
std::vector<std::uint8_t> encode_stun_with_integrity(const StunTransactionId& id, std::string_view username,
                                                     std::string_view realm, std::string_view nonce,
                                                     std::string_view password);

// Success responses made up locally for the synthetic gather.
std::vector<std::uint8_t> synth_binding_response(const StunTransactionId& id, const Ipv4SocketAddress& mapped);
std::vector<std::uint8_t> synth_allocate_response(const StunTransactionId& id, const Ipv4SocketAddress& relayed,
                                                  const Ipv4SocketAddress& mapped);

}  // namespace vyn::media
