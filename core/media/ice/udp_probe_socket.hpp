#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <system_error>
#include <vector>

namespace vyn::media {

// A blocking UDP socket with a receive time-out, for the lab probe only: it waits on the
// caller's thread, which the asynchronous runtime's sockets cannot do with SO_RCVTIMEO.
class UdpProbeSocket {
 public:
  // Bound to 0.0.0.0:0.
  static std::expected<UdpProbeSocket, std::error_code> bind_any();

  UdpProbeSocket(UdpProbeSocket&& other) noexcept;
  UdpProbeSocket& operator=(UdpProbeSocket&& other) noexcept;
  UdpProbeSocket(const UdpProbeSocket&) = delete;
  UdpProbeSocket& operator=(const UdpProbeSocket&) = delete;
  ~UdpProbeSocket();

  std::expected<void, std::error_code> set_receive_timeout(std::chrono::milliseconds timeout);
  std::expected<void, std::error_code> connect(const sockaddr_storage& address, socklen_t length);
  std::expected<void, std::error_code> send(std::span<const std::uint8_t> bytes);
  // One datagram, at most `capacity` bytes.
  std::expected<std::vector<std::uint8_t>, std::error_code> receive(std::size_t capacity);

 private:
  explicit UdpProbeSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct ParsedSocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// "a.b.c.d:port" or "[v6]:port"; host names are not resolved. The error is
// "invalid socket address syntax".
std::expected<ParsedSocketAddress, std::string> parse_socket_address(std::string_view text);

}  // namespace vyn::media
