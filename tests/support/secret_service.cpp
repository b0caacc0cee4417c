#include "tests/support/secret_service.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace vyn::test {
namespace {

constexpr std::string_view kTestPassword = "test-keyring-password";

}  // namespace

std::expected<std::string, std::string> PrivateSecretService::run(const std::string& command) const {
    const std::string full = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' " + command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return std::unexpected("cannot run " + command);
    std::string output;
    std::array<char, 512> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(command + " failed: " + output);
    return output;
}

std::expected<PrivateSecretService, std::string> PrivateSecretService::start(const std::filesystem::path& home,
                                                                              bool keyring) {
    auto dir = TempDir::make("secret-service");
    if (!dir) return std::unexpected(dir.error());
    const auto socket = dir->file("bus");
    const std::string address = "unix:path=" + socket.string();
    // No <servicedir>: a call to a missing Secret Service fails instead of starting one.
    auto config = dir->write_file("bus.conf", "<busconfig><type>session</type><listen>" + address +
                                                  "</listen><policy context=\"default\">"
                                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    if (!config) return std::unexpected(config.error());
    auto bus = PeerProcess::spawn({.name = "dbus-daemon",
                                   .argv = {"dbus-daemon", "--config-file=" + config->string(), "--nofork", "--nopidfile"},
                                   .work_dir = dir->path(),
                                   .log_file = dir->file("dbus-daemon.log")});
    if (!bus) return std::unexpected(bus.error());
    auto bus_ready = bus->wait_until([&] { return std::filesystem::exists(socket); }, 10s, "to listen");
    if (!bus_ready) return std::unexpected(bus_ready.error());

    PrivateSecretService service(std::move(*dir), std::move(*bus), std::nullopt, address);
    if (!keyring) return service;

    const auto runtime_dir = service.dir_.file("runtime");
    std::filesystem::create_directories(runtime_dir);
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
    auto daemon = PeerProcess::spawn(
        {.name = "gnome-keyring-daemon",
         .argv = {"sh", "-c", "printf %s \"$0\" | exec gnome-keyring-daemon --foreground --components=secrets --unlock",
                  std::string(kTestPassword)},
         .work_dir = service.dir_.path(),
         .log_file = service.dir_.file("gnome-keyring.log"),
         .env = {{"HOME", home.string()},
                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                 {"XDG_RUNTIME_DIR", runtime_dir.string()},
                 {"DBUS_SESSION_BUS_ADDRESS", address}}});
    if (!daemon) return std::unexpected(daemon.error());
    auto ready = daemon->wait_until(
        [&] {
            auto alias = service.run("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                                     "/org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default");
            return alias && alias->find("/collection/login") != std::string::npos;
        },
        15s, "to serve the login keyring");
    if (!ready) return std::unexpected(ready.error());
    service.keyring_.emplace(std::move(*daemon));
    return service;
}

std::expected<void, std::string> PrivateSecretService::lock_default_keyring() const {
    auto locked = run("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                      "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login");
    if (!locked) return std::unexpected(locked.error());
    return {};
}

std::expected<std::string, std::string> PrivateSecretService::secret_tool(std::string_view arguments) const {
    return run("secret-tool " + std::string(arguments));
}

}  // namespace vyn::test
