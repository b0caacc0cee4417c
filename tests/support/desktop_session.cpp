/*
 * Builds a throwaway desktop out of two child processes, an X server and a session bus, whose
 * files sit in one temporary folder. The X server comes first because the bus is started with its
 * display number, so programs the bus launches inherit it. Each server counts as up only once a
 * condition on the file system holds, and a failure on the way is returned as text. The finished
 * session then supplies the environment for the programs under test and runs X tools on its
 * display.
 */
#include "tests/support/desktop_session.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

namespace vyn::test {

namespace {

// Strips newlines and spaces from the end only, so "0x1a \n" becomes "0x1a" while leading blanks
// and inner line breaks stay.
std::string trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::expected<DesktopSession, std::string> DesktopSession::start(std::string_view screen) {
    auto dir = TempDir::make("desktop");
    if (!dir) return std::unexpected(dir.error());
    // env() and the bus environment below look these folders up by the same names, so a rename has
    // to be made in every place. A folder that cannot be created throws here instead of returning
    // an error.
    for (const char* sub : {"home", "data", "config", "cache", "state", "runtime", "downloads"}) {
        std::filesystem::create_directories(dir->file(sub));
    }
    ::chmod(dir->file("runtime").c_str(), 0700);

    // A display number no other X server holds; a server that loses the race for it
    // exits at once and the next number is tried. The winner's socket appears either way,
    // so the display is ours only once its lock file names our server.
    std::optional<PeerProcess> xvfb;
    std::string display;
    std::random_device seed;
    int number = 200 + static_cast<int>(seed() % 600);
    // Numbers stay within 200 to 799: a step of 7 from 797 gives 200 + (597 + 7) % 600 = 204. As 7
    // and 600 share no factor, the 20 attempts try 20 different numbers. A number skipped for its
    // lock file uses up an attempt too.
    for (int attempt = 0; attempt < 20 && !xvfb; ++attempt, number = 200 + (number - 200 + 7) % 600) {
        const auto id = std::to_string(number);
        const auto lock = "/tmp/.X" + id + "-lock";
        if (std::filesystem::exists(lock)) continue;
        auto started = PeerProcess::spawn({.name = "Xvfb",
                                           .argv = {"Xvfb", ":" + id, "-screen", "0",
                                                    std::string(screen), "-nolisten", "tcp", "-noreset"},
                                           .work_dir = dir->path(),
                                           .log_file = dir->file("xvfb.log")});
        // A spawn that fails ends the search, unlike a server that started but did not get its
        // display.
        if (!started) return std::unexpected(started.error());
        const auto socket = "/tmp/.X11-unix/X" + id;
        const auto ours = [&] {
            pid_t holder = -1;
            // Reading into a number skips the blanks that pad the pid in an X lock file. A missing
            // or half-written file fails the read and counts as not ours yet.
            return std::filesystem::exists(socket) && (std::ifstream(lock) >> holder) && holder == started->pid();
        };
        if (started->wait_until(ours, 15s, "X display")) {
            xvfb.emplace(std::move(*started));
            display = ":" + id;
        }
    }
    if (!xvfb) return std::unexpected(std::string("no X display could be started"));

    const std::string bus_address = "unix:path=" + dir->file("bus").string();
    // Services the bus starts on demand (a keyring for the secret store) live in the
    // private folders too, never in the user's.
    std::vector<std::pair<std::string, std::string>> bus_env{{"DISPLAY", display},
                                                             {"DBUS_SESSION_BUS_ADDRESS", bus_address}};
    // Same folders as in env(), so a service started by the bus and a program started by the test
    // see the same files.
    for (const auto& [name, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                                    {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"},
                                    {"XDG_RUNTIME_DIR", "runtime"}}) {
        bus_env.emplace_back(name, dir->file(sub).string());
    }
    // With --nofork the daemon stays in the process spawned here, so the handle keeps referring to
    // the running bus.
    auto bus = PeerProcess::spawn({.name = "dbus-daemon",
                                   .argv = {"dbus-daemon", "--session", "--nofork", "--nosyslog",
                                            "--address=" + bus_address},
                                   .work_dir = dir->path(),
                                   .log_file = dir->file("dbus.log"),
                                   .env = std::move(bus_env)});
    if (!bus) return std::unexpected(bus.error());
    const auto socket = dir->file("bus");
    if (auto up = bus->wait_until([&] { return std::filesystem::exists(socket); }, 10s, "session bus"); !up) {
        return std::unexpected(up.error());
    }
    // Members are destroyed in reverse order of declaration: the bus, then the X server, then the
    // folder both work in.
    return DesktopSession(std::move(*dir), std::move(*xvfb), std::move(*bus), display, bus_address);
}

std::vector<std::pair<std::string, std::string>> DesktopSession::env() const {
    return {
        {"DISPLAY", display_},
        {"WAYLAND_DISPLAY", "wayland-vyn-test-absent"},
        {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
        {"HOME", dir_.file("home").string()},
        {"XDG_DATA_HOME", dir_.file("data").string()},
        {"XDG_CONFIG_HOME", dir_.file("config").string()},
        {"XDG_CACHE_HOME", dir_.file("cache").string()},
        {"XDG_STATE_HOME", dir_.file("state").string()},
        {"XDG_RUNTIME_DIR", dir_.file("runtime").string()},
        {"XDG_DOWNLOAD_DIR", dir_.file("downloads").string()},
        // Tests may run as root inside a container where WebKit's sandbox cannot start;
        // this is WebKit's documented switch, used by tests only.
        {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
    };
}

// Fails only when the pipe cannot be opened. The tool's exit status is not reported, so a tool
// that fails still yields a value, holding whatever it printed.
std::expected<std::string, std::string> DesktopSession::run_tool(const std::vector<std::string>& argv) const {
    std::string command = "DISPLAY=" + display_;
    for (const auto& arg : argv) {
        command += " '";
        // Each argument sits in single quotes, where the shell expands nothing. A quote inside
        // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        for (const char c : arg) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    command += " 2>&1";
    // The deleter is pclose, which also waits for the shell to end, so no child is left behind on
    // return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return std::unexpected("cannot run " + argv.front());
    std::string out;
    std::array<char, 4096> buf{};
    while (auto n = std::fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
    return trim(out);
}

}  // namespace vyn::test
