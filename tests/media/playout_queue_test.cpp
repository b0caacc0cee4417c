#include "core/media/playout_queue.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vyn::media
