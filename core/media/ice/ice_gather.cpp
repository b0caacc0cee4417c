/*
 * Runs a whole candidate gather in one synchronous pass over response messages it builds itself.
 * The outer function makes a fresh session, lets the inner one start it, apply the responses,
 * select and report, and publishes the result in the report slot. The first step to fail ends the
 * pass, and its error is returned in place of a report.
 */
#include "core/media/ice/ice_gather.hpp"

#include "core/media/ice/stun_requests.hpp"

namespace vyn::media {

namespace {
// Stands in for a server-reflexive address when only a relay address is given.
constexpr Ipv4SocketAddress kDocumentationMapped{{192, 0, 2, 1}, 40000};
}  // namespace

std::expected<IceGatherReport, IceGatherError> run_candidate_gathering(
    IceGatherSession& session, const std::optional<Ipv4SocketAddress>& server_reflexive,
    const std::optional<Ipv4SocketAddress>& relay) {
  // Has to come first: it clears the candidates of an earlier run and would also discard any
  // applied before it.
  if (auto started = start_gather(session); !started) return std::unexpected(started.error());
  if (server_reflexive) {
    const auto response = synth_binding_response(new_transaction_id(), *server_reflexive);
    if (auto applied = apply_binding_response(session, response); !applied) return std::unexpected(applied.error());
  }
  if (relay) {
    const auto response =
        synth_allocate_response(new_transaction_id(), *relay, server_reflexive.value_or(kDocumentationMapped));
    if (auto applied = apply_allocate_response(session, response); !applied) return std::unexpected(applied.error());
  }
  // Runs after both responses are applied, since it chooses only among the candidates present at
  // that moment.
  if (auto selected = select_candidate(session); !selected) {
    // select_candidate changes the state only on success, so the failed state is set here.
    session.state = IceGatherState::Failed;
    return std::unexpected(selected.error());
  }
  return build_gather_report(session, std::string(kSyntheticGatherNote));
}

std::expected<IceGatherReport, std::string> gather_ice_candidates(
    const TurnConfigSlot& turn_slot, IceReportSlot& report_slot, std::string local_ip, std::uint16_t local_port,
    const std::optional<Ipv4SocketAddress>& server_reflexive, const std::optional<Ipv4SocketAddress>& relay) {
  auto session = make_ice_gather_session(std::move(local_ip), local_port, turn_slot.copy(), 3000);
  auto report = run_candidate_gathering(session, server_reflexive, relay);
  // On failure the slot is left alone and keeps the report of the last successful gather.
  if (!report) return std::unexpected(report.error().text());
  report_slot.replace(*report);
  return *report;
}

}  // namespace vyn::media
