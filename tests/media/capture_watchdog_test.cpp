/*
 * Checks CaptureWatchdog on made-up instants, with no real clock and no audio. A test arms it,
 * reports frames through note_capture_activity and asks evaluate for a verdict. The verdict
 * becomes a new stall 2 s after the last activity, with restarts to follow while the silence
 * lasts. evaluate is also where the end of a stall is reported, so it has to be called again after
 * frames return.
 */
#include "core/media/capture_watchdog.hpp"

#include <gtest/gtest.h>

namespace vyn::media {
namespace {

using namespace std::chrono_literals;
using Instant = CaptureWatchdog::Instant;
using Verdict = CaptureWatchdog::Verdict;

TEST(CaptureWatchdog, NothingBeforeArming) {
  CaptureWatchdog dog;
  EXPECT_EQ(dog.evaluate(Instant{} + 1h).verdict, Verdict::Healthy);
}

TEST(CaptureWatchdog, GapsAroundTheThreshold) {
  struct Case {
    std::chrono::milliseconds gap;
    Verdict verdict;
  };
  const Case cases[] = {{1900ms, Verdict::Healthy}, {1999ms, Verdict::Healthy}, {2000ms, Verdict::NewStall}};
  for (const Case& c : cases) {
    CaptureWatchdog dog;
    const Instant t{10s};
    dog.arm(t);
    dog.note_capture_activity(t + 1s);
    const auto e = dog.evaluate(t + 1s + c.gap);
    EXPECT_EQ(e.verdict, c.verdict) << c.gap.count();
    if (c.verdict == Verdict::NewStall) {
      EXPECT_EQ(e.stall_since, t + 1s);
    }
  }
}

TEST(CaptureWatchdog, TenSecondStallTimelineOnTwentyMillisecondTicks) {
  CaptureWatchdog dog;
  const Instant answer{100s};
  dog.arm(answer);
  int events = 0, restarts = 0;
  Instant now = answer;
  // Frames for the first second, then nothing for 10 s, then frames again.
  for (; now < answer + 1s; now += 20ms) {
    dog.note_capture_activity(now);
    EXPECT_EQ(dog.evaluate(now).verdict, Verdict::Healthy);
  }
  // The loop has already stepped past its last frame, so that frame lies 20 ms back, at 980 ms
  // after the answer.
  const Instant last_frame = now - 20ms;
  const Instant resume = last_frame + 10s;
  for (; now < resume; now += 20ms) {
    const auto e = dog.evaluate(now);
    if (e.verdict == Verdict::NewStall || e.verdict == Verdict::Restart) ++events;
    if (e.verdict == Verdict::Restart) ++restarts;
    if (e.verdict == Verdict::NewStall) {
      EXPECT_EQ(now, last_frame + 2s);
      EXPECT_EQ(millis_between(answer, *e.stall_since), 980u);
    }
  }
  dog.note_capture_activity(resume);
  const auto closed = dog.evaluate(resume + 20ms);
  EXPECT_EQ(closed.verdict, Verdict::Healthy);
  ASSERT_TRUE(closed.ended_stall_start);
  EXPECT_EQ(millis_between(closed.ended_stall_start, closed.ended_stall_at), 10000u);
  EXPECT_EQ(events, 5);
  EXPECT_EQ(restarts, 4);
  // The end of a stall is handed out by one evaluation only, so the caller has to record it then.
  EXPECT_FALSE(dog.evaluate(resume + 40ms).ended_stall_start);
}

TEST(CaptureWatchdog, ArmingHappensOnce) {
  CaptureWatchdog dog;
  dog.arm(Instant{1s});
  dog.arm(Instant{50s});
  // The first arming counts: 1 s plus the 2 s threshold is 3 s. Had the second call moved the
  // start to 50 s, nothing would be due yet.
  EXPECT_EQ(dog.evaluate(Instant{3s}).verdict, Verdict::NewStall);
}

TEST(MillisBetween, TruncatesAndClampsAtZero) {
  // 1999 microseconds are cut to 1 ms, not rounded to 2.
  EXPECT_EQ(millis_between(Instant{1s}, Instant{1s} + 1999us), 1u);
  EXPECT_EQ(millis_between(Instant{2s}, Instant{1s}), 0u);
  EXPECT_EQ(millis_between(std::nullopt, Instant{1s}), 0u);
}

}  // namespace
}  // namespace vyn::media
