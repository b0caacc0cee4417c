#pragma once

// An in-process audio host: scripted devices in any format, rate or channel count
// (0 included) and either data flow, injected faults (listing, name, default
// configuration, build, start failure or delay, device lost or backend error while
// running), and streams that a test drives buffer by buffer or that run paced in real
// time (a tone source for input, a recording sink for output).
//
// Lock order: the host's mutex, then a stream's callback mutex; callbacks run with
// only the stream's callback mutex held.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/platform/audio_host/audio_host.hpp"

namespace vyn::platform {

struct FakeDevice {
    std::string key;
    std::optional<std::string> name;  // none: the name cannot be read
    AudioDirection direction = AudioDirection::input;
    DeviceDefaults defaults{{1, 48000}, DeviceSampleFormat::f32};
    bool is_default = false;
    bool communications_default = false;
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
    std::chrono::milliseconds start_delay{0};
};

// One stream the fake host built; shared with the test.
class FakeStream {
  public:
    FakeStream(FakeDevice device, AudioDirection direction, DeviceStreamConfig config, DeviceSampleFormat format,
               StreamDataCallback data, StreamErrorCallback error);

    const FakeDevice& device() const noexcept { return device_; }
    AudioDirection direction() const noexcept { return direction_; }
    const DeviceStreamConfig& config() const noexcept { return config_; }
    DeviceSampleFormat format() const noexcept { return format_; }
    bool playing() const noexcept { return playing_.load(); }
    bool released() const noexcept { return released_.load(); }

    // Runs the data callback once with this buffer (input: read; output: filled).
    // Nothing happens once the stream is released. Returns whether it ran.
    bool deliver(std::span<std::byte> buffer);
    // Runs the error callback (device lost or backend error while running).
    bool fail(const StreamError& error);

    // Paced mode: every `period` an input stream gets `frames` of a sine (f Hz, in
    // its format) and an output stream is asked for `frames`, kept for recorded().
    // A failed stream, like a device that is gone, runs no callback any more.
    void run_paced(std::chrono::milliseconds period, double tone_hz);
    // Output bytes recorded by the paced sink, oldest first.
    std::vector<std::byte> recorded() const;

    // The host stream's play and release.
    void mark_playing() { playing_ = true; }
    void release();

  private:

    FakeDevice device_;
    AudioDirection direction_;
    DeviceStreamConfig config_;
    DeviceSampleFormat format_;
    mutable std::mutex callback_mutex_;
    StreamDataCallback data_;
    StreamErrorCallback error_;
    std::atomic<bool> playing_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> failed_{false};
    std::vector<std::byte> recorded_;  // under callback_mutex_
    std::jthread pacer_;
};

class FakeAudioHost final : public AudioHost {
  public:
    void add_device(FakeDevice device);
    void remove_device(std::string_view key);
    void set_listing_error(AudioDirection direction, std::optional<std::string> error);
    // Makes each listing wait this long first (a stalled permission prompt).
    void set_listing_delay(std::chrono::milliseconds delay);
    // Streams built from now on run paced in real time: inputs deliver a sine of
    // `tone_hz`, outputs are recorded.
    void set_pacing(std::chrono::milliseconds period, double tone_hz);

    std::vector<std::shared_ptr<FakeStream>> streams() const;
    // Live (built and not released) streams on a device key.
    std::vector<std::shared_ptr<FakeStream>> live_streams(std::string_view key) const;
    std::size_t listings() const noexcept { return listings_.load(); }

    // AudioHost
    std::optional<HostDevice> default_device(AudioDirection direction) override;
    std::expected<std::vector<HostDevice>, std::string> devices(AudioDirection direction) override;
    std::expected<DeviceDefaults, std::string> default_config(const HostDevice& device,
                                                             AudioDirection direction) override;
    std::expected<std::unique_ptr<HostStream>, std::string> build_stream(const HostDevice& device,
                                                                         AudioDirection direction,
                                                                         const DeviceStreamConfig& config,
                                                                         DeviceSampleFormat format,
                                                                         StreamDataCallback data,
                                                                         StreamErrorCallback error) override;
    std::vector<HostEndpoint> endpoints() override;

  private:
    std::optional<FakeDevice> find(std::string_view key) const;
    void wait_listing_delay();

    mutable std::mutex mutex_;
    std::vector<FakeDevice> devices_;
    std::optional<std::string> input_listing_error_;
    std::optional<std::string> output_listing_error_;
    std::chrono::milliseconds listing_delay_{0};
    std::optional<std::pair<std::chrono::milliseconds, double>> pacing_;
    std::vector<std::shared_ptr<FakeStream>> streams_;
    std::atomic<std::size_t> listings_{0};
};

}  // namespace vyn::platform
