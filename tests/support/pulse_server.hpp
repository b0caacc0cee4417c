#pragma once

// A private PulseAudio server for one test: its own HOME and XDG_RUNTIME_DIR, the
// native protocol on a socket in its folder, the modules the test asks for, and
// PULSE_SERVER pointing at it while the object lives. Stopped by pid.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {

class PulseServer {
  public:
    // `modules`: lines for the server's start-up script, such as
    // "load-module module-null-sink sink_name=a".
    static std::expected<PulseServer, std::string> start(const std::vector<std::string>& modules);
    // Modules for a call's sound: the default speaker, the sink "spk" ("Our Speaker"), and a
    // default microphone that is the monitor of the sink "mic_feed", which the caller plays
    // its tone into. Such a microphone delivers 10 ms fragments as a sound card does.
    static std::vector<std::string> speaker_and_fed_microphone();
    // The default speaker "spk" as above, and as the default microphone the source "sine"
    // ("Sine Mic"), a sine source module at 1 kHz. That module's latency is fixed at two
    // seconds: it hands over two seconds of samples at once, every two seconds.
    static std::vector<std::string> speaker_and_sine_microphone();

    PulseServer(PulseServer&&) noexcept = default;
    PulseServer& operator=(PulseServer&&) noexcept = default;
    ~PulseServer();

    const std::string& server() const { return server_; }
    // Runs pactl against this server; its standard output, or the failure.
    std::expected<std::string, std::string> pactl(const std::string& arguments) const;

  private:
    PulseServer(TempDir dir, PeerProcess process, std::string server, std::optional<std::string> previous)
        : dir_(std::move(dir)), process_(std::move(process)), server_(std::move(server)), previous_(std::move(previous)) {}

    TempDir dir_;
    PeerProcess process_;
    std::string server_;
    std::optional<std::string> previous_;
};

}  // namespace vyn::test
