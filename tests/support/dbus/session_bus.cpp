/*
 * Starts a dbus-daemon on a socket in a fresh temp folder and returns once it takes connections.
 * SessionBus::start uses one path for both the daemon's address and the probe, and the returned
 * object keeps folder, daemon and address together.
 */
#include "tests/support/dbus/session_bus.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace vyn::test {
namespace {

// Connects for real, because the socket file already exists after bind, while a connect succeeds
// only once the daemon listens.
bool accepts_connections(const std::filesystem::path& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed struct keeps the last byte as terminator. A path that does not fit is cut short
    // and would not lead to the daemon's socket.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::expected<SessionBus, std::string> SessionBus::start() {
    auto dir = TempDir::make("session-bus");
    if (!dir) return std::unexpected(dir.error());
    const auto socket_path = dir->file("bus");
    const std::string address = "unix:path=" + socket_path.string();
    auto daemon = PeerProcess::spawn({.name = "dbus-daemon",
                                      .argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                               "--address=" + address},
                                      .work_dir = dir->path(),
                                      .log_file = dir->file("dbus-daemon.log")});
    if (!daemon) return std::unexpected(daemon.error());
    auto ready = daemon->wait_until([&] { return accepts_connections(socket_path); }, 10s, "to accept connections");
    if (!ready) return std::unexpected(ready.error());
    return SessionBus(std::move(*dir), std::move(*daemon), address);
}

}  // namespace vyn::test
