#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {

struct TurnCredential {
    std::string user{};
    std::string password{};
};

struct CoturnOptions {
    std::string realm = "vyn.test";
    std::vector<TurnCredential> users = {{"alice", "alice-secret"}};  // long-term credentials
    int relay_ports = 16;  // size of the loopback relay port range
};

// coturn (turnserver) on 127.0.0.1, UDP and TCP on `port()`, long-term credentials, relays
// on 127.0.0.1 within `min_relay_port()..max_relay_port()`, loopback peers allowed, no TLS,
// no CLI, no database.
class Coturn {
  public:
    static std::expected<Coturn, std::string> start(CoturnOptions options = {});

    std::uint16_t port() const { return port_; }
    std::uint16_t min_relay_port() const { return min_relay_; }
    std::uint16_t max_relay_port() const { return max_relay_; }
    const std::string& realm() const { return options_.realm; }
    PeerProcess& process() { return process_; }
    const TempDir& dir() const { return dir_; }

  private:
    Coturn(TempDir dir, PeerProcess process, CoturnOptions options, std::uint16_t port,
           std::uint16_t min_relay, std::uint16_t max_relay)
        : dir_(std::move(dir)),
          process_(std::move(process)),
          options_(std::move(options)),
          port_(port),
          min_relay_(min_relay),
          max_relay_(max_relay) {}

    TempDir dir_;
    PeerProcess process_;
    CoturnOptions options_;
    std::uint16_t port_ = 0;
    std::uint16_t min_relay_ = 0;
    std::uint16_t max_relay_ = 0;
};

}  // namespace vyn::test
