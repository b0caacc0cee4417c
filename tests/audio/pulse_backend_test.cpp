// A call's audio on a private PulseAudio server: the sine source's frames reach the
// capture, a removed speaker is reported and the streams move to the next sink within
// one endpoint check, and a removed microphone is reported as unavailable.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <mutex>
#include <thread>

#include "core/engine/engine_core.hpp"
#include "core/engine/records/call_table.hpp"
#include "desktop/audio/audio_error.hpp"
#include "desktop/audio/native_call_audio_backend.hpp"
#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"
#include "tests/support/pulse_server.hpp"

namespace vyn::audio {
namespace {

using namespace std::chrono_literals;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

TEST(PulseBackend, DevicesComeAndGoDuringACall) {
    auto server = test::PulseServer::start({});
    ASSERT_TRUE(server) << server.error();
    // The arguments pass through the shell: the property list is double-quoted for it.
    const auto load = [&](const std::string& args) {
        auto index = server->pactl("load-module " + args);
        EXPECT_TRUE(index) << index.error();
        return index ? trimmed(*index) : std::string();
    };
    const auto speaker_a = load("module-null-sink sink_name=spk_a rate=48000 \"sink_properties='device.description=\\\"Speaker A\\\"'\"");
    const auto speaker_b = load("module-null-sink sink_name=spk_b format=s16le rate=44100 \"sink_properties='device.description=\\\"Speaker B\\\"'\"");
    const auto source = load("module-sine-source source_name=sine frequency=1000 rate=48000 \"source_properties='device.description=\\\"Sine Mic\\\"'\"");
    ASSERT_TRUE(server->pactl("set-default-sink spk_a"));
    ASSERT_TRUE(server->pactl("set-default-source sine"));

    asio::io_context io;
    auto engine = std::make_shared<engine::EngineCore>(io.get_executor());
    engine->calls.with([](engine::CallTable& t) {
        engine::call_table_insert(t, "c1", engine::new_call_snapshot("c1", "sip:bob@127.0.0.1", engine::CallDirection::outbound, 1));
    });
    // The call's session, held: the speaker drains it and the microphone's frames are
    // dropped without a refusal. Without a session every speaker pull would put "no media
    // session for call c1" in the status this test reads.
    auto session = std::make_shared<media::MediaSession>(io.get_executor(), 60);
    session->shared->paused = true;
    engine->media_sessions.with([&](engine::MediaSessionMap& map) { map.insert_or_assign("c1", session); });
    std::mutex mutex;
    std::vector<std::string> logs;
    NativeBackendSetup setup;
    setup.host = std::make_shared<platform::PulseAudioHost>();
    setup.log = [&](std::string_view, std::string_view text) {
        const std::lock_guard lock(mutex);
        logs.emplace_back(text);
    };
    NativeCallAudioBackend backend(setup);
    const auto logged = [&](std::string_view prefix) {
        const std::lock_guard lock(mutex);
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    const auto within = [](std::chrono::milliseconds limit, auto condition) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };

    ASSERT_EQ(backend.start_call_audio(engine, "c1"), std::nullopt);
    EXPECT_EQ(backend.call_audio_status("c1"), (CallAudioStatus{true, std::nullopt}));
    EXPECT_TRUE(logged(R"(audio endpoint call=c1 input=sine "Sine Mic" role=console output=spk_a "Speaker A" role=console)"))
        << (logs.empty() ? "" : logs.front());
    // The sine source delivers: 16 kHz frames are produced (50 a second).
    EXPECT_TRUE(within(3s, [&] { return backend.call_audio_timing("c1")->frames_produced >= 25; }));

    // The speaker's sink goes: the failure is reported and the next check moves on.
    ASSERT_TRUE(server->pactl("unload-module " + speaker_a));
    EXPECT_TRUE(within(3s, [&] {
        const auto status = backend.call_audio_status("c1");
        return status.error == audio_error_json(kOutputStreamFailed, kDeviceGoneDetail) || logged("audio endpoint changed");
    }));
    EXPECT_TRUE(within(3s, [&] { return logged(R"(audio endpoint changed call=c1 input=sine "Sine Mic" role=console output=spk_b "Speaker B")"); }));
    EXPECT_TRUE(within(3s, [&] { return backend.call_audio_status("c1") == CallAudioStatus{true, std::nullopt}; }))
        << backend.call_audio_status("c1").error.value_or("none");

    // With no sink left there is no monitor to fall back on; then the only source goes:
    // within one check the call has no microphone and says so (the capture's own
    // failure text, when its stream failed first, is what the status shows).
    ASSERT_TRUE(server->pactl("unload-module " + speaker_b));
    ASSERT_TRUE(server->pactl("unload-module " + source));
    const auto unavailable = audio_error_json(kInputDeviceUnavailable, kNoMicrophoneDetail);
    const auto input_failed = audio_error_json(kInputStreamFailed, kDeviceGoneDetail);
    EXPECT_TRUE(within(4s, [&] {
        const auto status = backend.call_audio_status("c1");
        return !status.active && (status.error == unavailable || status.error == input_failed);
    })) << backend.call_audio_status("c1").error.value_or("none");
    backend.stop_call_audio("c1");
}

}  // namespace
}  // namespace vyn::audio
