/*
 * Learns which local address the system would use toward a target by connecting a UDP socket and
 * reading its own endpoint back. local_host_candidate() asks through the process-wide `installed`
 * pointer, which ScopedAddressProber swaps for the length of a scope.
 */
#include "core/media/local_address.hpp"

#include <atomic>

namespace vyn::media {
namespace {

SystemAddressProber system_prober;
std::atomic<LocalAddressProber*> installed{&system_prober};

}  // namespace

std::expected<asio::ip::udp::socket, std::error_code> bind_probe_socket(asio::io_context& context) {
  asio::ip::udp::socket socket(context);
  asio::error_code error;
  socket.open(asio::ip::udp::v4(), error);
  if (!error) {
    socket.bind({asio::ip::address_v4::any(), 0}, error);
  }
  if (error) {
    return std::unexpected(error);
  }
  return socket;
}

asio::ip::udp::endpoint general_probe_target() { return {asio::ip::make_address_v4("8.8.8.8"), 80}; }

std::expected<void, std::error_code> connect_probe_socket(asio::ip::udp::socket& socket,
                                                          const asio::ip::udp::endpoint& target) {
  asio::error_code error;
  socket.connect(target, error);
  if (error) {
    return std::unexpected(error);
  }
  return {};
}

std::expected<asio::ip::address, std::error_code> SystemAddressProber::outgoing_address(
    const asio::ip::udp::endpoint& target) {
  // The context is never run, since the calls below are synchronous. It is declared before the
  // socket so that it outlives it.
  asio::io_context context;
  auto socket = bind_probe_socket(context);
  if (!socket) {
    return std::unexpected(socket.error());
  }
  if (auto connected = connect_probe_socket(*socket, target); !connected) {
    return std::unexpected(connected.error());
  }
  asio::error_code error;
  const auto local = socket->local_endpoint(error);
  if (error) {
    return std::unexpected(error);
  }
  return local.address();
}

// Only a pointer is kept, so the prober must outlive the scope. Nested scopes must end in reverse
// order, because each destructor stores its own `previous_` whatever is installed by then.
ScopedAddressProber::ScopedAddressProber(LocalAddressProber& prober) noexcept : previous_(installed.exchange(&prober)) {}

ScopedAddressProber::~ScopedAddressProber() { installed.store(previous_); }

std::string local_host_candidate(const std::optional<asio::ip::udp::endpoint>& sip_peer) {
  // Loaded once, so both attempts ask the same prober.
  auto* prober = installed.load();
  if (sip_peer && !sip_peer->address().is_unspecified()) {
    if (const auto address = prober->outgoing_address(*sip_peer)) {
      return address->to_string();
    }
  }
  if (const auto address = prober->outgoing_address(general_probe_target())) {
    return address->to_string();
  }
  return "127.0.0.1";
}

}  // namespace vyn::media
