#pragma once

// Records from a source (a sink's monitor included) of the PulseAudio host a test runs on.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"

namespace vyn::platform {

// Records mono f32 at 16 kHz from a source until `count` samples are in.
inline std::vector<double> record(PulseAudioHost& host, const std::string& source,
                                  std::size_t count) {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<double> samples;
    auto stream = host.build_stream(
        {source, std::nullopt, AudioDirection::input}, AudioDirection::input, {1, 16000},
        DeviceSampleFormat::f32,
        [&](std::span<std::byte> buffer) {
            const std::lock_guard lock(mutex);
            for (std::size_t at = 0; at + 4 <= buffer.size(); at += 4) {
                float v;
                std::memcpy(&v, buffer.data() + at, 4);
                samples.push_back(v);
            }
            if (samples.size() >= count) done.notify_all();
        },
        [](const StreamError&) {});
    EXPECT_TRUE(stream) << stream.error();
    if (!stream) return {};
    EXPECT_TRUE((*stream)->play());
    std::unique_lock lock(mutex);
    // The recording itself lasts count / 16000 s; the margin covers a slow start.
    done.wait_for(lock, std::chrono::seconds(5) + std::chrono::milliseconds(count / 16),
                  [&] { return samples.size() >= count; });
    return samples;
}

// Records mono f32 at 16 kHz from a source for as long as it lives, and knows when each
// sample arrived: a buffer's last sample arrives with the buffer, each earlier one a
// sample period before the next. Arrival is later than playing by the server's latency.
class TimedRecording {
  public:
    using Clock = std::chrono::steady_clock;

    TimedRecording(PulseAudioHost& host, const std::string& source) {
        auto stream = host.build_stream(
            {source, std::nullopt, AudioDirection::input}, AudioDirection::input, {1, 16000},
            DeviceSampleFormat::f32,
            [state = state_](std::span<std::byte> buffer) {
                const auto now = Clock::now();
                const std::lock_guard lock(state->mutex);
                for (std::size_t at = 0; at + 4 <= buffer.size(); at += 4) {
                    float v;
                    std::memcpy(&v, buffer.data() + at, 4);
                    state->samples.push_back(v);
                }
                state->arrivals.push_back({state->samples.size(), now});
            },
            [](const StreamError&) {});
        EXPECT_TRUE(stream) << stream.error();
        if (!stream) return;
        EXPECT_TRUE((*stream)->play());
        stream_ = std::move(*stream);
    }

    std::vector<float> samples() const {
        const std::lock_guard lock(state_->mutex);
        return state_->samples;
    }

    // When sample `index` arrived; none before it has.
    std::optional<Clock::time_point> arrival(std::size_t index) const {
        const std::lock_guard lock(state_->mutex);
        for (const auto& [end, at] : state_->arrivals) {
            if (index < end) {
                return at - std::chrono::microseconds((end - 1 - index) * 1'000'000 / 16000);
            }
        }
        return std::nullopt;
    }

  private:
    struct Arrival {
        std::size_t end;  // samples in after this buffer
        Clock::time_point at;
    };
    struct State {
        std::mutex mutex;
        std::vector<float> samples;
        std::vector<Arrival> arrivals;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::unique_ptr<HostStream> stream_;
};

// Plays a sine into a sink as mono f32 at 48 kHz (the server converts) until the
// stream goes. Feeding a null sink makes its monitor a microphone that delivers in
// 10 ms fragments, as a sound card does.
inline std::unique_ptr<HostStream> play_sine(PulseAudioHost& host, const std::string& sink,
                                             double hz, double amplitude) {
    auto position = std::make_shared<std::uint64_t>(0);
    auto stream = host.build_stream(
        {sink, std::nullopt, AudioDirection::output}, AudioDirection::output, {1, 48000},
        DeviceSampleFormat::f32,
        [=](std::span<std::byte> buffer) {
            for (std::size_t at = 0; at + 4 <= buffer.size(); at += 4) {
                const auto v = static_cast<float>(
                    amplitude * std::sin(2 * std::numbers::pi * hz *
                                         static_cast<double>((*position)++) / 48000.0));
                std::memcpy(buffer.data() + at, &v, 4);
            }
        },
        [](const StreamError&) {});
    EXPECT_TRUE(stream) << stream.error();
    if (!stream) return nullptr;
    EXPECT_TRUE((*stream)->play());
    return std::move(*stream);
}

}  // namespace vyn::platform
