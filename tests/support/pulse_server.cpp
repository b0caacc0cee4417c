#include "tests/support/pulse_server.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace vyn::test {

std::expected<PulseServer, std::string> PulseServer::start(const std::vector<std::string>& modules) {
    auto dir = TempDir::make("pulseaudio");
    if (!dir) return std::unexpected(dir.error());
    const auto home = dir->path() / "home";
    const auto runtime = dir->path() / "run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto socket = (dir->path() / "native").string();
    // ".fail" makes a module that does not load stop the server, so a bad line shows
    // as a failed start instead of a server without the device.
    std::string script = ".fail\nload-module module-native-protocol-unix auth-anonymous=1 socket=" + socket + "\n";
    for (const auto& line : modules) script += line + "\n";
    auto config = dir->write_file("default.pa", script);
    if (!config) return std::unexpected(config.error());
    auto process = PeerProcess::spawn(PeerCommand{
        .name = "pulseaudio",
        .argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                 "--system=no", "-F", config->string(), "--log-target=stderr"},
        .work_dir = dir->path(),
        .log_file = dir->file("pulseaudio.log"),
        .env = {{"HOME", home.string()}, {"XDG_RUNTIME_DIR", runtime.string()}, {"XDG_CONFIG_HOME", home.string()}},
    });
    if (!process) return std::unexpected(process.error());
    const std::string server = "unix:" + socket;
    std::optional<std::string> previous;
    if (const char* old = std::getenv("PULSE_SERVER")) previous = old;
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    PulseServer started(std::move(*dir), std::move(*process), server, std::move(previous));
    const auto ready = started.process_.wait_until(
        [&] { return started.pactl("info").has_value(); }, std::chrono::seconds(10), "answering pactl info");
    if (!ready) return std::unexpected(ready.error());
    return started;
}

PulseServer::~PulseServer() {
    if (server_.empty()) return;
    process_.stop();
    if (previous_) {
        ::setenv("PULSE_SERVER", previous_->c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

std::expected<std::string, std::string> PulseServer::pactl(const std::string& arguments) const {
    const std::string command = "pactl --server=" + server_ + " " + arguments + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return std::unexpected("pactl could not be started");
    std::string out;
    std::array<char, 4096> buffer{};
    while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    const int status = ::pclose(pipe.release());
    if (status != 0) return std::unexpected("pactl " + arguments + ": " + out);
    return out;
}

std::vector<std::string> PulseServer::speaker_and_fed_microphone() {
    return {
        "load-module module-null-sink sink_name=spk rate=48000 "
        "sink_properties='device.description=\"Our Speaker\"'",
        "load-module module-null-sink sink_name=mic_feed rate=48000 "
        "sink_properties='device.description=\"Mic Feed\"'",
        "set-default-sink spk",
        "set-default-source mic_feed.monitor",
    };
}

std::vector<std::string> PulseServer::speaker_and_sine_microphone() {
    return {
        "load-module module-null-sink sink_name=spk rate=48000 "
        "sink_properties='device.description=\"Our Speaker\"'",
        "load-module module-sine-source source_name=sine frequency=1000 rate=48000 "
        "source_properties='device.description=\"Sine Mic\"'",
        "set-default-sink spk",
        "set-default-source sine",
    };
}

}  // namespace vyn::test
