#include "core/media/ice/ice_lab_probe.hpp"
#include "core/media/ice/stun_requests.hpp"
#include "tests/ice/scripted_udp_server.hpp"

#include <gtest/gtest.h>

namespace vyn::media {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ScriptedUdpServer;

const Ipv4SocketAddress kRelayed{{127, 0, 0, 1}, 50002};
const Ipv4SocketAddress kMapped{{127, 0, 0, 1}, 40404};

Bytes message(std::uint16_t type, std::vector<StunAttribute> attributes) {
  StunMessage m;
  m.message_type = type;
  m.attributes = std::move(attributes);
  return encode_stun_message(m);
}

StunAttribute text_attribute(std::uint16_t type, std::string_view text) { return {type, {text.begin(), text.end()}}; }

StunAttribute error_code(int code, std::string_view reason) {
  StunAttribute a{stun_attr::kErrorCode, {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)}};
  a.value.insert(a.value.end(), reason.begin(), reason.end());
  return a;
}

Bytes unauthorized() {
  return message(0x0113, {error_code(401, "Unauthorized"), text_attribute(stun_attr::kRealm, "lab"),
                          text_attribute(stun_attr::kNonce, "n0nce")});
}

Bytes allocated() {
  const auto relayed = xor_address_value(kRelayed);
  const auto mapped = xor_address_value(kMapped);
  return message(0x0103, {{stun_attr::kXorRelayedAddress, {relayed.begin(), relayed.end()}},
                          {stun_attr::kXorMappedAddress, {mapped.begin(), mapped.end()}}});
}

struct Probe {
  TurnConfigSlot turn;
  IceReportSlot reports;

  explicit Probe(std::uint16_t port, bool force_relay = false) {
    account::TurnConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    config.username = "vyn";
    config.password = "pw";
    config.force_relay = force_relay;
    turn.install(config);
  }
  std::expected<std::string, std::string> run(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    return ice_lab_gather(turn, reports, {"127.0.0.1", 42000, timeout});
  }
};

std::uint16_t type_of(const Bytes& request) { return static_cast<std::uint16_t>((request[0] << 8) | request[1]); }

TEST(IceLabProbe, IgnoredBindingThenAuthenticatedAllocate) {
  ScriptedUdpServer server([](std::size_t, const Bytes& request) -> std::optional<Bytes> {
    if (type_of(request) == 0x0001) return std::nullopt;
    return parse_stun_message(request)->find(stun_attr::kMessageIntegrity) ? allocated() : unauthorized();
  });
  Probe probe(server.port(), true);
  const auto json = probe.run(std::chrono::milliseconds(300));
  ASSERT_TRUE(json) << json.error();
  const auto report = probe.reports.copy();
  ASSERT_TRUE(report);
  ASSERT_EQ(report->candidates.size(), 3u);
  EXPECT_EQ(report->candidates[0], make_ice_candidate(IceCandidateType::Host, "127.0.0.1", 42000));
  EXPECT_EQ(report->candidates[1], make_ice_candidate(IceCandidateType::ServerReflexive, "127.0.0.1", 40404));
  EXPECT_EQ(report->candidates[2], make_ice_candidate(IceCandidateType::Relayed, "127.0.0.1", 50002));
  EXPECT_EQ(report->note, "live TURN allocate ok force_relay=true selected=relay");
  EXPECT_EQ(*json, ice_gather_report_to_json(*report));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto authenticated = parse_stun_message(requests[2]);
  ASSERT_TRUE(authenticated);
  ASSERT_NE(authenticated->find(stun_attr::kRealm), nullptr);
  EXPECT_EQ(authenticated->find(stun_attr::kRealm)->value, (Bytes{'l', 'a', 'b'}));
  EXPECT_EQ(authenticated->find(stun_attr::kNonce)->value, (Bytes{'n', '0', 'n', 'c', 'e'}));
  // Three requests, three fresh transaction ids.
  EXPECT_NE(Bytes(requests[0].begin() + 8, requests[0].begin() + 20), Bytes(requests[1].begin() + 8, requests[1].begin() + 20));
  EXPECT_NE(Bytes(requests[1].begin() + 8, requests[1].begin() + 20), Bytes(requests[2].begin() + 8, requests[2].begin() + 20));
}

TEST(IceLabProbe, FailureTable) {
  struct Case {
    const char* name;
    ScriptedUdpServer::Script script;
    std::optional<std::string> realm;
    std::optional<std::string> nonce;
    std::string error;
  };
  auto first_allocate = [](Bytes reply) {
    return [reply](std::size_t, const Bytes& request) -> std::optional<Bytes> {
      if (type_of(request) == 0x0001) return std::nullopt;
      return reply;
    };
  };
  const Bytes relayed_without_realm = allocated();
  const Case cases[] = {
      {"stale nonce after 401",
       [](std::size_t, const Bytes& request) -> std::optional<Bytes> {
         if (type_of(request) == 0x0001) return std::nullopt;
         if (parse_stun_message(request)->find(stun_attr::kMessageIntegrity)) {
           return message(0x0113, {error_code(438, "Stale Nonce")});
         }
         return unauthorized();
       },
       std::nullopt, std::nullopt, "TURN allocate failed: 438 Stale Nonce"},
      {"no realm anywhere", first_allocate(relayed_without_realm), std::nullopt, std::nullopt,
       "TURN allocate failed: no REALM in 401"},
      {"no nonce anywhere", first_allocate(relayed_without_realm), "r", std::nullopt,
       "TURN allocate failed: no NONCE in 401"},
      {"not STUN", first_allocate({1, 2, 3}), std::nullopt, std::nullopt,
       "TURN allocate failed: probe parse: packet too short for STUN header"},
      {"403 first", first_allocate(message(0x0113, {error_code(403, "Forbidden"), text_attribute(0x0014, "r"),
                                                    text_attribute(0x0015, "n")})),
       std::nullopt, std::nullopt, R"(TURN allocate failed: unexpected allocate probe: err=403 reason="Forbidden")"},
      {"neither relay nor code", first_allocate(message(0x0103, {})), "r", "n",
       "TURN allocate failed: unexpected allocate probe: err=none reason=none"},
      {"second answer without relay",
       [](std::size_t, const Bytes& request) -> std::optional<Bytes> {
         if (type_of(request) == 0x0001) return std::nullopt;
         if (parse_stun_message(request)->find(stun_attr::kMessageIntegrity)) return message(0x0103, {});
         return unauthorized();
       },
       std::nullopt, std::nullopt, "TURN allocate failed: no XOR-RELAYED-ADDRESS"},
  };
  for (const auto& c : cases) {
    ScriptedUdpServer server(c.script);
    Probe probe(server.port());
    auto config = *probe.turn.copy();
    config.realm = c.realm;
    config.nonce = c.nonce;
    probe.turn.install(config);
    const auto result = probe.run(std::chrono::milliseconds(300));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_FALSE(probe.reports.copy()) << c.name;
  }
}

TEST(IceLabProbe, FirstAnswerWithRelayNeedsNoSecondAllocate) {
  ScriptedUdpServer server([](std::size_t, const Bytes& request) -> std::optional<Bytes> {
    if (type_of(request) == 0x0001) return message(0x0101, {{0x0020, [] {
                                                                 const auto v = xor_address_value(kMapped);
                                                                 return Bytes(v.begin(), v.end());
                                                               }()}});
    return allocated();
  });
  Probe probe(server.port());
  auto config = *probe.turn.copy();
  config.realm = "r";
  config.nonce = "n";
  probe.turn.install(config);
  const auto result = probe.run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(server.requests().size(), 2u);
  const auto report = probe.reports.copy();
  EXPECT_EQ(report->candidates.size(), 3u);
  EXPECT_EQ(report->note, "live TURN allocate ok force_relay=false selected=host");
}

TEST(IceLabProbe, ConfigurationChecksSendNothing) {
  TurnConfigSlot turn;
  IceReportSlot reports;
  EXPECT_EQ(ice_lab_gather(turn, reports, {"127.0.0.1", 1, {}}).error(), "TURN config required for live allocate");

  struct Case {
    std::string host;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::string local_ip;
    std::string error;
  };
  const Case cases[] = {
      {"", "u", "p", "127.0.0.1", "TURN required but not configured"},
      {"127.0.0.1", std::nullopt, "p", "127.0.0.1", "TURN allocate failed: username required for live TURN"},
      {"127.0.0.1", "u", std::nullopt, "127.0.0.1", "TURN allocate failed: password required for live TURN"},
      {"127.0.0.1", "", "", "::1", "STUN error: invalid local_ip"},
      {"turn.example.org", "u", "p", "127.0.0.1",
       "TURN allocate failed: bad turn host: invalid socket address syntax"},
  };
  for (const auto& c : cases) {
    account::TurnConfig config;
    config.host = c.host;
    config.port = 3478;
    config.username = c.username;
    config.password = c.password;
    turn.install(config);
    const auto result = ice_lab_gather(turn, reports, {c.local_ip, 1, {}});
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(IceLabProbe, SilentServerTimesOutOnFirstAllocate) {
  ScriptedUdpServer server([](std::size_t, const Bytes&) -> std::optional<Bytes> { return std::nullopt; });
  Probe probe(server.port());
  const auto result = probe.run(std::chrono::milliseconds(100));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "TURN allocate failed: allocate probe recv: Resource temporarily unavailable");
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace vyn::media
