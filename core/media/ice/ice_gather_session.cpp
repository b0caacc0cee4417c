/*
 * Holds the steps of a candidate gather, all working on one IceGatherSession passed in by the
 * caller. start_gather resets the session and adds the host candidate, the apply functions parse
 * STUN and TURN responses and add what they find, select_candidate picks the winner, and
 * build_gather_report copies the outcome out. Candidates enter through upsert_candidate, which
 * keeps the list free of repeats. The functions take no lock, so calls on one session must not
 * overlap.
 */
#include "core/media/ice/ice_gather_session.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace vyn::media {

namespace {

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(const std::string& text) {
  // The longest dotted IPv4 text has 15 characters, so anything longer is refused before parsing.
  if (text.size() > 15) return std::nullopt;
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  std::array<std::uint8_t, 4> out{};
  // inet_pton leaves the address in network byte order, so a plain copy gives the four bytes in
  // the order they are written.
  std::memcpy(out.data(), &parsed.s_addr, 4);
  return out;
}

IceGatherError stun_error(const StunError& error) { return IceGatherError::stun(error.text()); }

}  // namespace

std::string IceGatherError::text() const {
  switch (kind) {
    case Kind::NoCandidates:
      return "no candidates gathered";
    case Kind::TurnRequired:
      return "TURN required but not configured";
    case Kind::TurnAllocateFailed:
      return "TURN allocate failed: " + detail;
    case Kind::Stun:
      return "STUN error: " + detail;
    case Kind::BudgetExceeded:
      return "gather budget exceeded without usable path";
  }
  // Reached only for a value outside the enum.
  return {};
}

IceGatherSession make_ice_gather_session(std::string local_ip, std::uint16_t local_port,
                                         const std::optional<account::TurnConfig>& turn, std::uint64_t budget_ms) {
  IceGatherSession session;
  session.local_ip = std::move(local_ip);
  session.local_port = local_port;
  session.budget_ms = budget_ms;
  // The host and port are repeated beside the configuration; without one, they keep their defaults
  // and relaying is not forced.
  if (turn) {
    session.turn = turn;
    session.turn_host = turn->host;
    session.turn_port = turn->port;
  }
  return session;
}

// Restarting a used session is allowed: its old candidates and selection are dropped first. They
// are gone, and the state is already Gathering, even when the local address then proves invalid.
std::expected<void, IceGatherError> start_gather(IceGatherSession& session, IceClock::time_point now) {
  session.state = IceGatherState::Gathering;
  session.started_at = now;
  session.candidates.clear();
  session.selected.reset();
  const auto address = parse_ipv4(session.local_ip);
  if (!address) return std::unexpected(IceGatherError::stun("invalid local_ip"));
  const Ipv4SocketAddress host{*address, session.local_port};
  upsert_candidate(session, make_ice_candidate(IceCandidateType::Host, host.address_text(), host.port));
  return {};
}

std::expected<void, IceGatherError> apply_binding_response(IceGatherSession& session,
                                                           std::span<const std::uint8_t> bytes) {
  auto message = parse_stun_message(bytes);
  if (!message) return std::unexpected(stun_error(message.error()));
  // The XOR form is preferred, and the plain mapped address is read only when it is absent.
  // undo_xor records which one was found, because the two encode the same address differently.
  const StunAttribute* attribute = message->find(stun_attr::kXorMappedAddress);
  const bool undo_xor = attribute != nullptr;
  if (attribute == nullptr) attribute = message->find(stun_attr::kMappedAddress);
  if (attribute == nullptr) {
    // Names the XOR attribute although both were looked for.
    return std::unexpected(stun_error(StunError::attribute_not_found(stun_attr::kXorMappedAddress)));
  }
  auto address = decode_address_value(attribute->value, undo_xor);
  if (!address) {
    // A value that is too short counts as malformed; the other failure is reported as an
    // unsupported family together with the family number.
    return std::unexpected(stun_error(address.error().failure == AddressDecodeFailure::Short
                                          ? StunError::attribute_malformed()
                                          : StunError::unsupported_family(address.error().family)));
  }
  upsert_candidate(session,
                   make_ice_candidate(IceCandidateType::ServerReflexive, address->address_text(), address->port));
  return {};
}

void add_allocate_candidates(IceGatherSession& session, const TurnAllocateSummary& summary) {
  // Without a relayed address nothing is added, not even the mapped address.
  if (!summary.relayed) return;
  if (summary.mapped) {
    upsert_candidate(session, make_ice_candidate(IceCandidateType::ServerReflexive, summary.mapped->address_text(),
                                                 summary.mapped->port));
  }
  upsert_candidate(session,
                   make_ice_candidate(IceCandidateType::Relayed, summary.relayed->address_text(), summary.relayed->port));
}

std::expected<void, IceGatherError> apply_allocate_response(IceGatherSession& session,
                                                            std::span<const std::uint8_t> bytes) {
  auto summary = parse_allocate_response(bytes);
  if (!summary) return std::unexpected(stun_error(summary.error()));
  // Stored before the checks below, so the session keeps the details of a refused allocation too.
  session.last_allocate = *summary;
  if (summary->error_code) {
    // Code 401 with the reason "Unauthorized" gives the detail "401 Unauthorized"; without a
    // reason only the code and a space remain.
    return std::unexpected(IceGatherError::turn_allocate_failed(std::to_string(*summary->error_code) + " " +
                                                                summary->error_reason.value_or("")));
  }
  if (!summary->relayed) return std::unexpected(IceGatherError::turn_allocate_failed("no XOR-RELAYED-ADDRESS"));
  add_allocate_candidates(session, *summary);
  return {};
}

std::expected<void, IceGatherError> select_candidate(IceGatherSession& session) {
  // An empty list is told apart from one that holds candidates but no relayed one while relaying
  // is forced; the latter gives TurnRequired below.
  if (session.candidates.empty()) return std::unexpected(IceGatherError::no_candidates());
  const bool force_relay = session.turn && session.turn->force_relay;
  std::vector<IceCandidate> eligible;
  for (const auto& candidate : session.candidates) {
    if (!force_relay || candidate.typ == IceCandidateType::Relayed) eligible.push_back(candidate);
  }
  if (eligible.empty()) return std::unexpected(IceGatherError::turn_required());
  // Type decides first, in enum order, so a host beats a relayed candidate whatever their
  // priorities. Candidates built by make_ice_candidate tie on priority within a type, and the
  // stable sort then lets the one added first win.
  std::stable_sort(eligible.begin(), eligible.end(), [](const IceCandidate& a, const IceCandidate& b) {
    if (a.typ != b.typ) return a.typ < b.typ;
    return a.priority > b.priority;
  });
  // The sort worked on copies, so session.candidates keeps its order of arrival.
  session.selected = eligible.front();
  session.state = IceGatherState::Complete;
  return {};
}

// Type, address and port together identify a candidate, so the same address and port may appear
// once as host and once as server-reflexive.
void upsert_candidate(IceGatherSession& session, IceCandidate candidate) {
  auto same = std::find_if(session.candidates.begin(), session.candidates.end(), [&](const IceCandidate& existing) {
    return existing.typ == candidate.typ && existing.address == candidate.address && existing.port == candidate.port;
  });
  // Replaced in place, so a repeated candidate keeps its position and with it its rank in a tie.
  if (same != session.candidates.end()) {
    *same = std::move(candidate);
  } else {
    session.candidates.push_back(std::move(candidate));
  }
}

IceGatherReport build_gather_report(const IceGatherSession& session, std::string note, IceClock::time_point now) {
  IceGatherReport report;
  report.state = session.state;
  report.selected = session.selected;
  report.candidates = session.candidates;
  report.force_relay = session.turn && session.turn->force_relay;
  // Guards the unsigned cast: a `now` before the start would otherwise turn a negative duration
  // into a huge number. Such a report keeps 0, and fractions are cut off, so 1.9 ms is reported as
  // 1.
  if (session.started_at && now >= *session.started_at) {
    report.gather_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *session.started_at).count());
  }
  report.note = std::move(note);
  return report;
}

}  // namespace vyn::media
