// Finding a selected device again, its default format, and the speaker and
// microphone streams built on the fake host in each of the ten sample formats.

#include "desktop/audio/device_streams.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <cmath>
#include <cstring>
#include <numbers>

#include "desktop/audio/sample_format.hpp"
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"

namespace vyn::audio {
namespace {

using platform::FakeAudioHost;
using platform::FakeDevice;
using platform::StreamError;

// Builds an output device whose key and name are set separately, so two devices can share a name.
// A nullopt name stands for a device whose name cannot be read.
FakeDevice speaker(std::string key, std::optional<std::string> name, DeviceSampleFormat format = DeviceSampleFormat::f32,
                   std::uint32_t rate = 48000, std::uint16_t channels = 2) {
    FakeDevice d;
    d.key = std::move(key);
    d.name = std::move(name);
    d.direction = AudioDirection::output;
    d.defaults = {{channels, rate}, format};
    return d;
}

// The input counterpart, mono by default. Its rate is fixed at 48000, so a test that needs a bad
// rate uses speaker() instead.
FakeDevice microphone(std::string key, std::optional<std::string> name,
                      DeviceSampleFormat format = DeviceSampleFormat::f32, std::uint16_t channels = 1) {
    FakeDevice d;
    d.key = std::move(key);
    d.name = std::move(name);
    d.direction = AudioDirection::input;
    d.defaults = {{channels, 48000}, format};
    return d;
}

TEST(FindDeviceByName, ExactNameFirstInOrderUnreadableSkipped) {
    FakeAudioHost host;
    // Listed first and nameless, so a search that stopped at an unreadable name would never reach
    // k1.
    host.add_device(speaker("k0", std::nullopt));
    host.add_device(speaker("k1", "Speakers"));
    // Has the same name as k1 but comes later. The lookup must return k1, which makes the order of
    // registration part of the test.
    host.add_device(speaker("k2", "Speakers"));
    // Shares its name with the speakers, so only the direction keeps the two lookups apart.
    host.add_device(microphone("m1", "Speakers"));
    struct Case {
        AudioDirection direction;
        std::string name;
        std::string expected;  // key, or the error text
    };
    // The third and fourth cases differ from a real name only in letter case or a trailing space.
    // Both must miss, and the error repeats the requested name exactly, space included.
    const Case cases[] = {
        {AudioDirection::output, "Speakers", "k1"},
        {AudioDirection::input, "Speakers", "m1"},
        {AudioDirection::output, "speakers", "selected output device disappeared: speakers"},
        {AudioDirection::output, "Speakers ", "selected output device disappeared: Speakers "},
        {AudioDirection::input, "Headset", "selected input device disappeared: Headset"},
    };
    for (const auto& c : cases) {
        // Folds both outcomes into one string, so a single table column can hold either a key or
        // an error text.
        const auto found = find_device_by_name(host, c.direction, c.name);
        EXPECT_EQ(found ? found->key : found.error(), c.expected) << c.name;
    }
    // A failed listing is reported with the host's own text, not as a device that disappeared,
    // even though "Speakers" is still registered.
    host.set_listing_error(AudioDirection::output, "listing broke");
    EXPECT_EQ(find_device_by_name(host, AudioDirection::output, "Speakers").error(), "listing broke");
}

TEST(SelectDeviceFormat, DefaultConfigurationAsIsAndItsErrors) {
    FakeAudioHost host;
    host.add_device(speaker("s", "Speakers", DeviceSampleFormat::f32, 48000, 2));
    // The configuration can be read but its rate is 0, so this device reaches the rate check.
    // Broken, below, fails earlier, when its configuration is read.
    host.add_device(speaker("z", "Zero", DeviceSampleFormat::i16, 0, 2));
    auto broken = microphone("b", "Broken");
    broken.config_error = "no mix format";
    host.add_device(broken);

    // The last argument decides whether the name is filled in. With false the same device is
    // found, but name stays empty, as the last check of this group shows.
    const auto ok = select_device_format(host, AudioDirection::output, "Speakers", true);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->device.key, "s");
    EXPECT_EQ(ok->config, (DeviceStreamConfig{2, 48000}));
    EXPECT_EQ(ok->format, DeviceSampleFormat::f32);
    EXPECT_EQ(ok->name, "Speakers");
    EXPECT_EQ(select_device_format(host, AudioDirection::output, "Speakers", false)->name, "");

    EXPECT_EQ(select_device_format(host, AudioDirection::output, "Zero", true).error(), kSampleRatesMustBePositive);
    EXPECT_EQ(select_device_format(host, AudioDirection::input, "Broken", true).error(),
              "read selected microphone format: no mix format");
    EXPECT_EQ(select_device_format(host, AudioDirection::output, "Gone", true).error(),
              "selected output device disappeared: Gone");
}

class DeviceStreamTest : public ::testing::Test {
  protected:
    // Returns a new engine on every call. A test that checks reference counts has to keep one in a
    // local, as the refused build test does with core.
    engine::SharedEngine engine() { return std::make_shared<engine::EngineCore>(io.get_executor()); }

    asio::io_context io;
    FakeAudioHost host;
};

TEST_F(DeviceStreamTest, EveryFormatBuildsASpeakerStreamThatPlaysTheTone) {
    for (const auto format : kAllSampleFormats) {
        SCOPED_TRACE(std::string(sample_format_name(format)));
        // Devices pile up on the one host as the loop runs, so each format needs its own key for
        // live_streams(key) to return the stream just built.
        const std::string key = "s" + std::string(sample_format_name(format));
        host.add_device(speaker(key, key, format, 48000, 2));
        auto shared = std::make_shared<AudioShared>();
        shared->set_mode(PlayoutMode::Tone);
        auto playout = std::make_shared<PlayoutSource>(48000, shared);
        // The stream comes back built but not started, hence the playing() check below. The test
        // then drives the callback by hand through deliver().
        auto stream = build_speaker_stream(host, {key, key, AudioDirection::output}, {2, 48000}, format, engine(), "c1",
                                           playout, new_stream_failed_flag(), std::make_shared<AudioErrorSlot>());
        ASSERT_TRUE(stream) << stream.error();
        const auto fake = host.live_streams(key).at(0);
        EXPECT_EQ(fake->format(), format);
        EXPECT_EQ(fake->config(), (DeviceStreamConfig{2, 48000}));
        EXPECT_FALSE(fake->playing());
        const std::size_t width = sample_size(format);
        // The size is frames times channels times bytes per sample. For a two-byte format that is
        // 4800 * 2 * 2 = 19200 bytes.
        std::vector<std::byte> buffer(4800 * 2 * width);  // 100 ms
        ASSERT_TRUE(fake->deliver(buffer));
        // Every frame carries one sample on both channels, and the tone is heard.
        bool heard = false;
        // The lambda runs with a value of the C++ type that matches the format. Only the type of t
        // is used, to read the raw bytes back as samples.
        with_sample_type(format, [&](auto t) {
            using T = decltype(t);
            for (std::size_t f = 0; f < 4800; ++f) {
                T left;
                T right;
                // Copying out of the byte buffer avoids reading it through a pointer of another
                // type. Frame f starts at f * 2 * width, and the right sample follows one width
                // later.
                std::memcpy(&left, buffer.data() + f * 2 * width, sizeof(T));
                std::memcpy(&right, buffer.data() + (f * 2 + 1) * width, sizeof(T));
                ASSERT_EQ(left, right) << f;
                // A tone passes through its resting value, so a single sample away from silence is
                // enough. The comparison uses silence_sample because unsigned formats do not rest
                // at zero.
                heard = heard || left != silence_sample<T>();
            }
        });
        EXPECT_TRUE(heard);
        EXPECT_GT(shared->tone_samples.load(), 0u);
        // Dropping the stream must also destroy its callbacks. The playout count returning to 1
        // shows that none of them still holds a copy, while fake keeps the host's record readable.
        stream->reset();
        EXPECT_TRUE(fake->released());
        EXPECT_EQ(playout.use_count(), 1);
    }
}

TEST_F(DeviceStreamTest, SpeakerFailureAndRefusedBuild) {
    host.add_device(speaker("s", "Speakers"));
    auto broken = speaker("b", "Broken");
    broken.build_error = "device busy";
    host.add_device(broken);
    auto playout = std::make_shared<PlayoutSource>(48000, std::make_shared<AudioShared>());
    // The flag, the error slot and the engine are kept in locals so that their reference counts
    // can be read after the refused build.
    auto failed = new_stream_failed_flag();
    auto errors = std::make_shared<AudioErrorSlot>();
    auto core = engine();

    auto refused = build_speaker_stream(host, {"b", "Broken", AudioDirection::output}, {2, 48000},
                                        DeviceSampleFormat::f32, core, "c1", playout, failed, errors);
    // The host's reason is appended to a fixed prefix here, whereas a refused microphone build
    // reports a constant text only.
    EXPECT_EQ(refused.error(), "build speaker output stream: device busy");
    // These four counts of 1 show that a refused build leaves no callback behind that still shares
    // the caller's objects.
    EXPECT_EQ(playout.use_count(), 1);
    EXPECT_EQ(failed.use_count(), 1);
    EXPECT_EQ(errors.use_count(), 1);
    EXPECT_EQ(core.use_count(), 1);

    auto stream = build_speaker_stream(host, {"s", "Speakers", AudioDirection::output}, {2, 48000},
                                       DeviceSampleFormat::f32, core, "c1", playout, failed, errors);
    ASSERT_TRUE(stream);
    // Runs the stream's error callback from the host side. It must do two things: raise the shared
    // flag and leave the JSON text in the error slot.
    host.live_streams("s").at(0)->fail({StreamError::Kind::device_not_available, ""});
    EXPECT_TRUE(failed->load());
    EXPECT_EQ(errors->get(),
              R"({"code":"output_stream_failed","detail":"The requested device is no longer available. For example, it has been unplugged."})");
}

TEST_F(DeviceStreamTest, EveryFormatBuildsAMicrophoneStreamFeedingTheCapture) {
    for (const auto format : kAllSampleFormats) {
        for (const std::uint16_t channels : {1, 2}) {
            SCOPED_TRACE(std::string(sample_format_name(format)) + " channels " + std::to_string(channels));
            // The channel count is part of the key because each format is registered twice on the
            // same host.
            const std::string key = "m" + std::string(sample_format_name(format)) + std::to_string(channels);
            host.add_device(microphone(key, key, format, channels));
            // A new record for each round, so that the frame counters start afresh and the use
            // counts belong to this stream alone.
            auto capture = std::make_shared<CaptureShared>(48000);
            auto stream = build_microphone_stream(host, {key, key, AudioDirection::input}, {channels, 48000}, format,
                                                  capture);
            ASSERT_TRUE(stream) << stream.error();
            EXPECT_EQ(capture.use_count(), 3);  // the test's and the two callbacks'
            const auto fake = host.live_streams(key).at(0);
            const std::size_t width = sample_size(format);
            std::vector<std::byte> buffer(4800 * channels * width);  // 100 ms
            with_sample_type(format, [&](auto t) {
                using T = decltype(t);
                for (std::size_t i = 0; i < 4800; ++i) {
                    // A 1000 Hz sine at half scale, with 48 samples per period at 48000 Hz. At i =
                    // 12 the sine is 1, so the value is 0.5 before conversion to the sample type.
                    const T v = float_to_sample<T>(
                        static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000)));
                    // Writes the same sample to every channel of frame i. With two channels and a
                    // two-byte width, i = 1 and c = 1 land at byte (1 * 2 + 1) * 2 = 6.
                    for (std::size_t c = 0; c < channels; ++c) std::memcpy(buffer.data() + (i * channels + c) * width, &v, width);
                }
            });
            ASSERT_TRUE(fake->deliver(buffer));
            // No target yet: the frame is produced and counted as dropped.
            EXPECT_GE(capture->frames_produced.load(), 4u);
            // Equality means that not one frame found a receiver, and that an undelivered frame is
            // counted instead of vanishing silently.
            EXPECT_EQ(capture->frames_dropped.load(), capture->frames_produced.load());
            stream->reset();
            EXPECT_EQ(capture.use_count(), 1);
        }
    }
}

TEST_F(DeviceStreamTest, MicrophoneFailureAndRefusedBuild) {
    host.add_device(microphone("m", "Mic"));
    auto broken = microphone("b", "Broken");
    broken.build_error = "device busy";
    host.add_device(broken);
    auto capture = std::make_shared<CaptureShared>(48000);
    // The error equals a constant, so the host's "device busy" is not passed on to the caller.
    EXPECT_EQ(build_microphone_stream(host, {"b", "Broken", AudioDirection::input}, {1, 48000},
                                      DeviceSampleFormat::f32, capture)
                  .error(),
              kMicrophoneBuildFailed);
    EXPECT_EQ(capture.use_count(), 1);

    auto stream = build_microphone_stream(host, {"m", "Mic", AudioDirection::input}, {1, 48000},
                                          DeviceSampleFormat::f32, capture);
    ASSERT_TRUE(stream);
    // This kind carries its own message, which ends up after the fixed wording in the stored
    // detail.
    host.live_streams("m").at(0)->fail({StreamError::Kind::backend_specific, "server went away"});
    // This is the same mark that makes a later call refuse to reuse the capture and open a
    // microphone of its own.
    EXPECT_TRUE(capture->input_failed->load());
    EXPECT_EQ(capture->input_error.get(),
              R"({"code":"input_stream_failed","detail":"A backend-specific error has occurred: server went away"})");
}

}  // namespace
}  // namespace vyn::audio
