#include "core/media/ice/ice_gather.hpp"
#include "core/media/ice/stun_requests.hpp"

#include <gtest/gtest.h>

namespace vyn::media {
namespace {

const Ipv4SocketAddress kSrflx{{203, 0, 113, 10}, 50000};
const Ipv4SocketAddress kRelay{{198, 51, 100, 1}, 49152};

account::TurnConfig turn(bool force_relay) {
  account::TurnConfig config;
  config.host = "127.0.0.1";
  config.port = 3478;
  config.force_relay = force_relay;
  return config;
}

TEST(IceCandidate, PrioritiesAndFoundations) {
  EXPECT_EQ(ice_candidate_priority(IceCandidateType::Host), 2130706431u);
  EXPECT_EQ(ice_candidate_priority(IceCandidateType::ServerReflexive), 1694498815u);
  EXPECT_EQ(ice_candidate_priority(IceCandidateType::Relayed), 16777215u);
  EXPECT_EQ(make_ice_candidate(IceCandidateType::Relayed, "198.51.100.1", 1).foundation, "r-198.51.100.1");
}

TEST(SyntheticGather, FullGatherListsServerReflexiveOnceAndSelectsHost) {
  TurnConfigSlot turn_slot;
  IceReportSlot report_slot;
  const auto report = gather_ice_candidates(turn_slot, report_slot, "10.0.0.5", 40000, kSrflx, kRelay);
  ASSERT_TRUE(report) << report.error();
  const std::vector<IceCandidate> expected{
      make_ice_candidate(IceCandidateType::Host, "10.0.0.5", 40000),
      make_ice_candidate(IceCandidateType::ServerReflexive, "203.0.113.10", 50000),
      make_ice_candidate(IceCandidateType::Relayed, "198.51.100.1", 49152),
  };
  EXPECT_EQ(report->candidates, expected);
  EXPECT_EQ(report->selected, expected[0]);
  EXPECT_EQ(report->state, IceGatherState::Complete);
  EXPECT_FALSE(report->force_relay);
  EXPECT_EQ(report->note, "lab synthetic gather complete");
  EXPECT_EQ(report_slot.copy(), *report);
}

TEST(SyntheticGather, ForceRelaySelectsRelayed) {
  TurnConfigSlot turn_slot;
  turn_slot.install(turn(true));
  IceReportSlot report_slot;
  const auto report = gather_ice_candidates(turn_slot, report_slot, "10.0.0.5", 40000, kSrflx, kRelay);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->force_relay);
  ASSERT_TRUE(report->selected);
  EXPECT_EQ(report->selected->typ, IceCandidateType::Relayed);
}

TEST(SyntheticGather, ForceRelayWithoutRelayFailsAndKeepsLastReport) {
  TurnConfigSlot turn_slot;
  IceReportSlot report_slot;
  ASSERT_TRUE(gather_ice_candidates(turn_slot, report_slot, "10.0.0.5", 40000, std::nullopt, std::nullopt));
  const auto before = report_slot.copy();
  turn_slot.install(turn(true));
  const auto report = gather_ice_candidates(turn_slot, report_slot, "10.0.0.5", 40000, kSrflx, std::nullopt);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "TURN required but not configured");
  EXPECT_EQ(report_slot.copy(), before);
}

TEST(SyntheticGather, RelayAloneAddsDocumentationServerReflexive) {
  auto session = make_ice_gather_session("127.0.0.1", 4000, std::nullopt, 3000);
  const auto report = run_candidate_gathering(session, std::nullopt, kRelay);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->candidates.size(), 3u);
  EXPECT_EQ(report->candidates[1], make_ice_candidate(IceCandidateType::ServerReflexive, "192.0.2.1", 40000));
  EXPECT_EQ(report->candidates[0].foundation, "h-127.0.0.1");
}

TEST(SyntheticGather, LocalAddressMustBeIpv4) {
  for (const char* ip : {"::1", "10.0.0", "010.0.0.1", "1.2.3.4.5", "255.255.255.2555"}) {
    auto session = make_ice_gather_session(ip, 1, std::nullopt, 3000);
    const auto report = run_candidate_gathering(session, std::nullopt, std::nullopt);
    ASSERT_FALSE(report) << ip;
    EXPECT_EQ(report.error().text(), "STUN error: invalid local_ip") << ip;
  }
}

TEST(GatherSteps, SelectionIsStableWithinEqualCandidates) {
  IceGatherSession session;
  EXPECT_EQ(select_candidate(session).error().text(), "no candidates gathered");
  upsert_candidate(session, make_ice_candidate(IceCandidateType::Relayed, "1.1.1.1", 1));
  upsert_candidate(session, make_ice_candidate(IceCandidateType::ServerReflexive, "2.2.2.2", 2));
  upsert_candidate(session, make_ice_candidate(IceCandidateType::ServerReflexive, "3.3.3.3", 3));
  // Same type, address and port: replaced in place.
  upsert_candidate(session, make_ice_candidate(IceCandidateType::Relayed, "1.1.1.1", 1));
  ASSERT_EQ(session.candidates.size(), 3u);
  ASSERT_TRUE(select_candidate(session));
  EXPECT_EQ(session.selected->address, "2.2.2.2");
  EXPECT_EQ(session.state, IceGatherState::Complete);
}

TEST(GatherSteps, BindingResponseErrors) {
  const StunTransactionId id{};
  auto with = [&](std::vector<StunAttribute> attributes) {
    StunMessage message;
    message.message_type = 0x0101;
    message.transaction_id = id;
    message.attributes = std::move(attributes);
    return encode_stun_message(message);
  };
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      {{1, 2, 3}, "STUN error: packet too short for STUN header"},
      {with({}), "STUN error: attribute not found: 0x0020"},
      {with({{0x0020, {0, 1, 2, 3}}}), "STUN error: attribute truncated or malformed"},
      {with({{0x0020, {0, 2, 0, 0, 0, 0, 0, 0}}}), "STUN error: unsupported address family 2"},
  };
  for (const auto& c : cases) {
    IceGatherSession session;
    const auto applied = apply_binding_response(session, c.bytes);
    ASSERT_FALSE(applied) << c.error;
    EXPECT_EQ(applied.error().text(), c.error);
  }
  // A plain MAPPED-ADDRESS is read without the XOR.
  IceGatherSession session;
  ASSERT_TRUE(apply_binding_response(session, with({{0x0001, {0, 1, 0x13, 0x88, 10, 1, 2, 3}}})));
  EXPECT_EQ(session.candidates.at(0), make_ice_candidate(IceCandidateType::ServerReflexive, "10.1.2.3", 5000));
}

TEST(GatherSteps, AllocateResponseErrors) {
  StunMessage message;
  message.message_type = 0x0113;
  message.attributes = {{0x0009, {0, 0, 4, 1, 'U', 'n', 'a', 'u', 't', 'h', 'o', 'r', 'i', 'z', 'e', 'd'}}};
  IceGatherSession session;
  auto applied = apply_allocate_response(session, encode_stun_message(message));
  EXPECT_EQ(applied.error().text(), "TURN allocate failed: 401 Unauthorized");
  ASSERT_TRUE(session.last_allocate);
  EXPECT_EQ(session.last_allocate->error_code, 401);

  message.attributes = {{0x0009, {0, 0, 4, 38}}};
  applied = apply_allocate_response(session, encode_stun_message(message));
  EXPECT_EQ(applied.error().text(), "TURN allocate failed: 438 ");

  message.attributes = {};
  applied = apply_allocate_response(session, encode_stun_message(message));
  EXPECT_EQ(applied.error().text(), "TURN allocate failed: no XOR-RELAYED-ADDRESS");
}

TEST(GatherReport, JsonForm) {
  IceGatherSession session = make_ice_gather_session("10.0.0.5", 40000, std::nullopt, 3000);
  const auto start = IceClock::time_point{} + std::chrono::seconds(5);
  ASSERT_TRUE(start_gather(session, start));
  ASSERT_TRUE(select_candidate(session));
  const auto report = build_gather_report(session, "n", start + std::chrono::microseconds(12'999));
  EXPECT_EQ(report.gather_ms, 12u);
  EXPECT_EQ(ice_gather_report_to_json(report), R"({
  "state": "complete",
  "selected": {
    "typ": "host",
    "address": "10.0.0.5",
    "port": 40000,
    "priority": 2130706431,
    "foundation": "h-10.0.0.5"
  },
  "candidates": [
    {
      "typ": "host",
      "address": "10.0.0.5",
      "port": 40000,
      "priority": 2130706431,
      "foundation": "h-10.0.0.5"
    }
  ],
  "force_relay": false,
  "gather_ms": 12,
  "note": "n"
})");
  IceGatherReport empty;
  empty.note = "x";
  EXPECT_EQ(ice_gather_report_to_json(empty),
            "{\n  \"state\": \"idle\",\n  \"selected\": null,\n  \"candidates\": [],\n  \"force_relay\": false,\n"
            "  \"gather_ms\": 0,\n  \"note\": \"x\"\n}");
}

}  // namespace
}  // namespace vyn::media
