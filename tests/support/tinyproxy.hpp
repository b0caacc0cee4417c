#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::test {

// tinyproxy on 127.0.0.1 with a free port, admitting only loopback clients. Requests it
// forwards carry its "Via: 1.1 tinyproxy" header, so a server can tell them apart.
class Tinyproxy {
  public:
    static std::expected<Tinyproxy, std::string> start();

    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    Tinyproxy(TempDir dir, PeerProcess process, std::uint16_t port)
        : dir_(std::move(dir)), process_(std::move(process)), port_(port) {}

    TempDir dir_;
    PeerProcess process_;
    std::uint16_t port_;
};

}  // namespace vyn::test
