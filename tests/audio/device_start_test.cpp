// A call's device start on the fake host: microphone candidates in order with their
// failures, the optional speaker, capture reuse, and the endpoint texts.

#include "desktop/audio/device_start.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "desktop/audio/audio_error.hpp"
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"

namespace vyn::audio {
namespace {

using platform::FakeAudioHost;
using platform::FakeDevice;

FakeDevice device(std::string name, AudioDirection direction, std::uint32_t rate = 48000) {
    FakeDevice d;
    // The key is built before the move below, which leaves name in an unspecified state. "Mic A"
    // gets "key-Mic A", the string the tests pass to live_streams and remove_device.
    d.key = "key-" + name;
    d.name = std::move(name);
    d.direction = direction;
    // Inputs default to one channel and outputs to two. A rate of 0 is stored as given, which the
    // speaker test uses to make a candidate that cannot be opened.
    d.defaults = {{direction == AudioDirection::input ? std::uint16_t{1} : std::uint16_t{2}, rate},
                  DeviceSampleFormat::f32};
    return d;
}

class DeviceStart : public ::testing::Test {
  protected:
    // Only Mic A and Speakers get an endpoint entry. Mic B is a candidate without one, so a test
    // that expects an endpoint id has to end up on Mic A or Speakers.
    DeviceStart() {
        host.add_device(device("Mic A", AudioDirection::input));
        host.add_device(device("Mic B", AudioDirection::input));
        host.add_device(device("Speakers", AudioDirection::output));
        candidates.endpoints = {{"ep-mic-a", "Mic A", "communications", true, true},
                                {"ep-spk", "Speakers", "console", false, true}};
        candidates.inputs = {"Mic A", "Mic B"};
        candidates.outputs = {"Speakers"};
    }

    // Reads the fixture at the moment of the call, so a test edits candidates first and calls this
    // afterwards. Each call makes a new EngineCore and uses call id "c1" unless the test
    // overwrites it. The callback captures this and turns the string_view into an owned string,
    // because the view need not outlive the report.
    DeviceStartInput input() {
        return {host, std::make_shared<engine::EngineCore>(io.get_executor()), "c1", entry, std::nullopt, candidates,
                std::nullopt, nullptr, std::nullopt, nullptr, [this](std::string_view line) { lines.emplace_back(line); }};
    }
    // Counts microphones still open across all devices. The check on released() matters because
    // the host's list can still hold streams that were already let go.
    std::size_t live_inputs() {
        std::size_t n = 0;
        for (const auto& s : host.streams())
            if (s->direction() == AudioDirection::input && !s->released()) ++n;
        return n;
    }

    // Its executor goes into every EngineCore that input() makes, so it has to outlive them. Test
    // locals are destroyed before the fixture's members, which keeps that order.
    asio::io_context io;
    FakeAudioHost host;
    CallAudioEntry entry;
    EndpointCandidates candidates;
    std::vector<std::string> lines;
};

TEST_F(DeviceStart, OpensTheFirstCandidatesAndBindsTheCaptureToTheCall) {
    auto streams = start_call_devices(input());
    ASSERT_TRUE(streams) << streams.error();
    EXPECT_EQ(streams->input_device_name, "Mic A");
    ASSERT_TRUE(streams->microphone);
    EXPECT_EQ(streams->capture, streams->microphone->capture);
    EXPECT_EQ(bound_call_id(*streams->capture), "c1");
    EXPECT_TRUE(host.live_streams("key-Mic A").at(0)->playing());
    EXPECT_TRUE(host.live_streams("key-Speakers").at(0)->playing());
    EXPECT_EQ(streams->speaker_failure, std::nullopt);
    EXPECT_EQ(endpoint_summary(*streams),
              R"(input=ep-mic-a "Mic A" role=communications output=ep-spk "Speakers" role=console)");
    EXPECT_EQ(endpoint_log_key(*streams), "ep-mic-a|ep-spk");
    EXPECT_TRUE(lines.empty());

    // Releasing the streams stops both devices and clears the running mark.
    auto capture = streams->capture;
    // Assigning an error destroys the streams held by the expected, which is what releases the
    // devices. The separate copy of the capture keeps the record alive for the last check.
    streams = std::unexpected(std::string());
    EXPECT_TRUE(host.live_streams("key-Mic A").empty());
    EXPECT_TRUE(host.live_streams("key-Speakers").empty());
    EXPECT_FALSE(capture->capture_running.load());
}

TEST_F(DeviceStart, MicrophoneFailuresInOrderAndTheEmptyCases) {
    auto a = device("Mic A", AudioDirection::input);
    // Mic A fails while its stream is built and Mic B below fails only when started. Neither host
    // text, "busy" nor "refused", appears in the expected message.
    a.build_error = "busy";
    auto b = device("Mic B", AudioDirection::input);
    b.start_error = "refused";
    // The fixture has already registered devices under these keys, so they are taken out before
    // the failing versions go in.
    host.remove_device("key-Mic A");
    host.remove_device("key-Mic B");
    host.add_device(a);
    host.add_device(b);
    candidates.inputs = {"Mic A", "Mic B", "Mic C"};
    // Three candidates fail at three stages: build, start and lookup, since Mic C was never
    // registered. Each failure is written as name, colon, reason, and they are joined with "; " in
    // candidate order.
    EXPECT_EQ(start_call_devices(input()).error(),
              "no input audio device is available (Mic A: could not build the microphone input stream; Mic B: start "
              "microphone capture stream; Mic C: selected input device disappeared: Mic C)");

    candidates.inputs.clear();
    EXPECT_EQ(start_call_devices(input()).error(), "no input audio device is available");
    // No candidate but a selected microphone: that one, and its error's outermost text.
    auto in = input();
    // Mic B still has its start error from above. The result is the bare reason, without the "no
    // input audio device is available" wrapper that a failed candidate list gets.
    in.selected_input = AudioDevice{"Mic B", "Mic B", true, false, false};
    EXPECT_EQ(start_call_devices(std::move(in)).error(), "start microphone capture stream");
    host.add_device(device("Mic D", AudioDirection::input));
    auto selected_d = input();
    selected_d.selected_input = AudioDevice{"Mic D", "Mic D", true, false, false};
    auto streams = start_call_devices(std::move(selected_d));
    ASSERT_TRUE(streams) << streams.error();
    EXPECT_EQ(streams->input_device_name, "Mic D");
    // A device without an endpoint is described by its name.
    EXPECT_EQ(endpoint_description(streams->input_endpoint), R"(Mic D "Mic D" role=)");
}

TEST_F(DeviceStart, APendingOrderReplacesTheCandidates) {
    auto in = input();
    // The reverse of candidates.inputs, so Mic B can come first only if this order was used.
    in.order = std::vector<std::string>{"Mic B", "Mic A"};
    auto streams = start_call_devices(std::move(in));
    ASSERT_TRUE(streams);
    EXPECT_EQ(streams->input_device_name, "Mic B");
}

TEST_F(DeviceStart, WithoutASpeakerTheCallStartsAndKeepsTheFailureText) {
    // Having no output candidate does not fail the start. The expected still holds streams, with
    // an empty speaker and the reason in speaker_failure.
    candidates.outputs.clear();
    auto streams = start_call_devices(input());
    ASSERT_TRUE(streams);
    EXPECT_FALSE(streams->speaker);
    EXPECT_EQ(streams->speaker_failure, audio_error_json(kNoOutputDevice, kNoSpeakerDetail));
    EXPECT_EQ(lines, std::vector<std::string>{"native audio output unavailable: \n"});
    EXPECT_EQ(endpoint_summary(*streams), R"(input=ep-mic-a "Mic A" role=communications output=none "" role=)");
    EXPECT_EQ(endpoint_log_key(*streams), "ep-mic-a|none");

    // The callback only appends, so the line from the first start must go before the next exact
    // comparison.
    lines.clear();
    // Zero is found but has an invalid rate, while Gone is never registered, so the two candidates
    // fail for different reasons.
    host.add_device(device("Zero", AudioDirection::output, 0));
    candidates.outputs = {"Zero", "Gone"};
    streams = start_call_devices(input());
    ASSERT_TRUE(streams);
    const std::string failures = "Zero: audio sample rates must be positive; Gone: selected output device disappeared: Gone";
    // The stored detail puts the joined failures in parentheses after the general text, while the
    // reported line carries them bare.
    EXPECT_EQ(streams->speaker_failure,
              audio_error_json(kNoOutputDevice, std::string(kNoSpeakerDetail) + " (" + failures + ")"));
    EXPECT_EQ(lines, std::vector<std::string>{"native audio output unavailable: " + failures + "\n"});

    // A failed candidate is passed over for the next.
    candidates.outputs = {"Zero", "Speakers"};
    // The right side runs before the assignment, so the previous streams are still open while this
    // start takes place.
    streams = start_call_devices(input());
    ASSERT_TRUE(streams);
    EXPECT_TRUE(streams->speaker);
    EXPECT_EQ(streams->speaker_failure, std::nullopt);
}

TEST_F(DeviceStart, AReusedCaptureServesOnlyWhileItRuns) {
    auto first = start_call_devices(input());
    ASSERT_TRUE(first);
    const auto shared = first->capture;
    ASSERT_EQ(live_inputs(), 1u);

    // Running and sound: no microphone is opened; the selected name is reported.
    auto in = input();
    in.call_id = "c2";
    in.reuse = shared;
    // Names a different microphone from the one in use. Capture still comes from the stream the
    // first call opened on Mic A, and only the reported name changes.
    in.selected_input = AudioDevice{"Mic B", "Mic B", true, false, false};
    auto second = start_call_devices(std::move(in));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->microphone);
    EXPECT_EQ(second->capture, shared);
    EXPECT_EQ(second->input_device_name, "Mic B");
    EXPECT_EQ(live_inputs(), 1u);

    // Its microphone failed: the call opens one of its own on the same record.
    shared->input_failed->store(true);
    auto failed = input();
    failed.call_id = "c2";
    failed.reuse = shared;
    auto third = start_call_devices(std::move(failed));
    ASSERT_TRUE(third);
    ASSERT_TRUE(third->microphone);
    EXPECT_EQ(third->capture, shared);
    EXPECT_EQ(live_inputs(), 2u);
    EXPECT_FALSE(shared->input_failed->load()) << "the start that reopened it clears the mark";

    // Released by its first call: likewise.
    first = std::unexpected(std::string());
    // Both owners of a microphone have to go before the running mark can be checked. The second
    // call is still alive, but it holds no microphone of its own.
    third = std::unexpected(std::string());
    // With the failure mark down, the cleared running mark is the only reason left for the next
    // start to open a microphone.
    shared->input_failed->store(false);
    EXPECT_FALSE(shared->capture_running.load());
    auto released = input();
    released.reuse = shared;
    auto fourth = start_call_devices(std::move(released));
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(fourth->microphone);
}

}  // namespace
}  // namespace vyn::audio
