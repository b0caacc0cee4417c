#pragma once

#include "core/media/ice/ice_gather_session.hpp"
#include "core/media/ice/ice_slots.hpp"

#include <expected>
#include <optional>
#include <string>

namespace vyn::media {

inline constexpr std::string_view kSyntheticGatherNote = "lab synthetic gather complete";

// Feeds made-up Binding and Allocate responses for the given addresses through the same
// handling live answers take; sends nothing.
std::expected<IceGatherReport, IceGatherError> run_candidate_gathering(
    IceGatherSession& session, const std::optional<Ipv4SocketAddress>& server_reflexive,
    const std::optional<Ipv4SocketAddress>& relay);

// The engine gather: the local address comes from the caller (local address discovery);
// on success the last-report slot holds a copy of the returned report. Errors are the
// display texts.
std::expected<IceGatherReport, std::string> gather_ice_candidates(
    const TurnConfigSlot& turn_slot, IceReportSlot& report_slot, std::string local_ip, std::uint16_t local_port,
    const std::optional<Ipv4SocketAddress>& server_reflexive, const std::optional<Ipv4SocketAddress>& relay);

}  // namespace vyn::media
