#include "core/media/peer_filter.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyn::media {
namespace {

using namespace std::chrono_literals;
using Instant = MediaPeerFilter::Instant;
using asio::ip::udp;

udp::endpoint ep(const std::string& ip, std::uint16_t port) { return {asio::ip::make_address(ip), port}; }

struct FilterFixture : ::testing::Test {
  MediaPeerFilter filter;
  Instant start{std::chrono::seconds(50)};

  // A negotiated peer with media started at `start`.
  void negotiate(const std::string& ip, std::uint16_t port) {
    set_negotiated_peer(filter, ep(ip, port), start, false);
    arm_latch_window(filter, start);
  }
};

TEST_F(FilterFixture, PublicPeerAllowsItsIpOnAnyPortAndLearnsTheRtpPort) {
  negotiate("203.0.113.5", 4000);
  EXPECT_FALSE(filter.relatch_deadline);
  EXPECT_TRUE(accept_source(filter, ep("203.0.113.5", 4002), start, false));
  EXPECT_EQ(filter.learned_peer, ep("203.0.113.5", 4002));
  EXPECT_TRUE(accept_source(filter, ep("203.0.113.5", 4000), start, false));
  EXPECT_EQ(filter.learned_peer, ep("203.0.113.5", 4002));
  EXPECT_FALSE(accept_source(filter, ep("198.51.100.9", 4000), start, false));
}

TEST_F(FilterFixture, RtcpFromThePeerIpDoesNotMoveTheLearnedPeer) {
  negotiate("203.0.113.5", 4000);
  EXPECT_TRUE(accept_source(filter, ep("203.0.113.5", 4001), start, true));
  EXPECT_EQ(filter.learned_peer, ep("203.0.113.5", 4000));
}

TEST_F(FilterFixture, PrivatePeerWindowTable) {
  struct Step {
    const char* source;
    std::uint16_t port;
    std::chrono::milliseconds at;
    bool allowed;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"latched source stays allowed after the window; another IP is refused",
       {{"198.51.100.9", 4000, 500ms, true}, {"198.51.100.9", 4000, 10s, true},
        {"198.51.100.10", 4000, 600ms, false}}},
      {"latched source on another port still passes",
       {{"198.51.100.9", 4000, 500ms, true}, {"198.51.100.9", 6000, 3s, true}}},
      {"another port is refused inside the window", {{"198.51.100.9", 5000, 500ms, false}}},
      {"the window ends after 2 s",
       {{"198.51.100.9", 4000, 2001ms, false}, {"192.168.1.20", 4000, 2001ms, true}}},
      {"the window includes its deadline", {{"198.51.100.9", 4000, 2000ms, true}}},
      {"a confirmation by the negotiated IP closes the window",
       {{"192.168.1.20", 4000, 100ms, true}, {"198.51.100.9", 4000, 200ms, false}}},
      {"unspecified source", {{"0.0.0.0", 4000, 100ms, false}}},
  };
  for (const Case& c : cases) {
    filter = MediaPeerFilter{};
    negotiate("192.168.1.20", 4000);
    for (const Step& s : c.steps) {
      EXPECT_EQ(accept_source(filter, ep(s.source, s.port), start + s.at, false), s.allowed)
          << c.what << ": " << s.source << ':' << s.port;
    }
  }
}

TEST_F(FilterFixture, LatchingMovesTheLearnedPeer) {
  negotiate("192.168.1.20", 4000);
  EXPECT_EQ(filter.learned_peer, ep("192.168.1.20", 4000));
  ASSERT_TRUE(accept_source(filter, ep("198.51.100.9", 4000), start + 500ms, false));
  EXPECT_EQ(filter.learned_peer, ep("198.51.100.9", 4000));
  EXPECT_EQ(filter.accepted_source_ip, asio::ip::make_address("198.51.100.9"));
  EXPECT_FALSE(filter.relatch_allowed);
}

TEST_F(FilterFixture, SourceAllowedChangesNothing) {
  negotiate("192.168.1.20", 4000);
  EXPECT_TRUE(source_allowed(filter, ep("198.51.100.9", 4000), start));
  EXPECT_FALSE(filter.accepted_source_ip);
  EXPECT_EQ(filter.learned_peer, ep("192.168.1.20", 4000));
}

TEST_F(FilterFixture, NoNegotiatedPeerRefusesEverything) {
  EXPECT_FALSE(source_allowed(filter, ep("127.0.0.1", 4000), start));
  arm_latch_window(filter, start);
  EXPECT_FALSE(filter.relatch_deadline);
}

TEST_F(FilterFixture, RenegotiationRefusesOldPeersAndKeepsEight) {
  negotiate("203.0.113.1", 4000);
  for (int i = 2; i <= 10; ++i) {
    set_negotiated_peer(filter, ep("203.0.113." + std::to_string(i), 4000), start, true);
  }
  EXPECT_EQ(filter.refused_ips.size(), 8u);
  EXPECT_EQ(filter.refused_ips.front(), asio::ip::make_address("203.0.113.2"));
  EXPECT_FALSE(source_allowed(filter, ep("203.0.113.9", 4000), start));
  EXPECT_TRUE(source_allowed(filter, ep("203.0.113.10", 4000), start));
  set_negotiated_peer(filter, ep("203.0.113.9", 4000), start, true);
  EXPECT_TRUE(source_allowed(filter, ep("203.0.113.9", 4000), start));
}

TEST_F(FilterFixture, RenegotiationWhileRunningOpensANewWindowAndRefusesTheLatchedIp) {
  negotiate("192.168.1.20", 4000);
  ASSERT_TRUE(accept_source(filter, ep("198.51.100.9", 4000), start + 100ms, false));
  const Instant later = start + 30s;
  set_negotiated_peer(filter, ep("10.0.0.7", 5000), later, true);
  EXPECT_EQ(filter.relatch_deadline, later + 2s);
  EXPECT_TRUE(filter.relatch_allowed);
  EXPECT_FALSE(filter.accepted_source_ip);
  EXPECT_FALSE(source_allowed(filter, ep("198.51.100.9", 5000), later));
  EXPECT_FALSE(source_allowed(filter, ep("192.168.1.20", 5000), later));
  EXPECT_TRUE(source_allowed(filter, ep("198.51.100.77", 5000), later + 1s));
  // The same address again changes nothing.
  set_negotiated_peer(filter, ep("10.0.0.7", 5000), later + 1s, true);
  EXPECT_EQ(filter.relatch_deadline, later + 2s);
}

TEST(LatchableAddress, PrivateLinkLocalAndUnspecified) {
  const std::pair<const char*, bool> cases[] = {
      {"10.1.2.3", true},    {"172.16.0.1", true},  {"172.31.255.255", true}, {"172.32.0.1", false},
      {"192.168.0.1", true}, {"169.254.1.1", true}, {"0.0.0.0", true},        {"203.0.113.5", false},
      {"fe80::1", true},     {"fd00::1", true},     {"::", true},             {"2001:db8::1", false},
  };
  for (auto [ip, latchable] : cases) {
    EXPECT_EQ(is_latchable_address(asio::ip::make_address(ip)), latchable) << ip;
  }
}

TEST(PeerFilterFamilies, AnIpv4SourceNeverMatchesAnIpv6Peer) {
  MediaPeerFilter filter;
  set_negotiated_peer(filter, ep("::ffff:203.0.113.5", 4000), Instant{}, false);
  EXPECT_FALSE(source_allowed(filter, ep("203.0.113.5", 4000), Instant{}));
}

}  // namespace
}  // namespace vyn::media
