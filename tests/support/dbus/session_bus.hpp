#pragma once

#include <expected>
#include <string>

#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {

// A private session bus (dbus-daemon --session) on a Unix socket in a temp folder, so
// desktop tests never touch the user's bus. Stopped with the object.
class SessionBus {
  public:
    static std::expected<SessionBus, std::string> start();

    // For DBUS_SESSION_BUS_ADDRESS: "unix:path=/tmp/.../bus".
    const std::string& address() const { return address_; }

  private:
    SessionBus(TempDir dir, PeerProcess daemon, std::string address)
        : dir_(std::move(dir)), daemon_(std::move(daemon)), address_(std::move(address)) {}

    TempDir dir_;
    PeerProcess daemon_;
    std::string address_;
};

}  // namespace vyn::test
