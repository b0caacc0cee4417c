#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {

// A private session bus without service activation (so nothing on it starts by itself)
// and, optionally, gnome-keyring-daemon serving the Secret Service on it with its
// keyrings under `home`: a login keyring unlocked with a test password and set as the
// default. Stopped with the object. Point the process at it with
// DBUS_SESSION_BUS_ADDRESS = bus_address().
class PrivateSecretService {
  public:
    static std::expected<PrivateSecretService, std::string> start(const std::filesystem::path& home, bool keyring);

    const std::string& bus_address() const { return address_; }

    // Locks the default keyring over D-Bus, as a screen lock would.
    std::expected<void, std::string> lock_default_keyring() const;
    // Runs secret-tool on this bus (e.g. {"clear", "application", "x"}); its output.
    std::expected<std::string, std::string> secret_tool(std::string_view arguments) const;

  private:
    PrivateSecretService(TempDir dir, PeerProcess bus, std::optional<PeerProcess> keyring, std::string address)
        : dir_(std::move(dir)), bus_(std::move(bus)), keyring_(std::move(keyring)), address_(std::move(address)) {}

    std::expected<std::string, std::string> run(const std::string& command) const;

    TempDir dir_;
    PeerProcess bus_;
    std::optional<PeerProcess> keyring_;
    std::string address_;
};

}  // namespace vyn::test
