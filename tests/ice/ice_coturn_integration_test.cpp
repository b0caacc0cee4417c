#include "core/media/ice/ice_lab_probe.hpp"
#include "tests/support/coturn.hpp"
#include "tests/support/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>


namespace vyn::media {
namespace {

struct Probe {
  TurnConfigSlot turn;
  IceReportSlot reports;

  Probe(std::uint16_t port, std::string password, bool force_relay) {
    account::TurnConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    config.username = "alice";
    config.password = std::move(password);
    config.force_relay = force_relay;
    turn.install(config);
  }
  std::expected<std::string, std::string> run() { IceLabProbeOptions options;
    options.local_ip = "127.0.0.1";
    options.local_port = 40000;
    return ice_lab_gather(turn, reports, options); }
};

TEST(IceCoturn, LiveProbeGathersHostReflexiveAndRelayed) {
  auto coturn = test::Coturn::start();
  ASSERT_TRUE(coturn) << coturn.error();
  for (const bool force_relay : {true, false}) {
    Probe probe(coturn->port(), "alice-secret", force_relay);
    const auto json = probe.run();
    ASSERT_TRUE(json) << json.error();
    const auto report = probe.reports.copy();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->candidates.size(), 3u);
    EXPECT_EQ(report->candidates[0], make_ice_candidate(IceCandidateType::Host, "127.0.0.1", 40000));
    EXPECT_EQ(report->candidates[1].typ, IceCandidateType::ServerReflexive);
    EXPECT_EQ(report->candidates[1].address, "127.0.0.1");
    EXPECT_NE(report->candidates[1].port, 40000);  // the probe's own ephemeral port
    const auto& relayed = report->candidates[2];
    EXPECT_EQ(relayed.typ, IceCandidateType::Relayed);
    EXPECT_EQ(relayed.address, "127.0.0.1");
    EXPECT_GE(relayed.port, coturn->min_relay_port());
    EXPECT_LE(relayed.port, coturn->max_relay_port());
    EXPECT_EQ(report->state, IceGatherState::Complete);
    EXPECT_EQ(report->force_relay, force_relay);
    EXPECT_EQ(report->note, force_relay ? "live TURN allocate ok force_relay=true selected=relay"
                                        : "live TURN allocate ok force_relay=false selected=host");
    EXPECT_EQ(*json, ice_gather_report_to_json(*report));
  }
}

TEST(IceCoturn, WrongPasswordIsRefused) {
  auto coturn = test::Coturn::start();
  ASSERT_TRUE(coturn) << coturn.error();
  Probe probe(coturn->port(), "not-the-secret", true);
  const auto result = probe.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("TURN allocate failed: 401", 0), 0u) << result.error();
  EXPECT_FALSE(probe.reports.copy());
}

TEST(IceCoturn, SilentServerTimesOut) {
  // A bound socket that never answers.
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);

  Probe probe(ntohs(address.sin_port), "x", true);
  const auto result = probe.run();
  ::close(silent);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "TURN allocate failed: allocate probe recv: Resource temporarily unavailable");
  EXPECT_FALSE(probe.reports.copy());
}

}  // namespace
}  // namespace vyn::media
