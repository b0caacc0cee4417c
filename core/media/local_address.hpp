#pragma once

// The local IP address the machine uses for outgoing traffic, found by connecting a UDP
// socket toward a public address (which sends nothing). The probe is injectable so that
// tests pin the answer and never depend on a route off the machine.

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <expected>
#include <string>
#include <system_error>

namespace vyn::media {

// A UDP socket bound to 0.0.0.0:0.
std::expected<asio::ip::udp::socket, std::error_code> bind_probe_socket(asio::io_context& context);

// Connects the socket to 8.8.8.8:80, which only makes the system choose the outgoing
// interface; no datagram is sent.
std::expected<void, std::error_code> connect_probe_socket(asio::ip::udp::socket& socket);

class LocalAddressProber {
 public:
  virtual ~LocalAddressProber() = default;
  virtual std::expected<asio::ip::address, std::error_code> outgoing_address() = 0;
};

// Bind, connect and read the socket's local address.
class SystemAddressProber final : public LocalAddressProber {
 public:
  std::expected<asio::ip::address, std::error_code> outgoing_address() override;
};

// Always answers the given address (or, when built from an error, that error).
class PinnedAddressProber final : public LocalAddressProber {
 public:
  explicit PinnedAddressProber(std::expected<asio::ip::address, std::error_code> answer) : answer_(answer) {}
  std::expected<asio::ip::address, std::error_code> outgoing_address() override { return answer_; }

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

// The installed prober's address as text, or "127.0.0.1" when it cannot be found.
std::string local_host_candidate();

}  // namespace vyn::media
