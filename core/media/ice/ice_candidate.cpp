/*
 * Turns candidate types and gather states into fixed words, builds candidates with their
 * foundation and priority, and writes a gather report as JSON, keeping no state between calls.
 */
#include "core/media/ice/ice_candidate.hpp"

#include "core/json/writer.hpp"

namespace vyn::media {

namespace {

std::uint32_t type_preference(IceCandidateType type) {
  switch (type) {
    case IceCandidateType::Host:
      return 126;
    case IceCandidateType::ServerReflexive:
      return 100;
    case IceCandidateType::Relayed:
      return 0;
  }
  // Reached only for a value outside the enum, which then ranks like a relayed candidate.
  return 0;
}

}  // namespace

std::string_view ice_candidate_type_word(IceCandidateType type) {
  switch (type) {
    case IceCandidateType::Host:
      return "host";
    case IceCandidateType::ServerReflexive:
      return "server_reflexive";
    case IceCandidateType::Relayed:
      return "relayed";
  }
  return "host";
}

std::string_view ice_candidate_type_short_name(IceCandidateType type) {
  switch (type) {
    case IceCandidateType::Host:
      return "host";
    case IceCandidateType::ServerReflexive:
      return "srflx";
    case IceCandidateType::Relayed:
      return "relay";
  }
  return "host";
}

std::uint32_t ice_candidate_priority(IceCandidateType type) {
  // Host gives (126 << 24) + 16777215 = 2130706431, server-reflexive 1694498815 and relayed
  // 16777215, so two candidates of one type have equal priority.
  return (type_preference(type) << 24) + (65535u << 8) + 255u;
}

IceCandidate make_ice_candidate(IceCandidateType type, std::string address, std::uint16_t port) {
  // Indexed by the numeric value of the type, so the order must follow IceCandidateType.
  static constexpr std::string_view kPrefix[] = {"h-", "s-", "r-"};
  IceCandidate candidate;
  candidate.typ = type;
  // Built before the next line moves the address away. The port is left out, so candidates that
  // differ only in port share a foundation.
  candidate.foundation = std::string(kPrefix[static_cast<std::size_t>(type)]) + address;
  candidate.address = std::move(address);
  candidate.port = port;
  candidate.priority = ice_candidate_priority(type);
  return candidate;
}

std::string_view ice_gather_state_word(IceGatherState state) {
  switch (state) {
    case IceGatherState::Idle:
      return "idle";
    case IceGatherState::Gathering:
      return "gathering";
    case IceGatherState::Complete:
      return "complete";
    case IceGatherState::Failed:
      return "failed";
  }
  return "idle";
}

std::string ice_gather_report_to_json(const IceGatherReport& report) {
  return json::write(report, json::Style::indented);
}

}  // namespace vyn::media
