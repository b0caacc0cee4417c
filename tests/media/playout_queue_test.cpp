#include "core/media/playout_queue.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vyn::media {
namespace {

using namespace std::chrono_literals;
using Instant = PlayoutQueue::Instant;

struct PlayoutFixture : ::testing::Test {
  PlayoutQueue queue{60};
  Instant now{std::chrono::seconds(100)};
  std::array<float, 320> out{};

  void push_marked(float mark, std::size_t length = 320) {
    std::vector<float> frame(length, mark);
    queue.push(frame, now);
  }
  float take(bool held = false) {
    queue.take(out, held, now);
    return out[0];
  }
};

TEST_F(PlayoutFixture, FillsToTheTargetBeforeGivingFramesOut) {
  EXPECT_EQ(queue.target_depth(), 3u);
  push_marked(0.1f);
  push_marked(0.2f);
  EXPECT_EQ(take(), 0.0f);
  EXPECT_EQ(take(), 0.0f);
  EXPECT_EQ(queue.underruns(), 0u);
  push_marked(0.3f);
  EXPECT_EQ(take(), 0.1f);
  EXPECT_EQ(queue.size(), 2u);
}

TEST(PlayoutQueueTarget, IsTargetOverTwentyAtLeastOne) {
  EXPECT_EQ(PlayoutQueue(60).target_depth(), 3u);
  EXPECT_EQ(PlayoutQueue(59).target_depth(), 2u);
  EXPECT_EQ(PlayoutQueue(0).target_depth(), 1u);
}

TEST_F(PlayoutFixture, TrimsTheOldestAboveFourTimesTheTarget) {
  for (int i = 0; i < 12; ++i) push_marked(static_cast<float>(i));
  EXPECT_EQ(queue.size(), 12u);
  push_marked(12);
  EXPECT_EQ(queue.size(), 13u);
  push_marked(13);
  EXPECT_EQ(queue.size(), 13u);
  EXPECT_EQ(take(), 1.0f);  // frame 0 was dropped
}

TEST_F(PlayoutFixture, AveragePushIntervalMovesTowardTheSpacing) {
  push_marked(0);
  EXPECT_FLOAT_EQ(queue.average_push_interval_ms(), 0.0f);
  now += 20ms;
  push_marked(0);
  EXPECT_FLOAT_EQ(queue.average_push_interval_ms(), 4.0f);
  now += 20ms;
  push_marked(0);
  EXPECT_FLOAT_EQ(queue.average_push_interval_ms(), 7.2f);
  now -= 50ms;  // a clock that went backwards counts as 0
  push_marked(0);
  EXPECT_FLOAT_EQ(queue.average_push_interval_ms(), 0.8f * 7.2f);
}

TEST_F(PlayoutFixture, UnderrunsCountAtMostOncePer15Ms) {
  struct Case {
    std::chrono::milliseconds spacing;
    bool held;
    std::uint64_t underruns;
  };
  const Case cases[] = {{10ms, false, 1}, {20ms, false, 2}, {15ms, false, 2}, {20ms, true, 0}};
  for (const Case& c : cases) {
    PlayoutQueue q(60);
    std::vector<float> frame(320, 0.5f);
    for (int i = 0; i < 3; ++i) q.push(frame, now);
    q.take(out, false, now);  // primes the queue; 2 left, below target
    q.take(out, c.held, now);
    q.take(out, c.held, now + c.spacing);
    EXPECT_EQ(q.underruns(), c.underruns) << c.spacing.count() << " ms held " << c.held;
    EXPECT_EQ(out[0], 0.0f);
  }
}

TEST_F(PlayoutFixture, ShortFramesArePaddedWithSilence) {
  for (int i = 0; i < 3; ++i) push_marked(0.5f, 160);
  take();
  EXPECT_EQ(out[159], 0.5f);
  EXPECT_EQ(out[160], 0.0f);
  EXPECT_EQ(out[319], 0.0f);
}

TEST_F(PlayoutFixture, ClearRefillsWithoutCountingUnderrunsAndKeepsTheAverage) {
  for (int i = 0; i < 3; ++i) {
    push_marked(0.5f);
    now += 20ms;
  }
  take();
  const float average = queue.average_push_interval_ms();
  queue.clear();
  EXPECT_EQ(queue.size(), 0u);
  now += 100ms;
  push_marked(0.7f);
  EXPECT_FLOAT_EQ(queue.average_push_interval_ms(), average);
  EXPECT_EQ(take(), 0.0f);
  now += 20ms;
  EXPECT_EQ(take(), 0.0f);
  EXPECT_EQ(queue.underruns(), 0u);
}

// Twenty seconds of a call: a packet's frame pushed as each arrives, a frame taken every
// 20 ms. The queue keeps what the arrival pattern needs and gives back what it never did.
struct ArrivalCase {
  std::string name;
  // Frames arriving in the 10 ms step `step` (the call runs 2000 steps).
  int (*arrivals)(int step);
  float level;                  // of every frame
  std::uint64_t given_back_at_least;
  std::uint64_t given_back_at_most;
};

std::ostream& operator<<(std::ostream& out, const ArrivalCase& c) { return out << c.name; }

// After 3 s of even packets a 200 ms stall; the ten packets it held arrive together.
int even_then_stall(int step) {
  if (step >= 300 && step < 320) return step == 319 ? 10 : 0;
  return step % 2 == 0 ? 1 : 0;
}

// After 3 s of even packets one comes 20 ms late, together with the next: one take
// finds the queue short, and the queue is a frame deeper from then on.
int even_then_one_late(int step) {
  if (step == 300) return 0;
  if (step == 302) return 2;
  return step % 2 == 0 ? 1 : 0;
}

class PlayoutArrivals : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(PlayoutArrivals, KeepsOnlyTheDepthTheArrivalsNeed) {
  const ArrivalCase& c = GetParam();
  PlayoutQueue queue(60);
  std::array<float, 320> out{};
  const std::vector<float> frame(320, c.level);
  std::uint64_t pushed = 0;
  std::uint64_t played = 0;
  std::size_t deepest_late = 0;  // from 2 s after the stall on
  std::size_t floor_late = 4 * queue.target_depth() + 1;  // the least left by a take, as well
  for (int step = 0; step < 2000; ++step) {
    const Instant now{std::chrono::seconds(100) + step * 10ms};
    for (int i = c.arrivals(step); i > 0; --i, ++pushed) queue.push(frame, now);
    if (step % 2 == 1) {
      queue.take(out, false, now);
      if (out[0] != 0.0f) ++played;
      if (step >= 519) floor_late = std::min(floor_late, queue.size());
    }
    if (step >= 519) deepest_late = std::max(deepest_late, queue.size());
  }
  EXPECT_GE(queue.given_back(), c.given_back_at_least);
  EXPECT_LE(queue.given_back(), c.given_back_at_most);
  // Every frame is played, given back, or still queued: nothing else is lost.
  EXPECT_EQ(played + queue.given_back() + queue.size(), pushed);
  // Within two seconds of the stall the queue is back to its target and a frame, and
  // between takes holds no more than the one frame fewer than the target that even
  // packets need.
  EXPECT_LE(deepest_late, queue.target_depth() + 1);
  EXPECT_EQ(floor_late, queue.target_depth() - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PlayoutArrivals,
    ::testing::Values(
        ArrivalCase{"Even", [](int step) { return step % 2 == 0 ? 1 : 0; }, 0.5f, 0, 0},
        // Packets in pairs every 40 ms: the second of a pair is needed for the gap after it.
        ArrivalCase{"Pairs", [](int step) { return step % 4 == 0 ? 2 : 0; }, 0.5f, 0, 0},
        // The stall's ten frames are given back once the packets are even again, loud or quiet.
        ArrivalCase{"StallLoud", even_then_stall, 0.5f, 6, 10},
        ArrivalCase{"StallQuiet", even_then_stall, 0.001f, 6, 10},
        ArrivalCase{"OneLatePacket", even_then_one_late, 0.5f, 1, 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vyn::media
