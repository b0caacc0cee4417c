#include "core/media/ice/ice_candidate.hpp"

#include <nlohmann/json.hpp>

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
  return 0;
}

nlohmann::ordered_json candidate_json(const IceCandidate& candidate) {
  nlohmann::ordered_json out;
  out["typ"] = ice_candidate_type_word(candidate.typ);
  out["address"] = candidate.address;
  out["port"] = candidate.port;
  out["priority"] = candidate.priority;
  out["foundation"] = candidate.foundation;
  return out;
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
  return (type_preference(type) << 24) + (65535u << 8) + 255u;
}

IceCandidate make_ice_candidate(IceCandidateType type, std::string address, std::uint16_t port) {
  static constexpr std::string_view kPrefix[] = {"h-", "s-", "r-"};
  IceCandidate candidate;
  candidate.typ = type;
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
  nlohmann::ordered_json out;
  out["state"] = ice_gather_state_word(report.state);
  out["selected"] = report.selected ? candidate_json(*report.selected) : nlohmann::ordered_json(nullptr);
  out["candidates"] = nlohmann::ordered_json::array();
  for (const auto& candidate : report.candidates) out["candidates"].push_back(candidate_json(candidate));
  out["force_relay"] = report.force_relay;
  out["gather_ms"] = report.gather_ms;
  out["note"] = report.note;
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vyn::media
