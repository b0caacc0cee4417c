#include "desktop/audio/device_streams.hpp"

#include <cstring>

#include <fmt/format.h>

#include "desktop/audio/audio_error.hpp"
#include "desktop/audio/far_end_pull.hpp"
#include "desktop/audio/sample_format.hpp"

namespace vyn::audio {

std::expected<HostDevice, std::string> find_device_by_name(AudioHost& host, AudioDirection direction,
                                                           std::string_view name) {
    auto devices = host.devices(direction);
    if (!devices) return std::unexpected(devices.error());
    for (auto& device : *devices) {
        if (device.name && *device.name == name) return std::move(device);
    }
    const std::string_view kind = direction == AudioDirection::input ? "input" : "output";
    return std::unexpected(fmt::format("selected {} device disappeared: {}", kind, name));
}

std::expected<SelectedFormat, std::string> select_device_format(AudioHost& host, AudioDirection direction,
                                                                std::string_view name, bool read_name) {
    auto device = find_device_by_name(host, direction, name);
    if (!device) return std::unexpected(device.error());
    const std::string_view who = direction == AudioDirection::input ? "microphone" : "speaker";
    auto defaults = host.default_config(*device, direction);
    if (!defaults) return std::unexpected(fmt::format("read selected {} format: {}", who, defaults.error()));
    SelectedFormat selected{*device, defaults->config, defaults->format, {}};
    if (read_name) {
        if (!device->name) return std::unexpected(fmt::format("read selected {} name: the name cannot be read", who));
        selected.name = *device->name;
    }
    if (selected.config.sample_rate == 0) return std::unexpected(std::string(kSampleRatesMustBePositive));
    return selected;
}

void output_stream_error_callback(const platform::StreamError& error, AudioErrorSlot& errors,
                                  std::atomic<bool>& failed) {
    record_stream_failure(kOutputStreamFailed, error, errors, failed);
}

void input_stream_error_callback(const platform::StreamError& error, CaptureShared& capture) {
    record_stream_failure(kInputStreamFailed, error, capture.input_error, *capture.input_failed);
}

namespace {

// Views a host buffer as samples of T; a trailing partial sample is left alone.
template <class T>
std::span<T> samples_of(std::span<std::byte> buffer) {
    return {reinterpret_cast<T*>(buffer.data()), buffer.size() / sizeof(T)};
}

}  // namespace

std::expected<std::unique_ptr<HostStream>, std::string> build_speaker_stream(
    AudioHost& host, const HostDevice& device, const DeviceStreamConfig& config, DeviceSampleFormat format,
    engine::SharedEngine engine, std::string call_id, std::shared_ptr<PlayoutSource> playout, StreamFailedFlag failed,
    SharedAudioErrorSlot errors) {
    const std::uint16_t channels = config.channels;
    platform::StreamDataCallback data = with_sample_type(format, [&](auto sample) -> platform::StreamDataCallback {
        using T = decltype(sample);
        auto far_end = std::make_shared<EngineFarEnd>(std::move(engine), std::move(call_id), playout->shared_record());
        return [playout, far_end, errors, channels](std::span<std::byte> buffer) {
            fill_speaker_buffer<T>(*playout, *far_end, *errors, channels, samples_of<T>(buffer));
        };
    });
    platform::StreamErrorCallback on_error = [errors, failed](const platform::StreamError& error) {
        output_stream_error_callback(error, *errors, *failed);
    };
    auto stream = host.build_stream(device, AudioDirection::output, config, format, std::move(data), std::move(on_error));
    if (!stream) return std::unexpected("build speaker output stream: " + stream.error());
    return std::move(*stream);
}

std::expected<std::unique_ptr<HostStream>, std::string> build_microphone_stream(AudioHost& host,
                                                                                const HostDevice& device,
                                                                                const DeviceStreamConfig& config,
                                                                                DeviceSampleFormat format,
                                                                                SharedCapture capture) {
    const std::size_t channels = config.channels;
    platform::StreamDataCallback data = with_sample_type(format, [&](auto sample) -> platform::StreamDataCallback {
        using T = decltype(sample);
        return [capture, channels](std::span<std::byte> buffer) {
            const auto samples = samples_of<T>(buffer);
            microphone_data_callback<T>(*capture, channels, std::span<const T>(samples.data(), samples.size()),
                                        runtime::MonotonicClock::now());
        };
    });
    platform::StreamErrorCallback on_error = [capture](const platform::StreamError& error) {
        input_stream_error_callback(error, *capture);
    };
    auto stream = host.build_stream(device, AudioDirection::input, config, format, std::move(data), std::move(on_error));
    capture.reset();
    if (!stream) return std::unexpected(std::string(kMicrophoneBuildFailed));
    return std::move(*stream);
}

}  // namespace vyn::audio
