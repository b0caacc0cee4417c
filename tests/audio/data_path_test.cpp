#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <ostream>
#include <string>

#include "desktop/audio/audio_error.hpp"
#include "desktop/audio/capture_shared.hpp"
#include "desktop/audio/playout_source.hpp"
#include "tests/audio/recording_bridge.hpp"

namespace vyn::audio {
namespace {

using namespace std::chrono_literals;

// Far-end frames from a script; an empty script answers with an error text.
struct ScriptedFarEnd final : FarEndPull {
    std::deque<FarEndFrame> frames;
    std::optional<std::string> error;
    std::size_t pulls = 0;
    std::optional<std::string> pull(FarEndFrame& out) override {
        ++pulls;
        if (error) return error;
        if (frames.empty()) {
            out.fill(0.0f);
        } else {
            out = frames.front();
            frames.pop_front();
        }
        return std::nullopt;
    }
};

FarEndFrame constant_frame(float v) {
    FarEndFrame f;
    f.fill(v);
    return f;
}

TEST(SpeakerPath, StereoFramesCarryOneValueAndAShortLastFrameIsFilled) {
    auto shared = std::make_shared<AudioShared>();
    PlayoutSource source(16000, shared);
    ScriptedFarEnd far;
    far.frames.push_back(constant_frame(2.0f));  // clamped to 1
    AudioErrorSlot errors;
    std::vector<std::int16_t> buffer(5, 7);
    fill_speaker_buffer<std::int16_t>(source, far, errors, 2, buffer);
    EXPECT_EQ(buffer, (std::vector<std::int16_t>{32767, 32767, 32767, 32767, 32767}));
    EXPECT_EQ(shared->frames.load(), 1u);
    EXPECT_EQ(shared->frame_peak.load(), 2.0f);
}

TEST(SpeakerPath, SilenceValuesWithoutChannels) {
    auto shared = std::make_shared<AudioShared>();
    PlayoutSource source(48000, shared);
    ScriptedFarEnd far;
    AudioErrorSlot errors;
    std::vector<std::uint8_t> u8(4, 1);
    fill_speaker_buffer<std::uint8_t>(source, far, errors, 0, u8);
    EXPECT_EQ(u8, std::vector<std::uint8_t>(4, 128));
    std::vector<std::uint16_t> u16(4, 1);
    fill_speaker_buffer<std::uint16_t>(source, far, errors, 0, u16);
    EXPECT_EQ(u16, std::vector<std::uint16_t>(4, 32768));
    EXPECT_EQ(far.pulls, 0u);
}

TEST(SpeakerPath, FortyEightKilohertzPlaysNineHundredSixtyFramesPerCallFrame) {
    auto shared = std::make_shared<AudioShared>();
    PlayoutSource source(48000, shared);
    ScriptedFarEnd far;
    for (int i = 0; i < 20; ++i) far.frames.push_back(constant_frame(0.25f));
    AudioErrorSlot errors;
    std::vector<float> buffer(2 * 960 * 10);
    fill_speaker_buffer<float>(source, far, errors, 2, buffer);
    // Ten call frames' worth of device frames take ten or eleven pulls (look-ahead).
    EXPECT_GE(far.pulls, 10u);
    EXPECT_LE(far.pulls, 11u);
    EXPECT_NEAR(buffer.back(), 0.25f, 1e-5f);
}

TEST(SpeakerPath, NoSessionPlaysSilenceAndStoresTheText) {
    auto shared = std::make_shared<AudioShared>();
    PlayoutSource source(16000, shared);
    ScriptedFarEnd far;
    far.error = "no media session for call c1";
    AudioErrorSlot errors;
    std::vector<float> buffer(3, 1.0f);
    fill_speaker_buffer<float>(source, far, errors, 1, buffer);
    EXPECT_EQ(buffer, std::vector<float>(3, 0.0f));
    EXPECT_EQ(errors.get(), "no media session for call c1");
    EXPECT_EQ(far.pulls, 3u);  // each sample tries again
}

TEST(SpeakerPath, ToneCadenceRampAndDrain) {
    auto shared = std::make_shared<AudioShared>();
    shared->set_mode(PlayoutMode::Tone);
    PlayoutSource source(48000, shared);
    ScriptedFarEnd far;
    AudioErrorSlot errors;
    std::vector<float> cycle(240000);
    for (auto& s : cycle) s = source.next_sample(far, errors);
    EXPECT_EQ(cycle[0], 0.0f);
    const float full = static_cast<float>(std::sin(384 * 2670.353755551324 / 48000)) * 0.125f;
    EXPECT_EQ(cycle[384], full);
    float peak = 0;
    for (std::size_t i = 0; i < 48000; ++i) peak = std::max(peak, std::abs(cycle[i]));
    EXPECT_LE(peak, 0.125f);
    EXPECT_GT(peak, 0.124f);
    for (std::size_t i = 48000; i < cycle.size(); ++i) ASSERT_EQ(cycle[i], 0.0f) << i;
    EXPECT_EQ(shared->tone_samples.load(), 240000u);
    EXPECT_EQ(shared->tone_windows.load(), 1u);
    EXPECT_EQ(far.pulls, 240000u / 960);
    (void)source.next_sample(far, errors);
    EXPECT_EQ(shared->tone_windows.load(), 2u);
    EXPECT_EQ(ringback_summary(*shared).substr(0, 9), "mode=Tone");
}

TEST(SpeakerPath, ModeChangesEmptyTheRingAndAnUnknownByteIsSilent) {
    auto shared = std::make_shared<AudioShared>();
    PlayoutSource source(16000, shared);
    ScriptedFarEnd far;
    far.frames.push_back(constant_frame(0.5f));
    far.frames.push_back(constant_frame(0.75f));
    AudioErrorSlot errors;
    EXPECT_EQ(source.next_sample(far, errors), 0.5f);
    shared->set_mode(PlayoutMode::EarlyMedia);
    EXPECT_EQ(source.next_sample(far, errors), 0.75f);  // the rest of the first frame was dropped
    shared->mode = 7;
    EXPECT_EQ(playout_mode_of(7), PlayoutMode::Silent);
    EXPECT_EQ(ringback_summary(*shared),
              "mode=Silent frames=2 frame_peak=0.7500 tone_samples=0 tone_peak=0.0000 tone_windows=0");
}

class MicrophonePath : public ::testing::Test {
  protected:
    void bind(const std::string& call_id, bool sending) {
        const std::lock_guard lock(capture->target_mutex);
        capture->target = CaptureTarget{call_id, bridge, sending};
    }
    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    SharedCapture capture = std::make_shared<CaptureShared>(16000);
    Instant t0{std::chrono::seconds(100)};
    PcmFrame frame{};
};

TEST_F(MicrophonePath, DownMixConversionAndHeldFrame) {
    // (32767, -32768) averages to about -1.5e-5; five samples on two channels give three.
    std::vector<std::int16_t> stereo;
    for (int i = 0; i < 320; ++i) stereo.insert(stereo.end(), {32767, -32768});
    microphone_data_callback<std::int16_t>(*capture, 2, stereo, t0);
    EXPECT_EQ(capture->frames_produced.load(), 1u);
    EXPECT_EQ(capture->frames_dropped.load(), 1u);  // no target
    {
        const std::lock_guard lock(capture->held_mutex);
        ASSERT_TRUE(capture->held_frame);
        EXPECT_EQ((*capture->held_frame)[0], float_to_pcm16((32767.0f / 32768.0f - 1.0f) / 2.0f));
    }
    const std::vector<std::uint8_t> mid(320, 128);
    microphone_data_callback<std::uint8_t>(*capture, 1, mid, t0);
    const std::lock_guard lock(capture->held_mutex);
    EXPECT_EQ(*capture->held_frame, PcmFrame{});

    CaptureShared odd(16000);
    const std::vector<float> five{0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
    microphone_data_callback<float>(odd, 2, five, t0);
    EXPECT_EQ(odd.resampler.pending(), 3u);
    ASSERT_EQ(odd.mono.size(), 3u);
    EXPECT_NEAR(odd.mono[0], 0.2f, 1e-7f);
    EXPECT_NEAR(odd.mono[1], 0.6f, 1e-7f);
    EXPECT_EQ(odd.mono[2], 0.9f);
    microphone_data_callback<float>(odd, 0, five, t0);  // no channels: ignored
    EXPECT_EQ(odd.resampler.pending(), 3u);
}

TEST_F(MicrophonePath, NotSendingDropsAndFramesOnTimeArePushedOnArrival) {
    bind("c1", false);
    capture_frame_callback(*capture, frame, t0);
    EXPECT_EQ(capture->frames_dropped.load(), 1u);
    bind("c1", true);
    for (int i = 0; i < 5; ++i) capture_frame_callback(*capture, frame, t0 + i * 20ms);
    EXPECT_EQ(capture->frames_pushed.load(), 5u);
    EXPECT_EQ(capture->frames_paced.load(), 0u);
    EXPECT_EQ(bridge->device_open, 1);
}

TEST_F(MicrophonePath, PacingHoldsFramesAndDropsTheOldestBeyondTheBound) {
    bind("pace", true);
    capture_frame_callback(*capture, frame, t0);
    capture_frame_callback(*capture, frame, t0);  // same callback time: goes a slot early
    capture_frame_callback(*capture, frame, t0);  // two slots early: waits
    EXPECT_EQ(capture->frames_pushed.load(), 2u);
    EXPECT_EQ(capture->frames_paced.load(), 1u);
    EXPECT_EQ(capture_pacing_totals("pace").paced, 1u);
    // Not yet a slot before the waiting one's slot: the new one waits as well.
    capture_frame_callback(*capture, frame, t0 + 16ms);
    EXPECT_EQ(capture->frames_pushed.load(), 2u);
    // A slot before it: the oldest waiting goes, the others wait.
    capture_frame_callback(*capture, frame, t0 + 20ms);
    EXPECT_EQ(capture->frames_pushed.load(), 3u);
    EXPECT_EQ(capture->frames_paced.load(), 3u);
    // One more than the bound waiting without a due slot: the oldest is dropped and un-paced.
    for (std::size_t i = 1; i <= kPacingQueueFrames - 1; ++i) capture_frame_callback(*capture, frame, t0 + 21ms);
    EXPECT_EQ(capture->frames_pushed.load(), 3u);
    EXPECT_EQ(capture->frames_dropped.load(), 1u);
    EXPECT_EQ(capture->frames_paced.load(), 1u + kPacingQueueFrames);  // all counted paced, one taken back
    EXPECT_EQ(capture_pacing_totals("pace").dropped, 1u);
}

// Twenty seconds of a microphone whose frames arrive in a pattern: the pacing queue keeps
// what the pattern needs and gives back what it never did, counted as dropped.
struct DeliveryCase {
    std::string name;
    int (*frames_at)(int step);  // frames delivered in the 10 ms step `step` (of 2000)
    std::int16_t level;
    std::uint64_t dropped_at_least;
    std::uint64_t dropped_at_most;
};

std::ostream& operator<<(std::ostream& out, const DeliveryCase& c) { return out << c.name; }

// After 3 s of even frames a 200 ms stall, after which its ten frames come in ten
// callbacks back to back.
int even_then_stall(int step) {
    if (step >= 300 && step < 320) return step == 319 ? 10 : 0;
    return step % 2 == 0 ? 1 : 0;
}

// After 3 s of even frames one comes 30 ms late, in the callback of the next.
int even_then_one_late(int step) {
    if (step == 300 || step == 302) return 0;
    if (step == 303) return 2;
    return step % 2 == 0 ? 1 : 0;
}

class MicrophoneDeliveries : public MicrophonePath, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(MicrophoneDeliveries, PacingKeepsOnlyTheDepthTheDeliveriesNeed) {
    const DeliveryCase& c = GetParam();
    bind(c.name, true);
    frame.fill(c.level);
    std::uint64_t delivered = 0;
    std::size_t deepest_late = 0;  // from 2 s after the stall on
    for (int step = 0; step < 2000; ++step) {
        for (int i = c.frames_at(step); i > 0; --i, ++delivered) capture_frame_callback(*capture, frame, t0 + step * 10ms);
        const std::lock_guard lock(capture->pacing_mutex);
        if (step >= 519) deepest_late = std::max(deepest_late, capture->pending_count);
    }
    const std::lock_guard lock(capture->pacing_mutex);
    EXPECT_GE(capture->frames_dropped.load(), c.dropped_at_least);
    EXPECT_LE(capture->frames_dropped.load(), c.dropped_at_most);
    EXPECT_EQ(capture_pacing_totals(c.name).dropped, capture->frames_dropped.load());
    EXPECT_EQ(capture->frames_pushed.load() + capture->frames_dropped.load() + capture->pending_count, delivered);
    // Once the frames are even again, none waits after a callback.
    EXPECT_EQ(deepest_late, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, MicrophoneDeliveries,
    ::testing::Values(DeliveryCase{"Even", [](int step) { return step % 2 == 0 ? 1 : 0; }, 8000, 0, 0},
                      // Two frames every 40 ms: the second goes a slot early.
                      DeliveryCase{"Pairs", [](int step) { return step % 4 == 0 ? 2 : 0; }, 8000, 0, 0},
                      // The stall's backlog is given back once the frames are even again.
                      DeliveryCase{"StallLoud", even_then_stall, 8000, 7, 9},
                      DeliveryCase{"StallQuiet", even_then_stall, 10, 7, 9},
                      // The frame that then waits a slot behind the others is given back.
                      DeliveryCase{"OneLate", even_then_one_late, 8000, 0, 1}),
    [](const auto& info) { return info.param.name; });

// A buffer of five frames at once: stamped by their place in it, each has its slot and
// goes at once; none waits for the next buffer.
TEST_F(MicrophonePath, FramesOfOneBufferAreStampedByTheirPlaceInTheStream) {
    bind("burst", true);
    const std::vector<std::int16_t> samples(5 * 320, 1000);
    microphone_data_callback<std::int16_t>(*capture, 1, samples, t0);
    EXPECT_EQ(capture->frames_produced.load(), 5u);
    EXPECT_EQ(capture->frames_pushed.load(), 5u);
    EXPECT_EQ(capture->frames_paced.load(), 0u);
    // The next buffer, 100 ms on, goes likewise.
    microphone_data_callback<std::int16_t>(*capture, 1, samples, t0 + 100ms);
    EXPECT_EQ(capture->frames_pushed.load(), 10u);
    EXPECT_EQ(capture->frames_dropped.load(), 0u);
}

TEST_F(MicrophonePath, RefusalsAreCountedAndTheirTextClearedByTheNextPush) {
    bind("c1", true);
    bridge->refusals = {"media session is not running", "no media session for call c1", ""};
    capture_frame_callback(*capture, frame, t0);
    EXPECT_EQ(capture->frames_rejected.load(), 1u);
    EXPECT_EQ(capture->input_error.get(), "microphone frame rejected: media session is not running");
    capture_frame_callback(*capture, frame, t0 + 20ms);
    EXPECT_EQ(capture->frames_dropped.load(), 1u);
    EXPECT_EQ(capture->input_error.get(), "microphone frame rejected: media session is not running");
    capture_frame_callback(*capture, frame, t0 + 40ms);
    EXPECT_EQ(capture->input_error.get(), std::nullopt);
    // A stream failure text is never cleared by a push.
    capture->input_error.set(audio_error_json(kInputStreamFailed, kDeviceGoneDetail));
    capture_frame_callback(*capture, frame, t0 + 60ms);
    EXPECT_TRUE(capture->input_error.get().has_value());
}

TEST_F(MicrophonePath, AttachToFirstPushIsMeasuredOnce) {
    runtime::ManualClock clock(t0);
    runtime::ScopedClock scoped(clock);
    {
        const std::lock_guard lock(capture->first_attach_mutex);
        capture->first_attach = t0;
    }
    bind("c1", true);
    clock.advance(180ms);
    capture_frame_callback(*capture, frame, clock.now());
    clock.advance(20ms);
    capture_frame_callback(*capture, frame, clock.now());
    EXPECT_EQ(capture->attach_to_first_push_ms.load(), 180u);
    EXPECT_EQ(bridge->device_open, 1);
    const std::lock_guard lock(capture->first_push_time_mutex);
    EXPECT_EQ(capture->first_push_time, 1'700'000'000'180u);
}

TEST(AudioErrorJson, CodesDetailsAndEscapes) {
    EXPECT_EQ(audio_error_json(kInputStreamFailed, kDeviceGoneDetail),
              R"({"code":"input_stream_failed","detail":"The requested device is no longer available. For example, it has been unplugged."})");
    EXPECT_EQ(audio_error_json("c", "a\"b\\c\n\x01/é\b\t\f\r"), R"({"code":"c","detail":"a\"b\\c\n\u0001/é\b\t\f\r"})");
    AudioErrorSlot slot;
    std::atomic<bool> failed{false};
    record_stream_failure(kOutputStreamFailed, {StreamError::Kind::backend_specific, "Broken \"pipe\""}, slot, failed);
    EXPECT_TRUE(failed.load());
    EXPECT_EQ(slot.get(),
              R"({"code":"output_stream_failed","detail":"A backend-specific error has occurred: Broken \"pipe\""})");
}

}  // namespace
}  // namespace vyn::audio
