#pragma once

#include "core/account/turn_config.hpp"
#include "core/media/ice/ice_candidate.hpp"
#include "core/media/ice/turn_allocate_summary.hpp"
#include "core/runtime/clock.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace vyn::media {

struct IceGatherError {
  enum class Kind { NoCandidates, TurnRequired, TurnAllocateFailed, Stun, BudgetExceeded };
  Kind kind = Kind::NoCandidates;
  std::string detail;  // carried text of TurnAllocateFailed and Stun

  static IceGatherError no_candidates() { return {Kind::NoCandidates, {}}; }
  static IceGatherError turn_required() { return {Kind::TurnRequired, {}}; }
  static IceGatherError turn_allocate_failed(std::string text) { return {Kind::TurnAllocateFailed, std::move(text)}; }
  static IceGatherError stun(std::string text) { return {Kind::Stun, std::move(text)}; }

  std::string text() const;
  bool operator==(const IceGatherError&) const = default;
};

using IceClock = runtime::MonotonicClock;

// The working record of one gather; dropped when the gather ends.
struct IceGatherSession {
  std::string local_ip;
  std::optional<std::string> turn_host;
  std::optional<account::TurnConfig> turn;
  std::uint64_t budget_ms = 3000;
  std::uint16_t local_port = 0;
  std::uint16_t turn_port = 3478;
  std::vector<IceCandidate> candidates;
  std::optional<IceCandidate> selected;
  std::optional<TurnAllocateSummary> last_allocate;
  std::optional<IceClock::time_point> started_at;
  IceGatherState state = IceGatherState::Idle;
};

// A session as the engine gather and the dial create it: TURN host and port from the
// configuration when there is one, 3478 otherwise.
IceGatherSession make_ice_gather_session(std::string local_ip, std::uint16_t local_port,
                                         const std::optional<account::TurnConfig>& turn, std::uint64_t budget_ms);

std::expected<void, IceGatherError> start_gather(IceGatherSession& session, IceClock::time_point now = IceClock::now());
std::expected<void, IceGatherError> apply_binding_response(IceGatherSession& session,
                                                           std::span<const std::uint8_t> bytes);
std::expected<void, IceGatherError> apply_allocate_response(IceGatherSession& session,
                                                            std::span<const std::uint8_t> bytes);
// Adds the server-reflexive (when mapped) and relayed candidates of a summary.
void add_allocate_candidates(IceGatherSession& session, const TurnAllocateSummary& summary);
std::expected<void, IceGatherError> select_candidate(IceGatherSession& session);
void upsert_candidate(IceGatherSession& session, IceCandidate candidate);
IceGatherReport build_gather_report(const IceGatherSession& session, std::string note,
                                    IceClock::time_point now = IceClock::now());

}  // namespace vyn::media
