/*
 * Drives AudioSender one 20 ms tick at a time on a clock moved by hand, and checks the RTP packets
 * it builds and the counters it leaves in the shared statistics. Tests put capture frames or
 * digits into the queues of the shared records, set flags such as paused, muted or remote_hold
 * there, and then tick. Each tick decides from that shared state whether to send audio, silence, a
 * digit packet or nothing. Small tables cover the gain, loss and error-name functions, and the
 * last tests follow capture stalls into the statistics.
 */
#include "core/media/audio_send_task.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/media/capture_watchdog_stats.hpp"
#include "core/media/rtp_packet.hpp"
#include "tests/media/session_fixture.hpp"

namespace vyn::media {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::endpoint;

// SharedRecords is a base so that it is constructed before the sender member, which needs shared
// to exist already.
struct SenderFixture : ::testing::Test, testing::SharedRecords {
  AudioSender sender{shared};

  SenderFixture() {
    set_codec(sdp::VoiceCodec::Pcmu, 0);
    set_peer(endpoint("127.0.0.1", 4000));
  }

  // Queues a frame of one repeated sample value. The default 320 samples are 20 ms at 16 kHz, the
  // length the sender insists on. The frame keeps the capture generation in force now, so raising
  // the generation later makes a frame still in the queue stale.
  void offer(std::int16_t value, std::size_t count = 320) {
    CaptureFrame frame{std::vector<std::int16_t>(count, value), shared->capture_generation.load(),
                       shared->tick_counter.load()};
    ASSERT_TRUE(shared->capture_queue.try_send(std::move(frame)));
  }

  // One tick 20 ms after the last; the packet it sent, if any.
  std::optional<Bytes> tick() {
    now += 20ms;
    if (sender.tick(now) != AudioSender::TickResult::Send) return std::nullopt;
    const auto& p = sender.packet();
    sender.on_sent(now);
    return Bytes(p.bytes.begin(), p.bytes.end());
  }

  static RtpPacket parsed(const Bytes& bytes) {
    auto p = parse_rtp_packet(bytes);
    // EXPECT and not ASSERT, because ASSERT macros only work in functions returning void. Bytes
    // that do not parse fail the test and give an empty packet.
    EXPECT_TRUE(p);
    return p.value_or(RtpPacket{});
  }
};

TEST_F(SenderFixture, WithoutAPeerNothingIsSentAndFramesWait) {
  shared->peer_filter.with([](MediaPeerFilter& f) { f = MediaPeerFilter{}; });
  offer(100);
  offer(200);
  EXPECT_FALSE(tick());
  EXPECT_EQ(shared->capture_queue.size(), 2u);
  set_peer(endpoint("127.0.0.1", 4000));
  const auto first = tick();
  ASSERT_TRUE(first);
  // The older frame (100) is sent first: mu-law of a small positive level.
  EXPECT_EQ(shared->capture_queue.size(), 1u);
  EXPECT_EQ(sender.packet().destination, endpoint("127.0.0.1", 4000));
}

TEST_F(SenderFixture, SilenceOnlyOnceMediaHasStarted) {
  EXPECT_FALSE(tick());
  shared->media_started = true;
  const auto silence = tick();
  ASSERT_TRUE(silence);
  const auto packet = parsed(*silence);
  EXPECT_EQ(packet.payload.size(), 160u);
  // 0xFF is the mu-law code for zero, and the 160 payload bytes are 20 ms at 8000 Hz.
  EXPECT_EQ(packet.payload[0], 0xFF);
  EXPECT_EQ(stats().tx_silence_frames, 1u);
  set_codec(sdp::VoiceCodec::Pcma, 8);
  const auto alaw_bytes = tick();
  const auto alaw = parsed(*alaw_bytes);
  EXPECT_EQ(alaw.payload_type, 8);
  // 0x55 is one of the two A-law codes closest to zero. The codec changed between two ticks, so
  // this also shows that silence is encoded for the codec in force at the tick and not kept from
  // the earlier one.
  EXPECT_EQ(alaw.payload[0], 0x55);
}

TEST_F(SenderFixture, HeaderFieldsAndCountersOfASentFrame) {
  // Starts at the largest 16-bit value so that the second packet has to wrap to 0.
  shared->rtp_sequence = 0xFFFF;
  offer(1000);
  offer(1000);
  const auto a_bytes = tick();
  const auto b_bytes = tick();
  const auto a = parsed(*a_bytes);
  const auto b = parsed(*b_bytes);
  EXPECT_EQ(a.sequence, 0xFFFF);
  EXPECT_EQ(b.sequence, 0);
  EXPECT_EQ(a.timestamp, 0u);
  // The timestamp counts in the codec's 8000 Hz clock, so 20 ms is 160 units although the captured
  // frame holds 320 samples.
  EXPECT_EQ(b.timestamp, 160u);
  EXPECT_EQ(a.ssrc, 0x11223344u);
  EXPECT_FALSE(a.marker);
  const auto s = stats();
  EXPECT_EQ(s.packets_sent, 2u);
  EXPECT_EQ(s.tx_frames, 2u);
  // 172 bytes are the 12-byte RTP header and 160 bytes of mu-law.
  EXPECT_EQ(s.bytes_sent, 2u * 172);
  EXPECT_EQ(s.capture_frames_pushed, 2u);
  EXPECT_EQ(s.tx_active_ticks, 2u);
  EXPECT_EQ(s.capture_frames_paced, 1u);  // the second frame waited a tick
  EXPECT_TRUE(shared->media_started);
  EXPECT_TRUE(shared->timing_marks.value.first_rtp_sent);
}

TEST_F(SenderFixture, PausedDiscardsFramesAndResumeDropsOldGenerations) {
  shared->media_started = true;
  offer(500);
  offer(500);
  shared->paused = true;
  // The test raises the generation by hand with each change of the paused flag, because a frame is
  // judged by the generation stamped on it when it was captured.
  shared->capture_generation += 1;
  const auto held = tick();
  ASSERT_TRUE(held);
  EXPECT_EQ(parsed(*held).payload[0], 0xFF);  // silence
  // A paused tick empties the whole queue, where a normal tick would have taken one frame and left
  // the other.
  EXPECT_EQ(shared->capture_queue.size(), 0u);
  offer(500);  // made while paused, under the paused generation
  shared->paused = false;
  // The frame just queued carries the generation from before this step, so the next tick drops it
  // and audio captured during the pause is not heard after it.
  shared->capture_generation += 1;
  tick();
  const auto s = stats();
  EXPECT_EQ(s.tx_held_ticks, 1u);
  EXPECT_EQ(s.capture_frames_pushed, 0u);
  EXPECT_EQ(s.tx_silence_frames, 0u);  // the held silence does not count, the resumed tick sent nothing
}

TEST_F(SenderFixture, UnderARemoteHoldNothingIsSentAndAudioResumesOnTheClock) {
  shared->media_started = true;
  offer(700);
  const auto before = tick();
  ASSERT_TRUE(before);
  shared->remote_hold = true;
  for (int i = 0; i < 5; ++i) {
    offer(700);
    EXPECT_FALSE(tick()) << i;
  }
  // Each held tick used up its frame, so no backlog of old audio is waiting when the hold ends.
  EXPECT_EQ(shared->capture_queue.size(), 0u);
  shared->remote_hold = false;
  offer(700);
  const auto after = tick();
  ASSERT_TRUE(after);
  // Sequence numbers count packets, so the five held ticks leave no gap that a receiver would take
  // for loss. The timestamp follows time: five held ticks and the resumed one make 6 * 160 = 960
  // units.
  EXPECT_EQ(parsed(*after).sequence, static_cast<std::uint16_t>(parsed(*before).sequence + 1));
  EXPECT_EQ(parsed(*after).timestamp - parsed(*before).timestamp, 6u * 160);
  const auto s = stats();
  EXPECT_EQ(s.tx_held_ticks, 5u);
  EXPECT_EQ(s.packets_sent, 2u);
  EXPECT_EQ(s.capture_frames_pushed, 2u);
}

TEST_F(SenderFixture, MuteSilencesTheFrame) {
  shared->muted = true;
  offer(20000);
  const auto bytes = tick();
  const auto packet = parsed(*bytes);
  EXPECT_EQ(packet.payload[100], 0xFF);
  EXPECT_EQ(stats().tx_muted_frames, 1u);
  // The input was loud, yet the level reads zero: the meter shows what is sent, not what the
  // microphone picked up.
  EXPECT_EQ(shared->send_level.read().level, 0.0f);
}

TEST_F(SenderFixture, FrameErrorsAreStoredAndSendNothing) {
  offer(1, 160);
  EXPECT_FALSE(tick());
  EXPECT_EQ(stats().last_audio_error, "capture frame has 160 samples; expected 320");
  set_codec(sdp::VoiceCodec::Other, 96);
  offer(1);
  EXPECT_FALSE(tick());
  EXPECT_EQ(stats().last_audio_error, "unsupported negotiated voice codec: Other");
  shared->media_started = true;
  // The queue is empty and media has started, which would normally give silence, but there is no
  // encoding of silence for this codec.
  EXPECT_FALSE(tick());  // no silence either
  set_codec(sdp::VoiceCodec::Pcmu, 0);
  offer(1);
  EXPECT_TRUE(tick());
  // The stored error lasts until a frame goes out, and the successful send clears it.
  EXPECT_FALSE(stats().last_audio_error);
}

TEST_F(SenderFixture, OpusAdvancesTheTimestampBy960) {
  set_codec(sdp::VoiceCodec::Opus, 111);
  offer(0);
  offer(0);
  const auto a_bytes = tick();
  const auto b_bytes = tick();
  const auto a = parsed(*a_bytes);
  const auto b = parsed(*b_bytes);
  EXPECT_EQ(a.payload_type, 111);
  // Opus runs on a 48000 Hz RTP clock, so 20 ms is 960 units whatever the capture rate.
  EXPECT_EQ(b.timestamp - a.timestamp, 960u);
}

TEST_F(SenderFixture, OneDigitIsElevenPacketsOnOneTimestampWithOneMarker) {
  set_codec(sdp::VoiceCodec::Opus, 111);
  shared->media_started = true;
  // Set apart from the audio type 111, so the checks below can tell event packets from audio by
  // payload type.
  shared->telephone_event_payload_type = 100;
  tick();  // one audio packet first: timestamp 0
  shared->dtmf_send_queue.with([](std::deque<DtmfEvent>& q) { q.push_back(DtmfEvent{.event = 5}); });
  offer(300);  // a frame taken during the event is discarded
  std::vector<RtpPacket> events;
  std::vector<Bytes> keep;
  for (int i = 0; i < 11; ++i) {
    keep.push_back(*tick());
  }
  for (const Bytes& b : keep) events.push_back(parsed(b));
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].payload_type, 100);
    // The event keeps the timestamp of its start, one tick after the audio packet at 0.
    EXPECT_EQ(events[i].timestamp, 960u) << i;
    EXPECT_EQ(events[i].marker, i == 0) << i;
  }
  // The top bit of the second payload byte marks the end of a telephone event.
  EXPECT_EQ(events[10].payload[1] & 0x80, 0x80);
  const auto resumed_bytes = tick();
  const auto resumed = parsed(*resumed_bytes);
  EXPECT_EQ(resumed.payload_type, 111);
  // The audio clock ran on under the eleven event packets: the audio packet at 0 is followed by
  // eleven event ticks, so this one, the twelfth after it, stands at 12 * 960 = 11520.
  EXPECT_EQ(resumed.timestamp, 12u * 960);
  EXPECT_EQ(stats().dtmf_packets_sent, 11u);
}

// Digit durations count in the clock of the event format in force, whatever the audio's;
// with none in force no digit goes out.
TEST_F(SenderFixture, DigitsAreTimedInTheEventFormatsClockAndNeverSentWithoutOne) {
  struct Case {
    const char* what;
    std::uint32_t event_clock;
    std::uint16_t step;  // 0: no event packet
  };
  const Case cases[] = {
      {"Opus with events at 48000", 48000, 960},
      {"Opus with events at 8000", 8000, 160},
      {"Opus without telephone-event", 0, 0},
  };
  for (const Case& c : cases) {
    testing::SharedRecords records;
    records.set_codec(sdp::VoiceCodec::Opus, 111);
    records.set_peer(endpoint("127.0.0.1", 4000));
    records.shared->media_started = true;
    records.shared->telephone_event_clock_rate = c.event_clock;
    AudioSender s(records.shared);
    records.shared->dtmf_send_queue.with([](std::deque<DtmfEvent>& q) { q.push_back(DtmfEvent{.event = 1}); });
    std::vector<RtpPacket> events;
    std::vector<Bytes> keep;
    for (int i = 0; i < 3; ++i) {
      records.now += 20ms;
      // A tick sends in the case without an event format too: media has started and no frame is
      // queued, so silence goes out in place of the digit.
      ASSERT_EQ(s.tick(records.now), AudioSender::TickResult::Send) << c.what;
      keep.emplace_back(s.packet().bytes.begin(), s.packet().bytes.end());
    }
    for (const Bytes& b : keep) {
      const auto p = parsed(b);
      // No case sets the event payload type, so 101 is what the records start with.
      if (p.payload_type == 101) events.push_back(p);
    }
    if (c.step == 0) {
      EXPECT_TRUE(events.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(events.size(), 3u) << c.what;
    // Bytes 2 and 3 of an event payload hold its duration so far, high byte first.
    const auto duration = [](const RtpPacket& p) { return (p.payload[2] << 8) | p.payload[3]; };
    // One tick adds 20 ms of the event clock: 960 units at 48000 Hz, 160 at 8000 Hz.
    EXPECT_EQ(duration(events[1]) - duration(events[0]), c.step) << c.what;
    EXPECT_EQ(duration(events[2]) - duration(events[1]), c.step) << c.what;
  }
}

TEST(MicGain, Table) {
  struct Case {
    std::uint32_t gain;
    std::int16_t in;
    std::int16_t out;
  };
  // The gain is a percentage limited to 200, so 100 at 250 gives 200 and not 250. Results are held
  // to the 16-bit range: -30000 at 150 would be -45000 and becomes -32768. Fractions are cut
  // towards zero, so -3 at 50 gives -1.
  const Case cases[] = {{100, 12345, 12345}, {0, 12345, 0},        {200, 20000, 32767}, {250, 20000, 32767},
                        {250, 100, 200},     {50, -3, -1},         {150, -30000, -32768}};
  for (const Case& c : cases) {
    std::vector<std::int16_t> s{c.in};
    apply_mic_gain(s, c.gain);
    EXPECT_EQ(s[0], c.out) << c.gain << " " << c.in;
  }
}

TEST(OpusLossAdaptation, Table) {
  // The fraction counts in 256ths and becomes a whole percentage, rounded down and kept between 5
  // and 40: 16 * 100 / 256 is 6.25 and gives 6, 102 gives 39, 0 is raised to 5, and 255, about 99
  // percent, is cut to 40.
  const std::pair<int, std::uint32_t> cases[] = {{0, 5}, {15, 5}, {16, 6}, {102, 39}, {255, 40}};
  for (auto [fraction, percent] : cases) {
    EXPECT_EQ(opus_loss_for_fraction(static_cast<std::uint8_t>(fraction)), percent) << fraction;
  }
}

TEST(SendErrorKind, NamesKnownErrorsAndOther) {
  EXPECT_EQ(send_error_kind(std::make_error_code(std::errc::connection_refused)), "ConnectionRefused");
  EXPECT_EQ(send_error_kind(std::make_error_code(std::errc::network_unreachable)), "NetworkUnreachable");
  EXPECT_EQ(send_error_kind(std::make_error_code(std::errc::operation_would_block)), "WouldBlock");
  EXPECT_EQ(send_error_kind(std::make_error_code(std::errc::no_buffer_space)), "Other");
}

TEST_F(SenderFixture, TransmitLevelOfAFullScaleSineAndItsFallOff) {
  std::vector<std::int16_t> sine(320);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    // At 16 kHz a 1000 Hz tone has 16 samples a period, so the frame holds 20 whole periods and
    // its level does not depend on where the wave is cut.
    sine[i] = static_cast<std::int16_t>(32767 * std::sin(2 * std::numbers::pi * 1000 * i / 16000.0));
  }
  ASSERT_TRUE(shared->capture_queue.try_send(CaptureFrame{sine, 0, 0}));
  tick();
  // The RMS of a sine is 0.707 of its peak, so the expected 0.94 shows that the meter does not
  // report plain linear RMS.
  EXPECT_NEAR(shared->send_level.read().level, 0.94f, 0.005f);
}

TEST_F(SenderFixture, CaptureStallTimelineInTheStatistics) {
  const Instant answer = now;
  shared->timing_marks.value.answer = answer;
  arm_capture_watchdog(*shared, answer);
  // Frames every tick for one second, then none for ten seconds, then frames again.
  for (int i = 0; i < 50; ++i) {
    // tick() moves the clock before it sends, so activity is noted 20 ms ahead to carry the same
    // instant as that tick.
    shared->capture_watchdog.note_capture_activity(now + 20ms);
    tick();
  }
  const Instant resume = now + 10s;
  while (now + 20ms < resume) tick();
  shared->capture_watchdog.note_capture_activity(resume);
  tick();
  const auto s = stats();
  EXPECT_TRUE(s.capture_stalled);
  // The stall counts as one event when it is found and one more for each of the four restart
  // requests.
  EXPECT_EQ(s.capture_stall_events, 5u);
  EXPECT_EQ(s.capture_restart_requests, 4u);
  ASSERT_EQ(s.capture_faults.size(), 1u);
  EXPECT_EQ(s.capture_faults[0].code, "capture_stalled");
  // The fault is dated from the last activity, 50 ticks after the answer, and not from the moment
  // two seconds later when the stall was noticed.
  EXPECT_EQ(s.capture_faults[0].sinceMs, 1000u);
  EXPECT_EQ(s.capture_faults[0].durationMs, 10000u);
  EXPECT_EQ(s.capture_stall_since_ms, 1000u);
}

TEST_F(SenderFixture, TwoStallsGiveTwoFaultEntries) {
  shared->timing_marks.value.answer = now;
  arm_capture_watchdog(*shared, now);
  for (int stall = 0; stall < 2; ++stall) {
    for (int i = 0; i < 150; ++i) tick();  // 3 s without frames
    // The tick after this closes the stall, which lets the next one open its own entry. The first
    // stall dates from arming, the second from the activity noted here at 3000 ms.
    shared->capture_watchdog.note_capture_activity(now);
    tick();
  }
  const auto s = stats();
  ASSERT_EQ(s.capture_faults.size(), 2u);
  EXPECT_NE(s.capture_faults[0].sinceMs, s.capture_faults[1].sinceMs);
}

}  // namespace
}  // namespace vyn::media
