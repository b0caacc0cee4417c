// The PulseAudio host against a private server: device lists, native formats, a tone
// through each sink to its monitor, and a removed sink failing its stream.

#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>

#include "tests/audio/pulse_recording.hpp"
#include "tests/audio/tone_fit.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

struct SinkCase {
    const char* key;
    const char* format;
    const char* description;
    DeviceSampleFormat expected;
};

const SinkCase kSinks[] = {
    {"sink_u8", "u8", "Sink U8", DeviceSampleFormat::u8},
    {"sink_s16", "s16le", "Sink S16", DeviceSampleFormat::i16},
    {"sink_s32", "s32le", "Sink S32", DeviceSampleFormat::i32},
    {"sink_f32", "float32le", "Sink F32", DeviceSampleFormat::f32},
    {"sink_s24", "s24le", "Sink S24", DeviceSampleFormat::i32},
};

class PulseHostTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::vector<std::string> modules;
        for (const auto& s : kSinks) {
            modules.push_back(std::string("load-module module-null-sink sink_name=") + s.key + " format=" + s.format +
                              " rate=48000 channels=2 sink_properties='device.description=\"" + s.description + "\"'");
        }
        modules.push_back(
            "load-module module-sine-source source_name=sine frequency=1000 rate=48000 "
            "source_properties='device.description=\"Sine Mic\"'");
        modules.push_back("set-default-sink sink_s16");
        modules.push_back("set-default-source sine");
        auto started = test::PulseServer::start(modules);
        ASSERT_TRUE(started) << started.error();
        server_ = std::make_unique<test::PulseServer>(std::move(*started));
    }
    static void TearDownTestSuite() {
        server_.reset();
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "no PulseAudio server";
    }

    static std::unique_ptr<test::PulseServer> server_;
    PulseAudioHost host;
};

std::unique_ptr<test::PulseServer> PulseHostTest::server_;

std::vector<std::string> names(const std::vector<HostDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.name.value_or("?"));
    return out;
}

TEST_F(PulseHostTest, ListsEqualTheLoadedModulesAndFormatsMapToTheNativeType) {
    const auto outputs = host.devices(AudioDirection::output);
    ASSERT_TRUE(outputs) << outputs.error();
    EXPECT_THAT(names(*outputs), ElementsAre("Sink U8", "Sink S16", "Sink S32", "Sink F32", "Sink S24"));
    const auto inputs = host.devices(AudioDirection::input);
    ASSERT_TRUE(inputs) << inputs.error();
    EXPECT_THAT(names(*inputs), ElementsAre("Sine Mic"));  // monitors left out
    EXPECT_EQ(host.default_device(AudioDirection::output)->key, "sink_s16");
    EXPECT_EQ(host.default_device(AudioDirection::input)->name, "Sine Mic");

    for (const auto& s : kSinks) {
        const auto config = host.default_config({s.key, s.description, AudioDirection::output}, AudioDirection::output);
        ASSERT_TRUE(config) << s.key << ": " << config.error();
        EXPECT_EQ(config->format, s.expected) << s.key;
        EXPECT_EQ(config->config, (DeviceStreamConfig{2, 48000})) << s.key;
        EXPECT_EQ(host.default_config({s.key, s.description, AudioDirection::output}, AudioDirection::input).error(),
                  kStreamTypeNotSupported);
    }

    const auto endpoints = host.endpoints();
    ASSERT_EQ(endpoints.size(), 6u);
    EXPECT_EQ(endpoints[1].id, "sink_s16");
    EXPECT_TRUE(endpoints[1].console_default && endpoints[1].multimedia_default);
    EXPECT_FALSE(endpoints[1].communications_default);
    EXPECT_TRUE(endpoints[5].is_input);
    EXPECT_EQ(endpoints[5].name, "Sine Mic");
}

// A speaker stream playing a 440 Hz sine in the device's own format.
std::unique_ptr<HostStream> play_tone(PulseAudioHost& host, const HostDevice& sink, StreamErrorCallback on_error = {}) {
    const auto config = host.default_config(sink, AudioDirection::output);
    EXPECT_TRUE(config);
    if (!config) return nullptr;
    auto position = std::make_shared<std::uint64_t>(0);
    const auto format = config->format;
    const auto channels = config->config.channels;
    const auto rate = config->config.sample_rate;
    auto stream = host.build_stream(
        sink, AudioDirection::output, config->config, format,
        [=](std::span<std::byte> buffer) {
            const std::size_t width = format == DeviceSampleFormat::u8 ? 1 : format == DeviceSampleFormat::i16 ? 2 : 4;
            for (std::size_t at = 0; at + width * channels <= buffer.size(); at += width * channels) {
                const double x = 0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>((*position)++) / rate);
                for (std::size_t c = 0; c < channels; ++c) {
                    std::byte* p = buffer.data() + at + c * width;
                    if (format == DeviceSampleFormat::u8) {
                        const auto v = static_cast<std::uint8_t>(128 + x * 127);
                        std::memcpy(p, &v, 1);
                    } else if (format == DeviceSampleFormat::i16) {
                        const auto v = static_cast<std::int16_t>(x * 32767);
                        std::memcpy(p, &v, 2);
                    } else if (format == DeviceSampleFormat::i32) {
                        const auto v = static_cast<std::int32_t>(x * 2147483647.0);
                        std::memcpy(p, &v, 4);
                    } else {
                        const auto v = static_cast<float>(x);
                        std::memcpy(p, &v, 4);
                    }
                }
            }
        },
        std::move(on_error));
    EXPECT_TRUE(stream) << stream.error();
    if (!stream) return nullptr;
    EXPECT_TRUE((*stream)->play());
    return std::move(*stream);
}

// Listings keep their connection between them: after the server is replaced, the
// next listing reaches the new one.
TEST_F(PulseHostTest, ListingFollowsAReplacedServer) {
    PulseAudioHost own;
    for (const char* description : {"First", "Second"}) {
        auto replacement = test::PulseServer::start({std::string("load-module module-null-sink sink_name=only "
                                                                 "sink_properties='device.description=\"") +
                                                     description + "\"'"});
        ASSERT_TRUE(replacement) << replacement.error();
        const auto listed = own.devices(AudioDirection::output);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_THAT(names(*listed), ElementsAre(description));
    }
}

TEST_F(PulseHostTest, AToneOnEachSinkIsFoundOnItsMonitorWithLowLatency) {
    for (const auto& s : kSinks) {
        auto speaker = play_tone(host, {s.key, s.description, AudioDirection::output});
        ASSERT_TRUE(speaker);
        const auto samples = record(host, std::string(s.key) + ".monitor", 16000);
        ASSERT_GE(samples.size(), 16000u) << s.key;
        // A loaded machine may starve the stream for a moment; the tone counts as found when
        // some 200 ms stretch of the recording holds it cleanly.
        audio::test::ToneFit best;
        for (std::size_t at = 0; at + 3200 <= samples.size(); at += 1600) {
            const auto fit = audio::test::fit_tone(std::span<const double>(samples.data() + at, 3200), 16000, 430, 450);
            if (fit.snr_db > best.snr_db) best = fit;
        }
        EXPECT_NEAR(best.frequency, 440, 1.0) << s.key;
        EXPECT_GT(best.snr_db, 20) << s.key;
        const auto latency = speaker->latency_us();
        ASSERT_TRUE(latency);
        EXPECT_LT(*latency, 60000u) << s.key;
    }
}

TEST_F(PulseHostTest, TheSineSourceDeliversItsTone) {
    const auto samples = record(host, "sine", 16000);
    ASSERT_GE(samples.size(), 16000u);
    const auto fit = audio::test::fit_tone(std::span<const double>(samples.data() + 8000, 8000), 16000, 990, 1010);
    EXPECT_NEAR(fit.frequency, 1000, 1.0);
}

// A source may hand its samples over in pieces far smaller than a fragment: a null sink
// whose player asks for 10 ms in all renders every 2.5 ms, and its monitor delivers each
// step. The microphone stream still hands its data on a call frame (20 ms) at a time.
TEST_F(PulseHostTest, AMicrophoneHandsOnWholeFragmentsFromASourceOfSmallPieces) {
    auto folder = test::TempDir::make("pulse-feed");
    ASSERT_TRUE(folder) << folder.error();
    auto feed = test::PeerProcess::spawn(
        {"pacat",
         {"pacat", "--server=" + server_->server(), "--playback", "-d", "sink_f32", "--raw", "--format=s16le",
          "--rate=48000", "--channels=2", "--latency-msec=10", "/dev/zero"},
         folder->path(),
         folder->path() / "pacat.log"});
    ASSERT_TRUE(feed) << feed.error();
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    auto microphone = host.build_stream(
        {"sink_f32.monitor", "Monitor of Sink F32", AudioDirection::input}, AudioDirection::input, {2, 48000},
        DeviceSampleFormat::f32,
        [&](std::span<std::byte> buffer) {
            const std::lock_guard lock(mutex);
            sizes.push_back(buffer.size());
        },
        [](const StreamError&) {});
    ASSERT_TRUE(microphone) << microphone.error();
    ASSERT_TRUE((*microphone)->play());
    const auto handed = [&] {
        const std::lock_guard lock(mutex);
        return sizes.size();
    };
    ASSERT_TRUE(test::eventually([&] { return handed() >= 50; }));
    microphone->reset();
    const std::size_t frame = 960 * 2 * sizeof(float);
    for (const auto size : sizes) EXPECT_GE(size, frame);
}

TEST_F(PulseHostTest, UnloadingTheSinkInUseFailsItsStreamAsNoLongerAvailable) {
    const auto module = server_->pactl("load-module module-null-sink sink_name=doomed "
                                       "sink_properties=device.description=Doomed");
    ASSERT_TRUE(module) << module.error();
    std::mutex mutex;
    std::condition_variable failed;
    std::optional<StreamError> error;
    auto speaker = play_tone(host, {"doomed", "Doomed", AudioDirection::output}, [&](const StreamError& e) {
        const std::lock_guard lock(mutex);
        error = e;
        failed.notify_all();
    });
    ASSERT_TRUE(speaker);
    std::this_thread::sleep_for(200ms);
    std::string index = *module;
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    ASSERT_TRUE(server_->pactl("unload-module " + index));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(failed.wait_for(lock, 5s, [&] { return error.has_value(); }));
    EXPECT_EQ(error->kind, StreamError::Kind::device_not_available) << error->description;
    lock.unlock();
    speaker.reset();  // the release after a failure returns
}

}  // namespace
}  // namespace vyn::platform
