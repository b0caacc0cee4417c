/*
 * Checks that dropped datagrams are logged at most once per second for each source, and that the
 * number of sources logged within one second is capped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/engine/dropped_datagram_log.hpp"

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

TEST(DroppedDatagramLog, OneLinePerSourcePerSecond) {
    DroppedDatagramLog log;
    // The instants are passed in by hand, so the test does not depend on real time.
    const DroppedDatagramLog::Instant start{};
    EXPECT_TRUE(log.should_log("127.0.0.1:5060", start));
    EXPECT_FALSE(log.should_log("127.0.0.1:5060", start + 999ms));
    EXPECT_TRUE(log.should_log("127.0.0.1:5061", start + 999ms)) << "another source has its own second";
    EXPECT_TRUE(log.should_log("127.0.0.1:5060", start + 1s));
    // The second counts from the last logged line: 1500ms is only 500ms after the line at 1s.
    EXPECT_FALSE(log.should_log("127.0.0.1:5060", start + 1500ms));
}

TEST(DroppedDatagramLog, AFloodFromEverNewPortsStaysBounded) {
    DroppedDatagramLog log;
    const DroppedDatagramLog::Instant start{};
    int logged = 0;
    // A thousand different sources at one instant: each is new, so only the cap can refuse them.
    for (int port = 0; port < 1000; ++port) logged += log.should_log("127.0.0.1:" + std::to_string(port), start) ? 1 : 0;
    EXPECT_EQ(logged, 64) << "the rest of that second's sources wait";
    EXPECT_TRUE(log.should_log("127.0.0.1:99999", start + 1s)) << "a second later the old ones are forgotten";
}

}  // namespace
}  // namespace vyn::engine
