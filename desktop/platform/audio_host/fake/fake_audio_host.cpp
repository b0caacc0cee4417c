/*
 * Simulates an audio host in memory, with devices, errors and delays set by the caller. Building a
 * stream copies the device's settings into a FakeStream, which the host keeps in its list while
 * the caller gets a handle that releases it on destruction. Buffers reach the data callback either
 * by direct delivery or from a pacing thread, and that thread delivers only once play() has
 * succeeded. The host's mutex guards its device list, stream list and settings; each stream has a
 * separate mutex that serialises its callbacks with its release.
 */
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vyn::platform {

namespace {

// Must agree with the widths write_sample stores, because run_paced uses the result as the stride
// between samples.
std::size_t bytes_per_sample(DeviceSampleFormat format) {
    switch (format) {
        case DeviceSampleFormat::i8:
        case DeviceSampleFormat::u8: return 1;
        case DeviceSampleFormat::i16:
        case DeviceSampleFormat::u16: return 2;
        case DeviceSampleFormat::i32:
        case DeviceSampleFormat::u32:
        case DeviceSampleFormat::f32: return 4;
        case DeviceSampleFormat::i64:
        case DeviceSampleFormat::u64:
        case DeviceSampleFormat::f64: return 8;
    }
    return 4;
}

// One sample of a tone in the stream's type, written at `at`.
void write_sample(std::byte* at, DeviceSampleFormat format, double x) {
    // Copying bytes avoids any alignment demand on the position inside the byte buffer.
    auto put = [&](auto v) { std::memcpy(at, &v, sizeof v); };
    switch (format) {
        case DeviceSampleFormat::i8: put(static_cast<std::int8_t>(x * 127)); break;
        case DeviceSampleFormat::i16: put(static_cast<std::int16_t>(x * 32767)); break;
        case DeviceSampleFormat::i32: put(static_cast<std::int32_t>(x * 2147483647.0)); break;
        // The scale 9.2e18 stays below the signed 64-bit maximum of about 9.22e18, so full scale
        // still converts.
        case DeviceSampleFormat::i64: put(static_cast<std::int64_t>(x * 9.2e18)); break;
        // Unsigned types are centred on their midpoint: silence is 128 here, and x = 0.5 gives
        // 191.
        case DeviceSampleFormat::u8: put(static_cast<std::uint8_t>(128 + x * 127)); break;
        case DeviceSampleFormat::u16: put(static_cast<std::uint16_t>(32768 + x * 32767)); break;
        case DeviceSampleFormat::u32: put(static_cast<std::uint32_t>(2147483648.0 + x * 2147483647.0)); break;
        case DeviceSampleFormat::u64: put(static_cast<std::uint64_t>(9.2e18 + x * 9.2e18)); break;
        case DeviceSampleFormat::f32: put(static_cast<float>(x)); break;
        case DeviceSampleFormat::f64: put(x); break;
    }
}

// Handle given to the caller. It shares the FakeStream with the host's list, so destroying it ends
// the callbacks while the stream's recorded data can still be read.
class FakeHostStream final : public HostStream {
  public:
    explicit FakeHostStream(std::shared_ptr<FakeStream> stream) : stream_(std::move(stream)) {}
    ~FakeHostStream() override { stream_->release(); }

    std::expected<void, std::string> play() override {
        const auto& device = stream_->device();
        // Blocks the calling thread before the error is reported, so a slow start can also be a
        // failing one. The stream is marked as playing only when neither stops it.
        if (device.start_delay.count() > 0) std::this_thread::sleep_for(device.start_delay);
        if (device.start_error) return std::unexpected(*device.start_error);
        stream_->mark_playing();
        return {};
    }
    std::optional<std::uint64_t> latency_us() override { return 20000; }

  private:
    std::shared_ptr<FakeStream> stream_;
};

}  // namespace

FakeStream::FakeStream(FakeDevice device, AudioDirection direction, DeviceStreamConfig config,
                       DeviceSampleFormat format, StreamDataCallback data, StreamErrorCallback error)
    : device_(std::move(device)),
      direction_(direction),
      config_(config),
      format_(format),
      data_(std::move(data)),
      error_(std::move(error)) {}

// Runs the data callback under the stream's lock, so a release on another thread waits for it to
// finish. False means the stream was released or has no callback. Neither playing_ nor failed_ is
// consulted, so direct calls also work before play().
bool FakeStream::deliver(std::span<std::byte> buffer) {
    const std::lock_guard lock(callback_mutex_);
    if (released_ || !data_) return false;
    data_(buffer);
    // Only output of paced streams is kept; buffers delivered by hand without a pacer are not
    // recorded.
    if (direction_ == AudioDirection::output && pacer_.joinable()) {
        recorded_.insert(recorded_.end(), buffer.begin(), buffer.end());
    }
    return true;
}

bool FakeStream::fail(const StreamError& error) {
    const std::lock_guard lock(callback_mutex_);
    if (released_ || !error_) return false;
    // Set before the callback runs; from then on the pacer skips its deliveries.
    failed_ = true;
    error_(error);
    return true;
}

// Starts the thread that stands for the device clock. It runs from the moment the stream is built
// but idles until playing.
void FakeStream::run_paced(std::chrono::milliseconds period, double tone_hz) {
    pacer_ = std::jthread([this, period, tone_hz](std::stop_token stop) {
        // At 48000 Hz and a 10 ms period this is 480 frames; stereo i16 then needs 480 * 2 * 2 =
        // 1920 bytes.
        const std::size_t frames = static_cast<std::size_t>(config_.sample_rate) * period.count() / 1000;
        const std::size_t channels = std::max<std::size_t>(config_.channels, 1);
        const std::size_t width = bytes_per_sample(format_);
        std::vector<std::byte> buffer(frames * channels * width);
        std::uint64_t position = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            // Advancing a fixed deadline, not sleeping a period after each delivery, keeps
            // callback time from adding up as drift.
            next += period;
            std::this_thread::sleep_until(next);
            if (!playing_ || failed_) continue;
            if (direction_ == AudioDirection::input) {
                // position carries on across buffers, so the tone has no phase jump at their
                // borders.
                for (std::size_t f = 0; f < frames; ++f, ++position) {
                    // Half amplitude: an i16 stream peaks at 16383. The same value goes to every
                    // channel of the frame.
                    const double x = 0.5 * std::sin(2 * std::numbers::pi * tone_hz * static_cast<double>(position) /
                                                    static_cast<double>(config_.sample_rate));
                    for (std::size_t c = 0; c < channels; ++c)
                        write_sample(buffer.data() + (f * channels + c) * width, format_, x);
                }
            }
            deliver(buffer);
        }
    });
}

std::vector<std::byte> FakeStream::recorded() const {
    const std::lock_guard lock(callback_mutex_);
    return recorded_;
}

// Ends the stream for good and can be called again without effect. The pacer is joined before the
// lock is taken, since it needs that lock in deliver(); joining while holding it would deadlock.
void FakeStream::release() {
    if (pacer_.joinable()) {
        pacer_.request_stop();
        pacer_.join();
    }
    const std::lock_guard lock(callback_mutex_);
    released_ = true;
    playing_ = false;
    // Dropping the callbacks also frees whatever they captured, although the host's list keeps the
    // stream object.
    data_ = nullptr;
    error_ = nullptr;
}

void FakeAudioHost::add_device(FakeDevice device) {
    const std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

// Streams already built on the device are not stopped, as they hold their own copy of its
// settings.
void FakeAudioHost::remove_device(std::string_view key) {
    const std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const FakeDevice& d) { return d.key == key; });
}

void FakeAudioHost::set_listing_error(AudioDirection direction, std::optional<std::string> error) {
    const std::lock_guard lock(mutex_);
    (direction == AudioDirection::input ? input_listing_error_ : output_listing_error_) = std::move(error);
}

void FakeAudioHost::set_listing_delay(std::chrono::milliseconds delay) {
    const std::lock_guard lock(mutex_);
    listing_delay_ = delay;
}

// Applies to streams built afterwards; existing ones keep the pacing they started with.
void FakeAudioHost::set_pacing(std::chrono::milliseconds period, double tone_hz) {
    const std::lock_guard lock(mutex_);
    pacing_ = std::pair{period, tone_hz};
}

// Copies the delay and sleeps without the lock, so a slow listing doesn't block other calls on the
// host.
void FakeAudioHost::wait_listing_delay() {
    std::chrono::milliseconds delay;
    {
        const std::lock_guard lock(mutex_);
        delay = listing_delay_;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

std::vector<std::shared_ptr<FakeStream>> FakeAudioHost::streams() const {
    const std::lock_guard lock(mutex_);
    return streams_;
}

std::vector<std::shared_ptr<FakeStream>> FakeAudioHost::live_streams(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<FakeStream>> out;
    for (const auto& s : streams_)
        if (s->device().key == key && !s->released()) out.push_back(s);
    return out;
}

// Returns a copy, so callers can go on using the device after the lock is gone, even if it is
// removed meanwhile.
std::optional<FakeDevice> FakeAudioHost::find(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        if (d.key == key) return d;
    return std::nullopt;
}

std::optional<HostDevice> FakeAudioHost::default_device(AudioDirection direction) {
    const std::lock_guard lock(mutex_);
    // With several defaults for one direction, the one added first wins.
    for (const auto& d : devices_)
        if (d.direction == direction && d.is_default) return HostDevice{d.key, d.name, direction};
    return std::nullopt;
}

std::expected<std::vector<HostDevice>, std::string> FakeAudioHost::devices(AudioDirection direction) {
    wait_listing_delay();
    // Counted after the delay and before the error check, so failed listings count too.
    listings_.fetch_add(1);
    const std::lock_guard lock(mutex_);
    const auto& error = direction == AudioDirection::input ? input_listing_error_ : output_listing_error_;
    if (error) return std::unexpected(*error);
    std::vector<HostDevice> out;
    for (const auto& d : devices_)
        if (d.direction == direction) out.push_back({d.key, d.name, direction});
    return out;
}

std::expected<DeviceDefaults, std::string> FakeAudioHost::default_config(const HostDevice& device,
                                                                        AudioDirection direction) {
    const auto found = find(device.key);
    if (!found) return std::unexpected("The requested device is no longer available. For example, it has been unplugged.");
    if (found->direction != direction) return std::unexpected(std::string(kStreamTypeNotSupported));
    if (found->config_error) return std::unexpected(*found->config_error);
    return found->defaults;
}

std::expected<std::unique_ptr<HostStream>, std::string> FakeAudioHost::build_stream(
    const HostDevice& device, AudioDirection direction, const DeviceStreamConfig& config, DeviceSampleFormat format,
    StreamDataCallback data, StreamErrorCallback error) {
    const auto found = find(device.key);
    if (!found) return std::unexpected("The requested device is no longer available. For example, it has been unplugged.");
    if (found->build_error) return std::unexpected(*found->build_error);
    auto stream = std::make_shared<FakeStream>(*found, direction, config, format, std::move(data), std::move(error));
    std::optional<std::pair<std::chrono::milliseconds, double>> pacing;
    {
        const std::lock_guard lock(mutex_);
        streams_.push_back(stream);
        pacing = pacing_;
    }
    // Started outside the host's lock, using the pacing copied under it.
    if (pacing) stream->run_paced(pacing->first, pacing->second);
    return std::make_unique<FakeHostStream>(std::move(stream));
}

std::vector<HostEndpoint> FakeAudioHost::endpoints() {
    wait_listing_delay();
    listings_.fetch_add(1);
    const std::lock_guard lock(mutex_);
    std::vector<HostEndpoint> out;
    // The false pass lists outputs first, then the true pass inputs, each in the order they were
    // added.
    for (const bool input : {false, true}) {
        for (const auto& d : devices_) {
            if ((d.direction == AudioDirection::input) != input) continue;
            // One flag, is_default, fills both the console and the multimedia role.
            out.push_back({d.key, d.name, input, d.is_default, d.is_default, d.communications_default});
        }
    }
    return out;
}

}  // namespace vyn::platform
