/*
 * Defines the data a candidate gather produces and its JSON form. A gather collects candidates,
 * picks one of them and reports both in a report that also carries the gather's state, duration
 * and a note. The json_describe overloads bind the enums and structs to their JSON words and keys,
 * and the report's description builds on those of the candidate and the state. The enum words
 * appear both there and in the word functions, so a change to one has to be made in the other.
 */
#pragma once

#include "core/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::media {

// The numeric order is the selection order.
enum class IceCandidateType : std::uint8_t { Host = 0, ServerReflexive = 1, Relayed = 2 };

std::string_view ice_candidate_type_word(IceCandidateType type);        // "host", "server_reflexive", "relayed"
std::string_view ice_candidate_type_short_name(IceCandidateType type);  // "host", "srflx", "relay"
// (type preference << 24) + (65535 << 8) + 255: local preference 65535, component 1.
std::uint32_t ice_candidate_priority(IceCandidateType type);

// One address and port at which this side may be reached. make_ice_candidate derives the
// foundation and priority from the other fields; changing the type or address by hand leaves both
// stale.
struct IceCandidate {
  IceCandidateType typ = IceCandidateType::Host;
  std::string address;
  std::uint16_t port = 0;
  std::uint32_t priority = 0;
  std::string foundation;
  // Compares the derived fields too, unlike upsert_candidate, which matches on type, address and
  // port alone.
  bool operator==(const IceCandidate&) const = default;
};

// "h-", "s-" or "r-" before the address, priority by type.
IceCandidate make_ice_candidate(IceCandidateType type, std::string address, std::uint16_t port);

enum class IceGatherState : std::uint8_t { Idle = 0, Gathering = 1, Complete = 2, Failed = 3 };
std::string_view ice_gather_state_word(IceGatherState state);

// A snapshot that owns copies of its candidates, so it stays valid after the gather session is
// gone.
struct IceGatherReport {
  IceGatherState state = IceGatherState::Idle;
  // Empty until a selection succeeds; otherwise a copy of one entry of the candidates, not a
  // reference into them.
  std::optional<IceCandidate> selected;
  std::vector<IceCandidate> candidates;
  bool force_relay = false;
  // Whole milliseconds from the start of the gather to the building of the report; 0 also when no
  // start was recorded.
  std::uint64_t gather_ms = 0;
  std::string note;
  bool operator==(const IceGatherReport&) const = default;
};

// Uses the long words of ice_candidate_type_word, so JSON says "server_reflexive" and not "srflx".
inline auto json_describe(json::tag_t<IceCandidateType>) {
  return json::enumeration<IceCandidateType>("IceCandidateType", {{"host", IceCandidateType::Host},
                                                                  {"server_reflexive", IceCandidateType::ServerReflexive},
                                                                  {"relayed", IceCandidateType::Relayed}});
}

inline auto json_describe(json::tag_t<IceGatherState>) {
  return json::enumeration<IceGatherState>("IceGatherState", {{"idle", IceGatherState::Idle},
                                                              {"gathering", IceGatherState::Gathering},
                                                              {"complete", IceGatherState::Complete},
                                                              {"failed", IceGatherState::Failed}});
}

inline auto json_describe(json::tag_t<IceCandidate>) {
  return json::record<IceCandidate>("IceCandidate", json::required("typ", &IceCandidate::typ),
                                    json::required("address", &IceCandidate::address),
                                    json::required("port", &IceCandidate::port),
                                    json::required("priority", &IceCandidate::priority),
                                    json::required("foundation", &IceCandidate::foundation));
}

// The keys and their order are repeated by hand in kNoGatherYetJson, so a field added here must be
// added there as well.
inline auto json_describe(json::tag_t<IceGatherReport>) {
  return json::record<IceGatherReport>(
      "IceGatherReport", json::required("state", &IceGatherReport::state),
      json::required("selected", &IceGatherReport::selected), json::required("candidates", &IceGatherReport::candidates),
      json::required("force_relay", &IceGatherReport::force_relay),
      json::required("gather_ms", &IceGatherReport::gather_ms), json::required("note", &IceGatherReport::note));
}

// Two-space indented JSON, keys in field order.
std::string ice_gather_report_to_json(const IceGatherReport& report);

// What the path command answers before any gather.
inline constexpr std::string_view kNoGatherYetJson =
    R"({"state":"idle","selected":null,"candidates":[],"force_relay":false,"gather_ms":0,"note":"no gather yet"})";

}  // namespace vyn::media
