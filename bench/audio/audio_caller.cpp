// Our engine as a caller with its call audio on PulseAudio, for the side-by-side run
// against baresip (side_by_side_audio.py): registers with a registrar/proxy, dials, runs
// the call's microphone and speaker through the call-audio backend on the server that
// PULSE_SERVER names (its default sink and source), keeps polling the engine as the
// desktop's inbound cycle does (a poll with a 60 ms budget, the call list, a 60 ms
// pause), and hangs up after the given time.
//
//   bench_audio_caller <proxy port> <user> <password> <realm> <target> <opus|pcmu> <seconds>
//     prints "ESTABLISHED <local RTP port>" once the call's audio runs, then at the end
//     "STOP <ms>", the time stop_call_audio took

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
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
#include "core/sip/ua/digest.hpp"
#include "desktop/audio/setup/audio_setup.hpp"
#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vyn;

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
    const auto host = std::make_shared<platform::PulseAudioHost>();
    const auto backend = audio::make_call_audio_backend(host);
    const auto dialled = engine.run(engine::dial_unless_logout(engine.core(), target));
    if (!dialled) {
        fmt::print(stderr, "dial: {}\n", dialled.error().text());
        return 1;
    }
    if (const auto failed = backend->start_call_audio(engine.core(), *dialled)) {
        fmt::print(stderr, "call audio: {}\n", *failed);
        return 1;
    }
    const auto session = engine.core()->media_sessions.with([&](auto& map) { return map.at(*dialled); });
    fmt::print("ESTABLISHED {}\n", session->shared->local_endpoint.port);
    std::fflush(stdout);

    // The desktop's inbound cycle (desktop/app/inbound_bridge): its poll budget and pause.
    constexpr auto poll_budget = 60ms;
    constexpr auto pause = 60ms;
    const auto end = std::chrono::steady_clock::now() + seconds;
    while (std::chrono::steady_clock::now() < end) {
        (void)engine.poll_inbound(poll_budget);
        (void)engine::serialize_call_snapshot(*engine.core());
        std::this_thread::sleep_for(pause);
    }
    (void)engine.run(engine::engine_hangup(engine.core(), *dialled));
    const auto stop_start = std::chrono::steady_clock::now();
    backend->stop_call_audio(*dialled);
    fmt::print("STOP {:.1f}\n",
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop_start).count());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 7) return call(args);
    fmt::print(stderr,
               "usage: bench_audio_caller <proxy port> <user> <password> <realm> <target> <opus|pcmu> <seconds>\n");
    return 2;
}
