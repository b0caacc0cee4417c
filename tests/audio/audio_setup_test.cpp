// The host choice and a call's audio end to end on the paced fake host: the
// microphone's frames reach the capture, the speaker is asked for samples.

#include "desktop/audio/setup/audio_setup.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

#include "core/engine/records/call_table.hpp"
#include "desktop/audio/audio_devices.hpp"
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"
#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"

namespace vyn::audio {
namespace {

using namespace std::chrono_literals;

TEST(AudioHostChoice, FakeOnlyWhenAskedFor) {
    EXPECT_NE(dynamic_cast<platform::FakeAudioHost*>(choose_audio_host("fake").get()), nullptr);
    EXPECT_NE(dynamic_cast<platform::PulseAudioHost*>(choose_audio_host(std::nullopt).get()), nullptr);
    EXPECT_NE(dynamic_cast<platform::PulseAudioHost*>(choose_audio_host("pulse").get()), nullptr);
    EXPECT_NE(dynamic_cast<platform::PulseAudioHost*>(choose_audio_host("FAKE").get()), nullptr);
}

// Linux has no package identity, so the start-up probes no microphone: what the host
// sets up for audio (the backend, the engine's resolver, a dial's resolution) opens no stream.
TEST(AudioHostChoice, StartUpOpensNoStream) {
    auto host = choose_audio_host("fake");
    auto& fake = dynamic_cast<platform::FakeAudioHost&>(*host);
    asio::io_context io;
    auto engine = std::make_shared<engine::EngineCore>(io.get_executor());
    engine->audio_device_resolver.install(audio_device_resolver(host));
    auto backend = make_call_audio_backend(host);
    EXPECT_EQ(engine->audio_device_resolver.resolve(std::nullopt), "Fake Microphone");
    EXPECT_TRUE(fake.streams().empty());
}

TEST(AudioHostChoice, ACallOnTheFakeHostMovesFramesBothWays) {
    auto host = choose_audio_host("fake");
    const auto names = device_names(list_audio_devices(*host));
    EXPECT_EQ(names, (AudioDeviceNames{{"Fake Microphone"}, {"Fake Speaker"}}));

    asio::io_context io;
    auto engine = std::make_shared<engine::EngineCore>(io.get_executor());
    engine->calls.with([](engine::CallTable& t) {
        engine::call_table_insert(t, "c1", engine::new_call_snapshot("c1", "sip:bob@127.0.0.1", engine::CallDirection::outbound, 1));
    });
    auto backend = make_call_audio_backend(host);
    ASSERT_EQ(backend->start_call_audio(engine, "c1"), std::nullopt);
    auto& fake = dynamic_cast<platform::FakeAudioHost&>(*host);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((backend->call_audio_timing("c1")->frames_produced < 5 ||
            fake.live_streams("fake-speaker").at(0)->recorded().empty()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(backend->call_audio_timing("c1")->frames_produced, 5u);
    EXPECT_FALSE(fake.live_streams("fake-speaker").at(0)->recorded().empty());
    backend->stop_call_audio("c1");
    EXPECT_TRUE(fake.live_streams("fake-microphone").empty());
}

// The call's microphone fallback is the one the engine holds as selected; without a
// choice, or with a name no device has, it is the system default.
TEST(AudioHostChoice, TheEnginesSelectedMicrophoneResolvesOnTheHost) {
    struct Case {
        std::optional<std::string> selected;
        const char* resolved;
    };
    auto host = std::make_shared<platform::FakeAudioHost>();
    for (const auto* name : {"First", "Second"}) {
        platform::FakeDevice mic;
        mic.name = name;
        mic.key = std::string("key-") + name;
        mic.is_default = std::string(name) == "First";
        host->add_device(mic);
    }
    const auto resolve = engine_selected_input(host);
    for (const auto& c : {Case{"Second", "Second"}, Case{std::nullopt, "First"}, Case{"Gone", "First"}}) {
        SCOPED_TRACE(c.selected.value_or("none"));
        asio::io_context io;
        auto engine = std::make_shared<engine::EngineCore>(io.get_executor());
        engine::set_selected_audio_devices(engine->selected_audio_devices, c.selected, std::nullopt);
        const auto device = resolve(*engine);
        ASSERT_TRUE(device.has_value());
        EXPECT_EQ(device->name, c.resolved);
    }
    // The engine's own question at a call's set-up resolves the same way, by name.
    const auto by_name = audio_device_resolver(host);
    for (const auto& c : {Case{"Second", "Second"}, Case{std::nullopt, "First"}, Case{"Gone", "First"}}) {
        SCOPED_TRACE(c.selected.value_or("none"));
        EXPECT_EQ(by_name(c.selected), c.resolved);
    }
    EXPECT_EQ(audio_device_resolver(std::make_shared<platform::FakeAudioHost>())("Second"), std::nullopt)
        << "no microphone at all";
}

// The microphone warmed up ahead of a call is the one the engine holds as selected;
// without a choice, or with a name no device has, it is the system default.
TEST(AudioHostChoice, TheWarmUpOpensTheEnginesSelectedMicrophone) {
    struct Case {
        std::optional<std::string> selected;
        const char* opened_key;
    };
    for (const auto& c : {Case{"Second", "key-second"}, Case{std::nullopt, "key-first"}, Case{"Gone", "key-first"}}) {
        SCOPED_TRACE(c.selected.value_or("none"));
        auto host = std::make_shared<platform::FakeAudioHost>();
        for (const auto* name : {"First", "Second"}) {
            platform::FakeDevice mic;
            mic.name = name;
            mic.key = std::string(name) == "First" ? "key-first" : "key-second";
            mic.is_default = std::string(name) == "First";
            host->add_device(mic);
        }
        asio::io_context io;
        auto engine = std::make_shared<engine::EngineCore>(io.get_executor());
        engine::set_selected_audio_devices(engine->selected_audio_devices, c.selected, std::nullopt);
        auto backend = make_call_audio_backend(host);
        backend->start_audio_warm_up(engine, true);
        backend->warm_up_open_microphone();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (host->live_streams(c.opened_key).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(host->live_streams(c.opened_key).size(), 1u);
        EXPECT_EQ(host->streams().size(), 1u);
        backend->cancel_audio_warm_up();
    }
}

}  // namespace
}  // namespace vyn::audio
