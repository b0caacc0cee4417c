/*
 * Wraps one IPv4 UDP socket for a blocking request and answer exchange, and parses numeric address
 * texts for it. A socket comes from bind_any, gets its receive time-out and its peer, and then
 * alternates send and receive. The object owns the descriptor, with -1 marking a moved-from
 * object, so each descriptor is closed once. System failures are returned as error codes.
 */
#include "core/media/ice/udp_probe_socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace vyn::media {

namespace {
// Must be called right after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }
}  // namespace

std::expected<UdpProbeSocket, std::error_code> UdpProbeSocket::bind_any() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  // Takes ownership before bind, so a failed bind still closes the descriptor. The error code is
  // read before that close runs.
  UdpProbeSocket socket(fd);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system choose a free port.
  any.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::unexpected(last_error());
  return socket;
}

UdpProbeSocket::UdpProbeSocket(UdpProbeSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpProbeSocket& UdpProbeSocket::operator=(UdpProbeSocket&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor held so far, which would otherwise leak when it is overwritten.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpProbeSocket::~UdpProbeSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> UdpProbeSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval value{};
  // Splits the value because timeval wants microseconds below one million: 1500 ms becomes 1 s and
  // 500000 µs. Zero in both fields means waiting without limit.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> UdpProbeSocket::connect(const sockaddr_storage& address, socklen_t length) {
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> UdpProbeSocket::send(std::span<const std::uint8_t> bytes) {
  // MSG_NOSIGNAL makes a broken connection an error code rather than a SIGPIPE that could end the
  // process. There is no destination argument, so connect must come first.
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::vector<std::uint8_t>, std::error_code> UdpProbeSocket::receive(std::size_t capacity) {
  std::vector<std::uint8_t> buffer(capacity);
  ssize_t got = -1;
  // A signal may interrupt the wait; the call is then repeated, and the time-out starts anew. An
  // expired time-out is a different errno and leaves the loop as an error.
  do {
    got = ::recv(fd_, buffer.data(), buffer.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(last_error());
  // Shrinks the buffer to the datagram's real length, so parsers do not see the unused zeros. An
  // empty datagram gives an empty vector, not an error.
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

std::expected<ParsedSocketAddress, std::string> parse_socket_address(std::string_view text) {
  const std::string invalid = "invalid socket address syntax";
  // Splits at the last colon, because an IPv6 host contains colons of its own.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(invalid);
  std::string host(text.substr(0, colon));
  const std::string_view port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  // from_chars accepts no sign or leading space and reports 65536 as out of range; the end check
  // below rejects trailing characters such as in "3478x".
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size()) {
    return std::unexpected(invalid);
  }
  ParsedSocketAddress parsed;
  // IPv6 hosts must stand in brackets, which are stripped before conversion; without them the text
  // is tried as IPv4 and refused.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) != 1) {
      return std::unexpected(invalid);
    }
    // Copied into the family-neutral storage; length records how many bytes of it are the actual
    // address, as connect needs it.
    std::memcpy(&parsed.storage, &v6, sizeof v6);
    parsed.length = sizeof v6;
    return parsed;
  }
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::unexpected(invalid);
  std::memcpy(&parsed.storage, &v4, sizeof v4);
  parsed.length = sizeof v4;
  return parsed;
}

}  // namespace vyn::media
