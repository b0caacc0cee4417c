// The backend on the fake audio host with a real engine core: a call's audio runs on
// its own thread, reports its start, follows failures and ends with stop.

#include "desktop/audio/native_call_audio_backend.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <thread>

#include "core/engine/records/call_table.hpp"
#include "desktop/audio/audio_error.hpp"
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"
#include "tests/audio/fake_device.hpp"
#include "tests/support/eventually.hpp"

namespace vyn::audio {
namespace {

using namespace std::chrono_literals;
using platform::FakeAudioHost;
using vyn::test::mono_device;

class NativeBackend : public ::testing::Test {
  protected:
    NativeBackend() {
        host->add_device(mono_device("Mic", AudioDirection::input));
        host->add_device(mono_device("Speakers", AudioDirection::output));
        host->add_device(mono_device("Headset", AudioDirection::output));
        add_call("c1");
        add_call("c2");
    }
    ~NativeBackend() override {
        for (const auto* id : {"c1", "c2"}) backend().stop_call_audio(id);
    }
    void add_call(const std::string& id) {
        engine->calls.with([&](engine::CallTable& t) {
            engine::call_table_insert(t, id, engine::new_call_snapshot(id, "sip:bob@127.0.0.1", engine::CallDirection::outbound, 1));
        });
    }
    NativeCallAudioBackend& backend() {
        if (!backend_) {
            NativeBackendSetup setup;
            setup.host = host;
            setup.log = [this](std::string_view, std::string_view text) {
                const std::lock_guard lock(mutex);
                logs.emplace_back(text);
            };
            setup.timing.poll = 10ms;
            setup.timing.endpoint_check = 40ms;
            setup.start_budget = start_budget;
            setup.error_line = [this](std::string_view line) {
                const std::lock_guard lock(mutex);
                error_lines.emplace_back(line);
            };
            setup.start_thread = [this](std::string name, std::function<void()> body)
                -> std::expected<FinishableThread, std::string> {
                if (refused_threads > 0) {
                    --refused_threads;
                    return std::unexpected(std::string("Resource temporarily unavailable"));
                }
                return start_system_thread(std::move(name), std::move(body));
            };
            backend_ = std::make_unique<NativeCallAudioBackend>(setup);
        }
        return *backend_;
    }
    // Waits for a condition the call's thread brings about, up to 5 s.
    template <class F>
    bool eventually(F&& condition) {
        return vyn::test::eventually(std::forward<F>(condition), 5s);
    }
    std::size_t live(const std::string& name) { return host->live_streams("key-" + name).size(); }

    asio::io_context io;
    engine::SharedEngine engine = std::make_shared<engine::EngineCore>(io.get_executor());
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    std::chrono::milliseconds start_budget{5000};
    std::mutex mutex;
    std::vector<std::string> logs;
    std::vector<std::string> error_lines;
    std::atomic<int> refused_threads{0};
    std::unique_ptr<NativeCallAudioBackend> backend_;
};

TEST_F(NativeBackend, StartRunsTheStreamsAndStopReleasesEverything) {
    EXPECT_EQ(backend().start_call_audio(engine, "c1"), std::nullopt);
    EXPECT_EQ(backend().call_audio_status("c1"), (CallAudioStatus{true, std::nullopt}));
    EXPECT_EQ(live("Mic"), 1u);
    EXPECT_EQ(live("Speakers"), 1u);
    {
        const std::lock_guard lock(mutex);
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.front(), R"(audio endpoint call=c1 input=key-Mic "Mic" role= output=key-Speakers "Speakers" role=)");
    }
    const auto timing = backend().call_audio_timing("c1");
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->owner, "c1");
    EXPECT_TRUE(timing->device_open_epoch_ms);

    // A second start finds the entry and returns at once.
    EXPECT_EQ(backend().start_call_audio(engine, "c1"), std::nullopt);
    EXPECT_EQ(live("Mic"), 1u);

    backend().stop_call_audio("c1");
    EXPECT_EQ(backend().entry_count(), 0u);
    EXPECT_EQ(live("Mic"), 0u);
    EXPECT_EQ(live("Speakers"), 0u);
    EXPECT_EQ(backend().call_audio_status("c1"), (CallAudioStatus{false, std::string(kAudioNotActiveText)}));
    EXPECT_EQ(backend().call_audio_timing("c1"), std::nullopt);
}

TEST_F(NativeBackend, StartFailuresComeBackAsTexts) {
    host->remove_device("key-Mic");
    const auto unavailable = audio_error_json(kInputDeviceUnavailable, kNoMicrophoneDetail);
    EXPECT_EQ(backend().start_call_audio(engine, "c1"), unavailable);
    EXPECT_EQ(backend().call_audio_status("c1"), (CallAudioStatus{false, unavailable}));
    // The thread's text wins over the start routine's.
    backend().mark_call_audio_failed("c1");
    EXPECT_EQ(backend().call_audio_status("c1").error, unavailable);

    // A call the engine does not know ends its thread before any report.
    EXPECT_EQ(backend().start_call_audio(engine, "ghost"), std::string(kMonitorExitedText));
    backend().stop_call_audio("ghost");

    // The microphone comes back: the next check starts the streams.
    host->add_device(mono_device("Mic", AudioDirection::input));
    EXPECT_TRUE(eventually([&] { return backend().call_audio_status("c1").active; }));
}

TEST_F(NativeBackend, ACallThreadThatCannotBeCreatedFailsTheStartAndLeavesNoEntry) {
    refused_threads = 1;
    EXPECT_EQ(backend().start_call_audio(engine, "c1"), std::string(kRecoveryMonitorText));
    EXPECT_EQ(backend().entry_count(), 0u);
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(error_lines,
                  std::vector<std::string>{"start audio-device recovery monitor: Resource temporarily unavailable\n"});
    }
    // Nothing of the failed start is left in the way of the next one.
    EXPECT_EQ(backend().start_call_audio(engine, "c1"), std::nullopt);
    EXPECT_EQ(live("Mic"), 1u);
}

TEST_F(NativeBackend, AStartThatTakesTooLongMissesTheBudget) {
    start_budget = 100ms;
    host->remove_device("key-Mic");
    auto slow = mono_device("Mic", AudioDirection::input);
    slow.start_delay = 400ms;
    host->add_device(slow);
    EXPECT_EQ(backend().start_call_audio(engine, "c1"), "native audio streams did not start within 100ms");
    // The entry stays and its thread runs on until stopped.
    EXPECT_EQ(backend().entry_count(), 1u);
    EXPECT_TRUE(eventually([&] { return backend().call_audio_status("c1").active; }));
}

TEST_F(NativeBackend, AFailedSpeakerIsReportedAndTheStreamsRestart) {
    ASSERT_EQ(backend().start_call_audio(engine, "c1"), std::nullopt);
    host->live_streams("key-Speakers").at(0)->fail({platform::StreamError::Kind::device_not_available, ""});
    EXPECT_EQ(backend().call_audio_status("c1").error, audio_error_json(kOutputStreamFailed, kDeviceGoneDetail));
    host->remove_device("key-Speakers");
    EXPECT_TRUE(eventually([&] { return live("Headset") == 1; }));
    EXPECT_TRUE(eventually([&] { return backend().call_audio_status("c1").error == std::nullopt; }));
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(logs.back(), R"(audio endpoint changed call=c1 input=key-Mic "Mic" role= output=key-Headset "Headset" role=)");
    }
    // A restart of every call reopens the devices.
    const auto before = host->streams().size();
    backend().restart_all_call_audio(engine);
    EXPECT_TRUE(eventually([&] { return host->streams().size() >= before + 2; }));
}

TEST_F(NativeBackend, AConsultationCallRunsOnTheHeldCallsMicrophone) {
    ASSERT_EQ(backend().start_call_audio(engine, "c1"), std::nullopt);
    EXPECT_EQ(backend().start_call_audio_from(engine, "c1", "c2"), std::nullopt);
    EXPECT_EQ(live("Mic"), 1u);  // no second microphone
    EXPECT_EQ(backend().call_audio_timing("c2")->owner, "c2");
    EXPECT_EQ(backend().call_audio_timing("c1")->hand_offs, 1u);
    // The consultation ends: the capture goes back to the held call.
    EXPECT_TRUE(backend().move_capture_to_call("c2", "c1"));
    backend().stop_call_audio("c2");
    EXPECT_EQ(backend().call_audio_timing("c1")->owner, "c1");
    EXPECT_EQ(live("Mic"), 1u);
    // With the other call gone the capture is unbound instead.
    EXPECT_FALSE(backend().move_capture_to_call("c1", "c9"));
    EXPECT_EQ(backend().call_audio_timing("c1")->owner, std::nullopt);
}

TEST_F(NativeBackend, TheHeldCallsMicrophoneFailingDuringAConsultationIsReopenedForTheConsultation) {
    ASSERT_EQ(backend().start_call_audio(engine, "c1"), std::nullopt);
    ASSERT_EQ(backend().start_call_audio_from(engine, "c1", "c2"), std::nullopt);
    const auto opened = host->streams().size();
    host->live_streams("key-Mic").at(0)->fail({platform::StreamError::Kind::device_not_available, ""});
    // The consultation's own check opens the microphone again, on the same record and
    // still bound to the consultation; the held call leaves it alone.
    ASSERT_TRUE(eventually([&] { return host->streams().size() > opened; }));
    auto timing = backend().call_audio_timing("c2");
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->owner, "c2");
    // Frames of the new stream reach the consultation's capture.
    const auto produced = timing->frames_produced;
    const auto reopened = host->live_streams("key-Mic").back();
    std::vector<std::byte> buffer(960 * 4);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(reopened->deliver(buffer));
    EXPECT_GT(backend().call_audio_timing("c2")->frames_produced, produced);
}

TEST_F(NativeBackend, AttachUsesTheCallsCaptureOrTheSlotAndNoWarmUpStartsBesideACall) {
    EXPECT_FALSE(backend().attach_call_capture(engine, "c2", false));
    ASSERT_EQ(backend().start_call_audio(engine, "c1"), std::nullopt);
    // c2 has no entry: the slot's capture (c1's) stays with c1.
    EXPECT_FALSE(backend().attach_call_capture(engine, "c2", true));
    EXPECT_TRUE(backend().attach_call_capture(engine, "c1", true));
    backend().start_audio_warm_up(engine, false);  // a call has an entry: no warm-up
    EXPECT_FALSE(backend().warm_up_waiting());
    backend().cancel_audio_warm_up();  // a call has an entry: the slot stays
    EXPECT_TRUE(backend().attach_call_capture(engine, "c1", true));
    EXPECT_EQ(backend().ringback_evidence("c1"), std::nullopt);
}

}  // namespace
}  // namespace vyn::audio
