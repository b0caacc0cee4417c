// Selecting a microphone with or without its capture record, starting it, and
// binding the capture to calls: first-attach marks, sending switches, rebinds and
// the catch-up of waiting frames.

#include "desktop/audio/capture_binding.hpp"

#include <gtest/gtest.h>

#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"
#include "tests/audio/recording_bridge.hpp"

namespace vyn::audio {
namespace {

using platform::FakeAudioHost;
using platform::FakeDevice;

FakeDevice mic(std::string name, std::uint32_t rate = 48000) {
    FakeDevice d;
    d.key = "key-" + name;
    d.name = std::move(name);
    d.direction = AudioDirection::input;
    d.defaults = {{1, rate}, DeviceSampleFormat::i16};
    return d;
}

TEST(SelectAudioFormat, NewRecordOrResetConverterOnly) {
    FakeAudioHost host;
    host.add_device(mic("Mic16", 16000));
    host.add_device(mic("Mic8", 8000));
    host.add_device(mic("Zero", 0));

    auto fresh = select_audio_format(host, "Mic16", nullptr);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(fresh->device_name, "Mic16");
    EXPECT_EQ(fresh->config, (DeviceStreamConfig{1, 16000}));
    EXPECT_EQ(fresh->format, DeviceSampleFormat::i16);
    EXPECT_EQ(fresh->capture->device_sample_rate.load(), 16000u);

    // A record handed in keeps its target, counters and error text.
    auto capture = fresh->capture;
    auto bridge = std::make_shared<RecordingBridge>();
    ASSERT_TRUE(attach_capture_target(*capture, bridge, "c1", true));
    capture->frames_produced = 7;
    capture->input_error.set("earlier");
    auto again = select_audio_format(host, "Mic8", capture);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->capture, capture);
    EXPECT_EQ(capture->device_sample_rate.load(), 8000u);
    EXPECT_EQ(capture->resampler.device_rate(), 8000u);
    EXPECT_EQ(bound_call_id(*capture), "c1");
    EXPECT_EQ(capture->frames_produced.load(), 7u);
    EXPECT_EQ(capture->input_error.get(), "earlier");

    // A zero rate fails and leaves the record's converter alone.
    EXPECT_EQ(select_audio_format(host, "Zero", capture).error(), kSampleRatesMustBePositive);
    EXPECT_EQ(capture->resampler.device_rate(), 8000u);
    EXPECT_EQ(select_audio_format(host, "Gone", capture).error(), "selected input device disappeared: Gone");
}

TEST(StartMicrophoneCapture, StampsOnceAndAFailedStartLeavesNoStream) {
    FakeAudioHost host;
    host.add_device(mic("Mic"));
    auto refusing = mic("Refusing");
    refusing.start_error = "device busy";
    host.add_device(refusing);

    auto selected = select_audio_format(host, "Mic", nullptr);
    ASSERT_TRUE(selected);
    auto capture = selected->capture;
    auto first = start_microphone_capture(host, std::move(*selected));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->device_name, "Mic");
    EXPECT_TRUE(capture->capture_running.load());
    EXPECT_TRUE(host.live_streams("key-Mic").at(0)->playing());
    std::optional<std::uint64_t> started;
    {
        const std::lock_guard lock(capture->started_at_mutex);
        started = capture->capture_started_at;
    }
    ASSERT_TRUE(started);
    {
        const std::lock_guard lock(capture->started_at_mutex);
        capture->capture_started_at = 1;  // a second start keeps the first stamp
    }
    auto second = start_microphone_capture(host, *select_audio_format(host, "Mic", capture));
    ASSERT_TRUE(second);
    {
        const std::lock_guard lock(capture->started_at_mutex);
        EXPECT_EQ(capture->capture_started_at, 1u);
    }

    auto failing = start_microphone_capture(host, *select_audio_format(host, "Refusing", nullptr));
    EXPECT_EQ(failing.error(), "start microphone capture stream: device busy");
    EXPECT_TRUE(host.live_streams("key-Refusing").empty());

    first->stream.reset();
    EXPECT_TRUE(host.live_streams("key-Mic").size() == 1);
}

class CaptureBinding : public ::testing::Test {
  protected:
    // A frame waits in the pacing queue and one is held, as after a busy moment.
    void park_frames(std::size_t waiting) {
        {
            const std::lock_guard lock(capture->pacing_mutex);
            for (std::size_t i = 0; i < waiting; ++i) {
                capture->pending[i] = PendingCaptureFrame{"old", PcmFrame{}, true};
                capture->frames_paced.fetch_add(1);
            }
            capture->pending_head = 0;
            capture->pending_count = waiting;
            capture->next_slot = Instant{};
        }
        const std::lock_guard lock(capture->held_mutex);
        capture->held_frame = PcmFrame{};
    }
    std::size_t waiting() {
        const std::lock_guard lock(capture->pacing_mutex);
        return capture->pending_count;
    }
    bool sending() {
        const std::lock_guard lock(capture->target_mutex);
        return capture->target && capture->target->sending;
    }

    std::shared_ptr<RecordingBridge> bridge = std::make_shared<RecordingBridge>();
    SharedCapture capture = std::make_shared<CaptureShared>(16000);
};

TEST_F(CaptureBinding, AttachKeepsAnotherCallsTargetAndCatchesUpWhenSendingStarts) {
    auto other = std::make_shared<RecordingBridge>();
    // Sending off: bound, nothing delivered.
    park_frames(2);
    EXPECT_TRUE(attach_capture_target(*capture, bridge, "A", false));
    EXPECT_EQ(waiting(), 2u);
    EXPECT_TRUE(bridge->pushes.empty());
    {
        const std::lock_guard lock(capture->first_attach_time_mutex);
        EXPECT_TRUE(capture->first_attach_time);
    }
    // Another call: refused, the bridge handed in released.
    EXPECT_FALSE(attach_capture_target(*capture, other, "B", true));
    EXPECT_EQ(other.use_count(), 1);
    EXPECT_EQ(bound_call_id(*capture), "A");
    // Off to on: the waiting frames are dropped and the held frame is pushed once.
    EXPECT_TRUE(attach_capture_target(*capture, bridge, "A", true));
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(capture->frames_dropped.load(), 2u);
    EXPECT_EQ(capture->frames_paced.load(), 0u);
    EXPECT_EQ(bridge->pushes, std::vector<std::string>{"A"});
    // The same again: no catch-up.
    park_frames(1);
    EXPECT_TRUE(attach_capture_target(*capture, bridge, "A", true));
    EXPECT_EQ(waiting(), 1u);
    EXPECT_EQ(bridge->pushes.size(), 1u);
    // On to off runs nothing.
    EXPECT_TRUE(attach_capture_target(*capture, bridge, "A", false));
    EXPECT_EQ(waiting(), 1u);
    EXPECT_FALSE(sending());
}

TEST_F(CaptureBinding, FirstAttachIsStampedEvenWhenRefused) {
    capture->target = CaptureTarget{"A", bridge, true};
    EXPECT_FALSE(attach_capture_target(*capture, std::make_shared<RecordingBridge>(), "B", true));
    const std::lock_guard lock(capture->first_attach_mutex);
    EXPECT_TRUE(capture->first_attach);
}

TEST_F(CaptureBinding, RebindMovesCountsAndCatchesUp) {
    EXPECT_FALSE(rebind_capture_target(*capture, "A"));
    EXPECT_EQ(bound_call_id(*capture), std::nullopt);

    ASSERT_TRUE(attach_capture_target(*capture, bridge, "A", true));
    // Same call, sending on: nothing changes, no catch-up.
    park_frames(1);
    EXPECT_TRUE(rebind_capture_target(*capture, "A"));
    EXPECT_EQ(waiting(), 1u);
    EXPECT_EQ(capture->rebind_count.load(), 0u);
    // Same call, sending off: on again with a catch-up, not counted as a rebind.
    ASSERT_TRUE(attach_capture_target(*capture, bridge, "A", false));
    EXPECT_TRUE(rebind_capture_target(*capture, "A"));
    EXPECT_TRUE(sending());
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(capture->rebind_count.load(), 0u);
    // Another call: moved, counted, stamped, caught up through the same bridge.
    park_frames(2);
    bridge->pushes.clear();
    EXPECT_TRUE(rebind_capture_target(*capture, "B"));
    EXPECT_EQ(bound_call_id(*capture), "B");
    EXPECT_EQ(capture->rebind_count.load(), 1u);
    {
        const std::lock_guard lock(capture->last_rebind_mutex);
        EXPECT_TRUE(capture->last_rebind_time);
    }
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(bridge->pushes, std::vector<std::string>{"B"});

    unbind_capture_target(*capture);
    EXPECT_EQ(bound_call_id(*capture), std::nullopt);
    EXPECT_EQ(bridge.use_count(), 1);
}

}  // namespace
}  // namespace vyn::audio
