/*
 * Runs one live gather against the configured TURN server and turns the outcome into JSON text or
 * an error text. ice_lab_gather copies the configuration, builds a session and hands both to
 * run_probe, which does the whole exchange on one socket. The order matters: the gather starts,
 * the socket is bound and connected, a Binding is tried, and an unsigned Allocate goes out to
 * learn the realm and nonce that the signed one needs. Candidates collect in the session until one
 * is selected for the report. The report slot is written only on success, so a failed probe leaves
 * the previous report in place.
 */
#include "core/media/ice/ice_lab_probe.hpp"

#include "core/media/ice/ice_gather_session.hpp"
#include "core/media/ice/stun_requests.hpp"
#include "core/media/ice/udp_probe_socket.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vyn::media {

namespace {

// Upper bound for one datagram; on a datagram socket recv drops whatever does not fit in the
// buffer.
constexpr std::size_t kReceiveBuffer = 2048;

IceGatherError failed(std::string text) { return IceGatherError::turn_allocate_failed(std::move(text)); }

std::string with_system_text(std::string_view prefix, const std::error_code& error) {
  return std::string(prefix) + error.message();
}

std::string marked(const std::optional<std::uint16_t>& value) {
  return value ? std::to_string(*value) : std::string("none");
}

std::string marked(const std::optional<std::string>& value) {
  return value ? fmt::format("\"{}\"", *value) : std::string("none");
}

// Configuration checks come first, so a missing host or credential fails before a socket is
// opened. An early return can leave the session partly filled, which is harmless because the
// caller drops it.
std::expected<IceGatherReport, IceGatherError> run_probe(IceGatherSession& session, const account::TurnConfig& config,
                                                         std::chrono::milliseconds receive_timeout) {
  if (config.host.empty()) return std::unexpected(IceGatherError::turn_required());
  if (!config.username) return std::unexpected(failed("username required for live TURN"));
  if (!config.password) return std::unexpected(failed("password required for live TURN"));
  if (auto started = start_gather(session); !started) return std::unexpected(started.error());

  auto socket = UdpProbeSocket::bind_any();
  if (!socket) return std::unexpected(failed(with_system_text("bind: ", socket.error())));
  if (auto set = socket->set_receive_timeout(receive_timeout); !set) {
    return std::unexpected(failed(with_system_text("timeout: ", set.error())));
  }
  // The host has to be a numeric address, as the parser does no name lookup; a DNS name ends the
  // probe here.
  const auto server = parse_socket_address(fmt::format("{}:{}", config.host, config.port));
  if (!server) return std::unexpected(failed("bad turn host: " + server.error()));
  // Connecting a UDP socket sends nothing. It fixes the peer, so send needs no address and the
  // kernel delivers only datagrams from that server.
  if (auto connected = socket->connect(server->storage, server->length); !connected) {
    return std::unexpected(failed(with_system_text("connect: ", connected.error())));
  }

  // The Binding answer is optional: the probe goes on without a server-reflexive candidate.
  if (socket->send(build_binding_request(new_transaction_id()))) {
    // A server that ignores the Binding request costs one full receive time-out here before the
    // probe moves on.
    if (auto answer = socket->receive(kReceiveBuffer); answer) (void)apply_binding_response(session, *answer);
  }

  if (auto sent = socket->send(build_allocate_request(new_transaction_id())); !sent) {
    return std::unexpected(failed(with_system_text("allocate probe send: ", sent.error())));
  }
  auto first = socket->receive(kReceiveBuffer);
  if (!first) return std::unexpected(failed(with_system_text("allocate probe recv: ", first.error())));
  auto summary = parse_allocate_response(*first);
  if (!summary) return std::unexpected(failed("probe parse: " + summary.error().text()));

  // The server's value wins over the configured one, because the signed request has to echo what
  // the server will check against.
  const auto realm = summary->realm ? summary->realm : config.realm;
  if (!realm) return std::unexpected(failed("no REALM in 401"));
  const auto nonce = summary->nonce ? summary->nonce : config.nonce;
  if (!nonce) return std::unexpected(failed("no NONCE in 401"));

  // A relayed address in the first answer means the allocation was granted without credentials, so
  // the second round trip is skipped.
  if (summary->relayed) {
    add_allocate_candidates(session, *summary);
    session.last_allocate = *summary;
  } else if (summary->error_code == 401) {
    // The repeat is a new request with its own transaction id, not a retransmission of the first.
    const auto request =
        encode_stun_with_integrity(new_transaction_id(), *config.username, *realm, *nonce, *config.password);
    if (auto sent = socket->send(request); !sent) {
      return std::unexpected(failed(with_system_text("allocate auth send: ", sent.error())));
    }
    auto second = socket->receive(kReceiveBuffer);
    if (!second) return std::unexpected(failed(with_system_text("allocate auth recv: ", second.error())));
    if (auto applied = apply_allocate_response(session, *second); !applied) return std::unexpected(applied.error());
  } else {
    return std::unexpected(failed(fmt::format("unexpected allocate probe: err={} reason={}",
                                              marked(summary->error_code), marked(summary->error_reason))));
  }

  if (auto selected = select_candidate(session); !selected) {
    session.state = IceGatherState::Failed;
    return std::unexpected(selected.error());
  }
  const std::string note =
      fmt::format("live TURN allocate ok force_relay={} selected={}", config.force_relay ? "true" : "false",
                  session.selected ? ice_candidate_type_short_name(session.selected->typ) : "none");
  return build_gather_report(session, note);
}

}  // namespace

std::expected<std::string, std::string> ice_lab_gather(const TurnConfigSlot& turn_slot, IceReportSlot& report_slot,
                                                       const IceLabProbeOptions& options) {
  // Works on a copy, so the slot's mutex is not held while the probe blocks on the network.
  const auto config = turn_slot.copy();
  if (!config) return std::unexpected(std::string("TURN config required for live allocate"));
  auto session = make_ice_gather_session(options.local_ip, options.local_port, config, 4000);
  // A zero time-out would make the socket wait for ever.
  auto report = run_probe(session, *config, std::max(options.receive_timeout, std::chrono::milliseconds(1)));
  if (!report) return std::unexpected(report.error().text());
  // Stores a copy, since the report is still read for the JSON below.
  report_slot.replace(*report);
  return ice_gather_report_to_json(*report);
}

}  // namespace vyn::media
