// Our engine as a caller process, for the side-by-side benchmark against baresip
// (side_by_side.py): registers with a registrar/proxy, dials, feeds a 440 Hz tone through
// the capture path every 20 ms as the desktop's audio callback does (and takes a playout
// frame), keeps polling the engine as the desktop's inbound cycle does (a poll with a 60 ms
// budget, the call list, a 60 ms pause), hangs up after the given time.
//
//   bench_call_caller call <proxy port> <user> <password> <realm> <target> <opus|pcmu> <seconds>
//     prints "ESTABLISHED <local RTP port>" once the call is up, "SENT <packets>" at the end
//   bench_call_caller opus-loop <frames>
//     CPU seconds libopus takes for <frames> frames of the tone, with our encoder settings
//     (16 kHz, VoIP, complexity 5, FEC, 10 % loss, 24 kb/s) and with baresip's (48 kHz
//     input, automatic application, complexity 10, 32 kb/s): "OPUS_OURS s" and "OPUS_BARESIP s"

#include <fmt/format.h>
#include <opus.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/account_install.hpp"
#include "core/engine/call_table_ops.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/registration.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/media/local_address.hpp"
#include "core/media/media_session.hpp"
#include "core/media/voice_codec_state.hpp"
#include "core/sip/ua/digest.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vyn;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<std::int16_t> tone(double rate, std::size_t samples, std::uint64_t offset) {
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<std::int16_t>(
            std::lround(12000.0 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(offset + i) / rate)));
    }
    return out;
}

int opus_loop(int frames) {
    // Ours, through the same codec state the send task uses.
    media::VoiceCodecState state(24000);
    media::EncodedPayload encoded{};
    std::vector<std::vector<std::int16_t>> ours;
    for (int n = 0; n < 50; ++n) ours.push_back(tone(16000, 320, static_cast<std::uint64_t>(n) * 320));
    double before = cpu_seconds();
    for (int i = 0; i < frames; ++i) {
        if (!media::encode_voice_frame(sdp::VoiceCodec::Opus, ours[static_cast<std::size_t>(i % 50)], state, encoded)) {
            return 1;
        }
    }
    fmt::print("OPUS_OURS {:.4f}\n", cpu_seconds() - before);

    int error = 0;
    OpusEncoder* theirs = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK) return 1;
    opus_encoder_ctl(theirs, OPUS_SET_COMPLEXITY(10));
    opus_encoder_ctl(theirs, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(theirs, OPUS_SET_SIGNAL(OPUS_AUTO));
    std::vector<std::vector<std::int16_t>> wide;
    for (int n = 0; n < 50; ++n) wide.push_back(tone(48000, 960, static_cast<std::uint64_t>(n) * 960));
    std::array<unsigned char, 1500> packet{};
    before = cpu_seconds();
    for (int i = 0; i < frames; ++i) {
        if (opus_encode(theirs, wide[static_cast<std::size_t>(i % 50)].data(), 960, packet.data(),
                        static_cast<opus_int32>(packet.size())) < 0) {
            return 1;
        }
    }
    fmt::print("OPUS_BARESIP {:.4f}\n", cpu_seconds() - before);
    opus_encoder_destroy(theirs);
    return 0;
}

int call(const std::vector<std::string>& a) {
    const std::string& port = a[0];
    const std::string& user = a[1];
    const std::string& password = a[2];
    const std::string& realm = a[3];
    const std::string& target = a[4];
    const std::string codec = a[5] == "opus" ? "opus" : "pcmu";
    const auto seconds = std::chrono::seconds(std::stoi(a[6]));

    media::PinnedAddressProber prober{asio::ip::make_address("127.0.0.1")};
    media::ScopedAddressProber pinned{prober};
    engine::SoftphoneEngine engine;
    const std::string ha1 = sip::md5_hex(user + ":" + realm + ":" + password);
    const std::string provisioning = fmt::format(
        R"({{"username":"{}","displayName":"Bench","realm":"{}","ha1":"{}","registrarHost":"127.0.0.1",)"
        R"("registrarPort":{},"transport":"udp","registrarUri":"sip:{}","expiresSecs":600,"codecs":["{}"],)"
        R"("mediaSecurity":"none","mediaSecurityReason":"r","turnRelayAvailable":false}})",
        user, realm, ha1, port, realm, codec);
    if (auto configured = engine::configure_from_json(*engine.core(), provisioning); !configured) {
        fmt::print(stderr, "configure: {}\n", configured.error());
        return 1;
    }
    if (auto registered = engine.run(engine::engine_register(engine.core())); !registered) {
        fmt::print(stderr, "register: {}\n", registered.error().text());
        return 1;
    }
    const auto dialled = engine.run(engine::dial_unless_logout(engine.core(), target));
    if (!dialled) {
        fmt::print(stderr, "dial: {}\n", dialled.error().text());
        return 1;
    }
    const auto session = engine.core()->media_sessions.with([&](auto& map) { return map.at(*dialled); });
    fmt::print("ESTABLISHED {}\n", session->shared->local_endpoint.port);
    std::fflush(stdout);

    // The stand-in audio device: a frame of tone in, a frame out, every 20 ms.
    std::atomic<bool> done{false};
    std::thread device([&] {
        std::vector<std::vector<std::int16_t>> second;
        for (int n = 0; n < 50; ++n) second.push_back(tone(16000, 320, static_cast<std::uint64_t>(n) * 320));
        std::array<float, media::playout_frame_samples> speaker{};
        std::size_t n = 0;
        for (auto next = std::chrono::steady_clock::now(); !done.load(); next += 20ms) {
            const auto now = runtime::MonotonicClock::now();
            (void)media::offer_capture_frame(*session, second[n++ % 50], now);
            media::pull_far_end_frame(*session, speaker, now);
            std::this_thread::sleep_until(next + 20ms);
        }
    });
    // The desktop's inbound cycle (desktop/app/inbound_bridge): its poll budget and pause.
    constexpr auto poll_budget = 60ms;
    constexpr auto pause = 60ms;
    const auto end = std::chrono::steady_clock::now() + seconds;
    while (std::chrono::steady_clock::now() < end) {
        (void)engine.poll_inbound(poll_budget);
        (void)engine::serialize_call_snapshot(*engine.core());
        std::this_thread::sleep_for(pause);
    }
    done = true;
    device.join();
    const auto stats = session->shared->stats.with([](const media::MediaStatsSnapshot& s) { return s; });
    fmt::print("SENT {} ticks {} silence {} frames {} paced {} send_errors {} offered {} dropped {} error {}\n",
               stats.packets_sent, session->shared->tick_counter.load(), stats.tx_silence_frames,
               stats.capture_frames_pushed, stats.capture_frames_paced, stats.tx_send_errors,
               stats.capture_frames_offered, stats.capture_frames_dropped, stats.last_audio_error.value_or("-"));
    std::fflush(stdout);
    (void)engine.run(engine::engine_hangup(engine.core(), *dialled));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "opus-loop") return opus_loop(std::stoi(args[1]));
    if (args.size() == 8 && args[0] == "call") return call({args.begin() + 1, args.end()});
    fmt::print(stderr, "usage: bench_call_caller call <proxy port> <user> <password> <realm> <target> "
                       "<opus|pcmu> <seconds> | opus-loop <frames>\n");
    return 2;
}
