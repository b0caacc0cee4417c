/*
 * Picks the audio host and wires the call-audio backend to it. The host is shared: the backend's
 * setup and the callbacks built here each hold a reference, so it lives as long as any of them.
 * The callbacks look up the microphone when they are called, not when they are built, so a changed
 * choice or device list counts from the next lookup.
 */
#include "desktop/audio/setup/audio_setup.hpp"

#include <cstdio>
#include <cstdlib>

#include "desktop/logs/app_log.hpp"
#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"
#ifdef VYN_TEST_HOOKS
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"
#endif

namespace vyn::audio {

namespace {

#ifdef VYN_TEST_HOOKS
std::shared_ptr<platform::AudioHost> fake_host() {
    auto host = std::make_shared<platform::FakeAudioHost>();
    platform::FakeDevice mic;
    mic.key = "fake-microphone";
    mic.name = "Fake Microphone";
    mic.direction = AudioDirection::input;
    mic.defaults = {{1, 48000}, platform::DeviceSampleFormat::f32};
    mic.is_default = true;
    host->add_device(mic);
    platform::FakeDevice speaker;
    speaker.key = "fake-speaker";
    speaker.name = "Fake Speaker";
    speaker.direction = AudioDirection::output;
    speaker.defaults = {{2, 48000}, platform::DeviceSampleFormat::f32};
    speaker.is_default = true;
    host->add_device(speaker);
    host->set_pacing(std::chrono::milliseconds(10), 1000.0);
    return host;
}
#endif

}  // namespace

// An empty `choice` compares unequal to "fake", so an unset variable falls through to PulseAudio
// without a separate check.
std::shared_ptr<platform::AudioHost> choose_audio_host(const std::optional<std::string>& choice) {
#ifdef VYN_TEST_HOOKS
    if (choice == "fake") return fake_host();
#else
    (void)choice;
#endif
    return std::make_shared<platform::PulseAudioHost>();
}

std::shared_ptr<platform::AudioHost> audio_host_from_environment() {
    // `std::getenv` needs a terminated string, which a `string_view` does not promise; the
    // temporary lives until the call has returned.
    const char* value = std::getenv(std::string(kAudioHostVariable).c_str());
    return choose_audio_host(value ? std::optional<std::string>(value) : std::nullopt);
}

std::function<std::optional<AudioDevice>(engine::EngineCore&)> engine_selected_input(
    std::shared_ptr<platform::AudioHost> host) {
    return [host = std::move(host)](engine::EngineCore& engine) {
        return resolve_selected_devices(*host, engine.selected_audio_devices).input;
    };
}

engine::AudioDeviceResolver audio_device_resolver(std::shared_ptr<platform::AudioHost> host) {
    return [host = std::move(host)](const std::optional<std::string>& selected) -> std::optional<std::string> {
        const auto device = resolve_audio_device(list_audio_devices(*host), selected, AudioDirection::input);
        if (!device) return std::nullopt;
        return device->name;
    };
}

SharedCallAudioBackend make_call_audio_backend(
    std::shared_ptr<platform::AudioHost> host,
    std::function<std::optional<AudioDevice>(engine::EngineCore&)> selected_input) {
    NativeBackendSetup setup;
    setup.host = std::move(host);
    // `host` has been moved from by now, so the default resolver must take its reference from
    // `setup.host`.
    if (!selected_input) selected_input = engine_selected_input(setup.host);
    setup.selected_input = std::move(selected_input);
    setup.log = [](std::string_view level, std::string_view text) { desktop::logs::app_log(level, text); };
    // The view may lack a terminator, so its length is passed; no newline is added, so the
    // caller's line must bring its own.
    setup.error_line = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); };
    return std::make_shared<NativeCallAudioBackend>(std::move(setup));
}

}  // namespace vyn::audio
