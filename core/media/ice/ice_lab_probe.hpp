#pragma once

#include "core/media/ice/ice_slots.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace vyn::media {

struct IceLabProbeOptions {
  // From local address discovery; becomes the host candidate with the local port.
  std::string local_ip;
  std::uint16_t local_port = 0;
  std::chrono::milliseconds receive_timeout{4000};
};

// Binding, then Allocate (again with long-term credentials after a 401) against the
// configured TURN server on one blocking UDP socket. Returns the report's JSON text and
// records the report in `report_slot`, or returns the error text.
std::expected<std::string, std::string> ice_lab_gather(const TurnConfigSlot& turn_slot, IceReportSlot& report_slot,
                                                       const IceLabProbeOptions& options);

}  // namespace vyn::media
