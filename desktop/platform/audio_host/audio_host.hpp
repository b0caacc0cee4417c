#pragma once

// The audio I/O layer the backend runs on: the devices of each direction with their
// names, a device's default (native) configuration, streams on a device, and the
// endpoint list with the default roles. Each stream runs its callbacks on a thread of
// its own; releasing a stream stops it, and no callback runs after the release.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::platform {

enum class AudioDirection { input, output };

// Sample types of a device stream, in their fixed code order.
enum class DeviceSampleFormat : std::uint8_t { i8, i16, i32, i64, u8, u16, u32, u64, f32, f64 };

// The configuration a stream is opened with; the buffer size is always the device's.
struct DeviceStreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    bool operator==(const DeviceStreamConfig&) const = default;
};

struct DeviceDefaults {
    DeviceStreamConfig config;
    DeviceSampleFormat format = DeviceSampleFormat::f32;
};

// How a running stream failed.
struct StreamError {
    enum class Kind { device_not_available, backend_specific } kind = Kind::backend_specific;
    std::string description;  // backend-specific only
};

// A device of one direction: the host's key and its name (none when unreadable).
struct HostDevice {
    std::string key;
    std::optional<std::string> name;
    AudioDirection direction = AudioDirection::input;
};

// One active endpoint with the default roles it holds.
struct HostEndpoint {
    std::string id;
    std::optional<std::string> name;
    bool is_input = false;
    bool console_default = false;
    bool multimedia_default = false;
    bool communications_default = false;
};

inline constexpr std::string_view kStreamTypeNotSupported = "The requested stream type is not supported by the device.";

class HostStream {
  public:
    virtual ~HostStream() = default;  // the release
    virtual std::expected<void, std::string> play() = 0;
    // The stream's latency as the host reports it, if known.
    virtual std::optional<std::uint64_t> latency_us() { return std::nullopt; }
};

// Interleaved samples of the stream's type: filled for output, read for input.
using StreamDataCallback = std::function<void(std::span<std::byte> buffer)>;
using StreamErrorCallback = std::function<void(const StreamError&)>;

class AudioHost {
  public:
    virtual ~AudioHost() = default;

    virtual std::optional<HostDevice> default_device(AudioDirection direction) = 0;
    virtual std::expected<std::vector<HostDevice>, std::string> devices(AudioDirection direction) = 0;
    // Refused for a device of the other data flow with kStreamTypeNotSupported.
    virtual std::expected<DeviceDefaults, std::string> default_config(const HostDevice& device,
                                                                     AudioDirection direction) = 0;
    // Built, not playing.
    virtual std::expected<std::unique_ptr<HostStream>, std::string> build_stream(
        const HostDevice& device, AudioDirection direction, const DeviceStreamConfig& config,
        DeviceSampleFormat format, StreamDataCallback data, StreamErrorCallback error) = 0;
    // Render endpoints first, then capture ones, each in the host's order.
    virtual std::vector<HostEndpoint> endpoints() = 0;
};

using SharedAudioHost = std::shared_ptr<AudioHost>;

}  // namespace vyn::platform
