// The call-audio thread's loop driven with explicit instants: the first poll at
// once, 250 ms polls, 2 s endpoint checks, restarts on request, on a device change,
// on a failed microphone and on a capture restart request; the endings and reports.

#include "desktop/audio/call_audio_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "desktop/audio/audio_error.hpp"
#include "desktop/audio/capture_binding.hpp"

namespace vyn::audio {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The test and ScriptedWorld share this by reference: a test edits the upper fields between polls
// to change what the loop sees next, and reads back the lower ones. It has to outlive the loop
// that owns the world.
struct WorldScript {
    std::optional<CallView> call = CallView{"sip-1", false};
    std::optional<media::MediaStatsSnapshot> stats;
    std::optional<media::QosReport> quality;
    EndpointCandidates candidates;
    std::optional<std::string> start_error;
    bool stop_during_start = false;
    // Needed only where stop_during_start is set, since start_devices dereferences it there
    // without a null check; the thread test at the end leaves both at their defaults.
    std::shared_ptr<std::atomic<bool>> stop_flag;
    // Observed.
    int candidate_calls = 0;
    int device_open_notes = 0;
    std::vector<DeviceStartRequest> starts;
    std::vector<std::string> logs;
};

class ScriptedWorld final : public CallAudioWorld {
  public:
    explicit ScriptedWorld(WorldScript& s) : s_(s) {}
    std::optional<CallView> snapshot() override { return s_.call; }
    std::optional<media::MediaStatsSnapshot> stats() override { return s_.stats; }
    std::optional<media::QosReport> quality() override { return s_.quality; }
    void note_device_open() override { ++s_.device_open_notes; }
    EndpointCandidates candidates() override {
        ++s_.candidate_calls;
        return s_.candidates;
    }
    // Plays the device start without devices. Each request is recorded before the outcome is
    // chosen, so failed and stopped starts show up in `starts` as well.
    std::expected<CallAudioStreams, std::string> start_devices(DeviceStartRequest request) override {
        // Copied before the request is moved from on the next line. A given order replaces the
        // candidates' own, and its first entry is the microphone that opens.
        const auto order = request.order ? *request.order : request.candidates.inputs;
        s_.starts.push_back(std::move(request));
        // Raised in the middle of the start, so the loop gets finished streams back with a stop
        // already pending.
        if (s_.stop_during_start) s_.stop_flag->store(true);
        if (s_.start_error) return std::unexpected(*s_.start_error);
        CallAudioStreams streams;
        streams.capture = std::make_shared<CaptureShared>(48000);
        // front() needs at least one microphone; with an empty list the loop must not get this
        // far, which the no-microphone test checks through starts() == 0.
        streams.input_device_name = order.front();
        streams.input_endpoint = {order.front(), order.front(), "", true, false};
        if (!s_.candidates.outputs.empty()) {
            const auto& out = s_.candidates.outputs.front();
            streams.output_endpoint = AudioEndpoint{out, out, "", false, false};
        } else {
            // A missing speaker is no failed start: the streams are still returned, with the text
            // beside them.
            streams.speaker_failure = audio_error_json(kNoOutputDevice, kNoSpeakerDetail);
        }
        return streams;
    }
    void publish_facts(const CallAudioStreams*) override {}
    void log(std::string_view, std::string_view text) override { s_.logs.emplace_back(text); }

  private:
    WorldScript& s_;
};

// Keeps the size of each fault list, so one entry in audio_reports stands for one report and its
// value for the faults in it.
struct RecordingSink final : QualityReportSink {
    std::vector<std::size_t> audio_reports;  // fault counts
    int quality_reports = 0;
    void report_call_audio(std::string_view, const std::vector<media::MediaFault>& faults,
                           const std::optional<std::string>&) override {
        audio_reports.push_back(faults.size());
    }
    void report_call_quality(std::string_view, const std::vector<media::MediaFault>&,
                             const std::optional<media::QosReport>&) override {
        ++quality_reports;
    }
};

class CallAudioLoopTest : public ::testing::Test {
  protected:
    CallAudioLoopTest() {
        script.candidates.inputs = {"Mic A", "Mic B"};
        script.candidates.outputs = {"Speakers"};
        // The same flag the loop's entry holds, so that a store through the script is a stop seen
        // by the loop. `entry` already exists here because member initializers run before the
        // constructor body.
        script.stop_flag = entry->stop;
        sink_slot->sink = sink;
    }
    // Builds the loop on the first call and returns that one afterwards, so script changes made
    // before the first loop() are in place when it is constructed.
    CallAudioLoop& loop() {
        if (!loop_)
            loop_ = std::make_unique<CallAudioLoop>(entry, capture_slot, sink_slot, report, "c1",
                                                    std::make_unique<ScriptedWorld>(script), std::nullopt, nullptr, t0);
        return *loop_;
    }
    // Waits 0 ms, so the outcome must already be there when it is called. An empty value with the
    // outcome `reported` means the start went well.
    std::optional<std::string> report_value(StartReport::Outcome expected = StartReport::Outcome::reported) {
        std::optional<std::string> value;
        EXPECT_EQ(report->wait_for(0ms, value), expected);
        return value;
    }

    // Declared before loop_ and so destroyed after it: the world inside the loop refers to this
    // object until the loop is gone.
    WorldScript script;
    std::shared_ptr<CallAudioEntry> entry = std::make_shared<CallAudioEntry>();
    std::shared_ptr<CaptureSlot> capture_slot = std::make_shared<CaptureSlot>();
    std::shared_ptr<SinkSlot> sink_slot = std::make_shared<SinkSlot>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    SharedStartReport report = std::make_shared<StartReport>();
    // An arbitrary fixed instant. Tests pass t0 plus an offset to poll(), so seconds of call time
    // pass without any waiting.
    CallAudioLoop::Instant t0{std::chrono::seconds(1000)};
    std::unique_ptr<CallAudioLoop> loop_;
};

TEST_F(CallAudioLoopTest, FirstPollAtOnceThenPollsEvery250msAndChecksEvery2s) {
    EXPECT_EQ(loop().next_wait(), 0ms);
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0));
    EXPECT_EQ(loop().starts(), 1u);
    EXPECT_EQ(report_value(), std::nullopt);
    EXPECT_TRUE(entry->active.load());
    EXPECT_EQ(entry->failure->get(), std::nullopt);
    // One capture object is reached by three ways: the entry, the capture slot and the loop's
    // streams. A start has to publish the same pointer to all of them.
    EXPECT_EQ(entry->current_capture(), loop().streams()->capture);
    EXPECT_EQ(capture_slot->capture, loop().streams()->capture);
    EXPECT_THAT(script.logs, ElementsAre(R"(audio endpoint call=c1 input=Mic A "Mic A" role= output=Speakers "Speakers" role=)"));
    EXPECT_EQ(loop().next_wait(), 250ms);

    // Timed-out polls before the 2 s mark look at no endpoint.
    for (auto at = 250ms; at < 2000ms; at += 250ms) ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + at));
    // The one lookup belongs to the first poll; the seven polls from 250 ms to 1750 ms add none.
    EXPECT_EQ(script.candidate_calls, 1);
    // At 2 s the endpoints are checked; the same pair restarts nothing.
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 2000ms));
    EXPECT_EQ(script.candidate_calls, 2);
    EXPECT_EQ(loop().starts(), 1u);

    // Another first speaker: a restart at the next check, logged as a change.
    script.candidates.outputs = {"Headset", "Speakers"};
    // Only 1 s after the check at 2000 ms, so the new speaker goes unnoticed until 4000 ms.
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 3000ms));
    EXPECT_EQ(loop().starts(), 1u);
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 4000ms));
    EXPECT_EQ(loop().starts(), 2u);
    EXPECT_EQ(script.logs.back(),
              R"(audio endpoint changed call=c1 input=Mic A "Mic A" role= output=Headset "Headset" role=)");
    // The new start hands the old capture on as the previous one.
    EXPECT_TRUE(script.starts.back().previous);
}

TEST_F(CallAudioLoopTest, RestartMessageFailedMicrophoneAndFailedSpeakerRestartAtOnceOrAtTheCheck) {
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0));
    // A restart message is acted on at once, without a log line for the same pair.
    ASSERT_TRUE(loop().poll(PollWake::restart, t0 + 300ms));
    EXPECT_EQ(loop().starts(), 2u);
    EXPECT_EQ(script.logs.size(), 1u);
    // A failed microphone restarts at the next check.
    entry->current_capture()->input_failed->store(true);
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 600ms));
    EXPECT_EQ(loop().starts(), 2u);
    // 2 s after the restart at 300 ms, so a check is due whether the interval runs from the first
    // start or from that restart.
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 2300ms));
    EXPECT_EQ(loop().starts(), 3u);
    // A failed speaker raises the restart flag: likewise.
    entry->restart->store(true);
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 4300ms));
    EXPECT_EQ(loop().starts(), 4u);
}

TEST_F(CallAudioLoopTest, NoMicrophoneReleasesTheStreamsUntilOneIsBack) {
    script.candidates.inputs.clear();
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0));
    const auto unavailable = audio_error_json(kInputDeviceUnavailable, kNoMicrophoneDetail);
    EXPECT_EQ(report_value(), unavailable);
    EXPECT_EQ(entry->failure->get(), unavailable);
    EXPECT_FALSE(entry->active.load());
    // With no candidate the loop reports the failure itself and does not ask the world for a
    // start.
    EXPECT_EQ(loop().starts(), 0u);
    script.candidates.inputs = {"Mic B"};
    // No restart message is needed: the ordinary 2 s check finds the microphone that came back.
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 2000ms));
    EXPECT_EQ(loop().starts(), 1u);
    EXPECT_TRUE(entry->active.load());
    // Unplugged while running: within one check the streams are gone.
    script.candidates.inputs.clear();
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 4000ms));
    EXPECT_EQ(loop().streams(), nullptr);
    EXPECT_EQ(entry->failure->get(), unavailable);
}

TEST_F(CallAudioLoopTest, AFailedStartIsReportedAndTriedAgainAtEveryCheck) {
    script.start_error = "no input audio device is available";
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0));
    const auto failed = audio_error_json(kAudioStreamStartFailed, "no input audio device is available");
    EXPECT_EQ(report_value(), failed);
    EXPECT_EQ(entry->failure->get(), failed);
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 250ms));
    // starts() counts attempts, failed ones included, and a poll between two checks makes none.
    EXPECT_EQ(loop().starts(), 1u);
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 2000ms));
    EXPECT_EQ(loop().starts(), 2u);
    script.start_error.reset();
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 4000ms));
    EXPECT_TRUE(entry->active.load());
    // Without a speaker the start holds and the text says so.
    script.candidates.outputs.clear();
    // The restart message brings this start on 100 ms after the last one instead of at the next
    // check.
    ASSERT_TRUE(loop().poll(PollWake::restart, t0 + 4100ms));
    EXPECT_EQ(entry->failure->get(), audio_error_json(kNoOutputDevice, kNoSpeakerDetail));
}

TEST_F(CallAudioLoopTest, ACaptureRestartRequestReordersTheMicrophonesAndRestartsAtOnce) {
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0));
    script.candidates.inputs = {"Mic A", "Mic B", "Mic C"};
    script.stats = media::MediaStatsSnapshot{};
    script.stats->capture_restart_requests = 1;
    // The count went from nothing to 1, which is a new request, so the loop acts at 250 ms without
    // waiting for the 2 s check.
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 250ms));
    EXPECT_EQ(loop().starts(), 2u);
    // The microphone in use goes to the end and the others keep their order: A, B, C with A
    // running becomes B, C, A.
    EXPECT_THAT(*script.starts.back().order, ElementsAre("Mic B", "Mic C", "Mic A"));
    // The note belongs to the requested restart. A plain first start makes none, as the next test
    // shows with 0 after its single start.
    EXPECT_EQ(script.device_open_notes, 1);
    // The same count again asks nothing.
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 500ms));
    EXPECT_EQ(loop().starts(), 2u);
}

// While another call (the consultation of an attended transfer) talks on this call's
// microphone, that call alone restarts it: this call's own session gets no frames and
// asks for restarts, which are spent without one, and a failed mark stays for the call
// the microphone serves.
TEST_F(CallAudioLoopTest, AMicrophoneLentToAnotherCallIsRestartedByThatCallOnly) {
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0));
    const auto capture = entry->current_capture();
    // The scripted start leaves the capture unbound, so "c2" can take it; a capture bound to
    // another call would refuse. The bridge may be null because no frame is held that would be
    // pushed through it.
    ASSERT_TRUE(attach_capture_target(*capture, nullptr, "c2", true));
    script.stats = media::MediaStatsSnapshot{};
    script.stats->capture_restart_requests = 1;
    capture->input_failed->store(true);
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 250ms));
    script.stats->capture_restart_requests = 2;
    // A new request and the failed mark now meet a due check, and still neither leads to a
    // restart.
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 2000ms));
    EXPECT_EQ(loop().starts(), 1u);
    EXPECT_EQ(script.device_open_notes, 0);
    EXPECT_TRUE(capture->input_failed->load());

    // Bound back, the failed microphone is this call's to restart, in the plain order.
    ASSERT_TRUE(rebind_capture_target(*capture, "c1"));
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 4000ms));
    EXPECT_EQ(loop().starts(), 2u);
    // An empty order shows that the requests counted while the microphone was lent are used up:
    // the failed mark caused this restart, so Mic A is not moved to the end.
    EXPECT_FALSE(script.starts.back().order);
}

TEST_F(CallAudioLoopTest, StopEndsWithoutFinalReportWhileTheCallGoesOn) {
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0));
    EXPECT_FALSE(loop().poll(PollWake::stop, t0 + 100ms));
    EXPECT_EQ(sink->quality_reports, 0);
}

TEST_F(CallAudioLoopTest, StopAfterTheCallEndedGivesTheFinalReportOnce) {
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0));
    script.call->ended = true;
    EXPECT_FALSE(loop().poll(PollWake::closed, t0 + 100ms));
    EXPECT_EQ(sink->quality_reports, 1);
}

TEST_F(CallAudioLoopTest, TheCallLeavingTheTableEndsTheThread) {
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0));
    script.call.reset();
    EXPECT_FALSE(loop().poll(PollWake::timed_out, t0 + 250ms));
    // The loop raises the stop flag itself here; nobody sent a stop.
    EXPECT_TRUE(entry->stop->load());
    EXPECT_FALSE(entry->active.load());
    EXPECT_EQ(entry->failure->get(), std::string(kCallEndedText));
    // The final report is still possible after the call is gone because the first poll had already
    // seen its SIP Call-ID.
    EXPECT_EQ(sink->quality_reports, 1);
}

TEST_F(CallAudioLoopTest, ACallGoneAtTheFirstPollOpensNothingAndSendsNoReport) {
    script.call.reset();
    EXPECT_FALSE(loop().poll(PollWake::timed_out, t0));
    EXPECT_EQ(loop().starts(), 0u);
    EXPECT_EQ(entry->failure->get(), std::string(kCallEndedText));
    EXPECT_EQ(sink->quality_reports, 0);  // no SIP Call-ID was ever known
    // The outcome is read once the loop is destroyed. Calling loop() after this would build a new
    // one.
    loop_.reset();
    report_value(StartReport::Outcome::sender_gone);
}

TEST_F(CallAudioLoopTest, AStopSeenAfterTheStartReleasesTheStreamsWithoutAReport) {
    script.stop_during_start = true;
    // The wake reason is a plain timeout, so the false result comes from the flag raised during
    // the start.
    EXPECT_FALSE(loop().poll(PollWake::timed_out, t0));
    EXPECT_EQ(loop().streams(), nullptr);
    report_value(StartReport::Outcome::sender_gone);
}

TEST(CallFaults, MergedOnceUpToEightAcceptedNamesOnly) {
    std::vector<media::MediaFault> list;
    EXPECT_TRUE(merge_call_faults(list, {{"capture_stalled", 10, 0}}));
    // Same name and same second number make it the same fault: it is not new, but its duration
    // grows from 0 to 5. The shorter 3 below does not lower it again.
    EXPECT_FALSE(merge_call_faults(list, {{"capture_stalled", 10, 5}}));
    EXPECT_EQ(list.at(0).durationMs, 5u);
    EXPECT_FALSE(merge_call_faults(list, {{"capture_stalled", 10, 3}}));
    EXPECT_EQ(list.at(0).durationMs, 5u);
    // Names must match exactly: a capital letter, a mere prefix and an unknown name are all turned
    // away, and none takes up a place.
    EXPECT_FALSE(merge_call_faults(list, {{"Capture_stalled", 11, 0}, {"capture", 12, 0}, {"other", 13, 0}}));
    // One name with seven different second numbers gives seven separate faults, which with the
    // first entry fills the list to eight.
    for (std::uint64_t i = 1; i < 8; ++i) EXPECT_TRUE(merge_call_faults(list, {{"playback_stalled", i, 0}}));
    EXPECT_EQ(list.size(), 8u);
    // A ninth is not kept yet counts as new every time it is seen.
    EXPECT_TRUE(merge_call_faults(list, {{"mic_permission_denied", 1, 0}}));
    EXPECT_TRUE(merge_call_faults(list, {{"mic_permission_denied", 1, 0}}));
    EXPECT_EQ(list.size(), 8u);
}

TEST_F(CallAudioLoopTest, ANewFaultIsReportedOnce) {
    script.stats = media::MediaStatsSnapshot{};
    script.stats->capture_faults = {{"capture_stalled", 10, 0}};
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0));
    ASSERT_TRUE(loop().poll(PollWake::timed_out, t0 + 250ms));
    // One report holding one fault: the second poll sees the same fault in the stats and sends
    // nothing.
    EXPECT_THAT(sink->audio_reports, ElementsAre(1u));
}

TEST(CallAudioThread, AStopMessageEndsTheRunningThread) {
    WorldScript script;
    script.candidates.inputs = {"Mic"};
    auto entry = std::make_shared<CallAudioEntry>();
    auto report = std::make_shared<StartReport>();
    auto control = std::make_shared<ControlChannel>();
    CallAudioLoop loop(entry, std::make_shared<CaptureSlot>(), std::make_shared<SinkSlot>(), report, "c1",
                       std::make_unique<ScriptedWorld>(script), std::nullopt, nullptr,
                       runtime::MonotonicClock::now());
    std::thread thread([&] { run_call_audio_thread(loop, *control); });
    std::optional<std::string> failure;
    // EXPECT and not ASSERT, since returning before join() would destroy a joinable std::thread
    // and terminate the process. The 5 s is an upper limit, not a delay.
    EXPECT_EQ(report->wait_for(5s, failure), StartReport::Outcome::reported);
    // This script has no speaker, yet the start is reported as good: a speaker failure does not
    // count as a failed start.
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_TRUE(control->send(true));
    thread.join();
    EXPECT_FALSE(control->send(false));  // the receiver is gone: the message comes back
}

}  // namespace
}  // namespace vyn::audio
