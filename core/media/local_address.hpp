#pragma once

// The local IP address the machine uses for a call's traffic, found by connecting a UDP
// socket (which sends nothing) toward the address the account's SIP traffic goes to, so
// that a PBX on loopback, behind a VPN or on a second interface gets the address it can
// answer to; toward a public address when that is not known. The probe is injectable so
// that tests pin the answer and never depend on a route off the machine.

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <expected>
#include <optional>
#include <string>
#include <system_error>

namespace vyn::media {

// A UDP socket bound to 0.0.0.0:0.
std::expected<asio::ip::udp::socket, std::error_code> bind_probe_socket(asio::io_context& context);

// The public address toward which the last-resort probe asks for a route (8.8.8.8:80).
asio::ip::udp::endpoint general_probe_target();

// Connects the socket to `target` (8.8.8.8:80 unless given), which only makes the system
// choose the outgoing interface; no datagram is sent.
std::expected<void, std::error_code> connect_probe_socket(asio::ip::udp::socket& socket,
                                                          const asio::ip::udp::endpoint& target = general_probe_target());

class LocalAddressProber {
 public:
  virtual ~LocalAddressProber() = default;
  // The local address of traffic toward `target`.
  virtual std::expected<asio::ip::address, std::error_code> outgoing_address(const asio::ip::udp::endpoint& target) = 0;
};

// Bind, connect and read the socket's local address.
class SystemAddressProber final : public LocalAddressProber {
 public:
  std::expected<asio::ip::address, std::error_code> outgoing_address(const asio::ip::udp::endpoint& target) override;
};

// Always answers the given address (or, when built from an error, that error).
class PinnedAddressProber final : public LocalAddressProber {
 public:
  explicit PinnedAddressProber(std::expected<asio::ip::address, std::error_code> answer) : answer_(answer) {}
  std::expected<asio::ip::address, std::error_code> outgoing_address(const asio::ip::udp::endpoint&) override {
    return answer_;
  }

 private:
  std::expected<asio::ip::address, std::error_code> answer_;
};

// Installs a prober for its lifetime, restoring the previous one after.
class ScopedAddressProber {
 public:
  explicit ScopedAddressProber(LocalAddressProber& prober) noexcept;
  ~ScopedAddressProber();
  ScopedAddressProber(const ScopedAddressProber&) = delete;
  ScopedAddressProber& operator=(const ScopedAddressProber&) = delete;

 private:
  LocalAddressProber* previous_;
};

// The installed prober's address toward `sip_peer` (where the account's SIP traffic goes)
// as text, else toward the public probe target, else "127.0.0.1".
std::string local_host_candidate(const std::optional<asio::ip::udp::endpoint>& sip_peer = std::nullopt);

}  // namespace vyn::media
